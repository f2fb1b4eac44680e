// Global shortcuts through the desktop's GlobalShortcuts portal, for a Wayland desktop, where a key
// grab on the X server hears keys only while an X11 window has the focus. One session is opened at
// start and kept for the program's life: the desktop keeps what the user agreed to for its shortcut
// ids, so the shortcuts are bound once and bound again only when the player changes one. Everything
// here runs on the main thread, whose loop dispatches the portal's signals.
#include <gio/gio.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/backends.h"
#include "platform/hotkeys.h"
#include "platform/key_names.h"
#include "platform/portal/portal_backend.h"
#include "platform/portal/portal_bus.h"

namespace platform::portal {
namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// CreateSession answers at once on a working desktop; the user is asked only by BindShortcuts.
constexpr auto kSessionPatience = std::chrono::seconds(5);
constexpr int kProbeTimeoutMs = 2000;

struct Combo {
  std::uint32_t mods = 0;
  std::uint32_t vk = 0;
  std::string description;
  bool operator==(const Combo&) const = default;
};
using Combos = std::map<std::uint32_t, Combo>;

// Our ids on the portal are the hotkey ids as text, the same in every run, so the desktop finds
// the user's earlier answer for them.
std::string IdText(std::uint32_t id) { return std::to_string(id); }

bool IdFrom(const char* text, std::uint32_t& id) {
  if (!text || !*text) return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || v > 0xFFFFFFFFu) return false;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  id = static_cast<std::uint32_t>(v);
  return true;
}

// The ids of an a(sa{sv}) list of shortcuts; `triggers` gets what the desktop says each is bound to.
std::set<std::uint32_t> ListedIds(GVariant* shortcuts, std::map<std::uint32_t, std::string>* triggers = nullptr) {
  std::set<std::uint32_t> ids;
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return ids;
  GVariantIter it;
  g_variant_iter_init(&it, shortcuts);
  const gchar* name = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&it, "(&s@a{sv})", &name, &props)) {
    std::uint32_t id = 0;
    if (IdFrom(name, id)) {
      ids.insert(id);
      const gchar* trigger = nullptr;
      if (triggers && g_variant_lookup(props, "trigger_description", "&s", &trigger) && trigger) {
        (*triggers)[id] = trigger;
      }
    }
    g_variant_unref(props);
  }
  return ids;
}

// A new session on `c`; empty (and `failure` says why) when the portal gave none.
std::string CreateSession(GDBusConnection* c, std::string& failure) {
  return CreatePortalSession(c, kShortcuts, kSessionPatience, {}, failure);
}

class PortalShortcuts final : public GlobalHotkeys {
 public:
  PortalShortcuts(ConnectionPtr c, std::string session, HotkeyCallback on_press, HotkeyCallback on_refused)
      : connection_(std::move(c)),
        session_(std::move(session)),
        on_press_(std::move(on_press)),
        on_refused_(std::move(on_refused)),
        cancellable_(g_cancellable_new()) {
    GDBusConnection* conn = connection_.get();
    activated_ =
        g_dbus_connection_signal_subscribe(conn, nullptr, kShortcuts, "Activated", kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::OnActivated, this, nullptr);
    changed_ = g_dbus_connection_signal_subscribe(conn, nullptr, kShortcuts, "ShortcutsChanged", kPortalPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::OnChanged, this, nullptr);
    watch_ = g_bus_watch_name_on_connection(conn, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                            &PortalShortcuts::OnVanished, this, nullptr);
  }

  ~PortalShortcuts() override {
    LeavePortal();
    // Closing our connection ends the session; the desktop keeps the user's answers.
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  bool Register(std::uint32_t id, std::uint32_t mods, std::uint32_t vk, std::string_view description) override {
    if (fallback_) return fallback_->Register(id, mods, vk, description);
    if (gone_) return false;
    if (desired_.erase(id) > 0) ScheduleBind();
    Combo combo{mods & ~kModNoRepeat, vk, description.empty() ? "Shortcut " + IdText(id) : std::string(description)};
    if (ShortcutTrigger(combo.mods, combo.vk).empty()) return false;
    // Our own other hotkey on the same combination counts as taken, as it does with the key grab.
    for (const auto& [other_id, other] : desired_) {
      if (other.mods == combo.mods && other.vk == combo.vk) return false;
    }
    desired_[id] = std::move(combo);
    ScheduleBind();
    return true;
  }

  void Unregister(std::uint32_t id) override {
    if (fallback_) return fallback_->Unregister(id);
    if (!gone_ && desired_.erase(id) > 0) ScheduleBind();
  }

  [[nodiscard]] HotkeyPath Path() const override {
    if (fallback_) return fallback_->Path();
    return gone_ ? HotkeyPath::Unavailable : HotkeyPath::PortalGlobalShortcuts;
  }

 private:
  // The recorder unregisters and registers both hotkeys on every change; binding once the main
  // loop is idle again sends the portal the end result, and nothing when it is what it has.
  void ScheduleBind() {
    if (!idle_ && !gone_) idle_ = g_idle_add(&PortalShortcuts::OnIdle, this);
  }

  static gboolean OnIdle(gpointer self) noexcept {
    auto* me = static_cast<PortalShortcuts*>(self);
    me->idle_ = 0;
    me->Bind();
    return G_SOURCE_REMOVE;
  }

  // One bind at a time: a change made while one is answered waits for that answer.
  void Bind() {
    if (gone_ || !request_path_.empty() || desired_ == sent_) return;
    sent_ = desired_;
    const std::string token = NextToken("req");
    request_path_ = RequestPath(connection_.get(), token);
    response_ = g_dbus_connection_signal_subscribe(connection_.get(), nullptr, "org.freedesktop.portal.Request",
                                                   "Response", request_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   &PortalShortcuts::OnResponse, this, nullptr);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, combo] : sent_) {
      g_variant_builder_add(
          &list, "(s@a{sv})", IdText(id).c_str(),
          Options({{"description", g_variant_new_string(combo.description.c_str())},
                   {"preferred_trigger", g_variant_new_string(ShortcutTrigger(combo.mods, combo.vk).c_str())}}));
    }
    g_dbus_connection_call(connection_.get(), kPortalName, kPortalPath, kShortcuts, "BindShortcuts",
                           g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), g_variant_builder_end(&list), "",
                                         Options({{"handle_token", g_variant_new_string(token.c_str())}})),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                           &PortalShortcuts::OnBindCalled, this);
  }

  void EndRequest() {
    if (response_) g_dbus_connection_signal_unsubscribe(connection_.get(), response_);
    response_ = 0;
    request_path_.clear();
  }

  static void OnBindCalled(GObject* source, GAsyncResult* result, gpointer self) noexcept {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    ErrorPtr owned(error);
    if (reply) {
      g_variant_unref(reply);
      return;  // the answer comes as the request's Response
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // we are gone
    static_cast<PortalShortcuts*>(self)->BindFailed(ErrorText(error));
  }

  // The call itself failed. A desktop may take one bind per session only; a fresh session tries
  // once more before the shortcuts count as refused.
  void BindFailed(const std::string& why) {
    LogLineShort("Hotkeys: GlobalShortcuts portal: BindShortcuts: %s", why.c_str());
    EndRequest();
    if (!retried_) {
      retried_ = true;
      std::string failure;
      if (std::string session = CreateSession(connection_.get(), failure); !session.empty()) {
        CloseSession();
        session_ = std::move(session);
        sent_.clear();
        Bind();
        return;
      }
      LogLineShort("Hotkeys: GlobalShortcuts portal: %s", failure.c_str());
    }
    Settle({});
  }

  static void OnResponse(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* params, gpointer self) noexcept {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (me->request_path_ != path || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    std::uint32_t code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    const VariantPtr owned(results);
    me->EndRequest();
    me->retried_ = false;
    std::map<std::uint32_t, std::string> triggers;
    std::set<std::uint32_t> accepted;
    if (code == 0) {
      const VariantPtr shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
      accepted = ListedIds(shortcuts.get(), &triggers);
    } else {
      LogLineShort("Hotkeys: the desktop did not bind the shortcuts (%s)",
                   code == 1 ? "the user cancelled" : "refused");
    }
    for (const auto& [id, trigger] : triggers) {
      LogLineShort("Hotkeys: shortcut %u is %s through the GlobalShortcuts portal", id, trigger.c_str());
    }
    me->Settle(accepted);
  }

  // What the desktop holds of sent_ is `accepted` (a bind's answer, or the list after the user
  // changed the shortcuts): the ids outside it are refused. A refusal of a combination the player
  // has changed since is old news; the new one is bound next.
  void Settle(const std::set<std::uint32_t>& accepted) {
    std::vector<std::uint32_t> refused;
    for (auto it = sent_.begin(); it != sent_.end();) {
      if (accepted.count(it->first)) {
        ++it;
        continue;
      }
      auto wanted = desired_.find(it->first);
      if (wanted != desired_.end() && wanted->second == it->second) {
        refused.push_back(it->first);
        desired_.erase(wanted);
      }
      it = sent_.erase(it);
    }
    ScheduleBind();
    Refuse(refused);
  }

  void Refuse(const std::vector<std::uint32_t>& ids) {
    for (std::uint32_t id : ids) {
      LogLineShort("Hotkeys: the desktop refused shortcut %u", id);
      if (on_refused_) on_refused_(id);
    }
  }

  static void OnActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer self) noexcept {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* name = nullptr;
    g_variant_get_child(params, 0, "&o", &session);
    g_variant_get_child(params, 1, "&s", &name);
    std::uint32_t id = 0;
    if (me->session_ != session || !IdFrom(name, id) || !me->desired_.count(id)) return;
    if (me->on_press_) me->on_press_(id);
  }

  // The user changed the shortcuts in the desktop's settings; one of ours that is gone no longer
  // works and is refused as if at the bind.
  static void OnChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer self) noexcept {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* session = nullptr;
    g_variant_get_child(params, 0, "&o", &session);
    // During a bind the list may still be the old one; the bind's answer settles it.
    if (me->session_ != session || !me->request_path_.empty()) return;
    const VariantPtr shortcuts(g_variant_get_child_value(params, 1));
    me->Settle(ListedIds(shortcuts.get()));
  }

  // The portal left the bus (it crashed or the desktop restarted it): the key grab takes over the
  // shortcuts rather than leaving the player with none.
  static void OnVanished(GDBusConnection*, const gchar*, gpointer self) noexcept {
    static_cast<PortalShortcuts*>(self)->FallBack();
  }

  void FallBack() {
    LeavePortal();
    gone_ = true;
    const auto& make_grab = InstalledBackends().hotkeys;
    fallback_ = make_grab ? make_grab(on_press_) : nullptr;
    std::vector<std::uint32_t> refused;
    if (!fallback_) {
      LogLineShort("Hotkeys: the GlobalShortcuts portal went away and there is no X11 display: no shortcuts");
      for (const auto& [id, combo] : desired_) refused.push_back(id);
    } else {
      LogLineShort("Hotkeys: the GlobalShortcuts portal went away: falling back to the X11 key grab");
      for (const auto& [id, combo] : desired_) {
        if (!fallback_->Register(id, combo.mods | kModNoRepeat, combo.vk, combo.description)) refused.push_back(id);
      }
    }
    desired_.clear();
    sent_.clear();
    Refuse(refused);
  }

  void CloseSession() {
    g_dbus_connection_call(connection_.get(), kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
  }

  // Drops every tie to the portal: nothing of it is heard or called from here on.
  void LeavePortal() {
    g_cancellable_cancel(cancellable_.get());
    if (idle_) g_source_remove(idle_);
    idle_ = 0;
    EndRequest();
    GDBusConnection* conn = connection_.get();
    for (guint* id : {&activated_, &changed_}) {
      if (*id) g_dbus_connection_signal_unsubscribe(conn, *id);
      *id = 0;
    }
    if (watch_) g_bus_unwatch_name(watch_);
    watch_ = 0;
  }

  ConnectionPtr connection_;
  std::string session_;
  HotkeyCallback on_press_, on_refused_;
  glib::GObjectPtr<GCancellable> cancellable_;
  Combos desired_;            // what the recorder has registered
  Combos sent_;               // what the last bind asked for, less what the desktop refused
  std::string request_path_;  // the bind being answered; empty when none
  bool retried_ = false;
  bool gone_ = false;  // the portal left the bus; `fallback_` serves if anything does
  guint idle_ = 0, response_ = 0, activated_ = 0, changed_ = 0, watch_ = 0;
  std::unique_ptr<GlobalHotkeys> fallback_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> CreatePortalHotkeys(HotkeyCallback on_press, HotkeyCallback on_refused) {
  std::string failure;
  ConnectionPtr c = Connect(failure);
  if (c && !PortalProperty(c.get(), kShortcuts, "version", kProbeTimeoutMs)) {
    failure = "the desktop's portal offers no GlobalShortcuts";
  }
  std::string session;
  if (failure.empty()) session = CreateSession(c.get(), failure);
  if (session.empty()) {
    LogLineShort("Hotkeys: %s; using the X11 key grab", failure.c_str());
    if (c) g_dbus_connection_close_sync(c.get(), nullptr, nullptr);
    return nullptr;
  }
  LogLineShort("Hotkeys: GlobalShortcuts portal");
  return std::make_unique<PortalShortcuts>(std::move(c), std::move(session), std::move(on_press),
                                           std::move(on_refused));
}

}  // namespace platform::portal
