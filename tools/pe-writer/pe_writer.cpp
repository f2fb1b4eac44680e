/*
 * Builds a small Windows PE image in a byte vector and saves it to disk. Writer puts little-endian
 * values at absolute offsets, growing the vector with zeros, so fields can be written in any order
 * and every byte not written stays zero. BuildPe lays out the DOS and PE headers, a single .rsrc
 * section holding a three-level resource tree, and one VS_VERSIONINFO block carrying only its
 * fixed part. WritePe calls BuildPe and writes the result to the file.
 */
#include "pe-writer/pe_writer.h"

#include <fstream>
#include <string_view>

namespace {

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  // Only the low 16 bits of v are kept, low byte first.
  void U16(std::size_t at, std::uint32_t v) {
    Grow(at + 2);
    out_[at] = static_cast<std::uint8_t>(v);
    out_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  // The low half goes first, which keeps the 32-bit value little-endian.
  void U32(std::size_t at, std::uint32_t v) {
    U16(at, v & 0xFFFF);
    U16(at + 2, v >> 16);
  }
  void Ascii(std::size_t at, std::string_view s) {
    Grow(at + s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out_[at + i] = static_cast<std::uint8_t>(s[i]);
  }
  // Only ever enlarges; new bytes are zero.
  void Grow(std::size_t size) {
    if (out_.size() < size) out_.resize(size, 0);
  }

 private:
  // Held by reference, so the vector must outlive the Writer.
  std::vector<std::uint8_t>& out_;
};

// A resource directory header with `ids` id entries.
void Directory(Writer& w, std::size_t at, std::uint32_t ids) {
  w.U32(at, 0);
  w.U32(at + 4, 0);
  w.U16(at + 8, 0);
  w.U16(at + 10, 0);
  w.U16(at + 12, 0);
  // The 16-byte header is followed by its entries, which callers write from at + 16.
  w.U16(at + 14, ids);
}

}  // namespace

std::vector<std::uint8_t> BuildPe(const PeImageSpec& spec) {
  std::vector<std::uint8_t> img;
  Writer w(img);
  constexpr std::uint32_t kPeOffset = 0x40;
  constexpr std::uint32_t kRawOffset = 0x200;
  constexpr std::uint32_t kSectionRva = 0x1000;
  const std::uint32_t optional_size = spec.pe32_plus ? 240 : 224;
  // The optional header starts after the 4-byte signature and the 20-byte COFF header, at 0x58.
  const std::uint32_t opt = kPeOffset + 4 + 20;
  // The data directories sit 112 (PE32+) or 96 (PE32) bytes into the optional header; adding 16
  // directories of 8 bytes gives the 240 or 224 above.
  const std::uint32_t dirs = opt + (spec.pe32_plus ? 112 : 96);

  w.Ascii(0, "MZ");
  w.U32(0x3C, kPeOffset);
  w.Ascii(kPeOffset, std::string_view("PE\0\0", 4));
  w.U16(kPeOffset + 4, spec.pe32_plus ? 0x8664 : 0x014C);
  w.U16(kPeOffset + 6, 1);  // one section
  w.U16(kPeOffset + 20, optional_size);
  // Executable image plus large-address-aware.
  w.U16(kPeOffset + 22, 0x0022);
  w.U16(opt, spec.pe32_plus ? 0x20B : 0x10B);
  w.U32(dirs - 4, 16);               // NumberOfRvaAndSizes
  w.U32(opt + 32, kSectionRva);      // SectionAlignment
  w.U32(opt + 36, kRawOffset);       // FileAlignment
  w.U16(opt + 48, 6);                // MajorSubsystemVersion
  // One header page plus one section page: 0x2000.
  w.U32(opt + 56, 2 * kSectionRva);  // SizeOfImage
  w.U32(opt + 60, kRawOffset);       // SizeOfHeaders
  w.U16(opt + 68, 2);                // IMAGE_SUBSYSTEM_WINDOWS_GUI

  // The resource tree at the start of the .rsrc section (offsets relative to it).
  const std::size_t r = kRawOffset;
  const std::uint32_t types = spec.icon_before_version ? 2 : 1;
  Directory(w, r, types);
  std::size_t entry = r + 16;
  // Offsets inside the section: the root header and its at most two entries end at 0x20, ahead of
  // these fixed slots.
  const std::uint32_t icon_dir = 0x40, names_dir = 0x60, langs_dir = 0x80, data_entry = 0xA0, data = 0xB0;
  if (spec.icon_before_version) {
    w.U32(entry, 3);  // RT_ICON, an empty subdirectory
    // A set high bit marks an entry that points to a subdirectory rather than to a data entry.
    w.U32(entry + 4, 0x80000000u | icon_dir);
    entry += 8;
    Directory(w, r + icon_dir, 0);
  }
  w.U32(entry, spec.with_version ? 16 : 6);  // RT_VERSION, or RT_STRING when the block is left out
  w.U32(entry + 4, 0x80000000u | names_dir);
  Directory(w, r + names_dir, 1);
  w.U32(r + names_dir + 16, 1);
  w.U32(r + names_dir + 20, 0x80000000u | langs_dir);
  Directory(w, r + langs_dir, 1);
  w.U32(r + langs_dir + 16, 0x409);
  // High bit clear: this leaf points to the data entry.
  w.U32(r + langs_dir + 20, data_entry);

  // VS_VERSIONINFO with its fixed block and no children.
  static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
  // A 40-byte header (three 16-bit fields, a 32-byte key, 2 bytes of padding to a 4-byte boundary)
  // followed by the 52-byte fixed block, 92 bytes in all.
  const std::uint32_t block_size = 40 + 52;
  // A data entry holds an RVA, not a section offset, so this is 0x1000 + 0xB0.
  w.U32(r + data_entry, kSectionRva + data);
  w.U32(r + data_entry + 4, block_size);
  w.U16(r + data, block_size);
  w.U16(r + data + 2, 52);
  w.U16(r + data + 4, 0);
  // std::size counts the terminating null, so all 16 code units are written.
  for (std::size_t i = 0; i < std::size(kKey); ++i) w.U16(r + data + 6 + 2 * i, kKey[i]);
  const std::size_t fixed = r + data + 40;
  w.U32(fixed, 0xFEEF04BD);
  w.U32(fixed + 4, 0x00010000);
  // File version: 1.14.2.40618 gives 0x0001000E here and 0x00029EAA below; product version repeats
  // it.
  w.U32(fixed + 8, (static_cast<std::uint32_t>(spec.major) << 16) | (spec.minor & 0xFFFF));
  w.U32(fixed + 12, (static_cast<std::uint32_t>(spec.patch) << 16) | (spec.build & 0xFFFF));
  w.U32(fixed + 16, (static_cast<std::uint32_t>(spec.major) << 16) | (spec.minor & 0xFFFF));
  w.U32(fixed + 20, (static_cast<std::uint32_t>(spec.patch) << 16) | (spec.build & 0xFFFF));
  w.U32(fixed + 36, 0x00040004);  // VOS_NT_WINDOWS32
  w.U32(fixed + 40, 1);           // VFT_APP
  const std::uint32_t section_size = 0x200;
  // Pads the section to its full raw size, so the file ends at 0x400.
  w.Grow(kRawOffset + section_size);

  // Resource data directory and the one section holding it.
  w.U32(dirs + 2 * 8, kSectionRva);
  // Directory index 2 is the resource table; its size runs to the end of the version block, 0xB0 +
  // 92.
  w.U32(dirs + 2 * 8 + 4, data + block_size);
  const std::uint32_t sect = opt + optional_size;
  w.Ascii(sect, ".rsrc");
  w.U32(sect + 8, section_size);
  w.U32(sect + 12, kSectionRva);
  w.U32(sect + 16, section_size);
  w.U32(sect + 20, kRawOffset);
  // Initialized data, readable.
  w.U32(sect + 36, 0x40000040);
  return img;
}

bool WritePe(const std::filesystem::path& file, const PeImageSpec& spec) {
  std::error_code ec;
  // A failure here is ignored; opening the file then fails and the result is false.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  const auto bytes = BuildPe(spec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state reflects failure to open and failure to write alike.
  return static_cast<bool>(out);
}
