/*
 * Plays the desktop portal on a private D-Bus bus for recorder tests. It claims the portal's
 * well-known name and serves ScreenCast, and optionally GlobalShortcuts, at the portal path. It
 * answers each request the portal way: a request path first, then a Response signal. Calls run on
 * a thread with its own main context and are recorded into seen_ under mutex_. The test thread
 * reads them through Calls and shapes answers through SetBindAnswer and FailBindCalls. It can also
 * push Activate and ShortcutsChanged signals to the shortcuts client, and Vanish drops the name.
 */
#include "fake_screencast_portal.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The object path part the portal makes of a caller's unique name (":1.42" -> "1_42").
std::string SenderPart(const gchar* sender) {
  std::string s = sender ? sender : "";
  if (!s.empty() && s[0] == ':') s.erase(0, 1);
  for (char& c : s) {
    if (c == '.') c = '_';
  }
  return s;
}

// Returns the string stored under key, or an empty string when options is null or the key is
// missing or not a string; callers treat empty as "not given".
std::string Option(GVariant* options, const char* key) {
  const gchar* v = nullptr;
  return options && g_variant_lookup(options, key, "&s", &v) && v ? v : "";
}

// Opens a stream socket to the Unix socket at path and returns its descriptor, or -1 when either
// the socket or the connect fails.
int ConnectUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Longer paths are cut to fit sun_path, and the zeroed addr keeps the last byte as the
  // terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

FakeScreenCastPortal::FakeScreenCastPortal(const std::string& bus_address, const std::string& pipewire_socket,
                                           std::uint32_t node, Answer answer, bool global_shortcuts)
    : bus_address_(bus_address),
      pipewire_socket_(pipewire_socket),
      node_(node),
      answer_(answer),
      global_shortcuts_(global_shortcuts) {
  // A private context and loop keep the portal's D-Bus dispatch on its own thread, apart from
  // whatever loop the code under test runs.
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  // ready lives on the constructor's stack. The thread signals it before running the loop, and the
  // constructor waits for that signal, so the reference is never used after the constructor
  // returns.
  thread_ = std::thread([this, &ready] {
    g_main_context_push_thread_default(context_);
    // Serve runs after the context is pushed as thread default, so the connection it makes and the
    // objects it registers dispatch on this thread.
    Serve();
    ready.set_value();
    // Without the name the loop is not run and the thread ends at once, so no call is ever
    // answered.
    if (owned_) g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

FakeScreenCastPortal::~FakeScreenCastPortal() {
  // The loop is stopped and the thread joined before the connection and loop are freed, so no
  // handler runs on freed objects.
  g_main_loop_quit(loop_);
  thread_.join();
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeScreenCastPortal::Serve() {
  // A client connection to the given bus address, authenticated and registered as a message-bus
  // client; if it fails, nothing is registered and owned_ is not set here.
  connection_ = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection_) return;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // One vtable serves both interfaces; OnMethod and OnProperty tell them apart by the interface
  // name D-Bus passes in.
  static const GDBusInterfaceVTable kVTable = {
      &FakeScreenCastPortal::OnMethod, &FakeScreenCastPortal::OnProperty, nullptr, {}};
  g_dbus_connection_register_object(connection_, kPath, g_dbus_node_info_lookup_interface(info, kScreenCast), &kVTable,
                                    this, nullptr, nullptr);
  if (global_shortcuts_) {
    g_dbus_connection_register_object(connection_, kPath, g_dbus_node_info_lookup_interface(info, kShortcuts), &kVTable,
                                      this, nullptr, nullptr);
  }
  g_dbus_node_info_unref(info);
  // Asks for the portal's well-known name with flag 4 (do not queue). A reply of 1 means this
  // connection became the primary owner, and only then does the thread run the loop.
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  owned_ = result == 1;
}

FakeScreenCastPortal::Seen FakeScreenCastPortal::Calls() {
  std::lock_guard lock(mutex_);
  return seen_;
}

// Every value is a uint32. The shortcuts interface reports version 1, and ScreenCast reports
// version 4 and the monitor and window source types (1 | 2).
GVariant* FakeScreenCastPortal::OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                           const gchar* name, GError**, gpointer) noexcept {
  if (std::strcmp(interface, kShortcuts) == 0) return g_variant_new_uint32(1);
  if (std::strcmp(name, "version") == 0) return g_variant_new_uint32(4);
  if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1 | 2);
  return g_variant_new_uint32(1 | 2);  // cursor modes: hidden, embedded
}

// Answers a call the portal's way: the request's path at once, its Response signal after.
void FakeScreenCastPortal::Respond(GDBusConnection* c, const gchar* sender, GVariant* options, std::uint32_t code,
                                   GVariant* results, GDBusMethodInvocation* invocation) {
  // The request path joins the caller's unique name and its handle_token, so sender ":1.42" with
  // token "t1" gives /org/freedesktop/portal/desktop/request/1_42/t1.
  const std::string request =
      std::string(kPath) + "/request/" + SenderPart(sender) + "/" + Option(options, "handle_token");
  // The method reply goes out before the signal, so the client already holds the request path when
  // Response arrives.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  // Response is sent only to the caller, carrying code (0 for success) and the results dictionary.
  g_dbus_connection_emit_signal(c, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

void FakeScreenCastPortal::OnMethod(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* interface,
                                    const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                                    gpointer self) noexcept {
  auto* me = static_cast<FakeScreenCastPortal*>(self);
  // mutex_ guards seen_ and the bind settings that the test thread reads and changes; every branch
  // that replies through Respond unlocks first.
  std::unique_lock lock(me->mutex_);
  // Every method is recorded by name, including Close and failed binds.
  me->seen_.methods.push_back(method);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (std::strcmp(method, "Close") == 0) {
    ++me->seen_.sessions_closed;
    g_variant_builder_clear(&results);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // While failing_binds_ is above zero, each BindShortcuts fails with a D-Bus error and decrements
  // it. FailBindCalls(2) makes the first two fail and the third go through. Failed calls add
  // nothing to binds.
  if (std::strcmp(interface, kShortcuts) == 0 && std::strcmp(method, "BindShortcuts") == 0 && me->failing_binds_ > 0) {
    --me->failing_binds_;
    g_variant_builder_clear(&results);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "Shortcuts already bound");
    return;
  }
  if (std::strcmp(interface, kShortcuts) == 0 && std::strcmp(method, "BindShortcuts") == 0) {
    // BindShortcuts arguments are (session, shortcuts, parent window, options); the options at
    // index 3 carry the handle_token used for the request path.
    GVariant* options = g_variant_get_child_value(params, 3);
    GVariant* shortcuts = g_variant_get_child_value(params, 1);
    std::vector<Seen::Shortcut> asked;
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter it;
    g_variant_iter_init(&it, shortcuts);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    // Each shortcut is recorded as asked. Unless its id is in left_out_, it is echoed back as
    // bound, with its preferred trigger given as the trigger description.
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
      asked.push_back({id, Option(props, "description"), Option(props, "preferred_trigger")});
      if (!me->left_out_.count(id)) {
        GVariantBuilder p;
        g_variant_builder_init(&p, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&p, "{sv}", "description", g_variant_new_string(asked.back().description.c_str()));
        g_variant_builder_add(&p, "{sv}", "trigger_description",
                              g_variant_new_string(asked.back().preferred_trigger.c_str()));
        g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&p));
      }
      // The @ format hands out a new reference for each element, released on every turn.
      g_variant_unref(props);
    }
    me->seen_.binds.push_back(std::move(asked));
    const std::uint32_t code = me->bind_code_;
    // A nonzero bind_code_ sends that code with empty results and discards the bound list.
    if (code == 0) {
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    } else {
      g_variant_builder_clear(&bound);
    }
    lock.unlock();
    me->Respond(c, sender, options, code, g_variant_builder_end(&results), invocation);
    g_variant_unref(shortcuts);
    g_variant_unref(options);
    return;
  }
  if (std::strcmp(method, "CreateSession") == 0) {
    GVariant* options = g_variant_get_child_value(params, 0);
    const std::string session =
        std::string(kPath) + "/session/" + SenderPart(sender) + "/" + Option(options, "session_handle_token");
    // The session object, for its Close.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Session objects get no property getter; a Close on them reaches OnMethod like any other
    // call.
    static const GDBusInterfaceVTable kVTable = {&FakeScreenCastPortal::OnMethod, nullptr, nullptr, {}};
    // Registering at the session path lets the client's later Close on that path reach this
    // object.
    g_dbus_connection_register_object(c, session.c_str(),
                                      g_dbus_node_info_lookup_interface(info, "org.freedesktop.portal.Session"),
                                      &kVTable, me, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // The sender and session are kept so that Activate and ShortcutsChanged can address later
    // signals to this client.
    if (std::strcmp(interface, kShortcuts) == 0) {
      // This one answers with an object path, as some portals do.
      me->shortcuts_client_ = sender;
      me->shortcuts_session_ = session;
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_object_path(session.c_str()));
    } else {
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    }
    lock.unlock();
    me->Respond(c, sender, options, 0, g_variant_builder_end(&results), invocation);
    g_variant_unref(options);
    return;
  }
  if (std::strcmp(method, "SelectSources") == 0) {
    GVariant* options = g_variant_get_child_value(params, 1);
    // An absent restore_token is recorded as an empty string and an absent persist_mode as 0, one
    // entry per SelectSources call.
    me->seen_.restore_tokens_given.push_back(Option(options, "restore_token"));
    guint32 persist = 0;
    g_variant_lookup(options, "persist_mode", "u", &persist);
    me->seen_.persist_modes.push_back(persist);
    lock.unlock();
    me->Respond(c, sender, options, 0, g_variant_builder_end(&results), invocation);
    g_variant_unref(options);
    return;
  }
  if (std::strcmp(method, "Start") == 0) {
    GVariant* options = g_variant_get_child_value(params, 2);
    // The code is 1 (cancelled) unless the fake was built to Share.
    std::uint32_t code = 1;
    if (me->answer_ == Answer::Share) {
      code = 0;
      GVariantBuilder props;  // no "size": the reader learns it from the stream, as it must for a window
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      GVariantBuilder streams;
      g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
      g_variant_builder_add(&streams, "(u@a{sv})", me->node_, g_variant_builder_end(&props));
      g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
      // Tokens count from 1 over the portal's life: the first shared Start sends "restore-1" and
      // the next sends "restore-2".
      const std::string token = "restore-" + std::to_string(++me->tokens_);
      me->seen_.restore_tokens_sent.push_back(token);
      g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
    }
    lock.unlock();
    me->Respond(c, sender, options, code, g_variant_builder_end(&results), invocation);
    g_variant_unref(options);
    return;
  }
  // OpenPipeWireRemote: a fresh connection to the PipeWire daemon.
  g_variant_builder_clear(&results);
  lock.unlock();
  // Reached by OpenPipeWireRemote, the only remaining method. It connects to the PipeWire socket
  // without the lock held.
  const int fd = ConnectUnix(me->pipewire_socket_);
  GUnixFDList* fds = g_unix_fd_list_new();
  // The list keeps its own duplicate of fd, so the local copy is closed at once; the reply carries
  // that entry's index.
  const gint index = g_unix_fd_list_append(fds, fd, nullptr);
  if (fd >= 0) close(fd);
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
  g_object_unref(fds);
  (void)path;
}

// Takes effect on the next BindShortcuts: code becomes the Response code, and ids in left_out are
// dropped from the bound list.
void FakeScreenCastPortal::SetBindAnswer(std::uint32_t code, std::set<std::string> left_out) {
  std::lock_guard lock(mutex_);
  bind_code_ = code;
  left_out_ = std::move(left_out);
}

void FakeScreenCastPortal::FailBindCalls(int n) {
  std::lock_guard lock(mutex_);
  failing_binds_ = n;
}

// Emits Activated for id to the client that created the shortcuts session, with timestamp 0 and no
// options. It holds mutex_ while reading the stored client and session.
void FakeScreenCastPortal::Activate(const std::string& id) {
  std::lock_guard lock(mutex_);
  g_dbus_connection_emit_signal(connection_, shortcuts_client_.c_str(), kPath, kShortcuts, "Activated",
                                g_variant_new("(ost@a{sv})", shortcuts_session_.c_str(), id.c_str(), guint64{0},
                                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                nullptr);
}

// Tells the same client that its shortcuts are now ids, each with an empty property dictionary.
void FakeScreenCastPortal::ShortcutsChanged(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const std::string& id : ids) {
    g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  }
  g_dbus_connection_emit_signal(
      connection_, shortcuts_client_.c_str(), kPath, kShortcuts, "ShortcutsChanged",
      g_variant_new("(o@a(sa{sv}))", shortcuts_session_.c_str(), g_variant_builder_end(&list)), nullptr);
}

// Releases the well-known name while the connection and its registered objects stay, so clients
// see the portal leave the bus.
void FakeScreenCastPortal::Vanish() {
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}
