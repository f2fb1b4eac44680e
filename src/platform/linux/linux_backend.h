#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/upload_window.h"

namespace platform {
struct Backends;
}

namespace platform::linux_gtk {

// Initialises GTK and builds the desktop backend; nullptr when no display can be opened.
[[nodiscard]] std::unique_ptr<Backend> CreateBackend(int* argc, char*** argv);

// Fills the GTK desktop's factories of `backends`: the upload window and the secret service.
void AddTo(Backends& backends);

[[nodiscard]] std::unique_ptr<UploadWindow> CreateUploadWindow(void* owner, UploadWindowCallbacks callbacks);
// The per-user key's text in the desktop's secret service; nothing (or false) without a session bus.
[[nodiscard]] std::optional<std::string> LookupSecretServiceText();
[[nodiscard]] bool StoreSecretServiceText(const std::string& text);

}  // namespace platform::linux_gtk
