#include "app/message_box.h"

#include "platform/platform.h"

int ShowBox(const std::string& caption, const std::string& text, platform::Buttons buttons, platform::Icon icon,
            int default_button) {
  platform::MessageBoxSpec box;
  box.caption = caption;
  box.text = text;
  box.buttons = buttons;
  box.icon = icon;
  box.default_button = default_button;
  return platform::Current().Dialogs().ShowMessageBox(box);
}
