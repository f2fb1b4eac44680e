// The desktop's screen-cast portal, spoken to over D-Bus with GIO. Every call is made on a
// connection of our own rather than GIO's shared session connection: the portal ends a session
// when the connection that made it closes, so a session lives exactly as long as its holder, and
// the shared connection's replies would be dispatched on the main thread's loop, which the capture
// thread must never wait on.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/log.h"
#include "platform/backends.h"
#include "platform/portal/portal_backend.h"
#include "platform/portal/portal_bus.h"
#include "platform/screencast_portal.h"

namespace platform {
namespace {

using namespace portal;

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// The steps before the user's choice answer at once on a working desktop.
constexpr auto kQuickAnswer = std::chrono::seconds(20);

class PortalSession final : public ScreenCastSession {
 public:
  PortalSession(ConnectionPtr c, std::string handle) : connection_(std::move(c)), handle_(std::move(handle)) {}
  ~PortalSession() override {
    GVariant* r =
        g_dbus_connection_call_sync(connection_.get(), kPortalName, handle_.c_str(), "org.freedesktop.portal.Session",
                                    "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  [[nodiscard]] std::uint32_t NodeId() const override { return node_; }
  [[nodiscard]] int Width() const override { return width_; }
  [[nodiscard]] int Height() const override { return height_; }
  [[nodiscard]] const std::string& RestoreToken() const override { return token_; }

  [[nodiscard]] int OpenPipeWireRemote() override {
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_.get(), kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(o@a{sv})", handle_.c_str(), Options({})), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    ErrorPtr owned(error);
    if (!reply) {
      LogLineShort("ScreenCast portal: OpenPipeWireRemote: %s", ErrorText(error).c_str());
      if (fds) g_object_unref(fds);
      return -1;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (fds) {
      fd = g_unix_fd_list_get(fds, index, nullptr);  // a duplicate: the list closes its own
      g_object_unref(fds);
    }
    return fd;
  }

  // Reads Start's results; false when they name no stream.
  bool TakeResults(GVariant* results) {
    if (const gchar* token = nullptr; g_variant_lookup(results, "restore_token", "&s", &token) && token) {
      token_ = token;
    }
    GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (!streams) return false;
    const VariantPtr owned(streams);
    if (g_variant_n_children(streams) < 1) return false;
    GVariant* props = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &node_, &props);
    const VariantPtr props_owned(props);
    gint32 w = 0, h = 0;
    if (g_variant_lookup(props, "size", "(ii)", &w, &h)) {
      width_ = w;
      height_ = h;
    }
    return true;
  }

 private:
  ConnectionPtr connection_;
  std::string handle_;
  std::string token_;
  std::uint32_t node_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace

namespace portal {

PortalOffer ProbePortal(int timeout_ms) {
  PortalOffer offer;
  std::string failure;
  const ConnectionPtr c = Connect(failure);
  if (!c) return offer;
  offer.screencast_version = PortalUint(c.get(), kScreenCast, "version", timeout_ms);
  if (offer.screencast_version > 0) {
    offer.screencast_monitors =
        (PortalUint(c.get(), kScreenCast, "AvailableSourceTypes", timeout_ms) & kSourceMonitor) != 0;
  }
  offer.global_shortcuts =
      PortalProperty(c.get(), "org.freedesktop.portal.GlobalShortcuts", "version", timeout_ms) != nullptr;
  g_dbus_connection_close_sync(c.get(), nullptr, nullptr);
  return offer;
}

std::unique_ptr<ScreenCastSession> StartScreenCast(const ScreenCastRequest& request, std::string& failure) {
  ConnectionPtr c = Connect(failure);
  if (!c) return nullptr;
  GDBusConnection* conn = c.get();
  const std::uint32_t version = PortalUint(conn, kScreenCast, "version", kCallTimeoutMs);
  if (version == 0) {
    failure = "no ScreenCast portal on the session bus";
    return nullptr;
  }
  const std::uint32_t cursors = PortalUint(conn, kScreenCast, "AvailableCursorModes", kCallTimeoutMs);

  const std::string session_handle =
      CreatePortalSession(conn, kScreenCast, kQuickAnswer, request.keep_waiting, failure);
  if (session_handle.empty()) return nullptr;
  auto session = std::make_unique<PortalSession>(std::move(c), session_handle);

  {
    const std::string token = NextToken("req");
    PortalRequest req(conn, token);
    // persist_mode and restore_token arrived with version 4; an older portal rejects them.
    const bool persist = version >= 4;
    GVariant* options = Options({
        {"handle_token", g_variant_new_string(token.c_str())},
        {"types", g_variant_new_uint32(kSourceMonitor)},
        {"multiple", g_variant_new_boolean(FALSE)},
        // A game draws its own cursor, but a desktop cursor in the replay shows where the player pointed.
        {"cursor_mode", (cursors & kCursorEmbedded) ? g_variant_new_uint32(kCursorEmbedded) : nullptr},
        {"persist_mode", persist ? g_variant_new_uint32(kPersistUntilRevoked) : nullptr},
        {"restore_token",
         persist && !request.restore_token.empty() ? g_variant_new_string(request.restore_token.c_str()) : nullptr},
    });
    if (!req.Call(kScreenCast, "SelectSources", g_variant_new("(o@a{sv})", session_handle.c_str(), options),
                  kQuickAnswer, request.keep_waiting, failure)) {
      return nullptr;
    }
  }
  {
    const std::string token = NextToken("req");
    PortalRequest req(conn, token);
    // The user may take their time over the chooser: only keep_waiting ends this wait.
    const VariantPtr results = req.Call(kScreenCast, "Start",
                                        g_variant_new("(os@a{sv})", session_handle.c_str(), "",
                                                      Options({{"handle_token", g_variant_new_string(token.c_str())}})),
                                        std::chrono::hours(24), request.keep_waiting, failure);
    if (!results) return nullptr;
    if (!session->TakeResults(results.get())) {
      failure = "Start: no stream";
      return nullptr;
    }
  }
  return session;
}

void AddTo(Backends& backends) {
  backends.probe_portal = ProbePortal;
  backends.start_screencast = StartScreenCast;
  backends.portal_hotkeys = CreatePortalHotkeys;
}

}  // namespace portal
}  // namespace platform
