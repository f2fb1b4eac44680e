/*
 * Each target is recorded under its ASCII-lowercased form, together with its exact spelling and
 * whether it is a file. Add places a target, then walks up through the folders above it. The first
 * difference in spelling or in kind is returned as the clash.
 */
#include "net/target_clash.h"

#include "base/text.h"

TargetClashes::TargetClashes(std::string dest) : dest_(std::move(dest)) {
  while (dest_.size() > 1 && dest_.back() == '/') dest_.pop_back();
}

TargetClash TargetClashes::Place(std::string_view path, bool file, bool* known) {
  auto [it, fresh] = by_folded_.try_emplace(ToLowerAscii(path), Seen{std::string(path), file});
  *known = !fresh;
  if (fresh) return TargetClash::kNone;
  // Spelling is compared before kind, so "A" as a file against "a/x" is reported as kCaseOnly.
  if (it->second.exact != path) return TargetClash::kCaseOnly;
  if (it->second.file != file) return TargetClash::kFileAndFolder;
  return TargetClash::kNone;
}

TargetClash TargetClashes::Add(std::string_view target, bool directory) {
  bool known = false;
  if (const TargetClash clash = Place(target, !directory, &known); clash != TargetClash::kNone) return clash;
  // Every folder above it, up to the first one placed before: the folders above that one were
  // placed with it.
  std::string_view folder = target;
  for (;;) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos || slash <= dest_.size()) break;
    folder = folder.substr(0, slash);
    if (const TargetClash clash = Place(folder, false, &known); clash != TargetClash::kNone) return clash;
    // A folder seen before had its parents placed back then, so the walk stops. For example, after
    // "/g/a/b", adding "/g/a/c" places only "/g/a".
    if (known) break;
  }
  return TargetClash::kNone;
}

const char* DescribeClash(TargetClash clash) {
  switch (clash) {
    case TargetClash::kFileAndFolder:
      return "a file and a folder of the same name";
    case TargetClash::kCaseOnly:
      return "names that differ only in case";
    case TargetClash::kNone:
      break;
  }
  return "no clash";
}
