#pragma once
#include "platform/dialogs.h"

// The box for a page that cannot be shown (its files could not be installed, or its browser
// keeps failing): it names the full package to download. Without an owner, as start-up shows it
// before the main window exists; a caller with a window sets `owned`.
[[nodiscard]] platform::MessageBoxSpec UiFilesFailureBox();
