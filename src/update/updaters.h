#pragma once
#include <string>
#include <vector>

#include "platform/boot_window.h"

// Registers the update port (app/ports.h) and routes the launcher update's swap
// message. `arguments` are the program's own (argv[1..]), passed on to a relaunch; the boot
// window shows the first download of the UI files.
void InstallUpdaters(std::vector<std::string> arguments, platform::BootWindowFactory boot_window);
