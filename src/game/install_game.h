#pragma once

// Fills the hooks and message routes of the game installation (realm and locale files, the install
// worker and the daily pass, the folder choice, the recent list, the settings transfer). main.cpp
// calls it once before start-up.
void InstallGame();
