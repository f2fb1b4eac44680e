#pragma once
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"

// The one way the program starts background work: `body` runs on a detached thread and hands its
// results to the main window through the event loop's Post, never by touching the window itself.
// False (logged under `what`) when the system has no thread to give, so the caller can end what
// it began instead of leaving the window waiting.
template <class F>
bool StartDetachedThread(const char* what, F&& body) noexcept {
  try {
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error& e) {
    LogLine("%s: could not start its thread (%s)", what, e.what());
    return false;
  }
}
