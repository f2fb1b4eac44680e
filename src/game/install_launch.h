#pragma once

// Fills the game launch's hooks (is the proxy running, end it) and routes (the play command,
// HermesProxy's lines and its end). main.cpp calls it once before start-up.
void InstallLaunch();
