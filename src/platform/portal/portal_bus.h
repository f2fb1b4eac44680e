#pragma once
// What every portal client here shares: a session-bus connection of its own, the portal's
// properties, handle tokens and the request-and-Response exchange.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/glib/glib_ptr.h"

namespace platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr int kCallTimeoutMs = 10000;

using ConnectionPtr = glib::GObjectPtr<GDBusConnection>;
using VariantPtr = glib::GVariantPtr;
using ErrorPtr = glib::GErrorPtr;

[[nodiscard]] std::string ErrorText(const GError* e);

// A connection of our own to the session bus; nothing (and `failure` says why) without one. The
// portal ends a session when the connection that made it closes, so a session lives exactly as
// long as its holder.
[[nodiscard]] ConnectionPtr Connect(std::string& failure);

// A property of a portal interface; nothing when the interface is not there.
[[nodiscard]] VariantPtr PortalProperty(GDBusConnection* c, const char* interface, const char* name, int timeout_ms);
[[nodiscard]] std::uint32_t PortalUint(GDBusConnection* c, const char* interface, const char* name, int timeout_ms);

// A fresh token for a request or session handle, unique within this process.
[[nodiscard]] std::string NextToken(const char* kind);

// The path at which the portal answers a request made on `c` with `token`.
[[nodiscard]] std::string RequestPath(GDBusConnection* c, const std::string& token);

// An a{sv} of the entries whose value is not null (floating, for a call's parameters).
[[nodiscard]] GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> entries);

// One portal request answered before the caller goes on: the method call returns a request object
// at once, and the answer comes later as that object's Response signal. The signal is subscribed
// before the call, at the path the portal will use, so a fast answer is not missed; the wait runs
// a context of its own, so it works on any thread without dispatching anything else.
class PortalRequest {
 public:
  PortalRequest(GDBusConnection* c, const std::string& token);
  ~PortalRequest();
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;

  // Calls `method` of `interface` and waits for its answer. The results on success; nothing (and
  // `failure` says why) otherwise.
  VariantPtr Call(const char* interface, const char* method, GVariant* params,
                  std::chrono::steady_clock::duration patience, const std::function<bool()>& keep_waiting,
                  std::string& failure);

 private:
  static void OnResponse(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* params, gpointer self) noexcept;
  // Withdraws the question (the chooser goes away).
  void CloseRequest();

  GDBusConnection* connection_;
  std::string path_;
  GMainContext* context_ = nullptr;
  guint subscription_ = 0;
  bool answered_ = false;
  std::uint32_t response_ = 2;
  VariantPtr results_;
};

// CreateSession of `interface`: the new session's handle, or empty (and `failure` says why).
[[nodiscard]] std::string CreatePortalSession(GDBusConnection* c, const char* interface,
                                              std::chrono::steady_clock::duration patience,
                                              const std::function<bool()>& keep_waiting, std::string& failure);

}  // namespace platform::portal
