/*
 * Applies the options every request shares to an easy handle, builds header lists, and implements
 * RedirectGuard, which follows each response head of a redirect chain and refuses the hop whose
 * Location resolves to a non-HTTPS address once any hop was HTTPS.
 */
#include "platform/curl/curl_setup.h"

#include "base/text.h"

namespace platform::curl {
namespace {

bool IsHttps(std::string_view url) { return url.size() >= 6 && EqualsNoCase(url.substr(0, 6), "https:"); }

}  // namespace

CURLcode ApplyCommonSetup(CURL* easy, const CommonSetup& setup) {
  const bool secure = IsHttps(setup.url);
  // The guard refuses later downgrades; this keeps libcurl itself from the first one as well.
  const char* redirect_protocols = setup.redirects == RedirectPolicy::kNoHttpsToHttp && secure ? "https" : "http,https";
  CURLcode rc = CURLE_OK;
  // Each option runs only while all before it succeeded. The stall time-out below is
  // LOW_SPEED_LIMIT 1 with LOW_SPEED_TIME stall: fewer than 1 byte per second for that many
  // seconds ends the transfer.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, setup.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_USERAGENT, setup.user_agent.c_str());
  set(CURLOPT_HTTPHEADER, setup.headers);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(setup.timeouts.connect.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(setup.timeouts.stall.count()));
  if (!setup.extra_ca_file.empty()) set(CURLOPT_CAINFO, setup.extra_ca_file.c_str());
  // No proxy option: libcurl then takes the system's proxy from the usual environment variables.
  return rc;
}

bool AppendHeaders(Slist& list, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    // On failure curl_slist_append leaves the list untouched, so `list` still owns everything
    // appended before.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
  }
  return true;
}

bool RedirectGuard::Allows(CURL* easy, std::string_view line, const HeaderBlock& head) {
  // At each status line, note whether the address answering now is HTTPS; once set,
  // chain_was_secure_ stays set.
  if (line.starts_with("HTTP/")) {
    char* current = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK && current && IsHttps(current)) {
      chain_was_secure_ = true;
    }
  } else if (head.Complete() && Downgrades(easy, head)) {
    refused_ = true;
    return false;
  }
  return true;
}

bool RedirectGuard::Downgrades(CURL* easy, const HeaderBlock& head) const {
  if (!enforced_ || !chain_was_secure_ || !IsRedirect(head.Status())) return false;
  const auto location = head.Find("Location");
  // Without a Location libcurl has nowhere to go, so there is nothing to refuse.
  if (!location || location->empty()) return false;
  char* current = nullptr;
  // An unreadable current address is treated as a downgrade.
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) return true;
  // Resolve a relative Location against the current address, as libcurl will.
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return true;  // cannot tell where it leads: not followed
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return true;
  const String owned(scheme);
  return !EqualsNoCase(scheme, "https");
}

}  // namespace platform::curl
