#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Protection of small secrets at rest for the current user: AES-256-GCM under a random per-user
// key. The key lives in the desktop's secret service (libsecret) when one answers on the session
// bus, else in a 0600 file in the given folder. A protected blob is authenticated, so a changed
// byte makes it unreadable rather than wrong.
namespace platform {

enum class UserKeySource { kNone, kSecretService, kKeyFile };

// The encrypted form of `plain`; nothing when no key could be had. *source says where the key is.
[[nodiscard]] std::optional<std::string> ProtectForUser(std::string_view plain, const std::filesystem::path& key_folder,
                                                        UserKeySource* source = nullptr);

// The plain text of a blob ProtectForUser made; nothing when the key is gone or the blob was
// changed.
[[nodiscard]] std::optional<std::string> UnprotectForUser(std::string_view blob,
                                                          const std::filesystem::path& key_folder,
                                                          UserKeySource* source = nullptr);

// True when `data` carries the protected form's marker (it may still fail to open).
[[nodiscard]] bool IsProtectedBlob(std::string_view data);

// Forgets the key held in memory, so the next call asks its store again (tests, after a store changed).
void ForgetCachedUserKey();

}  // namespace platform
