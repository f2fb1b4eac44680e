#pragma once
#include <cstdint>

#include "platform/message.h"

// The main window procedure: every catalogue message is handled here on the main thread, or
// handed to the subsystem that registered for it (app/ports.h).
std::int64_t MainWindowProc(platform::Message& m);
