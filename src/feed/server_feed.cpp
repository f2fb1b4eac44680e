#include "feed/server_feed.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "app/endpoints.h"
#include "app/messages.h"
#include "base/log.h"
#include "base/thread.h"
#include "json/json_reader.h"
#include "json/json_text.h"
#include "net/http_request.h"
#include "platform/platform.h"

namespace {

std::atomic<std::int64_t> g_cache_clear_stamp{0};
std::mutex g_server_stats_lock;
std::string g_server_stats_text;

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void FetchAndForward(const char* file, const char* type, std::int64_t when) {
  const std::string body = HttpGetString(Endpoints().FeedBaseUrl + file + FeedQuerySuffix(when));
  if (!body.empty()) PostWebJson(type, body, JsonKind::Array);
}

}  // namespace

std::string FeedQuerySuffix(std::int64_t now_seconds) {
  return "?api_version=126&front_realm=1&_=" + std::to_string(now_seconds);
}

void FetchServerFeed() {
  const std::int64_t started = NowSeconds();
  const std::string stats =
      HttpGetString(Endpoints().FeedBaseUrl + "server-stats.json" + FeedQuerySuffix(NowSeconds()));
  if (!stats.empty() && !SingleJsonValue(stats, JsonKind::Object)) {
    // Not the statistics object (an error page, a cut or forged body): its stamp and addon list
    // are not trusted either, and the last good text stays for the addon updater.
    LogLine("FetchServerFeed: server-stats.json is not one JSON object (%zu bytes); ignored", stats.size());
  } else if (!stats.empty()) {
    const std::int64_t stamp = JsonGetInt64(stats, "launcher_cache_clear");
    // A later stamp replaces the earlier one; zero or a missing key never lowers it.
    if (stamp > 0) g_cache_clear_stamp.exchange(stamp);
    {
      std::lock_guard guard(g_server_stats_lock);
      g_server_stats_text = stats;
    }
    PostWebJson("serverStats", stats, JsonKind::Object);
  }
  FetchAndForward("areas.json", "areasData", started);
  FetchAndForward("last-news.json", "newsData", started);
}

// The feed only adds to the page; one that cannot start leaves it as it was until the next timer.
void StartServerFeedThread() { (void)StartDetachedThread("FetchServerFeed", FetchServerFeed); }

std::int64_t CacheClearStamp() { return g_cache_clear_stamp.load(); }

std::string ServerStatsText() {
  std::lock_guard guard(g_server_stats_lock);
  return g_server_stats_text;
}

void PostWebJson(std::string_view type, std::string_view utf8_data, JsonKind kind) {
  if (utf8_data.empty() || !platform::HasBackend() || !platform::Current().Window().Exists()) return;
  const std::optional<std::string_view> value = SingleJsonValue(utf8_data, kind);
  if (!value) {
    LogLine("PostWebJson: the %.*s text is not one JSON %s (%zu bytes); not forwarded", static_cast<int>(type.size()),
            type.data(), JsonKindName(kind), utf8_data.size());
    return;
  }
  // The checked value goes in as the server wrote it: it is already one value of its kind, and
  // a document tree of a deeply nested body would only cost stack to write out again.
  std::string text = JsonText({{"type", type}});
  text.pop_back();
  text += ",\"data\":";
  text.append(*value);
  text += '}';
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_WEB_MESSAGE, 0, std::move(text)));
}
