#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "app/config.h"

// The install worker brings the configured installation to a playable state on its own thread:
// it finds the client or downloads and unpacks it, runs the component updates (HermesProxy, addons,
// FFmpeg; through the update port) and reports, with the final check, whether
// everything needed to play is there. It reads the installation fields from one snapshot and
// writes back only while the installation is still the one it started with, so a folder chosen
// meanwhile is never overwritten with paths of the old one.

// The thread body. The starter sets WorkerBusy first (StartWorkerIfIdle does both).
void Worker();

// Sets WorkerBusy and starts Worker on a detached thread, unless WorkerBusy was already set.
// True when a worker was started.
bool StartWorkerIfIdle();
// Starts Worker on a detached thread; the caller has already set WorkerBusy. Without a thread the
// pass ends at once, as one that failed.
void StartWorkerThread();

// Writes a repaired path back only while the configuration still describes the installation a
// pass started with; true when written.
bool UpdateIfSameInstall(const LauncherConfig& started, const std::function<void(LauncherConfig&)>& change);

// The client archive under ClientServerBaseUrl: "/1.12.1/WOW-1.12.1.zip" for Vanilla, else
// "/1.14.2/WOW-1.14.2-new.zip", or its "-new-new" twin in test mode.
[[nodiscard]] std::string ClientArchivePath(int client_type, bool test_mode);

// The payload of the worker's WM_APP_WORKER_DONE: the client root the pass checked.
struct WorkerResult {
  std::string client_path;
};

// Main window, WM_APP_WORKER_DONE (also posted by the launch threads when a game ended, without a
// result). A result for an installation that is no longer the configured one is not taken as the
// state of the new one; the new one gets its own pass instead.
std::int64_t OnWorkerDone(bool success, const WorkerResult* result = nullptr);
