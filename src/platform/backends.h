#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/http.h"
#include "platform/http_send.h"
#include "platform/monitors.h"
#include "platform/overlays.h"
#include "platform/pipewire_capture.h"
#include "platform/screen_capture.h"
#include "platform/screencast_portal.h"
#include "platform/upload_window.h"
#include "platform/window_capture.h"

namespace platform {

// The factories of the backends that are chosen, not linked: main.cpp fills them from the real
// backends (curl/, x11/, linux/, portal/, pipewire/) once at start, tests through their fixture. The libraries above
// the platform layer link only the interfaces and reach a backend through the free functions of
// those headers (CreateGlobalHotkeys, Http(), ...), which call these.
//
// A factory nobody set fails safe: the function logs that the backend is missing and gives what
// it gives when the real backend cannot work (no window, no capture, a request that cannot be set
// up, no secret service), never a crash and never a success that did not happen.
struct Backends {
  // HTTP (curl/).
  std::function<std::unique_ptr<HttpClient>(HttpTimeouts)> http_client;
  std::function<HttpSendResult(const HttpSendSpec&)> http_send;
  std::function<std::optional<UrlParts>(std::string_view url)> parse_url;
  // The X11 desktop (x11/): monitors, windows, capture, hotkeys, the recorder's overlays.
  std::function<std::optional<std::vector<Monitor>>()> list_monitors;
  std::function<std::optional<std::vector<TopLevelWindow>>()> list_windows;
  std::function<bool()> wayland_session;
  std::function<std::unique_ptr<ScreenCapture>(int left, int top, int width, int height)> change_driven_capture;
  std::function<std::unique_ptr<ScreenCapture>(int left, int top, int width, int height)> polling_capture;
  std::function<std::unique_ptr<ScreenCapture>(std::uint64_t window)> window_capture;
  std::function<std::unique_ptr<GlobalHotkeys>(HotkeyCallback)> hotkeys;
  std::function<std::unique_ptr<RecorderOverlays>(OverlayCallbacks)> overlays;
  // A Wayland desktop's screens: the screen-cast portal (portal/) and its PipeWire stream (pipewire/).
  std::function<PortalOffer(int timeout_ms)> probe_portal;
  std::function<std::unique_ptr<ScreenCastSession>(const ScreenCastRequest&, std::string& failure)> start_screencast;
  std::function<PipeWireCaptureOpen(int remote_fd, std::uint32_t node_id, int first_frame_ms)> pipewire_capture;
  // Global shortcuts through the portal (portal/): nothing when it offers none. Chosen over the
  // key grab on a Wayland desktop; it falls back to `hotkeys` when the portal goes away.
  std::function<std::unique_ptr<GlobalHotkeys>(HotkeyCallback on_press, HotkeyCallback on_refused)> portal_hotkeys;
  // The GTK desktop (linux/): the upload window and the desktop's secret service, which keeps
  // the per-user key (without it the key lives in a 0600 file).
  std::function<std::unique_ptr<UploadWindow>(void* owner, UploadWindowCallbacks)> upload_window;
  std::function<std::optional<std::string>()> secret_lookup;
  std::function<bool(const std::string& key)> secret_store;
};

// Once at start, before any thread uses a backend (tests: before each test's work).
void InstallBackends(Backends backends);
[[nodiscard]] const Backends& InstalledBackends();

// The secret service's stored text for the per-user key: nothing, and storing fails, without one.
[[nodiscard]] std::optional<std::string> LookupSecretServiceKey();
[[nodiscard]] bool StoreSecretServiceKey(const std::string& text);

}  // namespace platform
