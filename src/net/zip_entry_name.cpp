#include "net/zip_entry_name.h"

#include <algorithm>

#include "base/text.h"

std::optional<std::string_view> TopComponent(std::string_view name) {
  // A name that could leave the destination is no top folder: stripping a shared "", ".." or "C:"
  // would make hostile names look harmless, so they must reach the safety check whole.
  if (!SafeRelativeName(name)) return std::nullopt;
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return name.substr(0, slash);
}

bool SharedTopFolder::Add(std::string_view name) {
  if (failed_) return false;
  if (name.empty()) return true;
  const auto first = TopComponent(name);
  if (!first || (top_ && !EqualsNoCase(*top_, *first))) {
    failed_ = true;
    return false;
  }
  if (!top_) top_ = std::string(*first);
  return true;
}

std::string_view StripTopFolder(std::string_view name, std::string_view top) {
  if (name.size() > top.size() && name[top.size()] == '/' && EqualsNoCase(name.substr(0, top.size()), top)) {
    return name.substr(top.size() + 1);
  }
  return name;
}

std::optional<std::string> SafeRelativeName(std::string_view name) {
  std::string rel(name);
  for (char& c : rel) {
    if (c == '\\') c = '/';
    if (c == '\0') return std::nullopt;
  }
  if (!rel.empty() && rel.front() == '/') return std::nullopt;
  if (rel.size() >= 2 && rel[1] == ':' && ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'))) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= rel.size()) {
    const auto end = rel.find('/', start);
    const std::string_view part =
        std::string_view(rel).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rel;
}

std::string JoinBelow(const std::filesystem::path& dest, const std::string& rel) {
  // Most names need no normalising: joined as text they are already what the general form below
  // makes of them, without splitting the path into parts (20,000 names in a client).
  std::string_view plain = rel;
  if (!plain.empty() && plain.back() == '/') plain.remove_suffix(1);  // a folder's name
  bool simple = !plain.empty();
  for (std::size_t start = 0; simple && start <= plain.size();) {
    const std::size_t end = std::min(plain.find('/', start), plain.size());
    const std::string_view part = plain.substr(start, end - start);
    simple = !part.empty() && part != "." && part != "..";
    start = end + 1;
  }
  if (simple && !dest.native().empty() && dest.native().back() != '/') return dest.native() + "/" + std::string(plain);
  std::filesystem::path target = (dest / std::filesystem::path(rel).relative_path()).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  return target.native();
}

bool IsSymlinkMode(unsigned mode) { return (mode & 0170000U) == 0120000U; }
