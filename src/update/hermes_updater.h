#pragma once
#include "game/proxy_version.h"

// The updater that replaces HermesProxy in the client folder with the newest release from the
// update servers (its installed version: game/proxy_version.h).

// Compares with the newest release and installs it when it is newer, the local version is
// unknown, or a reset asked for it. Background thread; outcomes go to the status line and the log.
void RunHermesUpdateCheck();
