#pragma once
#include <functional>
#include <memory>

#include "platform/upload_window.h"

// The replay upload for the rest of the program.

// Registers the upload port (the main window's upload command opens the window through it) and
// the upload window's own messages.
void InstallUpload();

// Shows the upload window (made on first use) with a fresh list of the save folder's replays.
void OpenUploadWindow();

// Where the window comes from: the GTK one unless a test puts another here first.
using UploadWindowFactory =
    std::function<std::unique_ptr<platform::UploadWindow>(void* owner, platform::UploadWindowCallbacks callbacks)>;
void SetUploadWindowFactory(UploadWindowFactory factory);
// Drops the window and its state (tests).
void ResetUploadWindow();
