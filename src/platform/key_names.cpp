/*
 * Maps Windows virtual-key codes to XKB keysym names and builds freedesktop shortcut strings from
 * them. VirtualKeyName handles the contiguous runs (letters, digits, keypad digits, function keys)
 * by arithmetic, then searches kSingles linearly for everything else. ShortcutTrigger builds on
 * it, putting modifier words in front of the name.
 */
#include "platform/key_names.h"

#include "platform/hotkeys.h"

namespace platform {
namespace {

// One table row: a virtual-key code and the keysym name for it, a string literal copied into the
// returned std::string.
struct Pair {
  std::uint32_t vk;
  const char* name;
};

// Keys outside the letter, digit, function-key and keypad runs handled in code.
// clang-format off
constexpr Pair kSingles[] = {
    {0x08, "BackSpace"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Return"},
    {0x13, "Pause"},
    {0x14, "Caps_Lock"},
    {0x1B, "Escape"},
    {0x20, "space"},
    {0x21, "Prior"},
    {0x22, "Next"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x29, "Select"},
    {0x2A, "Print"},
    {0x2B, "Execute"},
    {0x2C, "Print"},
    {0x2D, "Insert"},
    {0x2E, "Delete"},
    {0x2F, "Help"},
    {0x5D, "Menu"},
    {0x6A, "KP_Multiply"},
    {0x6B, "KP_Add"},
    {0x6C, "KP_Separator"},
    {0x6D, "KP_Subtract"},
    {0x6E, "KP_Decimal"},
    {0x6F, "KP_Divide"},
    {0x90, "Num_Lock"},
    {0x91, "Scroll_Lock"},
    {0xA6, "XF86Back"},
    {0xA7, "XF86Forward"},
    {0xA8, "XF86Refresh"},
    {0xA9, "XF86Stop"},
    {0xAA, "XF86Search"},
    {0xAB, "XF86Favorites"},
    {0xAC, "XF86HomePage"},
    {0xAD, "XF86AudioMute"},
    {0xAE, "XF86AudioLowerVolume"},
    {0xAF, "XF86AudioRaiseVolume"},
    {0xB0, "XF86AudioNext"},
    {0xB1, "XF86AudioPrev"},
    {0xB2, "XF86AudioStop"},
    {0xB3, "XF86AudioPlay"},
    {0xBA, "semicolon"},
    {0xBB, "equal"},
    {0xBC, "comma"},
    {0xBD, "minus"},
    {0xBE, "period"},
    {0xBF, "slash"},
    {0xC0, "grave"},
    {0xDB, "bracketleft"},
    {0xDC, "backslash"},
    {0xDD, "bracketright"},
    {0xDE, "apostrophe"},
    {0xE2, "less"},
};
// clang-format on

}  // namespace

// The arithmetic runs are checked before the table. For example, 0x43 ('C') gives 'a' + 2 = "c"
// because keysym letters are lowercase, and 0x65 gives "KP_5". The table scan returns the first
// row whose code matches, and a code found nowhere yields an empty string.
std::string VirtualKeyName(std::uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>('a' + (vk - 'A')));
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  if (vk >= 0x60 && vk <= 0x69) return "KP_" + std::to_string(vk - 0x60);
  // 0x77 gives 0x77 - 0x70 + 1 = 8, so "F8"; the last code, 0x87, gives "F24".
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x70 + 1);  // F1..F24
  for (const Pair& p : kSingles) {
    if (p.vk == vk) return p.name;
  }
  return {};
}

// Modifier words always come in the order CTRL, ALT, SHIFT, LOGO, whatever the bit order, and each
// ends in '+'. For example, control and shift with 0x77 give "CTRL+SHIFT+F8". Bits other than
// these four are ignored.
std::string ShortcutTrigger(std::uint32_t mods, std::uint32_t vk) {
  std::string key = VirtualKeyName(vk);
  // A key with no name yields an empty result even when modifiers are set, so a trigger of
  // modifiers alone is never returned.
  if (key.empty()) return {};
  std::string trigger;
  if (mods & kModControl) trigger += "CTRL+";
  if (mods & kModAlt) trigger += "ALT+";
  if (mods & kModShift) trigger += "SHIFT+";
  if (mods & kModWin) trigger += "LOGO+";
  return trigger + key;
}

}  // namespace platform
