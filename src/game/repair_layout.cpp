#include "game/repair_layout.h"

#include <filesystem>

#include "base/text.h"

namespace fs = std::filesystem;

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && EqualsNoCase(text.substr(0, start.size()), start);
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

}  // namespace

std::optional<ArchiveLayout> ArchiveLayout::Find(const std::vector<std::string_view>& names,
                                                 const std::string& client_path, const std::string& program) {
  const fs::path relative = fs::path(program).lexically_normal().lexically_relative(fs::path(client_path));
  const std::string wanted = relative.generic_string();
  if (wanted.empty() || wanted == "." || wanted.starts_with("..")) return std::nullopt;
  // The entry that is the program, at the shallowest place the archive has one.
  std::optional<std::string_view> best;
  for (const std::string_view name : names) {
    if (!EndsWithNoCase(name, wanted)) continue;
    const std::size_t before = name.size() - wanted.size();
    if (before != 0 && name[before - 1] != '/') continue;  // "xWowClassic.exe" is another file
    if (!best || before < best->size()) best = name.substr(0, before);
  }
  if (!best) return std::nullopt;
  ArchiveLayout layout;
  layout.prefix_ = std::string(*best);
  layout.client_path_ = client_path;
  // The rest of the archive has a place when the installation's folders end as the prefix does
  // (as in a folder the launcher unpacked itself): the archive's root is then the folder above.
  std::string_view root = client_path;
  std::string_view prefix = layout.prefix_;
  while (!prefix.empty()) {
    prefix.remove_suffix(1);  // its '/'
    const std::size_t cut = prefix.rfind('/');
    const std::string_view part = prefix.substr(cut == std::string_view::npos ? 0 : cut + 1);
    if (!EndsWithNoCase(root, "/" + std::string(part))) return layout;
    root.remove_suffix(part.size() + 1);
    prefix = prefix.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
  }
  layout.unpack_root_ = std::string(root.empty() ? "/" : root);
  return layout;
}

std::optional<std::string> ArchiveLayout::Place(std::string_view name) const {
  if (StartsWithNoCase(name, prefix_)) {
    const std::string_view rest = name.substr(prefix_.size());
    if (rest.empty()) return std::nullopt;
    return client_path_ + "/" + std::string(rest);
  }
  if (!unpack_root_) return std::nullopt;
  return (*unpack_root_ == "/" ? "" : *unpack_root_) + "/" + std::string(name);
}
