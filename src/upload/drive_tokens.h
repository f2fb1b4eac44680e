#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The Google tokens of the signed-in user, kept in "gdrive_tokens.json" in the data folder,
// encrypted for the current user (platform/user_secret.h). Upload thread, one upload at a time.
struct DriveTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds; already 60 s before the real expiry
  // The connection these tokens were read under (LoadDriveTokens); a "Disconnect" since then
  // keeps them from being saved again. Unset for tokens made by hand.
  std::optional<std::uint64_t> connection;
};

inline constexpr const char* kDriveTokenFileName = "gdrive_tokens.json";

// The Drive id of the replay folder, shared by the upload thread and the window (between uploads).
[[nodiscard]] std::string CachedDriveFolderId();
void SetCachedDriveFolderId(const std::string& id);

// The stored tokens; all empty when there is no readable file. Sets the cached folder id from
// the file when it names one. A plain file of earlier versions is read and stored protected.
[[nodiscard]] DriveTokens LoadDriveTokens(const std::filesystem::path& folder);
// Replaces the file with the protected form; a file that cannot be written is skipped (logged),
// and so are tokens of a connection the user has dropped since they were read.
void SaveDriveTokens(const std::filesystem::path& folder, const DriveTokens& tokens);
// "Disconnect": deletes the token file and an unfinished upload's session, forgets the folder id, and keeps tokens read
// before from being written back by an upload still running. The new connection, for tokens made after it.
std::uint64_t ForgetDriveConnection(const std::filesystem::path& folder);
// The file's one-line text before protection.
[[nodiscard]] std::string DriveTokenText(const DriveTokens& tokens, const std::string& folder_id);

// Fills the access token and expiry from a token answer, `now` being the current Unix time: an
// expires_in of 0 or less, or none, counts as an hour. False when the answer has no access token.
[[nodiscard]] bool ApplyTokenAnswer(std::string_view body, std::int64_t now, DriveTokens* tokens);

enum class RefreshOutcome {
  kRefreshed,    // a new access token, saved; the refresh token stays
  kRevoked,      // the service no longer accepts the refresh token: the stored tokens are gone
  kUnreachable,  // no answer, or the service failed (5xx): the tokens are kept for a later try
  kRefused,      // any other answer without an access token
};
// Trades the refresh token for a new access token and saves.
[[nodiscard]] RefreshOutcome RefreshDriveToken(const std::filesystem::path& folder, DriveTokens* tokens);

[[nodiscard]] std::int64_t UnixNow();
