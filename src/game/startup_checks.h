#pragma once

// The configured game program must still exist; otherwise offer to resume an interrupted
// download or forget the installation.
void StartupExecutableCheck();
// Finds companion programs that moved, in memory only.
void RecoverProgramPaths();
// Both, in that order: what start-up asks of the installation before the window exists.
void CheckClientProgramsAtStartup();
