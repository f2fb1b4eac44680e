#include "net/http_request.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

#include "app/config.h"
#include "app/endpoints.h"
#include "app/status.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kMaxHost = 511;
constexpr std::size_t kMaxPath = 4095;

// Reads the rest of the body in the blocks the transport hands out. A body cut short by a broken
// transfer is no body: half a manifest could still parse and name the wrong file.
std::optional<std::string> ReadWholeBody(platform::HttpRequest& request) {
  std::string body;
  std::array<char, 64 * 1024> block;
  while (const std::size_t n = request.Read(block)) body.append(block.data(), n);
  if (request.Error() != 0) return std::nullopt;
  return body;
}

}  // namespace

bool CrackUrl(std::string_view url, CrackedUrl* out) {
  auto parts = platform::ParseHttpUrl(url);
  if (!parts || parts->host.size() > kMaxHost || parts->path.size() > kMaxPath) return false;
  out->host = std::move(parts->host);
  out->path = std::move(parts->path);
  out->port = parts->port;
  out->secure = parts->secure;
  return true;
}

namespace {

std::optional<platform::HttpRequestSpec> DescribeGet(std::string_view url, std::vector<std::string> headers,
                                                     std::uint32_t* error, std::uint64_t range_from,
                                                     platform::RedirectPolicy redirects, unsigned limit_share) {
  if (error) *error = 0;
  CrackedUrl cracked;
  if (!CrackUrl(url, &cracked)) {
    if (error) *error = platform::http_error::kInvalidUrl;
    return std::nullopt;
  }
  // Ask for exactly what was split, so the limits above are the ones that hold.
  const bool literal_v6 = cracked.host.find(':') != std::string::npos;
  platform::HttpRequestSpec spec;
  spec.url = std::string(cracked.secure ? "https://" : "http://") + (literal_v6 ? "[" : "") + cracked.host +
             (literal_v6 ? "]" : "") + ":" + std::to_string(cracked.port) + cracked.path;
  spec.user_agent = kUserAgent;
  // The refresh flag of every request: go to the origin server, never take a cached copy on the
  // way. Callers that list these headers themselves get them once.
  for (const std::string_view name : {"Cache-Control", "Pragma"}) {
    const bool listed = std::any_of(headers.begin(), headers.end(), [&](const std::string& line) {
      return line.size() > name.size() && line[name.size()] == ':' && EqualsNoCase(line.substr(0, name.size()), name);
    });
    if (!listed) headers.push_back(std::string(name) + ": no-cache");
  }
  spec.headers = std::move(headers);
  spec.redirects = redirects;
  spec.range_from = range_from;
  spec.extra_ca_file = Endpoints().CaFile;
  // The player's limit holds for every download; the small fetches are far below it anyway.
  const auto limit = static_cast<std::uint64_t>(ConfigSnapshot().DownloadSpeedLimitKB) * 1024;
  spec.max_bytes_per_second = limit == 0 ? 0 : std::max<std::uint64_t>(1, limit / std::max(1U, limit_share));
  return spec;
}

}  // namespace

std::unique_ptr<platform::HttpRequest> OpenGetRequest(std::string_view url, std::vector<std::string> headers,
                                                      std::uint32_t* error, std::uint64_t range_from,
                                                      platform::RedirectPolicy redirects, unsigned limit_share) {
  auto described = DescribeGet(url, std::move(headers), error, range_from, redirects, limit_share);
  if (!described) return nullptr;
  return platform::Http().OpenGet(*described, error);
}

bool ReissueGetRequest(platform::HttpRequest& request, std::string_view url, std::vector<std::string> headers,
                       unsigned limit_share) {
  std::uint32_t error = 0;
  auto described =
      DescribeGet(url, std::move(headers), &error, 0, platform::RedirectPolicy::kNoHttpsToHttp, limit_share);
  return described && request.Reissue(*described);
}

std::string HttpGetString(std::string_view url, std::uint32_t* status, std::uint32_t* error) {
  if (status) *status = 0;
  if (error) *error = 0;
  std::uint32_t code = 0;
  auto request = OpenGetRequest(url, {}, &code);
  if (!request) {
    if (error) *error = code;
    return {};
  }
  if (!request->Send()) {
    if (error) *error = request->Error();
    return {};
  }
  if (status) *status = request->Status();
  if (request->Status() != 200) return {};
  auto body = ReadWholeBody(*request);
  if (!body && error) *error = request->Error();
  return body.value_or(std::string());
}

std::string RateLimitMessage(std::uint32_t status, std::string_view reset_header) {
  std::string suffix;
  const std::int64_t reset = reset_header.empty() ? 0 : ParseDecimal(reset_header);
  if (reset > 0) {
    const std::time_t when = static_cast<std::time_t>(reset);
    std::tm utc{};
    char clock[32] = {};
    if (gmtime_r(&when, &utc) && std::strftime(clock, sizeof clock, "%H:%M UTC", &utc) > 0) {
      suffix = std::string("\nRate limit resets at ") + clock;
    }
  }
  return TruncateUtf16(Format("GitHub API rate limit reached (HTTP %u).%s\n\nThe update check will be skipped for now.",
                              status, suffix.c_str()),
                       255);
}

std::string HttpGetGitHubJson(std::string_view url) {
  std::uint32_t error = 0;
  auto request = OpenGetRequest(url,
                                {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28",
                                 "Cache-Control: no-cache", "Pragma: no-cache"},
                                &error);
  if (!request) {
    // Setting a request up fails either for want of resources (the session) or for the address.
    PostStatusText(error == platform::http_error::kOutOfHandles ? "Update check failed: could not open network session."
                                                                : "Update check failed: could not connect to server.");
    return {};
  }
  if (!request->Send()) {
    PostStatusText(Format("Update check failed: network error (0x%08X).", request->Error()));
    return {};
  }
  const std::uint32_t status = request->Status();
  if (status == 200) {
    auto body = ReadWholeBody(*request);
    if (!body) PostStatusText(Format("Update check failed: network error (0x%08X).", request->Error()));
    return body.value_or(std::string());
  }
  if (status == 403 || status == 429) {
    // Only the first 31 characters fit the buffer the reset time is read into.
    const std::string reset = request->Header("X-RateLimit-Reset").value_or("").substr(0, 31);
    platform::MessageBoxSpec box;
    box.caption = "Update Check";
    box.text = RateLimitMessage(status, reset);
    box.icon = platform::Icon::Information;
    (void)platform::Current().Dialogs().ShowMessageBox(box);
    return {};
  }
  if (status == 404) return {};
  PostStatusText(Format("Update check failed: GitHub API returned HTTP %u.", status));
  return {};
}
