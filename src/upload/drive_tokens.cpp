#include "upload/drive_tokens.h"

#include <chrono>
#include <mutex>

#include "app/endpoints.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "json/json_text.h"
#include "platform/user_secret.h"
#include "upload/drive_http.h"
#include "upload/drive_text.h"
#include "upload/upload_session_file.h"

namespace {

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}
std::string& FolderId() {
  static std::string id;
  return id;
}
// Guards the token file and the connection count together, so that a save cannot slip in
// between a "Disconnect" deleting the file and counting the new connection.
std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}
std::uint64_t& Connection() {
  static std::uint64_t connection = 0;
  return connection;
}

const char* SourceName(platform::UserKeySource source) {
  switch (source) {
    case platform::UserKeySource::kSecretService:
      return "the desktop's secret service";
    case platform::UserKeySource::kKeyFile:
      return "a key file in the data folder (no secret service answered)";
    default:
      return "nowhere";
  }
}

}  // namespace

std::string CachedDriveFolderId() {
  std::lock_guard lock(FolderLock());
  return FolderId();
}

void SetCachedDriveFolderId(const std::string& id) {
  std::lock_guard lock(FolderLock());
  FolderId() = id;
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string DriveTokenText(const DriveTokens& tokens, const std::string& folder_id) {
  nlohmann::ordered_json text{{"access_token", tokens.access_token},
                              {"refresh_token", tokens.refresh_token},
                              {"expires_at", tokens.expires_at}};
  if (!folder_id.empty()) text["folder_id"] = folder_id;
  return JsonText(text);
}

DriveTokens LoadDriveTokens(const std::filesystem::path& folder) {
  DriveTokens tokens;
  {
    std::lock_guard lock(FileLock());
    tokens.connection = Connection();
  }
  const auto raw = ReadWholeFile(folder / kDriveTokenFileName);
  if (!raw || raw->empty()) return tokens;
  std::string text;
  bool plain = false;
  if (platform::IsProtectedBlob(*raw)) {
    auto opened = platform::UnprotectForUser(*raw, folder);
    if (!opened) {
      LogLine("LoadDriveTokens: the token file could not be opened (changed, or its key is gone); sign-in needed");
      return tokens;
    }
    text = std::move(*opened);
  } else {
    text = *raw;
    plain = true;
  }
  tokens.access_token = JsonStringField(text, "access_token");
  tokens.refresh_token = JsonStringField(text, "refresh_token");
  if (text.size() >= 12 && text.find("\"expires_at\"") != std::string::npos) {
    tokens.expires_at = JsonInt64Field(text, "expires_at");
  }
  if (auto id = JsonStringField(text, "folder_id"); !id.empty()) {
    // A "Disconnect" while the file was read (the window reads it on a worker thread) forgot the
    // folder; the text read before it must not bring the folder back.
    std::lock_guard lock(FileLock());
    if (Connection() == *tokens.connection) SetCachedDriveFolderId(id);
  }
  if (plain && !tokens.refresh_token.empty()) {
    // An earlier version's clear-text file: store it protected at once rather than leave the
    // tokens readable until the next sign-in.
    LogLine("LoadDriveTokens: plain token file found, storing it protected");
    SaveDriveTokens(folder, tokens);
  }
  return tokens;
}

void SaveDriveTokens(const std::filesystem::path& folder, const DriveTokens& tokens) {
  platform::UserKeySource source = platform::UserKeySource::kNone;
  const auto blob = platform::ProtectForUser(DriveTokenText(tokens, CachedDriveFolderId()), folder, &source);
  if (!blob) {
    // Never fall back to the clear text; the tokens stay good for this upload.
    LogLine("SaveDriveTokens: no key to protect the tokens with; not saved");
    return;
  }
  std::lock_guard lock(FileLock());
  if (tokens.connection && *tokens.connection != Connection()) {
    LogLine("SaveDriveTokens: the account was disconnected meanwhile; not saved");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!WriteFileAtomic(folder / kDriveTokenFileName, *blob, 0600)) {
    LogLine("SaveDriveTokens: %s could not be written", kDriveTokenFileName);
    return;
  }
  LogLine("SaveDriveTokens: saved, key kept in %s", SourceName(source));
}

std::uint64_t ForgetDriveConnection(const std::filesystem::path& folder) {
  std::lock_guard lock(FileLock());
  ++Connection();
  std::error_code ec;
  std::filesystem::remove(folder / kDriveTokenFileName, ec);
  if (ec) LogLine("ForgetDriveConnection: %s could not be deleted: %s", kDriveTokenFileName, ec.message().c_str());
  SetCachedDriveFolderId("");
  // An unfinished upload's session belongs to the account let go; another account must not
  // continue it.
  ForgetUploadSession(folder);
  return Connection();
}

bool ApplyTokenAnswer(std::string_view body, std::int64_t now, DriveTokens* tokens) {
  std::string access = JsonStringField(body, "access_token");
  if (access.empty()) return false;
  tokens->access_token = std::move(access);
  std::int64_t expires_in = 0;
  // The reader skips a minus sign; a negative lifetime must still count as none.
  if (body.find("\"expires_in\"") != std::string_view::npos) {
    const auto at = body.find("\"expires_in\"");
    const auto colon = body.find(':', at);
    std::size_t i = colon == std::string_view::npos ? body.size() : colon + 1;
    while (i < body.size() && body[i] == ' ') ++i;
    expires_in = (i < body.size() && body[i] == '-') ? 0 : JsonIntField(body, "expires_in");
  }
  if (expires_in <= 0) expires_in = 3600;
  tokens->expires_at = now + expires_in - 60;
  return true;
}

RefreshOutcome RefreshDriveToken(const std::filesystem::path& folder, DriveTokens* tokens) {
  const auto& ep = Endpoints();
  const std::string body = "client_id=" + PercentEncode(ep.GoogleOAuthClientId) +
                           "&client_secret=" + PercentEncode(ep.GoogleOAuthClientSecret) +
                           "&refresh_token=" + PercentEncode(tokens->refresh_token) + "&grant_type=refresh_token";
  const auto answer = DriveHttpRequest("POST", ep.OAuthTokenEndpoint, "", "application/x-www-form-urlencoded", body);
  if (answer.status == 0 || answer.status >= 500) {
    LogLine("RefreshDriveToken: no answer from the token service (HTTP %d); tokens kept", answer.status);
    return RefreshOutcome::kUnreachable;
  }
  DriveTokens updated = *tokens;
  if (answer.status == 200 && ApplyTokenAnswer(answer.body, UnixNow(), &updated)) {
    *tokens = updated;
    SaveDriveTokens(folder, *tokens);
    return RefreshOutcome::kRefreshed;
  }
  // The user revoked the access, or the token expired unused: it will never work again, and
  // keeping it would only repeat this failure before every upload.
  if (JsonStringField(answer.body, "error") == "invalid_grant") {
    LogLine("RefreshDriveToken: the refresh token was refused (invalid_grant); signing in again");
    tokens->access_token.clear();
    tokens->refresh_token.clear();
    tokens->expires_at = 0;
    tokens->connection = ForgetDriveConnection(folder);
    return RefreshOutcome::kRevoked;
  }
  LogLine("RefreshDriveToken: no access token in the answer (HTTP %d)", answer.status);
  return RefreshOutcome::kRefused;
}
