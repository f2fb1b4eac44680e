#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// One entry of a test archive. The name is stored exactly as given (no checks), so tests can build
// the hostile archives a real attacker would.
struct ZipEntrySpec {
  std::string name;
  std::string data;        // ignored for folders
  bool folder = false;     // a directory entry (name should end with '/')
  bool store = false;      // no compression
  unsigned unix_mode = 0;  // not 0: Unix external attributes (e.g. 0120777 for a symlink)
  std::string password;    // not empty: encrypted with traditional PKWARE encryption
};

// Writes the archive; false when libzip refused something.
[[nodiscard]] bool WriteZip(const std::filesystem::path& file, const std::vector<ZipEntrySpec>& entries);

}  // namespace testing_support
