// Whatever name an archive carries, an accepted one must stay below the destination folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "net/zip_entry_name.h"

namespace {
void Require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  if (const auto rel = SafeRelativeName(name)) {
    // An accepted name must come back at its original length.
    Require(rel->size() == name.size());
    Require(rel->find('\\') == std::string::npos && rel->find('\0') == std::string::npos);
    Require(rel->empty() || rel->front() != '/');
    std::size_t start = 0;
    for (;;) {
      const auto end = rel->find('/', start);
      // The name is walked one slash-separated segment at a time; on the last segment end is npos,
      // so substr takes the rest. No segment may be exactly "..".
      Require(std::string_view(*rel).substr(start, end - start) != "..");
      if (end == std::string::npos) break;
      start = end + 1;
    }
    const std::filesystem::path dest = "/dest/folder";
    // The name is joined onto a sample destination and normalised lexically. An empty relative
    // result, or one starting with "..", would mean the target lies outside the destination.
    const std::filesystem::path target = (dest / std::filesystem::path(*rel).relative_path()).lexically_normal();
    const auto inside = target.lexically_relative(dest);
    Require(!inside.empty() && *inside.begin() != "..");
  }

  // The top-folder rules split on the first '/' and only ever shorten a name from the front.
  if (const auto top = TopComponent(name)) {
    Require(top->find('/') == std::string_view::npos);
    const std::string_view rest = StripTopFolder(name, *top);
    // After removing the top component and one slash, the rest is exactly the tail of the name; if
    // "a/b/c" has top "a", the rest must be "b/c", and 3 + 1 + 1 = 5.
    Require(rest.size() + top->size() + 1 == name.size());
    Require(name.substr(name.size() - rest.size()) == rest);
  }
  const std::string_view half = name.substr(0, size / 2);
  const std::string_view stripped = StripTopFolder(name, half);
  // With an arbitrary prefix, StripTopFolder must either return the name unchanged or drop exactly
  // that prefix plus one byte.
  Require(stripped == name || stripped.size() + half.size() + 1 == name.size());
  // The size shifted left by 12 serves as a mode value, and IsSymlinkMode must agree with its type
  // bits under mask 0170000 being equal to 0120000.
  Require(IsSymlinkMode(static_cast<unsigned>(size) << 12) == (((size << 12) & 0170000U) == 0120000U));
  return 0;
}
