/*
 * Carries one replay upload to Drive. EnsureDriveFolder finds or creates the replays folder and
 * caches its id. StartResumableUpload opens a resumable session whose URL arrives as the answer's
 * location. UploadFileToSession streams the file into that session from a buffer of kChunk bytes,
 * resuming from whatever range the session reports. The remaining functions share, link or delete
 * the stored file. Calls taking a DriveAccess get its token renewal and retries, while the session
 * PUTs go through DriveHttpRequest or HttpSend with no access token.
 */
#include "upload/drive_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/endpoints.h"
#include "base/log.h"
#include "json/json_text.h"
#include "upload/drive_error.h"
#include "upload/drive_text.h"

namespace {

// Size of the buffer UploadFileToSession allocates and SendFrom refills, one read per refill.
constexpr std::size_t kChunk = 4 * 1024 * 1024;

class FileReader {
 public:
  // A failed open leaves fd_ negative. Ok reports that, and UploadFileToSession stops before
  // reading.
  explicit FileReader(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  [[nodiscard]] bool Ok() const { return fd_ >= 0; }
  // Up to `count` bytes at `offset`; fewer only at the end of the file or on an error.
  std::size_t ReadAt(char* out, std::size_t count, std::uint64_t offset) const {
    std::size_t done = 0;
    while (done < count) {
      // pread keeps no file position, so a const reader can read any offset without seeking.
      const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
      // Interrupted reads are retried. End of file (0) or any other error ends the loop with the
      // bytes read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
};

// The next byte the session wants from its "Range: bytes=0-N" answer (0 when it has none).
std::uint64_t NextOffset(const std::string& range) {
  // The number after the last '-' plus one. "bytes=0-1048575" gives 1048576, and an empty range
  // gives 0, so the send restarts at the first byte.
  const auto dash = range.rfind('-');
  if (dash == std::string::npos) return 0;
  return std::strtoull(range.c_str() + dash + 1, nullptr, 10) + 1;
}

bool Finished(std::int32_t status) { return status == 200 || status == 201; }

DriveHttpResponse SendFrom(const std::string& session_url, const FileReader& reader, std::uint64_t offset,
                           std::uint64_t size, std::vector<char>& buffer, const UploadProgressFn& progress) {
  const std::string range =
      size == 0 ? "bytes */0"
                : "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  auto spec = DriveRequestSpec("PUT", session_url, "", "video/mp4", {"Content-Range: " + range});
  // position is the file offset of buffer[0], filled is how much of the buffer was read, and
  // handed is how much of it the request has taken.
  std::uint64_t position = offset;  // file offset of buffer[0]
  std::size_t filled = 0;
  std::size_t handed = 0;
  spec.source_size = size - offset;
  spec.source = [&](std::span<char> out) -> std::size_t {
    // Once the buffer is used up, position moves past it and the next chunk is read. A 10 MiB send
    // from offset 0 reads 4 MiB at 0, 4 MiB at 4 MiB, then 2 MiB at 8 MiB.
    if (handed == filled) {
      position += filled;
      handed = filled = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - position));
      filled = reader.ReadAt(buffer.data(), want, position);
      // Returning 0 before source_size bytes have gone ends the body short of its declared size.
      if (filled == 0) return 0;  // the file shrank or cannot be read: stop the request
    }
    const std::size_t n = std::min(out.size(), filled - handed);
    std::copy_n(buffer.data() + handed, n, out.data());
    handed += n;
    // Progress is reported once per buffer, as the file offset just past its end.
    if (handed == filled && progress) progress(position + filled, size);
    return n;
  };
  // With nothing left to send (offset equals size, as for an empty file) the PUT carries no body.
  if (size == offset) spec.source = nullptr;
  return ToDriveResponse(platform::HttpSend(spec));
}

}  // namespace

DriveResult EnsureDriveFolder(DriveAccess& drive, const UploadStatusFn& status) {
  // A cached id skips the search entirely.
  if (auto cached = CachedDriveFolderId(); !cached.empty()) return {cached, {}};
  const auto& ep = Endpoints();
  const std::string query = "name = '" + std::string(kDriveFolderName) +
                            "' and mimeType = 'application/vnd.google-apps.folder' and trashed = false";
  auto found = drive.Request(
      "GET", ep.DriveApiBaseUrl + "/drive/v3/files?q=" + PercentEncode(query) + "&fields=files(id)&spaces=drive", "",
      "");
  // Any status but 200 returns an empty id together with the failing answer.
  if (found.status != 200) {
    // A search that failed says nothing about the folder; making one now could make a second.
    LogLine("EnsureDriveFolder: the search answered HTTP %d", found.status);
    return {{}, std::move(found)};
  }
  // Without an id in the search answer, the folder is created below.
  if (auto id = JsonStringField(found.body, "id"); !id.empty()) {
    SetCachedDriveFolderId(id);
    return {id, {}};
  }
  if (status) status("Creating 'QUORVEL Replays' folder...");
  auto made = drive.Request("POST", ep.DriveApiBaseUrl + "/drive/v3/files", "application/json",
                            JsonText({{"name", kDriveFolderName}, {"mimeType", "application/vnd.google-apps.folder"}}));
  if (!Finished(made.status)) {
    LogLine("EnsureDriveFolder: create answered HTTP %d", made.status);
    return {{}, std::move(made)};
  }
  // The created folder's id is cached for later uploads.
  auto id = JsonStringField(made.body, "id");
  SetCachedDriveFolderId(id);
  return {id, std::move(made)};
}

DriveResult StartResumableUpload(DriveAccess& drive, const std::filesystem::path& file, const std::string& folder_id,
                                 std::uint64_t size) {
  // A file name may hold quotes or backslashes; the writer escapes them (and keeps UTF-8 as it is).
  const std::string body = JsonText({{"name", file.filename().string()}, {"parents", {folder_id}}});
  // The finished upload's answer names the stored size and MD5, so the copy can be checked.
  auto answer = drive.Request(
      "POST", Endpoints().DriveApiBaseUrl + "/upload/drive/v3/files?uploadType=resumable&fields=" + kUploadAnswerFields,
      "application/json; charset=UTF-8", body,
      {"X-Upload-Content-Type: video/mp4", "X-Upload-Content-Length: " + std::to_string(size)});
  // A session needs both a 200 and a location. Either one missing returns an empty URL with the
  // answer.
  if (answer.status != 200 || answer.location.empty()) {
    LogLine("StartResumableUpload: HTTP %d%s", answer.status, answer.location.empty() ? ", no session" : "");
    return {{}, std::move(answer)};
  }
  std::string url = answer.location;
  return {std::move(url), std::move(answer)};
}

DriveHttpResponse UploadFileToSession(const std::string& session_url, const std::filesystem::path& file,
                                      std::uint64_t size, const UploadProgressFn& progress, const RetryPolicy& retry,
                                      bool resume) {
  FileReader reader(file);
  if (!reader.Ok()) {
    LogLine("UploadFileToSession: the file cannot be opened");
    return {};
  }
  std::vector<char> buffer(kChunk);
  Backoff backoff(retry);
  auto ask = [&] {
    return DriveHttpRequest("PUT", session_url, "", "", "", {"Content-Range: bytes */" + std::to_string(size)});
  };
  std::uint64_t confirmed = 0;  // the most the session has confirmed holding
  bool asked = resume;
  // A resumed upload first asks what the session already has. A new one sends from byte 0.
  DriveHttpResponse answer = resume ? ask() : SendFrom(session_url, reader, 0, size, buffer, progress);
  while (!Finished(answer.status)) {
    if (answer.status == 308) {
      // The session holds the range it names; the rest goes from the first byte it lacks.
      const std::uint64_t offset = NextOffset(answer.range);
      // A larger confirmed offset resets the backoff. A 308 after a send that gained nothing costs
      // one wait, and a 308 right after an ask costs none, since the ask sent no bytes.
      if (offset > confirmed) {
        confirmed = offset;
        backoff.Progressed();
      } else if (!asked && !backoff.WaitBeforeRetry()) {
        // A send of which the session kept nothing, again and again.
        return answer;
      }
      if (offset >= size) {
        // The session claims every byte yet calls the upload incomplete: nothing left to send.
        return answer;
      }
      if (offset > 0) {
        LogLine("UploadFileToSession: resuming at byte %llu of %llu", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(size));
      }
      asked = false;
      answer = SendFrom(session_url, reader, offset, size, buffer, progress);
      continue;
    }
    // Other answers either end the upload or, when retryable, are followed by a wait and an ask
    // rather than a blind resend.
    const DriveAnswerKind kind = ClassifyDriveAnswer(answer);
    if (!WorthRetrying(kind)) return answer;
    LogLine("UploadFileToSession: HTTP %d after a send; asking the session what it has after a wait", answer.status);
    if (!backoff.WaitBeforeRetry()) {
      LogLine("UploadFileToSession: no progress within the retry budget; giving up for now");
      return answer;
    }
    asked = true;
    answer = ask();
  }
  return answer;
}

// Grants the "reader" role to "anyone", so the link opens without signing in.
DriveHttpResponse ShareFilePublicly(DriveAccess& drive, const std::string& file_id) {
  return drive.Request("POST", Endpoints().DriveApiBaseUrl + "/drive/v3/files/" + file_id + "/permissions",
                       "application/json", JsonText({{"role", "reader"}, {"type", "anyone"}}));
}

std::string GetWebViewLink(DriveAccess& drive, const std::string& file_id) {
  const auto answer =
      drive.Request("GET", Endpoints().DriveApiBaseUrl + "/drive/v3/files/" + file_id + "?fields=webViewLink", "", "");
  // Any status but 200 gives an empty string, and FallbackShareLink can build a link from the id
  // instead.
  return answer.status == 200 ? JsonStringField(answer.body, "webViewLink") : std::string();
}

std::string FallbackShareLink(const std::string& file_id) {
  // The id "abc" gives DriveWebBaseUrl + "/file/d/abc/view?usp=sharing".
  return Endpoints().DriveWebBaseUrl + "/file/d/" + file_id + "/view?usp=sharing";
}

DriveHttpResponse DeleteDriveFile(DriveAccess& drive, const std::string& file_id) {
  return drive.Request("DELETE", Endpoints().DriveApiBaseUrl + "/drive/v3/files/" + file_id, "", "");
}
