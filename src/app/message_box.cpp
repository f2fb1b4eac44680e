/*
 * Fills a platform::MessageBoxSpec from the arguments and shows it through the current backend's
 * dialogs; the two entry points differ only in ownership by the main window.
 */
#include "app/message_box.h"

#include "platform/platform.h"

namespace {

int Show(const std::string& caption, const std::string& text, platform::Buttons buttons, platform::Icon icon,
         int default_button, bool owned) {
  platform::MessageBoxSpec box;
  box.caption = caption;
  box.text = text;
  box.buttons = buttons;
  box.icon = icon;
  box.default_button = default_button;
  box.owned = owned;
  return platform::Current().Dialogs().ShowMessageBox(box);
}

}  // namespace

int ShowBox(const std::string& caption, const std::string& text, platform::Buttons buttons, platform::Icon icon,
            int default_button) {
  return Show(caption, text, buttons, icon, default_button, true);
}

int ShowBoxWithoutOwner(const std::string& caption, const std::string& text, platform::Buttons buttons,
                        platform::Icon icon) {
  // Passes 0 as the default button, the same value ShowBox uses when none is given.
  return Show(caption, text, buttons, icon, 0, false);
}
