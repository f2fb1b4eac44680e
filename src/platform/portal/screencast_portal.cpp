// The desktop's screen-cast portal, spoken to over D-Bus with GIO. Every call is made on a
// connection of our own rather than GIO's shared session connection: the portal ends a session
// when the connection that made it closes, so a session lives exactly as long as its holder, and
// the shared connection's replies would be dispatched on the main thread's loop, which the capture
// thread must never wait on.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "platform/backends.h"
#include "platform/glib/glib_ptr.h"
#include "platform/portal/portal_backend.h"
#include "platform/screencast_portal.h"

namespace platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr int kCallTimeoutMs = 10000;
// The steps before the user's choice answer at once on a working desktop.
constexpr auto kQuickAnswer = std::chrono::seconds(20);

using ConnectionPtr = glib::GObjectPtr<GDBusConnection>;
using VariantPtr = glib::GVariantPtr;
using ErrorPtr = glib::GErrorPtr;

std::string ErrorText(const GError* e) { return e && e->message ? e->message : "unknown error"; }

// The session bus's address, without GIO's last resort of launching a bus of its own through the
// X server: no bus means no portal.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return {};
}

ConnectionPtr Connect(std::string& failure) {
  const std::string address = SessionBusAddress();
  if (address.empty()) {
    failure = "no session bus";
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ErrorPtr owned(error);
  if (!c) failure = "session bus: " + ErrorText(error);
  return ConnectionPtr(c);
}

// A property of a portal interface; nothing when the interface is not there.
VariantPtr PortalProperty(GDBusConnection* c, const char* interface, const char* name, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  ErrorPtr owned(error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return VariantPtr(value);
}

std::uint32_t PortalUint(GDBusConnection* c, const char* interface, const char* name, int timeout_ms) {
  const VariantPtr v = PortalProperty(c, interface, name, timeout_ms);
  return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v.get()) : 0;
}

// A fresh token for a request or session handle, unique within this process.
std::string NextToken(const char* kind) {
  static std::atomic<unsigned> counter{0};
  return std::string("quorvel_") + kind + std::to_string(++counter);
}

// One portal request: the method call returns a request object at once, and the answer comes
// later as that object's Response signal (after the user's choice, for Start). The signal is
// subscribed before the call, at the path the portal will use, so a fast answer is not missed.
class PortalRequest {
 public:
  PortalRequest(GDBusConnection* c, const std::string& token) : connection_(c) {
    std::string sender = g_dbus_connection_get_unique_name(c);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& ch : sender) {
      if (ch == '.') ch = '_';
    }
    path_ = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(c, nullptr, "org.freedesktop.portal.Request", "Response",
                                                       path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &PortalRequest::OnResponse, this, nullptr);
  }
  ~PortalRequest() {
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    // Signals already queued for this context are dropped with it.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;

  // Calls `method` of the ScreenCast interface and waits for its answer. The results on success;
  // nothing (and `failure` says why) otherwise.
  VariantPtr Call(const char* method, GVariant* params, std::chrono::steady_clock::duration patience,
                  const std::function<bool()>& keep_waiting, std::string& failure) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, kPortalName, kPortalPath, kScreenCast, method, params,
                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    ErrorPtr owned(error);
    if (!reply) {
      failure = std::string(method) + ": " + ErrorText(error);
      return nullptr;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // A portal older than the request-path rule returns another path; it answers there.
    if (handle && path_ != handle) {
      LogLineShort("ScreenCast portal: %s answers at %s", method, handle);
    }
    g_variant_unref(reply);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!answered_) {
      if (std::chrono::steady_clock::now() >= deadline || (keep_waiting && !keep_waiting())) {
        CloseRequest();
        failure = std::string(method) + ": no answer";
        return nullptr;
      }
      // Wakes at least every 100 ms to ask keep_waiting.
      GSource* tick = g_timeout_source_new(100);
      g_source_set_callback(
          tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context_);
      g_main_context_iteration(context_, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    if (response_ != 0) {
      failure = std::string(method) + (response_ == 1 ? ": the user cancelled" : ": the portal refused");
      return nullptr;
    }
    return std::move(results_);
  }

 private:
  static void OnResponse(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* params, gpointer self) noexcept {
    auto* me = static_cast<PortalRequest*>(self);
    if (me->answered_ || me->path_ != path || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &me->response_, &results);
    me->results_.reset(results);
    me->answered_ = true;
  }

  // Withdraws the question (the chooser goes away).
  void CloseRequest() {
    GVariant* r =
        g_dbus_connection_call_sync(connection_, kPortalName, path_.c_str(), "org.freedesktop.portal.Request", "Close",
                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  GDBusConnection* connection_;
  std::string path_;
  GMainContext* context_ = nullptr;
  guint subscription_ = 0;
  bool answered_ = false;
  std::uint32_t response_ = 2;
  VariantPtr results_;
};

GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries) {
    if (value) g_variant_builder_add(&b, "{sv}", key, value);
  }
  return g_variant_builder_end(&b);
}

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

  std::string session_handle;
  {
    const std::string token = NextToken("req");
    PortalRequest req(conn, token);
    const VariantPtr results =
        req.Call("CreateSession",
                 g_variant_new("(@a{sv})",
                               Options({{"handle_token", g_variant_new_string(token.c_str())},
                                        {"session_handle_token", g_variant_new_string(NextToken("session").c_str())}})),
                 kQuickAnswer, request.keep_waiting, failure);
    const gchar* handle = nullptr;
    if (!results || !g_variant_lookup(results.get(), "session_handle", "&s", &handle) || !handle) {
      if (failure.empty()) failure = "CreateSession: no session handle";
      return nullptr;
    }
    session_handle = handle;
  }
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
    if (!req.Call("SelectSources", g_variant_new("(o@a{sv})", session_handle.c_str(), options), kQuickAnswer,
                  request.keep_waiting, failure)) {
      return nullptr;
    }
  }
  {
    const std::string token = NextToken("req");
    PortalRequest req(conn, token);
    // The user may take their time over the chooser: only keep_waiting ends this wait.
    const VariantPtr results = req.Call("Start",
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
}

}  // namespace portal
}  // namespace platform
