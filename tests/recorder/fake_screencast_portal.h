#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

// A stand-in for the desktop's screen-cast portal, for a machine whose compositor cannot stream
// its screens: it owns org.freedesktop.portal.Desktop on the session bus at `bus_address` and
// answers the ScreenCast interface's calls as the portal does (a request object, then its
// Response signal), sharing PipeWire node `node` "chosen by the user". Its own thread serves it.
// With `global_shortcuts` it offers the GlobalShortcuts interface as well: it binds what it is
// asked to (or answers as SetBindAnswer says), and sends the signals a test asks for.
class FakeScreenCastPortal {
 public:
  enum class Answer { Share, Cancel };

  FakeScreenCastPortal(const std::string& bus_address, const std::string& pipewire_socket, std::uint32_t node,
                       Answer answer, bool global_shortcuts = false);
  ~FakeScreenCastPortal();
  FakeScreenCastPortal(const FakeScreenCastPortal&) = delete;
  FakeScreenCastPortal& operator=(const FakeScreenCastPortal&) = delete;

  // Whether it owns the portal's name (and so answers).
  [[nodiscard]] bool Ok() const { return owned_; }

  // What the calls brought and what it answered, in order.
  struct Seen {
    std::vector<std::string> methods;
    std::vector<std::string> restore_tokens_given;  // SelectSources' "restore_token", "" when none
    std::vector<std::uint32_t> persist_modes;       // SelectSources' "persist_mode"
    std::vector<std::string> restore_tokens_sent;   // what Start answered with
    int sessions_closed = 0;
    struct Shortcut {
      std::string id, description, preferred_trigger;
      bool operator==(const Shortcut&) const = default;
    };
    std::vector<std::vector<Shortcut>> binds;  // each BindShortcuts' list
  };
  [[nodiscard]] Seen Calls();

  // The Response code of the binds from now on, and the ids a bind that succeeds leaves out.
  void SetBindAnswer(std::uint32_t code, std::set<std::string> left_out = {});
  // The next `n` BindShortcuts calls fail as calls, as a portal that binds once a session does.
  void FailBindCalls(int n);
  // The signals of the GlobalShortcuts interface, to the client that made the last session.
  void Activate(const std::string& id);
  void ShortcutsChanged(const std::vector<std::string>& ids);
  // Leaves the bus as a portal that crashed does.
  void Vanish();

 private:
  void Serve();
  static void OnMethod(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                       gpointer self) noexcept;
  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer) noexcept;
  void Respond(GDBusConnection* c, const gchar* sender, GVariant* options, std::uint32_t code, GVariant* results,
               GDBusMethodInvocation* invocation);

  std::string bus_address_, pipewire_socket_;
  std::uint32_t node_;
  Answer answer_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::thread thread_;
  std::mutex mutex_;
  Seen seen_;
  int tokens_ = 0;
  bool global_shortcuts_;
  std::uint32_t bind_code_ = 0;
  std::set<std::string> left_out_;
  int failing_binds_ = 0;
  std::string shortcuts_client_, shortcuts_session_;
};
