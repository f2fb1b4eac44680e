#include "game/pe_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace {

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoSize = 52;
// A version resource is a few kilobytes; anything far larger is not one we want to read.
constexpr std::uint32_t kMaxVersionResource = 1 << 20;
// Resource directories of real programs hold a handful of types; this bounds the walk of a
// directory whose entry counts are garbage.
constexpr std::uint32_t kMaxDirectoryEntries = 4096;

// Random access to the image: the file itself (read piece by piece, so a 60 MB game program
// costs a few small reads) or a buffer.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

class Image {
 public:
  Image(ReadAt read, std::uint64_t size) : read_(std::move(read)), size_(size) {}

  [[nodiscard]] bool Bytes(std::uint64_t offset, void* out, std::size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    return read_(offset, out, n);
  }
  [[nodiscard]] std::optional<std::uint16_t> U16(std::uint64_t offset) const {
    std::array<std::uint8_t, 2> b{};
    if (!Bytes(offset, b.data(), b.size())) return std::nullopt;
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  [[nodiscard]] std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    std::array<std::uint8_t, 4> b{};
    if (!Bytes(offset, b.data(), b.size())) return std::nullopt;
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }

 private:
  ReadAt read_;
  std::uint64_t size_;
};

struct Layout {
  std::uint64_t section_table = 0;
  std::uint16_t section_count = 0;
  std::uint32_t resource_rva = 0;
  std::uint32_t resource_size = 0;
};

// DOS stub -> "PE\0\0" -> COFF header -> optional header's resource data directory.
std::optional<Layout> ReadLayout(const Image& img) {
  auto mz = img.U16(0);
  if (!mz || *mz != 0x5A4D) return std::nullopt;
  auto pe_offset = img.U32(0x3C);
  if (!pe_offset) return std::nullopt;
  auto signature = img.U32(*pe_offset);
  if (!signature || *signature != 0x00004550) return std::nullopt;
  const std::uint64_t coff = std::uint64_t{*pe_offset} + 4;
  auto sections = img.U16(coff + 2);
  auto optional_size = img.U16(coff + 16);
  if (!sections || !optional_size) return std::nullopt;
  const std::uint64_t opt = coff + 20;
  auto magic = img.U16(opt);
  if (!magic) return std::nullopt;
  std::uint32_t count_at = 0;
  if (*magic == 0x10B) {
    count_at = 92;  // PE32
  } else if (*magic == 0x20B) {
    count_at = 108;  // PE32+
  } else {
    return std::nullopt;
  }
  // The resource table is the third data directory; it must lie inside the optional header.
  const std::uint32_t resource_at = count_at + 4 + 2 * 8;
  if (resource_at + 8 > *optional_size) return std::nullopt;
  auto dir_count = img.U32(opt + count_at);
  if (!dir_count || *dir_count < 3) return std::nullopt;
  auto rva = img.U32(opt + resource_at);
  auto size = img.U32(opt + resource_at + 4);
  if (!rva || !size || *rva == 0 || *size == 0) return std::nullopt;
  return Layout{opt + *optional_size, *sections, *rva, *size};
}

// Where virtual address `rva` lies in the file, and how many bytes of its section's raw data
// follow it; nothing when no section stores it.
struct Placed {
  std::uint64_t offset = 0;
  std::uint64_t available = 0;
};
std::optional<Placed> Place(const Image& img, const Layout& layout, std::uint32_t rva) {
  for (std::uint16_t i = 0; i < layout.section_count; ++i) {
    const std::uint64_t at = layout.section_table + std::uint64_t{i} * 40;
    auto va = img.U32(at + 12);
    auto raw_size = img.U32(at + 16);
    auto raw_offset = img.U32(at + 20);
    if (!va || !raw_size || !raw_offset) return std::nullopt;
    if (rva < *va || rva - *va >= *raw_size) continue;
    return Placed{std::uint64_t{*raw_offset} + (rva - *va), std::uint64_t{*raw_size} - (rva - *va)};
  }
  return std::nullopt;
}

// One level of the resource tree: the entry whose id is `id` (or the first entry when `id` is
// empty). Returns the entry's offset field (relative to the resource section).
std::optional<std::uint32_t> FindEntry(const Image& img, std::uint64_t rsrc, std::uint32_t rsrc_size,
                                       std::uint32_t dir_offset, std::optional<std::uint32_t> id) {
  if (std::uint64_t{dir_offset} + 16 > rsrc_size) return std::nullopt;
  auto named = img.U16(rsrc + dir_offset + 12);
  auto ids = img.U16(rsrc + dir_offset + 14);
  if (!named || !ids) return std::nullopt;
  const std::uint32_t total = std::uint32_t{*named} + *ids;
  for (std::uint32_t i = 0; i < total && i < kMaxDirectoryEntries; ++i) {
    const std::uint64_t entry = std::uint64_t{dir_offset} + 16 + std::uint64_t{i} * 8;
    if (entry + 8 > rsrc_size) return std::nullopt;
    auto name = img.U32(rsrc + entry);
    auto target = img.U32(rsrc + entry + 4);
    if (!name || !target) return std::nullopt;
    if (id && ((*name & 0x80000000u) != 0 || *name != *id)) continue;
    return *target;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Subdirectory(std::optional<std::uint32_t> target) {
  if (!target || (*target & 0x80000000u) == 0) return std::nullopt;
  return *target & 0x7FFFFFFFu;
}

// VS_VERSIONINFO: length, value length, type, L"VS_VERSION_INFO\0", padding to 32 bits, then
// VS_FIXEDFILEINFO.
std::optional<FileVersion> ReadFixedInfo(const Image& img, std::uint64_t at, std::uint32_t size) {
  static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
  constexpr std::size_t kKeyBytes = sizeof(kKey);  // includes the terminating zero
  const std::uint64_t key_at = 6;
  const std::uint64_t value_at = (key_at + kKeyBytes + 3) & ~std::uint64_t{3};
  if (size < value_at + kFixedFileInfoSize) return std::nullopt;
  auto length = img.U16(at);
  auto value_length = img.U16(at + 2);
  if (!length || !value_length || *length < value_at + kFixedFileInfoSize || *length > size) return std::nullopt;
  if (*value_length < kFixedFileInfoSize) return std::nullopt;
  std::array<std::uint8_t, kKeyBytes> key{};
  if (!img.Bytes(at + key_at, key.data(), key.size())) return std::nullopt;
  for (std::size_t i = 0; i < kKeyBytes / 2; ++i) {
    const auto unit = static_cast<char16_t>(key[2 * i] | (key[2 * i + 1] << 8));
    if (unit != kKey[i]) return std::nullopt;
  }
  auto signature = img.U32(at + value_at);
  auto ms = img.U32(at + value_at + 8);
  auto ls = img.U32(at + value_at + 12);
  if (!signature || !ms || !ls || *signature != kFixedFileInfoSignature) return std::nullopt;
  return FileVersion{static_cast<int>(*ms >> 16), static_cast<int>(*ms & 0xFFFF), static_cast<int>(*ls >> 16)};
}

std::optional<FileVersion> Parse(const Image& img) {
  auto layout = ReadLayout(img);
  if (!layout) return std::nullopt;
  auto placed = Place(img, *layout, layout->resource_rva);
  if (!placed) return std::nullopt;
  // Offsets inside the tree are relative to its start and must stay within the stored bytes.
  const std::uint64_t rsrc = placed->offset;
  const auto rsrc_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(layout->resource_size, placed->available));

  auto types = Subdirectory(FindEntry(img, rsrc, rsrc_size, 0, kRtVersion));
  if (!types) return std::nullopt;
  auto names = Subdirectory(FindEntry(img, rsrc, rsrc_size, *types, std::nullopt));
  if (!names) return std::nullopt;
  auto data_entry = FindEntry(img, rsrc, rsrc_size, *names, std::nullopt);
  if (!data_entry || (*data_entry & 0x80000000u) != 0) return std::nullopt;
  if (std::uint64_t{*data_entry} + 16 > rsrc_size) return std::nullopt;
  auto data_rva = img.U32(rsrc + *data_entry);
  auto data_size = img.U32(rsrc + *data_entry + 4);
  if (!data_rva || !data_size || *data_size > kMaxVersionResource) return std::nullopt;
  auto data = Place(img, *layout, *data_rva);
  if (!data || data->available < *data_size) return std::nullopt;
  return ReadFixedInfo(img, data->offset, *data_size);
}

// Closes the descriptor when the read is over.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<FileVersion> ParseFileVersion(std::span<const std::uint8_t> image) {
  Image img(
      [image](std::uint64_t offset, void* out, std::size_t n) {
        std::memcpy(out, image.data() + offset, n);
        return true;
      },
      image.size());
  return Parse(img);
}

std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = f.fd;
  Image img(
      [fd](std::uint64_t offset, void* out, std::size_t n) {
        auto* p = static_cast<std::uint8_t*>(out);
        while (n > 0) {
          const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
          if (got <= 0) return false;  // the file shrank under us, or a read error
          p += got;
          n -= static_cast<std::size_t>(got);
          offset += static_cast<std::uint64_t>(got);
        }
        return true;
      },
      static_cast<std::uint64_t>(st.st_size));
  return Parse(img);
}
