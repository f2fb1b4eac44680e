#pragma once

// Registers the install port (realm and locale files, the install worker, the start-up check of
// the client's programs) and the installation's message routes (the folder choice, the recent
// list, the settings transfer). main.cpp calls it once before start-up.
void InstallGame();
