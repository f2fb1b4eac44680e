// Writes a minimal Windows program file carrying a fixed version block, for demo clients and
// hand tests:
//
//   quorvel-pe-writer <file> <major.minor.patch[.build]> [--pe32] [--no-version]
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "pe-writer/pe_writer.h"

namespace {

// "1.14.2" or "1.14.2.40618": each number 0..65535.
bool ParseVersion(std::string_view text, PeImageSpec& spec) {
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  while (count < 4) {
    unsigned value = 0;
    // Parsing into an unsigned rejects empty text and a leading sign, and the 65535 cap keeps each
    // part within the 16 bits it gets in the version block.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value > 65535) return false;
    parts[count++] = static_cast<int>(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) break;
    // A trailing dot, as in "1.2.", leaves empty text that the next from_chars rejects.
    if (text.front() != '.') return false;
    text.remove_prefix(1);
  }
  // Leftover text after four numbers ("1.2.3.4.5") and fewer than three numbers ("1.2") both fail.
  if (!text.empty() || count < 3) return false;
  spec.major = parts[0];
  spec.minor = parts[1];
  spec.patch = parts[2];
  spec.build = parts[3];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PeImageSpec spec;
  if (argc < 3 || !ParseVersion(argv[2], spec)) {
    std::fprintf(stderr, "usage: %s <file> <major.minor.patch[.build]> [--pe32] [--no-version]\n", argv[0]);
    return 2;
  }
  // Options may come in any order, and a repeated one changes nothing.
  for (int i = 3; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--pe32") {
      spec.pe32_plus = false;
    } else if (flag == "--no-version") {
      spec.with_version = false;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // Exit 1 for a write failure, 2 for bad arguments.
  if (!WritePe(argv[1], spec)) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
