#include "upload/upload_session_file.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "base/atomic_file.h"
#include "base/log.h"

namespace {

// The file's modification time in the file clock's ticks; a replay rewritten under the same name
// and size is another video, and its bytes must not continue an older one's session.
std::optional<std::int64_t> Stamp(const std::filesystem::path& file) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(time.time_since_epoch().count());
}

}  // namespace

std::string SavedUploadSession(const std::filesystem::path& folder, const std::filesystem::path& file,
                               std::uint64_t size) {
  const auto text = ReadWholeFile(folder / kUploadSessionFileName);
  if (!text) return {};
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return {};
  const auto named = json.find("file");
  const auto length = json.find("size");
  const auto modified = json.find("modified");
  const auto session = json.find("session");
  if (named == json.end() || !named->is_string() || length == json.end() || !length->is_number_unsigned() ||
      modified == json.end() || !modified->is_number_integer() || session == json.end() || !session->is_string()) {
    return {};
  }
  const auto stamp = Stamp(file);
  if (named->get<std::string>() != file.string() || length->get<std::uint64_t>() != size || !stamp ||
      modified->get<std::int64_t>() != *stamp) {
    return {};
  }
  const auto url = session->get<std::string>();
  // Only an HTTPS address: the record could have been edited, and the bytes are the player's.
  return url.rfind("https://", 0) == 0 ? url : std::string();
}

void SaveUploadSession(const std::filesystem::path& folder, const std::filesystem::path& file, std::uint64_t size,
                       const std::string& session_url) {
  const auto stamp = Stamp(file);
  if (!stamp) return;  // a record that could never match
  const nlohmann::ordered_json record{
      {"file", file.string()}, {"size", size}, {"modified", *stamp}, {"session", session_url}};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!WriteFileAtomic(folder / kUploadSessionFileName,
                       record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600)) {
    LogLine("SaveUploadSession: %s could not be written; a restart will upload from the start", kUploadSessionFileName);
  }
}

void ForgetUploadSession(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder / kUploadSessionFileName, ec);
  if (ec) LogLine("ForgetUploadSession: %s could not be deleted: %s", kUploadSessionFileName, ec.message().c_str());
}
