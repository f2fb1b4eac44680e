#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

// Windows hotkey modifier bits, the form the page sends and launcher.ini stores.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

// How presses reach the program: a key grab on the X server (which, on a Wayland desktop, sees
// keys only while an X11 window has the focus), the desktop's GlobalShortcuts portal, or nothing
// (no display and no portal).
enum class HotkeyPath { Unavailable, X11Grab, PortalGlobalShortcuts };

// System-wide hotkeys. Registration and removal happen on the main thread; presses are reported
// on the main thread through the callback given at creation.
class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // `vk` is a Windows virtual-key code, `mods` the modifier bits above, `description` what the
  // desktop shows the user for it where it asks. False when the key has no equivalent here or
  // the combination is known to be taken. A desktop that answers later may still refuse a
  // combination accepted here; that comes through the refusal callback given at creation.
  [[nodiscard]] virtual bool Register(std::uint32_t id, std::uint32_t mods, std::uint32_t vk,
                                      std::string_view description = {}) = 0;
  virtual void Unregister(std::uint32_t id) = 0;
  // The path in use now; it changes when a portal goes away and the key grab takes over.
  [[nodiscard]] virtual HotkeyPath Path() const = 0;
};

using HotkeyCallback = std::function<void(std::uint32_t id)>;

// On a Wayland desktop whose portal offers GlobalShortcuts, the portal; otherwise the key grab.
// `on_refused` hears, on the main thread, of a registration the desktop turned down or dropped
// after Register accepted it. Nothing when neither can be reached.
[[nodiscard]] std::unique_ptr<GlobalHotkeys> CreateGlobalHotkeys(HotkeyCallback on_press,
                                                                 HotkeyCallback on_refused = {});

}  // namespace platform
