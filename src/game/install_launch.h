#pragma once

// Registers the launch port (is the proxy running, end it) and the launch's routes (the play
// command, HermesProxy's lines and its end). main.cpp calls it once before start-up.
void InstallLaunch();
