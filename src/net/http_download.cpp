/*
 * Streams a URL to a file, checking before it writes that the reply's status, range and length fit
 * the request, and checking the finished size and digest after. HttpDownload opens the GET with
 * the resume offset and writes each block through the File guard. A resumable finish then renames
 * the ".part" file over the destination with MoveOver. Every error leaves through the `fail`
 * lambda, which deletes the working file unless keep_work says its bytes are still worth resuming
 * from.
 */
#include "net/http_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"
#include "net/content_range.h"
#include "net/fd_io.h"
#include "net/file_digest.h"
#include "net/file_tree.h"
#include "net/http_request.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 65536;
constexpr std::size_t kErrorPageCap = 2048;
// Open dispositions, numbered as the log has always shown them.
constexpr unsigned kCreateAlways = 2;
constexpr unsigned kOpenExisting = 3;

using ull = unsigned long long;

// Owns one descriptor; copying is deleted so two owners never close it twice, and Close sets -1 so
// the destructor after an explicit Close does nothing.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }
  [[nodiscard]] int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Moves the finished file over dest; across file systems by copying.
bool MoveOver(const fs::path& from, const fs::path& to, int* error) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // A rename across file systems fails with cross_device_link; the copy then replaces `to`, and
  // the source is removed only once the copy succeeded. Any other error goes back through *error.
  if (ec == std::errc::cross_device_link) {
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
      RemoveQuietly(from);
      return true;
    }
  }
  *error = ec.value();
  return false;
}

}  // namespace

void ShowDownloadFailedBox(std::string text) {
  platform::MessageBoxSpec box;
  box.caption = "Download Failed";
  box.text = std::move(text);
  box.icon = platform::Icon::Error;
  (void)platform::Current().Dialogs().ShowMessageBox(box);
}

namespace {

// Appends one entry for an error page; skipped when the file cannot be opened.
void AppendDebugEntry(std::string_view url, std::uint32_t status, std::string body) {
  // The body is cut at its first NUL, where the %s below would stop printing anyway.
  if (const auto nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
  std::FILE* f = std::fopen(DownloadDebugLogPath().c_str(), "a");
  if (!f) return;
  const std::string entry =
      Format("URL: %.*s\nHTTP %u\n%s\n---\n", static_cast<int>(url.size()), url.data(), status, body.c_str());
  std::fwrite(entry.data(), 1, entry.size(), f);
  std::fclose(f);
}

}  // namespace

fs::path DownloadDebugLogPath() { return TempFilePath("quorvel_debug.log"); }

bool HttpDownload(std::string_view url_view, const fs::path& dest, const DownloadCallback& progress,
                  std::uint64_t expectedSize, bool resumable, std::string_view expectedSha256,
                  const std::atomic<bool>* pause) {
  const std::string url(url_view);
  // Without resume the work file is dest itself, so a failure removes dest.
  const fs::path work = resumable ? fs::path(dest.native() + ".part") : dest;

  std::uint64_t offset = 0;
  std::error_code ec;
  if (resumable && fs::exists(work, ec)) {
    offset = SizeOr0(work);
    LogLine("HttpDownload: found .part file (%llu bytes), will attempt resume url='%s'", static_cast<ull>(offset),
            url.c_str());
    // A part already as large as the file can gain nothing from a range request: expected 1000
    // with a 1000-byte part starts over from byte 0.
    if (expectedSize != 0 && offset >= expectedSize) {
      LogLine("HttpDownload: stale .part (%llu >= expected %llu), discarding url='%s'", static_cast<ull>(offset),
              static_cast<ull>(expectedSize), url.c_str());
      RemoveQuietly(work);
      offset = 0;
    }
  }

  std::uint32_t error = 0;
  auto request = OpenGetRequest(url, {"Cache-Control: no-cache", "Pragma: no-cache"}, &error, offset);
  if (!request) {
    if (error == platform::http_error::kOutOfHandles) {
      LogLine("HttpDownload: OpenSession failed (0x%08X) url='%s'", error, url.c_str());
    } else {
      LogLine("HttpDownload: MakeRequest failed (0x%08X) url='%s'", error, url.c_str());
    }
    return false;
  }

  // Starts as `resumable`, so a network failure keeps a ".part" for the next attempt.
  bool keep_work = resumable;
  auto fail = [&] {
    if (!keep_work) RemoveQuietly(work);
    return false;
  };

  if (!request->Send()) {
    error = request->Error();
    LogLine("HttpDownload: send/recv failed (0x%08X) url='%s'", error, url.c_str());
    ShowDownloadFailedBox(
        Format("Network error (WinHTTP 0x%08X).\nCheck your internet connection and try again.", error));
    return fail();
  }

  const std::uint32_t status = request->Status();
  LogLine("HttpDownload: HTTP %u (resumeOffset=%llu) url='%s'", status, static_cast<ull>(offset), url.c_str());

  // A 200 answer to a range request carries the whole file, so the part is dropped and the open
  // below truncates and writes from byte 0.
  if (status == 200 && offset != 0) {
    LogLine("HttpDownload: server returned 200 instead of 206, discarding .part url='%s'", url.c_str());
    RemoveQuietly(work);
    offset = 0;
  }

  if (status != 200 && status != 206) {
    std::string page;
    std::array<char, kErrorPageCap> piece;
    // Reads at most kErrorPageCap bytes of the error page, each read asking only for what is left
    // under the cap.
    while (page.size() < kErrorPageCap) {
      const std::size_t n = request->Read(std::span(piece).first(kErrorPageCap - page.size()));
      if (n == 0) break;
      page.append(piece.data(), n);
    }
    AppendDebugEntry(url, status, std::move(page));
    const std::string log_path = DownloadDebugLogPath().string();
    LogLine("HttpDownload: HTTP error %u (see %s) url='%s'", status, log_path.c_str(), url.c_str());
    ShowDownloadFailedBox("HTTP error " + std::to_string(status) + "\nCheck: " + log_path);
    // An error status also drops a resumable ".part".
    keep_work = false;
    return fail();
  }

  std::uint64_t range_length = 0;  // bytes a 206 says it sends
  if (status == 206) {
    // Appending is only right when the server sends exactly the bytes after what we have, up to
    // the end of the file; and a part of a file is never the whole file we asked for.
    const std::string header = request->Header("Content-Range").value_or("");
    const auto range = ParseContentRange(header);
    if (offset == 0) {
      LogLine("HttpDownload: 206 with Content-Range '%s' to a request without a range, refused url='%s'",
              header.c_str(), url.c_str());
      keep_work = false;
      return fail();
    }
    // With a 5000-byte part, "bytes 5000-9999/10000" continues it; "bytes 4000-9999/10000" would
    // append overlapping bytes, so the part is dropped.
    if (!range || range->first != offset) {
      LogLine("HttpDownload: 206 with Content-Range '%s' does not continue at %llu, discarding .part url='%s'",
              header.c_str(), static_cast<ull>(offset), url.c_str());
      keep_work = false;
      return fail();
    }
    if (range->total && range->last + 1 != *range->total) {
      // Our bytes are still good; only this reply is not the rest of the file.
      LogLine("HttpDownload: 206 with Content-Range '%s' stops before the end of the file, refused url='%s'",
              header.c_str(), url.c_str());
      return fail();
    }
    // For "bytes 5000-9999/10000" this gives 9999 - 5000 + 1 = 5000.
    range_length = range->last - range->first + 1;
  }

  const auto length_header = request->Header("Content-Length");
  const std::int64_t parsed_length = length_header ? ParseDecimal(*length_header) : 0;
  const std::uint64_t content_length = parsed_length > 0 ? static_cast<std::uint64_t>(parsed_length) : 0;
  if (status == 206 && content_length != 0 && content_length != range_length) {
    LogLine("HttpDownload: 206 with Content-Length %llu for a range of %llu bytes, refused url='%s'",
            static_cast<ull>(content_length), static_cast<ull>(range_length), url.c_str());
    return fail();
  }
  // What this reply must bring: its length, or for a 206 without one, the range it named.
  const std::uint64_t announced = content_length != 0 ? content_length : range_length;
  // For a 206 the total adds the bytes already held: Content-Length 5000 after offset 5000 reports
  // progress against 10000. With no Content-Length it stays 0.
  const std::uint64_t full_total = content_length == 0 ? 0 : (status == 206 ? content_length + offset : content_length);
  LogLine("HttpDownload: contentLen=%llu fullTotal=%llu resumeOffset=%llu", static_cast<ull>(content_length),
          static_cast<ull>(full_total), static_cast<ull>(offset));

  // The disposition is only reported in the log line on failure.
  const unsigned disposition = offset != 0 ? kOpenExisting : kCreateAlways;
  // Resuming opens the existing part without truncating and seeks to its end; a fresh download
  // creates or truncates.
  const int flags = O_WRONLY | O_CLOEXEC | (offset != 0 ? 0 : O_CREAT | O_TRUNC);
  File file(::open(work.c_str(), flags, 0644));
  if (file.fd() < 0) {
    LogLine("HttpDownload: CreateFile failed (0x%08X, disp=%u) dest='%s'", static_cast<unsigned>(errno), disposition,
            work.c_str());
    // A part that could not be reopened is kept for later; a file that could not be created is
    // removed.
    keep_work = offset != 0;
    return fail();
  }
  if (offset != 0 && ::lseek(file.fd(), 0, SEEK_END) < 0) {
    LogLine("HttpDownload: SetFilePointerEx failed (0x%08X) dest='%s'", static_cast<unsigned>(errno), work.c_str());
    return fail();
  }

  std::vector<char> block(kBlock);
  std::uint64_t received = 0;
  request->StopWhen(pause);  // a pause ends the read of a block half-filled (it then reads as cut)
  while (true) {
    // keep_work still holds `resumable` here, so a paused resumable download keeps its part.
    if (pause && *pause) {
      LogLine("HttpDownload: paused at %llu bytes url='%s'", static_cast<ull>(offset + received), url.c_str());
      return fail();
    }
    const std::size_t n = request->Read(block);
    if (n == 0) break;
    // After a failed write the file's contents are uncertain, so it is removed even when
    // resumable.
    if (!WriteAll(file.fd(), std::string_view(block.data(), n))) {
      LogLine("HttpDownload: WriteFile failed (0x%08X) dest='%s'", static_cast<unsigned>(errno), dest.c_str());
      file.Close();
      keep_work = false;
      return fail();
    }
    received += n;
    if (progress) progress(offset + received, full_total);
  }
  file.Close();

  // A transfer that broke off is incomplete even when no length was announced (a cut chunked body).
  if ((announced != 0 && received < announced) || request->Error() != 0) {
    LogLine("HttpDownload: truncated, got %llu of %llu bytes (offset was %llu) url='%s'", static_cast<ull>(received),
            static_cast<ull>(announced), static_cast<ull>(offset), url.c_str());
    return fail();
  }
  // From here on every failure removes the work file: a part that is complete but wrong in size or
  // digest must not be resumed from.
  keep_work = false;
  if (expectedSize != 0) {
    const std::uint64_t size = SizeOr0(work);
    if (size != expectedSize) {
      LogLine("HttpDownload: size mismatch, file=%llu expected=%llu url='%s'", static_cast<ull>(size),
              static_cast<ull>(expectedSize), url.c_str());
      return fail();
    }
  }
  if (!expectedSha256.empty()) {
    // An unreadable file yields "unreadable", which does not compare equal to a hex digest, so it
    // counts as a mismatch.
    const std::string actual = Sha256File(work).value_or("unreadable");
    if (!EqualsNoCase(actual, expectedSha256)) {
      LogLine("HttpDownload: digest mismatch, file=sha256:%s expected=sha256:%.*s url='%s'", actual.c_str(),
              static_cast<int>(expectedSha256.size()), expectedSha256.data(), url.c_str());
      return fail();
    }
  }
  // Without resume the data was written to dest directly, so there is nothing to move.
  if (resumable) {
    int rename_error = 0;
    if (!MoveOver(work, dest, &rename_error)) {
      LogLine("HttpDownload: rename failed (0x%08X) src='%s' dest='%s'", static_cast<unsigned>(rename_error),
              work.c_str(), dest.c_str());
      return fail();
    }
  }
  LogLine("HttpDownload: completed successfully (%llu bytes) dest='%s'", static_cast<ull>(SizeOr0(dest)), dest.c_str());
  return true;
}
