#pragma once
#include <filesystem>

#include "platform/boot_window.h"

// The web page's files in the data folder's "ui": applies a reset or staged files, accepts a
// development or side folder, else downloads the full archive and unpacks its "ui" folder while a
// boot window shows the progress. Main thread, before the main window exists. True when the page
// can be shown.
[[nodiscard]] bool CheckAndBootstrapUiFiles(const platform::BootWindowFactory& boot_window);
