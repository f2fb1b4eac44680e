/*
 * Builds the client archive for the install benches, once per size and file count. WriteTree fills
 * nested folders with files whose sizes and bytes all come from one xorshift state, so each tree
 * comes out the same; ClientArchive packs that tree with zip.
 */
#include "client_tree.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_util.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

void WriteTree(const fs::path& root, int files, std::uint64_t total_mb) {
  const std::uint64_t average = total_mb * 1024 * 1024 / static_cast<std::uint64_t>(files);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  std::string buffer;
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i % 40)) / ("s" + std::to_string(i % 9));
    fs::create_directories(dir);
    // The size is average/2 plus x modulo average: for 20 MB over 200 files, from 52428 to 157284
    // bytes, drawn from x as the previous file left it.
    buffer.resize(average / 2 + (x % average));
    const bool text = i % 2 == 0;
    for (std::size_t k = 0; k + 8 <= buffer.size(); k += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Text files XOR a fixed pattern with only the low nibbles of x; binary files take x as it
      // is.
      const std::uint64_t v = text ? 0x2065756C61762061ULL ^ (x & 0x0F0F0F0F0F0F0F0FULL) : x;
      std::memcpy(&buffer[k], &v, 8);
    }
    std::ofstream(dir / ("f" + std::to_string(i) + (text ? ".txt" : ".bin")), std::ios::binary) << buffer;
  }
}

}  // namespace

fs::path ClientArchive(const fs::path& scratch, std::uint64_t total_mb, int files) {
  const std::string tag = std::to_string(total_mb) + "mb-" + std::to_string(files);
  const fs::path archive = scratch / ("client-" + tag + "-v2.zip");  // v2: with the program
  // An archive already made for this size and file count is reused as it stands.
  if (fs::exists(archive)) return archive;
  const fs::path tree = scratch / ("tree-" + tag);
  std::printf("making %s (%llu MB, %d files)...\n", archive.c_str(), static_cast<unsigned long long>(total_mb), files);
  fs::remove_all(tree);
  WriteTree(tree / "WOW-1.14.2" / "client" / "_classic_era_" / "Data", files, total_mb);
  // The program places the archive on an installation for the repair.
  std::ofstream(tree / "WOW-1.14.2" / "client" / "_classic_era_" / "WowClassic.exe", std::ios::binary) << "MZ";
  // On failure, any partial archive is removed so that the reuse check above does not accept it
  // later.
  if (Run("cd '" + tree.string() + "' && zip -q -r -1 '" + archive.string() + "' WOW-1.14.2") != 0) {
    fs::remove(archive);
    return {};
  }
  return archive;
}

}  // namespace bench
