/*
 * Translates the platform's virtual-key codes and modifier bits into X terms: a key goes through
 * its name to a keysym, and modifiers map bit by bit onto X masks.
 */
#include "platform/x11/vk_keysym.h"

#include <X11/Xlib.h>

#include "platform/hotkeys.h"
#include "platform/key_names.h"

namespace platform::x11 {

KeySym VirtualKeyToKeysym(std::uint32_t vk) {
  const std::string name = VirtualKeyName(vk);
  // An empty name returns NoSymbol without asking Xlib, and Register then refuses the hotkey.
  return name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
}

unsigned int ModifiersToMask(std::uint32_t mods) {
  unsigned int mask = 0;
  if (mods & kModAlt) mask |= Mod1Mask;
  if (mods & kModControl) mask |= ControlMask;
  if (mods & kModShift) mask |= ShiftMask;
  if (mods & kModWin) mask |= Mod4Mask;
  return mask;
}

}  // namespace platform::x11
