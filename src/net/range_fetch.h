#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/zip_directory.h"
#include "platform/http.h"

// Byte ranges of a remote file: the pieces the streaming installer and the repair pass ask for
// instead of the whole archive.

enum class RangeOutcome {
  kOk,
  kNoRanges,  // the server answered with the whole file (200): it does not serve ranges
  kFailed,    // no answer, an error status, a reply that is not the range asked for, a cut body
};

struct OpenedRange {
  RangeOutcome outcome = RangeOutcome::kFailed;
  std::unique_ptr<platform::HttpRequest> request;  // for kOk: positioned at the range's first byte
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;  // the whole file's size
  std::uint32_t error = 0;  // transport error (WinHTTP numbering) for kFailed, 0 otherwise
  std::uint32_t status = 0;
  std::string identity;  // the file's ArchiveIdentity as this answer (206 or 200) named it
};

// What names one version of a remote file: its ETag, else its Last-Modified, else nothing. A weak
// ETag does not count (it may stay the same over different bytes).
[[nodiscard]] std::string ArchiveIdentity(const platform::HttpRequest& answered);

// Sends "Range: bytes=<spec>" ("100-199", "100-", "-4096") and checks that a 206 came with a
// Content-Range that names a known total and, for a spec that starts with a number, that start.
// `limit_share`: how many ranges of one download run at once (they split the speed limit).
// `connection`: a finished request whose connection is reused when it can be (a new one otherwise).
// `if_range`: an identity (see ArchiveIdentity) sent as If-Range, so a file that has changed since
// comes back whole (200) instead of as a piece of another file.
[[nodiscard]] OpenedRange OpenRange(std::string_view url, const std::string& spec, unsigned limit_share = 1,
                                    std::unique_ptr<platform::HttpRequest> connection = nullptr,
                                    std::string_view if_range = {});

// A whole range read into memory; `*counted` (may be null) grows by the bytes received. A server
// that answers less than asked (one that caps a range's length, or a suffix that stops before the
// file's end) is asked again from where its answer stopped, up to the end asked for.
struct FetchedRange {
  RangeOutcome outcome = RangeOutcome::kFailed;
  std::string body;
  std::uint64_t first = 0;
  std::uint64_t total = 0;
  std::string identity;
  std::unique_ptr<platform::HttpRequest> connection;  // for kOk: the request, read to its end, for the next
};
[[nodiscard]] FetchedRange FetchRange(std::string_view url, const std::string& spec, std::uint64_t* counted,
                                      std::unique_ptr<platform::HttpRequest> connection = nullptr);

// How much of the archive's end the first request asks for: the end record, the zip64 records and
// a directory of several hundred entries. It is small because on a far link every byte of it comes
// before the body can start; a larger directory costs one more request for exactly what is missing.
inline constexpr std::uint64_t kZipTailGuess = 64 * 1024;

// The archive's central directory from the end of the file, in one request for the usual case
// (a directory of a few hundred entries), more when it is larger. kFailed also for an archive whose directory
// does not parse.
struct FetchedDirectory {
  RangeOutcome outcome = RangeOutcome::kFailed;
  bool malformed = false;  // the end of the file came, but holds no directory that can be read
  ZipDirectory directory;
  std::string identity;                               // see ArchiveIdentity
  std::unique_ptr<platform::HttpRequest> connection;  // for kOk: the last request, for the body to go on with
};
[[nodiscard]] FetchedDirectory FetchZipDirectory(std::string_view url, std::uint64_t* counted);
