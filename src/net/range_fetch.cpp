#include "net/range_fetch.h"

#include <array>

#include "base/log.h"
#include "net/content_range.h"
#include "net/http_request.h"

OpenedRange OpenRange(std::string_view url, const std::string& spec, unsigned limit_share,
                      std::unique_ptr<platform::HttpRequest> connection) {
  OpenedRange out;
  std::vector<std::string> headers = {"Range: bytes=" + spec};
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
  if (out.status == 200) {
    out.outcome = RangeOutcome::kNoRanges;
    out.request.reset();
    return out;
  }
  const auto range = ParseContentRange(out.request->Header("Content-Range").value_or(""));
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
  OpenedRange opened = OpenRange(url, spec, 1, std::move(connection));
  out.outcome = opened.outcome;
  if (opened.outcome != RangeOutcome::kOk) return out;
  out.first = opened.first;
  out.total = opened.total;
  const std::uint64_t length = opened.last - opened.first + 1;
  std::array<char, 64 * 1024> block;
  while (out.body.size() < length) {
    const std::size_t n = opened.request->Read(block);
    if (n == 0) break;
    out.body.append(block.data(), n);
    if (counted) *counted += n;
  }
  if (out.body.size() != length || opened.request->Error() != 0) {
    out.outcome = RangeOutcome::kFailed;
    out.body.clear();
    return out;
  }
  out.connection = std::move(opened.request);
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
      out.connection = std::move(tail.connection);
      return out;
    }
    if (*location->need_from >= tail.first) break;
    // Only the missing front part is fetched; what we have is kept.
    FetchedRange front = FetchRange(url, std::to_string(*location->need_from) + "-" + std::to_string(tail.first - 1),
                                    counted, std::move(tail.connection));
    if (front.outcome != RangeOutcome::kOk || front.total != tail.total) {
      tail.outcome = front.outcome == RangeOutcome::kOk ? RangeOutcome::kFailed : front.outcome;
      break;
    }
    front.body += tail.body;
    tail.body = std::move(front.body);
    tail.first = front.first;
    tail.connection = std::move(front.connection);
  }
  out.outcome = tail.outcome == RangeOutcome::kOk ? RangeOutcome::kFailed : tail.outcome;
  out.malformed = tail.outcome == RangeOutcome::kOk;
  if (out.malformed) {
    const std::string url_text(url);
    LogLine("RangeFetch: no readable central directory at the end of url='%s'", url_text.c_str());
  }
  return out;
}
