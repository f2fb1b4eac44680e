/*
 * Routes each platform service to the factory held in one process-wide Backends value, so callers
 * above this layer never see which backend is present, or whether one is. Each free function calls
 * its factory when set. Otherwise it logs the missing backend and returns the empty or failed
 * result a real backend gives when it cannot work. The HTTP client is the only shared mutable
 * state. It is built lazily under a mutex from the installed factory and the stored timeouts, and
 * dropped whenever the backends, the client or the timeouts change, so the next Http() builds a
 * fresh one.
 */
#include "platform/backends.h"

#include <strings.h>
#include <unistd.h>

#include <mutex>

#include "base/log.h"
#include "platform/user_secret.h"

namespace platform {
namespace {

// A function-local static, so it exists on first use. Every function below reads it without a
// lock, and only InstallBackends writes it.
Backends& Slot() {
  static Backends backends;
  return backends;
}

void LogMissing(const char* what) { LogLine("platform: no %s backend was installed; %s is unavailable", what, what); }

// What a request gets without an HTTP backend: the error of a session that cannot be opened.
constexpr std::uint32_t kNoHttpBackend = http_error::kOutOfHandles;

// Used when no factory is set or the factory returns nothing: each request fails at once with
// kNoHttpBackend and yields no request object.
class NullHttpClient final : public HttpClient {
 public:
  std::unique_ptr<HttpRequest> OpenGet(const HttpRequestSpec&, std::uint32_t* error) override {
    LogMissing("HTTP");
    if (error) *error = kNoHttpBackend;
    return nullptr;
  }
};

// Holds the lazily built client and the timeouts it is built with; the mutex guards both fields.
struct ClientSlot {
  std::mutex lock;
  std::unique_ptr<HttpClient> client;
  HttpTimeouts timeouts;
};
ClientSlot& Client() {
  static ClientSlot slot;
  return slot;
}

}  // namespace

void InstallBackends(Backends backends) {
  Slot() = std::move(backends);
  std::lock_guard lock(Client().lock);
  Client().client.reset();  // the next request gets one of the new backend
}

const Backends& InstalledBackends() { return Slot(); }

// Builds the client on first use from the installed factory and the current timeouts. A missing
// factory, or one that returns null, yields NullHttpClient, so the returned reference always has
// an object. A later InstallBackends, InstallHttpClient or SetDefaultHttpTimeouts replaces the
// object it refers to.
HttpClient& Http() {
  auto& slot = Client();
  std::lock_guard lock(slot.lock);
  if (!slot.client) {
    if (Slot().http_client) slot.client = Slot().http_client(slot.timeouts);
    if (!slot.client) slot.client = std::make_unique<NullHttpClient>();
  }
  return *slot.client;
}

// Sets the client directly, bypassing the factory; passing null makes the next Http() build one
// from the factory again.
void InstallHttpClient(std::unique_ptr<HttpClient> client) {
  auto& slot = Client();
  std::lock_guard lock(slot.lock);
  slot.client = std::move(client);
}

void SetDefaultHttpTimeouts(HttpTimeouts timeouts) {
  auto& slot = Client();
  std::lock_guard lock(slot.lock);
  slot.timeouts = timeouts;
  // Drops the current client so the next Http() builds one with these timeouts; a client set
  // through InstallHttpClient is dropped as well.
  slot.client.reset();
}

HttpSendResult HttpSend(const HttpSendSpec& spec) {
  if (Slot().http_send) return Slot().http_send(spec);
  LogMissing("HTTP");
  HttpSendResult result;
  result.error = kNoHttpBackend;
  return result;
}

// Matches the whole name without case: the lengths must be equal first, then strncasecmp runs, so
// "Content-Type" finds "content-type" but "Content" does not. When a header repeats, the first one
// wins.
std::optional<std::string> HttpSendResult::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::optional<UrlParts> ParseHttpUrl(std::string_view url) {
  if (Slot().parse_url) return Slot().parse_url(url);
  LogMissing("HTTP");
  return std::nullopt;
}

std::optional<std::vector<Monitor>> ListMonitors() {
  if (Slot().list_monitors) return Slot().list_monitors();
  LogMissing("monitor list");
  return std::nullopt;
}

std::optional<std::vector<TopLevelWindow>> ListTopLevelWindows() {
  if (Slot().list_windows) return Slot().list_windows();
  LogMissing("window list");
  return std::nullopt;
}

PortalOffer ProbePortal(int timeout_ms) {
  if (Slot().probe_portal) return Slot().probe_portal(timeout_ms);
  LogMissing("portal");
  return {};  // no portal: the monitors say so instead of recording black
}

std::unique_ptr<ScreenCastSession> StartScreenCast(const ScreenCastRequest& request, std::string& failure) {
  if (Slot().start_screencast) return Slot().start_screencast(request, failure);
  LogMissing("portal");
  failure = "no screen-cast portal backend";
  return nullptr;
}

PipeWireCaptureOpen CreatePipeWireCapture(int remote_fd, std::uint32_t node_id, int first_frame_ms) {
  if (Slot().pipewire_capture) return Slot().pipewire_capture(remote_fd, node_id, first_frame_ms);
  LogMissing("PipeWire");
  if (remote_fd >= 0) ::close(remote_fd);  // owned by the capture, which there is none of
  return {};
}

// False when no backend is installed, so CreateGlobalHotkeys goes straight to the key grab.
bool WaylandSession() { return Slot().wayland_session && Slot().wayland_session(); }

std::unique_ptr<ScreenCapture> CreateChangeDrivenCapture(int left, int top, int width, int height) {
  if (Slot().change_driven_capture) return Slot().change_driven_capture(left, top, width, height);
  LogMissing("screen capture");
  return nullptr;
}

std::unique_ptr<ScreenCapture> CreatePollingCapture(int left, int top, int width, int height) {
  if (Slot().polling_capture) return Slot().polling_capture(left, top, width, height);
  LogMissing("screen capture");
  return nullptr;
}

std::unique_ptr<ScreenCapture> CreateWindowCapture(std::uint64_t window) {
  if (Slot().window_capture) return Slot().window_capture(window);
  LogMissing("window capture");
  return nullptr;
}

std::unique_ptr<GlobalHotkeys> CreateGlobalHotkeys(HotkeyCallback on_press, HotkeyCallback on_refused) {
  // A Wayland compositor gives a key grab only the keys meant for X11 windows; its portal sees
  // them all, so it comes first where it exists.
  if (WaylandSession() && Slot().portal_hotkeys) {
    // on_press is passed as a copy here, so it is still whole for the key grab below when the
    // portal offers nothing.
    if (auto portal = Slot().portal_hotkeys(on_press, on_refused)) return portal;
  }
  if (Slot().hotkeys) {
    // The grab takes no refusal callback; on_refused reaches only the portal.
    auto grab = Slot().hotkeys(std::move(on_press));
    if (grab) LogLineShort("Hotkeys: X11 key grab");
    return grab;
  }
  LogMissing("hotkey");
  return nullptr;
}

std::unique_ptr<RecorderOverlays> CreateRecorderOverlays(OverlayCallbacks callbacks) {
  if (Slot().overlays) return Slot().overlays(std::move(callbacks));
  LogMissing("overlay");
  return nullptr;
}

std::unique_ptr<UploadWindow> CreateUploadWindow(void* owner, UploadWindowCallbacks callbacks) {
  if (Slot().upload_window) return Slot().upload_window(owner, std::move(callbacks));
  LogMissing("upload window");
  return nullptr;
}

// Unlike the functions above, a missing factory is not logged; it reads the same as no stored key.
std::optional<std::string> LookupSecretServiceKey() {
  return Slot().secret_lookup ? Slot().secret_lookup() : std::nullopt;
}

// False without a factory, the same result as a failed store.
bool StoreSecretServiceKey(const std::string& key) { return Slot().secret_store && Slot().secret_store(key); }

}  // namespace platform
