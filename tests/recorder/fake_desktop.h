/*
 * Stands in for the recorder's desktop. UseFakeDesktop installs factories that hand the recorder
 * FakeOverlays and FakeHotkeys. Each fake writes what it is asked into a log that the test also
 * holds through a shared_ptr. The logs outlive the fakes, so a test can read positions, visibility
 * and registered keys. Through the captured callbacks and refuse, it can also drive the recorder
 * as the desktop would.
 */
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/overlays.h"
#include "recorder/recorder.h"

// What the overlays were asked to show, kept by the test after the recorder owns the overlays.
struct OverlayLog {
  struct Note {
    std::string text;
    int kind;
    int x, y;
  };
  std::vector<Note> notes;
  // notify_w and notify_h start at 225 and 80, so NotificationWidth has a value before any
  // PlaceNotification call.
  int notify_x = 0, notify_y = 0, notify_w = 225, notify_h = 80;
  bool indicator_visible = false, indicator_red = false, click_through = false;
  int indicator_x = 0, indicator_y = 0;
  bool tip_visible = false;
  int tip_x = 0, tip_y = 0;
  // The callbacks handed to make_overlays, kept so that a test can call them as the overlay would.
  platform::OverlayCallbacks callbacks;
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Note& n : notes) out.push_back(n.text);
    return out;
  }
};

class FakeOverlays final : public platform::RecorderOverlays {
 public:
  explicit FakeOverlays(std::shared_ptr<OverlayLog> log) : log_(std::move(log)) {}
  // Every call is appended, so repeated notifications all stay in notes, in call order.
  void ShowNotification(const std::string& text, int kind, int x, int y) override {
    log_->notes.push_back({text, kind, x, y});
  }
  void PlaceNotification(int x, int y, int w, int h) override {
    log_->notify_x = x, log_->notify_y = y, log_->notify_w = w, log_->notify_h = h;
  }
  int NotificationWidth() const override { return log_->notify_w; }
  void ShowIndicator(int x, int y, bool recording, bool click_through) override {
    log_->indicator_visible = true;
    log_->indicator_x = x, log_->indicator_y = y;
    log_->indicator_red = recording;
    log_->click_through = click_through;
  }
  void HideIndicator() override { log_->indicator_visible = false; }
  // Fixed sizes, independent of the log, for the recorder's placement arithmetic.
  int IndicatorWidth() const override { return 75; }
  int IndicatorHeight() const override { return 30; }
  void ShowTip(int x, int y) override {
    log_->tip_visible = true;
    log_->tip_x = x, log_->tip_y = y;
  }
  void HideTip() override { log_->tip_visible = false; }

 private:
  std::shared_ptr<OverlayLog> log_;
};

// Hotkeys that say yes to everything except the combinations listed as taken, on the path a test
// gives them; `refuse` plays a desktop turning one down after it was accepted.
struct HotkeyLog {
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> registered;  // id -> mods, vk
  std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;                   // mods, vk
  platform::HotkeyPath path = platform::HotkeyPath::X11Grab;
  // Set to the on_refused callback from make_hotkeys; calling it plays a desktop dropping a hotkey
  // it had accepted.
  platform::HotkeyCallback refuse;
};

class FakeHotkeys final : public platform::GlobalHotkeys {
 public:
  explicit FakeHotkeys(std::shared_ptr<HotkeyLog> log) : log_(std::move(log)) {}
  bool Register(std::uint32_t id, std::uint32_t mods, std::uint32_t vk, std::string_view) override {
    // A combination is refused when its vk, and its mods with kModNoRepeat masked off, match an
    // entry in taken; a refused Register leaves registered unchanged.
    for (const auto& t : log_->taken) {
      if (t.first == (mods & ~platform::kModNoRepeat) && t.second == vk) return false;
    }
    // The stored mods keep the kModNoRepeat bit, and registering an id again overwrites its entry.
    log_->registered[id] = {mods, vk};
    return true;
  }
  // Erasing an id that was never registered does nothing.
  void Unregister(std::uint32_t id) override { log_->registered.erase(id); }
  [[nodiscard]] platform::HotkeyPath Path() const override { return log_->path; }

 private:
  std::shared_ptr<HotkeyLog> log_;
};

// Puts fakes in place for the next RecorderInit and returns their logs.
inline std::pair<std::shared_ptr<OverlayLog>, std::shared_ptr<HotkeyLog>> UseFakeDesktop() {
  auto overlays = std::make_shared<OverlayLog>();
  auto hotkeys = std::make_shared<HotkeyLog>();
  RecorderDesktop desktop;
  desktop.make_overlays = [overlays](platform::OverlayCallbacks cb) -> std::unique_ptr<platform::RecorderOverlays> {
    overlays->callbacks = std::move(cb);
    return std::make_unique<FakeOverlays>(overlays);
  };
  // The first callback, for presses, is dropped; only the refusal callback is kept.
  desktop.make_hotkeys = [hotkeys](platform::HotkeyCallback,
                                   platform::HotkeyCallback on_refused) -> std::unique_ptr<platform::GlobalHotkeys> {
    hotkeys->refuse = std::move(on_refused);
    return std::make_unique<FakeHotkeys>(hotkeys);
  };
  // Each later factory call builds a new fake over the same two logs, so the returned logs stay
  // valid whichever fake the recorder ends up holding.
  SetRecorderDesktop(std::move(desktop));
  return {overlays, hotkeys};
}
