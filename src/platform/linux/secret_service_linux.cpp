/*
 * Keeps one text value in the desktop secret service through libsecret. It is stored and looked up
 * under a fixed schema with a single attribute, purpose, set to "token-protection". Both calls are
 * synchronous and are skipped when no session bus is announced, which then gives nullopt or false.
 */
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/glib/glib_ptr.h"
#include "platform/linux/linux_backend.h"

namespace platform::linux_gtk {
namespace {

const SecretSchema& Schema() {
  // Static so that the pointer handed to libsecret stays valid for every call; the attribute list
  // ends with a null name.
  static const SecretSchema schema = {
      "com.quorvel.Launcher.UserKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return schema;
}

struct PasswordFree {
  // Text returned by a password lookup is released with libsecret's own free call, which clears
  // the memory before freeing it.
  void operator()(gchar* p) const noexcept { secret_password_free(p); }
};

// Without a session bus libsecret would try to start one through X11 autolaunch; asking only
// when a bus is announced keeps a headless machine from spawning daemons.
bool SessionBusAnnounced() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  // A socket named "bus" in the runtime folder also counts as an announced bus, even when no
  // address variable is set.
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

std::optional<std::string> LookupSecretServiceText() {
  if (!SessionBusAnnounced()) return std::nullopt;
  GError* raw = nullptr;
  std::unique_ptr<gchar, PasswordFree> found(
      secret_password_lookup_sync(&Schema(), nullptr, &raw, "purpose", "token-protection", nullptr));
  glib::GErrorPtr error(raw);
  // A lookup error and a missing item both give nullopt, so callers cannot tell the two apart.
  if (error || !found) return std::nullopt;
  return std::string(found.get());
}

bool StoreSecretServiceText(const std::string& text) {
  if (!SessionBusAnnounced()) return false;
  GError* raw = nullptr;
  const gboolean ok = secret_password_store_sync(&Schema(), SECRET_COLLECTION_DEFAULT, "QUORVEL Launcher token key",
                                                 text.c_str(), nullptr, &raw, "purpose", "token-protection", nullptr);
  glib::GErrorPtr error(raw);
  // Success requires both the returned flag and the absence of an error.
  return ok && !error;
}

}  // namespace platform::linux_gtk
