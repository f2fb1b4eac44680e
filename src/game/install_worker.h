#pragma once
#include <cstdint>
#include <string>

// The install worker brings the configured installation to a playable state on its own thread:
// it finds the client or downloads and unpacks it, runs the component updates (HermesProxy, addons,
// FFmpeg; through the hooks their updaters fill) and reports, with the final check, whether
// everything needed to play is there. It reads the installation fields from one snapshot and
// writes back only while the installation is still the one it started with, so a folder chosen
// meanwhile is never overwritten with paths of the old one.

// The thread bodies. The starter sets WorkerBusy first (StartWorkerIfIdle does both).
void Worker();
void PeriodicUpdatePass();

// Sets WorkerBusy and starts Worker on a detached thread, unless WorkerBusy was already set.
// True when a worker was started.
bool StartWorkerIfIdle();
// Starts Worker on a detached thread; the caller has already set WorkerBusy.
void StartWorkerThread();
// Starts PeriodicUpdatePass on a detached thread (callers check WorkerBusy).
void StartUpdatePassThread();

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
