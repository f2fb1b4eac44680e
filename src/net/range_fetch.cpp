/*
 * Asks an HTTP server for byte ranges of one file and checks each answer. OpenRange sends one
 * range request and vets the status and Content-Range. FetchRange reads a whole range, asking
 * again from where a short answer stopped. FetchZipDirectory starts from a suffix of the file and
 * fetches further front parts until the central directory parses. Each call hands its finished
 * request to the next, so the connection can be reused.
 */
#include "net/range_fetch.h"

#include <array>

#include "base/log.h"
#include "base/text.h"
#include "net/content_range.h"
#include "net/http_request.h"

std::string ArchiveIdentity(const platform::HttpRequest& answered) {
  const std::string etag = answered.Header("ETag").value_or("");
  // A weak ETag (one starting with "W/") falls through to Last-Modified; with neither header the
  // identity is empty.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return answered.Header("Last-Modified").value_or("");
}

OpenedRange OpenRange(std::string_view url, const std::string& spec, unsigned limit_share,
                      std::unique_ptr<platform::HttpRequest> connection, std::string_view if_range) {
  OpenedRange out;
  std::vector<std::string> headers = {"Range: bytes=" + spec};
  if (!if_range.empty()) headers.push_back("If-Range: " + std::string(if_range));
  // When reissuing on the old connection fails, a new request is opened, and it refuses redirects
  // from HTTPS to HTTP.
  if (connection && ReissueGetRequest(*connection, url, headers, limit_share)) {
    out.request = std::move(connection);
  } else {
    out.request =
        OpenGetRequest(url, std::move(headers), &out.error, 0, platform::RedirectPolicy::kNoHttpsToHttp, limit_share);
  }
  if (!out.request) return out;
  if (!out.request->Send()) {
    out.error = out.request->Error();
    out.request.reset();
    return out;
  }
  out.status = out.request->Status();
  out.identity = ArchiveIdentity(*out.request);
  // For a whole-file answer, the status and identity are kept for the caller and the request is
  // dropped.
  if (out.status == 200) {
    out.outcome = RangeOutcome::kNoRanges;
    out.request.reset();
    return out;
  }
  const auto range = ParseContentRange(out.request->Header("Content-Range").value_or(""));
  // Compares the decimal text of the answered first byte with the spec's start, so "100-199" needs
  // first 100. A suffix such as "-4096", or an empty spec, is not checked by its start.
  const bool starts_as_asked =
      spec.empty() || spec.front() == '-' || (range && std::to_string(range->first) == spec.substr(0, spec.find('-')));
  if (out.status != 206 || !range || !range->total || !starts_as_asked) {
    const std::string url_text(url);
    LogLine("RangeFetch: HTTP %u with Content-Range '%s' for bytes=%s refused url='%s'", out.status,
            out.request->Header("Content-Range").value_or("").c_str(), spec.c_str(), url_text.c_str());
    out.request.reset();
    return out;
  }
  out.first = range->first;
  out.last = range->last;
  out.total = *range->total;
  out.outcome = RangeOutcome::kOk;
  return out;
}

FetchedRange FetchRange(std::string_view url, const std::string& spec, std::uint64_t* counted,
                        std::unique_ptr<platform::HttpRequest> connection) {
  FetchedRange out;
  std::string piece = spec;
  std::uint64_t wanted_last = 0;  // known once the first answer named the file's size
  for (bool first = true;; first = false) {
    OpenedRange opened = OpenRange(url, piece, 1, std::move(connection), first ? "" : out.identity);
    if (opened.outcome != RangeOutcome::kOk || (!first && opened.total != out.total)) {
      // A whole file to a later piece is a file that changed under us, not a server without ranges.
      out.outcome =
          first && opened.outcome == RangeOutcome::kNoRanges ? RangeOutcome::kNoRanges : RangeOutcome::kFailed;
      out.body.clear();
      return out;
    }
    if (first) {
      out.first = opened.first;
      out.total = opened.total;
      out.identity = opened.identity;
      const std::size_t dash = spec.find('-');
      // The spec's end counts only when digits follow the dash and the spec is not a suffix.
      // "100-" and "-4096" give -1, meaning the last byte, and "100-199" on a 150-byte file ends
      // at 149.
      const std::int64_t asked_last = dash + 1 < spec.size() && dash != 0 ? ParseDecimal(spec.substr(dash + 1)) : -1;
      wanted_last = asked_last < 0 ? out.total - 1 : std::min<std::uint64_t>(asked_last, out.total - 1);
    }
    const std::uint64_t length = opened.last - opened.first + 1;
    const std::size_t had = out.body.size();
    std::array<char, 64 * 1024> block;
    while (out.body.size() - had < length) {
      const std::size_t n = opened.request->Read(std::span(block).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - (out.body.size() - had)))));
      if (n == 0) break;
      out.body.append(block.data(), n);
      if (counted) *counted += n;
    }
    // A body shorter than the range, or a transport error, fails the whole fetch and nothing is
    // kept.
    if (out.body.size() - had != length || opened.request->Error() != 0) {
      out.outcome = RangeOutcome::kFailed;
      out.body.clear();
      return out;
    }
    connection = std::move(opened.request);
    // Pieces join end to end, since each later spec starts with a number that OpenRange checks. An
    // answer of 0-65535 to "0-999999" gives reached 65536 and a next piece of "65536-999999".
    const std::uint64_t reached = out.first + out.body.size();  // one past the last byte we have
    if (reached > wanted_last) break;
    // Only the first short answer is logged.
    if (first) {
      const std::string url_text(url);
      LogLine("RangeFetch: bytes=%s answered up to byte %llu only, asking for the rest url='%s'", spec.c_str(),
              static_cast<unsigned long long>(reached - 1), url_text.c_str());
    }
    piece = std::to_string(reached) + "-" + std::to_string(wanted_last);
  }
  out.outcome = RangeOutcome::kOk;
  out.connection = std::move(connection);
  return out;
}

FetchedDirectory FetchZipDirectory(std::string_view url, std::uint64_t* counted) {
  FetchedDirectory out;
  FetchedRange tail = FetchRange(url, "-" + std::to_string(kZipTailGuess), counted);
  // Each round reaches further back, to a record the last one pointed at; three cover the
  // end record, the zip64 record and the directory itself.
  for (int round = 0; round < 3 && tail.outcome == RangeOutcome::kOk; ++round) {
    const auto location = LocateZipDirectory(tail.body, tail.first, tail.total);
    if (!location) break;
    if (!location->need_from) {
      auto directory = ParseZipDirectory(tail.body, tail.first, *location, tail.total);
      if (!directory) break;
      out.outcome = RangeOutcome::kOk;
      out.directory = std::move(*directory);
      out.identity = tail.identity;
      out.connection = std::move(tail.connection);
      return out;
    }
    // A record pointing at or after the bytes already held would not move the window back, so the
    // search stops.
    if (*location->need_from >= tail.first) break;
    // Only the missing front part is fetched; what we have is kept.
    FetchedRange front = FetchRange(url, std::to_string(*location->need_from) + "-" + std::to_string(tail.first - 1),
                                    counted, std::move(tail.connection));
    // A different total between requests means a different file.
    if (front.outcome != RangeOutcome::kOk || front.total != tail.total) {
      tail.outcome = front.outcome == RangeOutcome::kOk ? RangeOutcome::kFailed : front.outcome;
      break;
    }
    front.body += tail.body;
    tail.body = std::move(front.body);
    tail.first = front.first;
    tail.connection = std::move(front.connection);
  }
  // A tail still kOk here had its bytes but no readable directory, which gives kFailed with
  // malformed set. Otherwise the fetch's own outcome is passed on.
  out.outcome = tail.outcome == RangeOutcome::kOk ? RangeOutcome::kFailed : tail.outcome;
  out.malformed = tail.outcome == RangeOutcome::kOk;
  if (out.malformed) {
    const std::string url_text(url);
    LogLine("RangeFetch: no readable central directory at the end of url='%s'", url_text.c_str());
  }
  return out;
}
