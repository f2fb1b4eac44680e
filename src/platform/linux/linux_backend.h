#pragma once
#include <memory>

#include "platform/platform.h"

namespace platform::linux_gtk {

// Initialises GTK and builds the desktop backend; nullptr when no display can be opened.
[[nodiscard]] std::unique_ptr<Backend> CreateBackend(int* argc, char*** argv);

}  // namespace platform::linux_gtk
