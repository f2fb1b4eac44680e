/*
 * Checks release archives and single downloads against signatures made with the update key before
 * anything from them is used. ReadSignedList is the shared first step. It needs a key and a plain
 * list file, not a link. It reads the list and its signature with size caps, verifies the
 * signature over the list file, and parses the list into a version and a path-to-digest map.
 * VerifyUnpackedRelease then requires the unpacked folder to match that map exactly and the
 * version to satisfy a rule. VerifyKeptFiles only checks the named files by file name.
 * VerifyDetachedSignature checks one file against url + ".sig", using the key from Endpoints.
 */
#include "net/signed_release.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "app/endpoints.h"
#include "base/log.h"
#include "net/file_digest.h"
#include "net/http_request.h"
#include "net/version.h"
#include "platform/signature.h"

namespace fs = std::filesystem;

namespace {

// A list is a few hundred lines; a signature is 64 bytes. Anything far larger is not one.
constexpr std::streamsize kMaxListBytes = 4 << 20;

// Asks for cap + 1 bytes so a caller can tell a file larger than the cap from one of exactly cap
// bytes. A file that cannot be opened gives an empty string, since gcount stays 0.
std::string ReadCapped(const fs::path& file, std::streamsize cap) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(cap) + 1, '\0');
  in.read(bytes.data(), cap + 1);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Uppercase digits fail, so a list written with them is malformed. ParseList only calls this on 64
// characters, so the empty case never decides anything.
bool IsLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A listed path must stay inside the archive: no absolute path, no "..", no empty part.
bool SafeRelative(std::string_view path) {
  // Allowing start to reach path.size() makes a trailing "/" produce one last empty part. For
  // example, "a/b/" and "a//b" are both refused, while "a/b" passes.
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

struct List {
  std::string version;
  std::map<std::string, std::string> digests;  // path -> hex
};

bool ParseList(const std::string& text, List& out) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "quorvel-release 1") return false;
  if (!std::getline(in, line) || line.rfind("version ", 0) != 0) return false;
  out.version = line.substr(8);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // An entry is 64 hex digits, two spaces, then a path of at least one character, so 67 is the
    // shortest valid line.
    if (line.size() < 67 || line[64] != ' ' || line[65] != ' ') return false;
    const std::string hex = line.substr(0, 64);
    const std::string path = line.substr(66);
    // A path listed twice makes emplace fail, and the whole list is refused.
    if (!IsLowerHex(hex) || !SafeRelative(path) || !out.digests.emplace(path, hex).second) return false;
  }
  // A list with no entries still passes here. "version " with nothing after it does not.
  return !out.version.empty();
}

ReleaseCheck Refuse(std::string reason, std::string version = {}) {
  return ReleaseCheck{false, std::move(version), std::move(reason)};
}

// The list beside the files, when its signature holds.
std::optional<List> ReadSignedList(const fs::path& folder, std::string_view public_key_hex, std::string& why) {
  if (public_key_hex.empty()) {
    why = "this build names no update signing key";
    return std::nullopt;
  }
  const fs::path list_file = folder / kReleaseListName;
  std::error_code ec;
  // symlink_status makes a link in the list's place count as no list rather than being followed.
  if (!fs::is_regular_file(fs::symlink_status(list_file, ec))) {
    why = "the archive carries no signed file list";
    return std::nullopt;
  }
  const std::string text = ReadCapped(list_file, kMaxListBytes);
  const std::string signature = ReadCapped(folder / kReleaseListSignatureName, 64);
  // A text longer than the cap means at least cap + 1 bytes were read, so the list is too large to
  // be one.
  if (static_cast<std::streamsize>(text.size()) > kMaxListBytes ||
      !platform::VerifyFileSignature(list_file, signature, public_key_hex)) {
    why = "the file list's signature is missing or not made by the update key";
    return std::nullopt;
  }
  List list;
  if (!ParseList(text, list)) {
    why = "the signed file list is malformed";
    return std::nullopt;
  }
  return list;
}

}  // namespace

ReleaseCheck VerifyKeptFiles(const fs::path& folder, const std::vector<std::string>& names,
                             std::string_view public_key_hex) {
  std::string why;
  const std::optional<List> list = ReadSignedList(folder, public_key_hex, why);
  if (!list) return Refuse(why);
  for (const std::string& name : names) {
    const std::optional<std::string> digest = Sha256File(folder / name);
    if (!digest) return Refuse("'" + name + "' cannot be read", list->version);
    bool listed = false;
    for (const auto& [path, hex] : list->digests) {
      // Any listed path whose last component equals name and whose digest equals the file's
      // counts. Several entries with the same file name in different folders can each satisfy it.
      listed = listed || (fs::path(path).filename() == name && hex == *digest);
    }
    if (!listed) return Refuse("'" + name + "' does not match the signed list", list->version);
  }
  return ReleaseCheck{true, list->version, {}};
}

ReleaseCheck VerifyUnpackedRelease(const fs::path& folder, std::string_view public_key_hex,
                                   std::string_view running_version, ReleaseVersionRule rule) {
  std::string why;
  const std::optional<List> signed_list = ReadSignedList(folder, public_key_hex, why);
  if (!signed_list) return Refuse(why);
  const List& list = *signed_list;
  std::error_code ec;

  const VersionTriple signed_version = ParseVersion(list.version);
  const VersionTriple running = ParseVersion(running_version);
  // kNotOlder accepts the same version. With v4.7.8 both running and signed, neither is newer, so
  // it passes, while kNewer refuses it.
  const bool version_ok = rule == ReleaseVersionRule::kNewer ? IsNewerVersion(signed_version, running)
                                                             : !IsNewerVersion(running, signed_version);
  if (!version_ok) {
    return Refuse("the signed version " + list.version + " is not " +
                      (rule == ReleaseVersionRule::kNewer ? "newer than " : "at least ") + std::string(running_version),
                  list.version);
  }

  std::size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links are seen as links here and refused below as not plain files. Directories are only
    // descended into.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;
    // generic_string uses "/" separators, matching the list's paths. Only the list and signature
    // at the folder's root are skipped.
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (name == kReleaseListName || name == kReleaseListSignatureName) continue;
    if (!fs::is_regular_file(status)) return Refuse("'" + name + "' is not a plain file", list.version);
    const auto listed = list.digests.find(name);
    if (listed == list.digests.end()) return Refuse("'" + name + "' is not in the signed list", list.version);
    const std::optional<std::string> digest = Sha256File(it->path());
    if (!digest || *digest != listed->second) return Refuse("'" + name + "' does not match its digest", list.version);
    ++seen;
  }
  if (ec) return Refuse("the unpacked archive could not be read (" + ec.message() + ")", list.version);
  // Each counted file matched a distinct list path, since paths are unique. A count equal to the
  // map size therefore means nothing listed is missing.
  if (seen != list.digests.size()) return Refuse("files of the signed list are missing", list.version);
  return ReleaseCheck{true, list.version, {}};
}

DetachedSignature VerifyDetachedSignature(const fs::path& file, std::string_view url, std::string_view who) {
  const std::string& key = Endpoints().UpdateSigningPublicKey;
  if (key.empty()) {
    LogLine("%.*s: this build names no update signing key; the download is refused", static_cast<int>(who.size()),
            who.data());
    return DetachedSignature::kNoKey;
  }
  // Any failure to obtain or verify the signature ends in the same kNotSigned refusal.
  const std::string signature = HttpGetString(std::string(url) + ".sig");
  if (!platform::VerifyFileSignature(file, signature, key)) {
    LogLine("%.*s: the signature of '%.*s' is missing or not made by the update key; the download is refused",
            static_cast<int>(who.size()), who.data(), static_cast<int>(url.size()), url.data());
    return DetachedSignature::kNotSigned;
  }
  return DetachedSignature::kVerified;
}
