/*
 * Writes a stored-only zip64 archive byte by byte in memory. Each entry adds a local header and
 * its data to body, and a directory record to central. Then the directory, the zip64 end record,
 * its locator and a classic end record are appended, and the buffer is written once. Every 32-bit
 * size and offset is 0xFFFFFFFF, so readers must take them from the zip64 fields.
 */
#include "support/zip64_builder.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace testing_support {

namespace {

// Appends value little-endian in `bytes` bytes: Le(out, 0x1234, 2) adds 0x34, then 0x12.
void Le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

bool WriteZip64Stored(const std::filesystem::path& file, const std::vector<ZipEntrySpec>& entries) {
  std::string body;
  std::string central;
  constexpr std::uint64_t kAllOnes = 0xFFFFFFFF;
  for (const auto& e : entries) {
    // A folder fails the whole call before anything is written.
    if (e.folder) return false;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    const std::uint64_t offset = body.size();
    Le(body, 0x04034b50, 4);
    Le(body, 45, 2);  // version needed: zip64
    Le(body, 0, 2);
    Le(body, 0, 2);  // stored
    Le(body, 0, 4);  // time and date
    Le(body, crc, 4);
    Le(body, kAllOnes, 4);
    Le(body, kAllOnes, 4);
    Le(body, e.name.size(), 2);
    Le(body, 20, 2);
    body += e.name;
    Le(body, 0x0001, 2);
    // The zip64 extra field (0x0001) holds two 8-byte sizes here; the directory copy adds the
    // 8-byte offset. That gives 24, and the extra lengths 20 and 28 include the 4-byte field
    // header.
    Le(body, 16, 2);
    Le(body, e.data.size(), 8);
    Le(body, e.data.size(), 8);
    body += e.data;

    Le(central, 0x02014b50, 4);
    Le(central, 45 | (3 << 8), 2);
    Le(central, 45, 2);
    Le(central, 0, 2);
    Le(central, 0, 2);
    Le(central, 0, 4);
    Le(central, crc, 4);
    Le(central, kAllOnes, 4);
    Le(central, kAllOnes, 4);
    Le(central, e.name.size(), 2);
    Le(central, 28, 2);
    Le(central, 0, 2);  // comment
    Le(central, 0, 2);  // disk
    Le(central, 0, 2);
    // External attributes carry a regular-file mode 0644 in their high 16 bits, matching "made by"
    // Unix (3 << 8).
    Le(central, static_cast<std::uint64_t>(0100644) << 16, 4);
    Le(central, kAllOnes, 4);
    central += e.name;
    Le(central, 0x0001, 2);
    Le(central, 24, 2);
    Le(central, e.data.size(), 8);
    Le(central, e.data.size(), 8);
    Le(central, offset, 8);
  }
  const std::uint64_t central_at = body.size();
  body += central;
  const std::uint64_t end64_at = body.size();
  Le(body, 0x06064b50, 4);
  Le(body, 44, 8);
  Le(body, 45, 2);
  Le(body, 45, 2);
  Le(body, 0, 4);
  Le(body, 0, 4);
  Le(body, entries.size(), 8);
  Le(body, entries.size(), 8);
  Le(body, central.size(), 8);
  Le(body, central_at, 8);
  Le(body, 0x07064b50, 4);
  Le(body, 0, 4);
  Le(body, end64_at, 8);
  Le(body, 1, 4);
  Le(body, 0x06054b50, 4);
  Le(body, 0, 4);
  Le(body, 0xFFFF, 2);
  Le(body, 0xFFFF, 2);
  Le(body, kAllOnes, 4);
  Le(body, kAllOnes, 4);
  Le(body, 0, 2);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  return static_cast<bool>(out);
}

}  // namespace testing_support
