/*
 * Connects to the desktop portal over a private session-bus connection and runs its
 * request-and-Response exchanges. Connect finds the bus address and opens a connection.
 * PortalProperty and PortalUint read the portal's properties through that connection.
 * PortalRequest builds its answer path from the connection's unique name and a token from
 * NextToken, subscribes to Response on a main context of its own, makes the call, and then
 * iterates that context until the answer comes, the deadline passes or keep_waiting says stop.
 * CreatePortalSession uses one request to get a session handle. Each request pushes its context as
 * the thread default and pops it again, so requests on one thread must end in the reverse order of
 * their making.
 */
#include "platform/portal/portal_bus.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include "base/log.h"

namespace platform::portal {
namespace {

// The session bus's address, without GIO's last resort of launching a bus of its own through the
// X server: no bus means no portal.
std::string SessionBusAddress() {
  // A variable that is set but empty counts as unset.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  // Fallback: `$XDG_RUNTIME_DIR/bus`, taken only when it is a socket; for example,
  // "/run/user/1000" gives "unix:path=/run/user/1000/bus".
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return {};
}

}  // namespace

std::string ErrorText(const GError* e) { return e && e->message ? e->message : "unknown error"; }

ConnectionPtr Connect(std::string& failure) {
  const std::string address = SessionBusAddress();
  if (address.empty()) {
    failure = "no session bus";
    return nullptr;
  }
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION registers with the bus, so the connection gets the unique name that
  // RequestPath needs.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Owning the error frees it on every path out.
  ErrorPtr owned(error);
  if (!c) failure = "session bus: " + ErrorText(error);
  return ConnectionPtr(c);
}

VariantPtr PortalProperty(GDBusConnection* c, const char* interface, const char* name, int timeout_ms) {
  GError* error = nullptr;
  // A missing interface makes Get fail, which yields a null reply and so no value.
  GVariant* reply = g_dbus_connection_call_sync(c, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  ErrorPtr owned(error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // The unwrapped value is a new reference, owned by the returned VariantPtr.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return VariantPtr(value);
}

std::uint32_t PortalUint(GDBusConnection* c, const char* interface, const char* name, int timeout_ms) {
  const VariantPtr v = PortalProperty(c, interface, name, timeout_ms);
  // 0 stands for both a missing property and one that is not a uint32, so callers read a version
  // of 0 as no portal.
  return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v.get()) : 0;
}

std::string NextToken(const char* kind) {
  // The counter is atomic, so threads making tokens at once still get distinct numbers; the first
  // token is numbered 1.
  static std::atomic<unsigned> counter{0};
  return std::string("quorvel_") + kind + std::to_string(++counter);
}

std::string RequestPath(GDBusConnection* c, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(c);
  // The unique name ":1.42" becomes "1_42", which gives the path ".../request/1_42/<token>".
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& ch : sender) {
    if (ch == '.') ch = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries) {
    // Null values are skipped, so a caller leaves out an option by passing nullptr.
    if (value) g_variant_builder_add(&b, "{sv}", key, value);
  }
  return g_variant_builder_end(&b);
}

PortalRequest::PortalRequest(GDBusConnection* c, const std::string& token)
    : connection_(c), path_(RequestPath(c, token)) {
  // The context becomes the thread default before the subscription, so the Response callback is
  // dispatched only when this context runs.
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  subscription_ =
      g_dbus_connection_signal_subscribe(c, nullptr, "org.freedesktop.portal.Request", "Response", path_.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalRequest::OnResponse, this, nullptr);
}

PortalRequest::~PortalRequest() {
  // Unsubscribing comes first, so the drain below cannot deliver a new answer to an object that is
  // being destroyed.
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  // Signals already queued for this context are dropped with it.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  // The pop must match the push made in the constructor.
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

VariantPtr PortalRequest::Call(const char* interface, const char* method, GVariant* params,
                               std::chrono::steady_clock::duration patience, const std::function<bool()>& keep_waiting,
                               std::string& failure) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, kPortalName, kPortalPath, interface, method, params,
                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  ErrorPtr owned(error);
  if (!reply) {
    failure = std::string(method) + ": " + ErrorText(error);
    return nullptr;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // A portal older than the request-path rule returns another path; it answers there.
  if (handle && path_ != handle) LogLineShort("%s: %s answers at %s", interface, method, handle);
  g_variant_unref(reply);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!answered_) {
    if (std::chrono::steady_clock::now() >= deadline || (keep_waiting && !keep_waiting())) {
      // Giving up closes the request, so the portal withdraws whatever it is showing.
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
  // Response 0 means success and 1 means cancelled; any other value counts as a refusal.
  if (response_ != 0) {
    failure = std::string(method) + (response_ == 1 ? ": the user cancelled" : ": the portal refused");
    return nullptr;
  }
  return std::move(results_);
}

void PortalRequest::OnResponse(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                               GVariant* params, gpointer self) noexcept {
  auto* me = static_cast<PortalRequest*>(self);
  // Drops repeat answers, signals for other paths and bodies of the wrong type.
  if (me->answered_ || me->path_ != path || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  // `@a{sv}` hands back a new reference, which results_ takes over.
  g_variant_get(params, "(u@a{sv})", &me->response_, &results);
  me->results_.reset(results);
  me->answered_ = true;
}

std::string CreatePortalSession(GDBusConnection* c, const char* interface, std::chrono::steady_clock::duration patience,
                                const std::function<bool()>& keep_waiting, std::string& failure) {
  // The same token is sent as handle_token, so the portal answers at the path that req subscribed
  // to.
  const std::string token = NextToken("req");
  PortalRequest req(c, token);
  const VariantPtr results =
      req.Call(interface, "CreateSession",
               g_variant_new("(@a{sv})",
                             Options({{"handle_token", g_variant_new_string(token.c_str())},
                                      {"session_handle_token", g_variant_new_string(NextToken("session").c_str())}})),
               patience, keep_waiting, failure);
  if (!results) return {};
  // Some portals send the handle as a string, others as an object path.
  const VariantPtr handle(g_variant_lookup_value(results.get(), "session_handle", nullptr));
  if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
    failure = "CreateSession: no session handle";
    return {};
  }
  // g_variant_get_string accepts both string and object-path values, and the text is copied before
  // `handle` releases it.
  return g_variant_get_string(handle.get(), nullptr);
}

void PortalRequest::CloseRequest() {
  // Waits at most 1000 ms and ignores any error, since the request is being abandoned anyway.
  GVariant* r = g_dbus_connection_call_sync(connection_, kPortalName, path_.c_str(), "org.freedesktop.portal.Request",
                                            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace platform::portal
