#include "net/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

// zlib's crc32 is the reference every zip tool agrees with; ours must give the same value for
// every length and start alignment (the fast paths take 16-, 32- and 64-byte steps with a
// byte-wise head and tail), continued over any split of the same bytes.
TEST(Crc32Test, MatchesZlibOverLengthsAlignmentsAndSplits) {
  std::mt19937 rng(7);
  std::string data(70000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const std::size_t lengths[] = {0, 1, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 4095, 4096, 65537, 69990};
  for (const std::size_t length : lengths) {
    for (std::size_t align = 0; align < 9; ++align) {
      SCOPED_TRACE("length " + std::to_string(length) + " at " + std::to_string(align));
      const auto* bytes = reinterpret_cast<const Bytef*>(data.data() + align);
      const auto expected = static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(length)));
      EXPECT_EQ(Crc32(0, bytes, length), expected);
      const std::size_t split = length / 3;
      EXPECT_EQ(Crc32(Crc32(0, bytes, split), bytes + split, length - split), expected);
    }
  }
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);  // the check value of the zip CRC
}

}  // namespace
