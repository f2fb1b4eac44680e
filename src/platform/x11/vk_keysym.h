#pragma once
#include <X11/X.h>

#include <cstdint>

namespace platform::x11 {

// The X keysym for a Windows virtual-key code, or NoSymbol when the key has no equivalent.
[[nodiscard]] KeySym VirtualKeyToKeysym(std::uint32_t vk);
// The X modifier mask for the Windows MOD_* bits (MOD_NOREPEAT is not a modifier and is ignored).
[[nodiscard]] unsigned int ModifiersToMask(std::uint32_t mods);

}  // namespace platform::x11
