#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

// Checks the places an archive's entries land against each other before anything is written. A
// path that one entry makes a file and another a folder (at any depth: a file "a" beside
// "a/b/c") could never be installed, and would fail the same way on every attempt. Two paths that
// differ only in case are one file for the game under Windows or Wine, which would see either of
// them; such an archive is refused as well rather than installed with a coin toss. Case is
// compared for ASCII letters, the letters of every name a game client holds.

enum class TargetClash {
  kNone,
  kFileAndFolder,  // the path, or a folder above it, is a file of another entry (or the other way)
  kCaseOnly,       // the path, or a folder above it, differs from another only in case
};

class TargetClashes {
 public:
  // Targets are absolute, normalised paths below `dest` (no trailing '/').
  explicit TargetClashes(std::string dest);

  // Adds one entry's target and the folders above it, down to `dest`. The same file twice is no
  // clash (the later entry wins, as in any unzip), nor is the same folder twice.
  [[nodiscard]] TargetClash Add(std::string_view target, bool directory);

 private:
  struct Seen {
    std::string exact;
    bool file = false;
  };
  [[nodiscard]] TargetClash Place(std::string_view path, bool file, bool* known);

  std::string dest_;
  std::unordered_map<std::string, Seen> by_folded_;
};

// The refusal for the log: "a file and a folder of the same name" or "names that differ only in case".
[[nodiscard]] const char* DescribeClash(TargetClash clash);
