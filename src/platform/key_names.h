#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The XKB keysym name ("a", "F8", "KP_0", "XF86AudioMute") of a Windows virtual-key code: the
// name the X server and the desktop's shortcut settings both understand. Empty when the key has
// no equivalent here.
[[nodiscard]] std::string VirtualKeyName(std::uint32_t vk);

// A combination in the freedesktop shortcut form ("CTRL+SHIFT+F8") from the Windows modifier bits
// and key; empty when the key has no equivalent here.
[[nodiscard]] std::string ShortcutTrigger(std::uint32_t mods, std::uint32_t vk);

}  // namespace platform
