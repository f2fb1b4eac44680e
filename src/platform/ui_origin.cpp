/*
 * Turns requests for the page's private origin into files and content types. A request path is cut
 * at its query, percent-decoded and split into segments, with any ".." refused. It is then
 * resolved through symlinks and kept only if it lands on a regular file strictly inside the UI
 * folder.
 */
#include "platform/ui_origin.h"

#include <array>
#include <utility>

#include "base/hex.h"
#include "base/path_checks.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Percent-decoding of one path; NUL bytes and broken escapes make the whole request invalid.
std::optional<std::string> DecodePercent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape needs two more characters, so "%4" at the end voids the path rather than giving a
    // partial byte.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    // "%00" voids the whole path.
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<fs::path> ResolveUiRequest(const fs::path& ui_folder, std::string_view url_path) {
  // The query and fragment never reach here from WebKit, but a path that still carries one is cut.
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  auto decoded = DecodePercent(url_path);
  if (!decoded) return std::nullopt;

  fs::path relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    // Both slash kinds split segments, and empty or "." segments are dropped, so
    // "/img//./logo.png" becomes img/logo.png. A ".." anywhere refuses the request before any
    // file-system lookup.
    const std::size_t slash = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    relative /= std::string(part);
  }
  // A bare "/" leaves nothing to serve.
  if (relative.empty()) return std::nullopt;

  std::error_code ec;
  const fs::path root = fs::canonical(ui_folder, ec);
  if (ec) return std::nullopt;
  // canonical() follows every symlink: a link inside the folder that points elsewhere ends up
  // outside `root` and is refused below.
  const fs::path real = fs::canonical(root / relative, ec);
  // The real == root test refuses a path that resolves back to the folder itself, such as a link
  // inside it that points at the folder.
  if (ec || !PathIsWithin(real, root) || real == root) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

bool IsUiAddress(std::string_view uri, std::string_view scheme, std::string_view host) {
  if (uri.size() < scheme.size() + 3 || !EqualsNoCase(uri.substr(0, scheme.size()), scheme) ||
      uri.substr(scheme.size(), 3) != "://")
    return false;
  uri.remove_prefix(scheme.size() + 3);
  const std::size_t end = uri.find_first_of("/?#");
  return EqualsNoCase(uri.substr(0, end), host);
}

std::string MimeTypeFor(const fs::path& file) {
  static constexpr std::array<std::pair<const char*, const char*>, 17> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  // The extension is lowercased first, so "LOGO.PNG" gets image/png.
  const std::string ext = ToLowerAscii(file.extension().string());
  for (const auto& [suffix, type] : kTypes)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

}  // namespace platform
