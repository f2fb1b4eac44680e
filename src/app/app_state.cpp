/*
 * Holds the single process-wide AppState behind State(), and lets tests replace it with a fresh
 * one. The status text is only read or written under its mutex.
 */
#include "app/app_state.h"

#include <memory>

namespace {
std::unique_ptr<AppState>& Slot() {
  static std::unique_ptr<AppState> state = std::make_unique<AppState>();
  return state;
}
}  // namespace

AppState& State() { return *Slot(); }

void ResetStateForTest() { Slot() = std::make_unique<AppState>(); }

void AppState::SetStatusText(std::string text) {
  std::lock_guard lock(status_lock_);
  status_text_ = std::move(text);
}

std::string AppState::StatusText() const {
  std::lock_guard lock(status_lock_);
  return status_text_;
}
