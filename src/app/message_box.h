#pragma once
#include <string>

#include "platform/dialogs.h"

// The usual message box: owned by the main window, with the given buttons and icon. Any thread (a
// background caller waits for the answer). Returns the answer (platform::IdYes, ...).
int ShowBox(const std::string& caption, const std::string& text, platform::Buttons buttons, platform::Icon icon,
            int default_button = 0);
// The same without an owner: before the main window exists, or while it goes away.
int ShowBoxWithoutOwner(const std::string& caption, const std::string& text, platform::Buttons buttons,
                        platform::Icon icon);
