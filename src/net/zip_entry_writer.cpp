#include "net/zip_entry_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "net/crc32.h"
#include "net/fd_io.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 256 * 1024;
// Entries up to this size (inflated) are read and inflated in one piece, which inflates about
// twice as fast as the stream; larger ones (a game client has some of hundreds of MB) stream
// through the two blocks, so a thread never holds more than twice this.
constexpr std::uint64_t kWholeEntry = 8 << 20;

bool ReadAt(int fd, std::uint64_t at, char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { (void)Close(); }
  [[nodiscard]] int get() const { return fd_; }
  bool Close() {
    const bool ok = fd_ < 0 || ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  // Ready for the next entry's stream, whatever the last one left behind.
  [[nodiscard]] bool Reset() {
    if (!ok_ || inflateReset(&z_) != Z_OK) return false;
    z_.next_in = Z_NULL;  // inflateReset keeps the input a failed entry did not use up
    z_.avail_in = 0;
    return true;
  }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// A buffer that only grows, never zero-filled: every byte is written before it is read.
class GrowingBuffer {
 public:
  char* Reserve(std::size_t size) {
    if (size > size_) {
      data_ = std::make_unique_for_overwrite<char[]>(size);
      size_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// What one thread reads, inflates and checks with, kept from file to file: a client holds
// thousands of small files, and two fresh 256 KiB blocks (zeroed, faulted in page by page) and a
// new inflate state for each cost more than most of those files take to write.
struct Workspace {
  std::unique_ptr<char[]> in{new char[kBlock]};
  std::unique_ptr<char[]> out{new char[kBlock]};
  Inflater inflater;
  GrowingBuffer whole_in;
  GrowingBuffer whole_out;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> whole{libdeflate_alloc_decompressor()};
};

Workspace& ThreadWorkspace() {
  thread_local Workspace workspace;
  return workspace;
}

// Streams the entry's data into `out`, counting the bytes and their CRC. A stream that outgrows
// its declared size is stopped there: damage, or a bomb.
EntryWrite Decode(int source, std::uint64_t data_at, const ZipDirEntry& entry, int out) {
  Workspace& work = ThreadWorkspace();
  char* const in = work.in.get();
  char* const buffer = work.out.get();
  std::uint64_t left = entry.compressed;
  std::uint64_t at = data_at;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  auto emit = [&](const char* data, std::size_t n) {
    produced += n;
    if (produced > entry.size) return EntryWrite::kDamaged;
    crc = Crc32(crc, data, n);
    return WriteAll(out, data, n) ? EntryWrite::kWritten : EntryWrite::kIoError;
  };
  if (entry.method == 8 && entry.size <= kWholeEntry && entry.compressed <= kWholeEntry && work.whole) {
    // The compressed bytes are all there before an entry is written: one read, one inflate, and
    // nothing reaches the file before its size and CRC were checked.
    const auto in_size = static_cast<std::size_t>(entry.compressed);
    const auto out_size = static_cast<std::size_t>(entry.size);
    char* const whole_in = work.whole_in.Reserve(std::max<std::size_t>(in_size, 1));
    char* const whole_out = work.whole_out.Reserve(std::max<std::size_t>(out_size, 1));
    if (!ReadAt(source, data_at, whole_in, in_size)) return EntryWrite::kIoError;
    std::size_t inflated = 0;
    // More data than the declared size ends as "insufficient space": damage, or a bomb.
    if (libdeflate_deflate_decompress(work.whole.get(), whole_in, in_size, whole_out, out_size, &inflated) !=
            LIBDEFLATE_SUCCESS ||
        inflated != out_size || Crc32(0, whole_out, out_size) != entry.crc) {
      return EntryWrite::kDamaged;
    }
    return WriteAll(out, whole_out, out_size) ? EntryWrite::kWritten : EntryWrite::kIoError;
  }
  if (entry.method == 0) {
    while (left != 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
      if (!ReadAt(source, at, in, n)) return EntryWrite::kIoError;
      if (const EntryWrite r = emit(in, n); r != EntryWrite::kWritten) return r;
      at += n;
      left -= n;
    }
  } else {
    if (!work.inflater.Reset()) return EntryWrite::kIoError;
    z_stream& z = work.inflater.z();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (left == 0) return EntryWrite::kDamaged;  // the data ends before the stream does
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
        if (!ReadAt(source, at, in, n)) return EntryWrite::kIoError;
        at += n;
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = static_cast<uInt>(kBlock);
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return EntryWrite::kDamaged;
      const std::size_t n = kBlock - z.avail_out;
      if (rc == Z_BUF_ERROR && n == 0 && z.avail_in != 0) return EntryWrite::kDamaged;
      if (n != 0) {
        if (const EntryWrite r = emit(buffer, n); r != EntryWrite::kWritten) return r;
      }
    }
  }
  if (produced != entry.size || crc != entry.crc) return EntryWrite::kDamaged;
  return EntryWrite::kWritten;
}

}  // namespace

EntryWrite WriteZipEntry(int source, std::uint64_t entry_at, const ZipDirEntry& entry, const fs::path& target,
                         mode_t mode, bool atomic) {
  // The local header first: its fixed part names the length of the rest.
  const std::uint64_t span = entry.span_end - entry.local_offset;
  std::string header(static_cast<std::size_t>(std::min<std::uint64_t>(span, 30)), '\0');
  if (!ReadAt(source, entry_at, header.data(), header.size())) return EntryWrite::kIoError;
  std::uint64_t data_offset = 0;
  LocalHeaderCheck check = CheckLocalHeader(header, entry, &data_offset);
  if (check == LocalHeaderCheck::kNeedMore && header.size() == 30) {
    const std::size_t more =
        static_cast<std::size_t>(static_cast<unsigned char>(header[26]) | static_cast<unsigned char>(header[27]) << 8) +
        (static_cast<unsigned char>(header[28]) | static_cast<unsigned char>(header[29]) << 8);
    if (30 + more > span) return EntryWrite::kDisagrees;
    header.resize(30 + more);
    if (!ReadAt(source, entry_at + 30, header.data() + 30, more)) return EntryWrite::kIoError;
    check = CheckLocalHeader(header, entry, &data_offset);
  }
  if (check != LocalHeaderCheck::kAgrees) return EntryWrite::kDisagrees;
  if (!SupportedZipMethod(entry.method) || (entry.flags & 0x1) != 0) return EntryWrite::kDamaged;

  const fs::path written = atomic ? fs::path(target.native() + ".quorvel-new") : target;
  Fd out(::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.get() < 0) return EntryWrite::kIoError;
  EntryWrite result = Decode(source, entry_at + (data_offset - entry.local_offset), entry, out.get());
  if (!out.Close() && result == EntryWrite::kWritten) result = EntryWrite::kIoError;
  std::error_code ec;
  if (result == EntryWrite::kWritten && atomic) {
    fs::rename(written, target, ec);
    if (ec) result = EntryWrite::kIoError;
  }
  if (result != EntryWrite::kWritten) fs::remove(written, ec);
  return result;
}

std::optional<FileCheck> ReadFileCheck(const fs::path& file) {
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::nullopt;
  char* const buffer = ThreadWorkspace().in.get();
  FileCheck check;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    check.crc = Crc32(check.crc, buffer, static_cast<std::size_t>(n));
    check.size += static_cast<std::uint64_t>(n);
  }
  return check;
}
