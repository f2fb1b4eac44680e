/*
 * Holds two process-wide flags, each a function-local static created on first call.
 */
#include "net/transfer_control.h"

std::atomic<bool>& ClientDownloadPaused() {
  static std::atomic<bool> paused{false};
  return paused;
}

std::atomic<bool>& ClientDownloadRunning() {
  static std::atomic<bool> running{false};
  return running;
}
