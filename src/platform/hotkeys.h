#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Windows hotkey modifier bits, the form the page sends and launcher.ini stores.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

// System-wide hotkeys. Registration and removal happen on the main thread; presses are reported
// on the main thread through the callback given at creation.
class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // `vk` is a Windows virtual-key code, `mods` the modifier bits above. False when the key has
  // no equivalent here or another client already holds the combination.
  [[nodiscard]] virtual bool Register(std::uint32_t id, std::uint32_t mods, std::uint32_t vk) = 0;
  virtual void Unregister(std::uint32_t id) = 0;
};

using HotkeyCallback = std::function<void(std::uint32_t id)>;

// Nothing when no display can be reached.
[[nodiscard]] std::unique_ptr<GlobalHotkeys> CreateGlobalHotkeys(HotkeyCallback on_press);

}  // namespace platform
