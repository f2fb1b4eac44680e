#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "feed/json_value_check.h"

// The website's feed: realm statistics, busiest areas and news, fetched on a short-lived thread
// when the page is ready and every five minutes. Each body reaches the page unchanged when it is
// one well-formed JSON value of its kind (an object for the statistics, an array for the areas and
// the news); any other body is logged and forwarded nowhere.

// The thread body.
void FetchServerFeed();
// Starts FetchServerFeed on a detached thread.
void StartServerFeedThread();

// The newest positive "launcher_cache_clear" stamp seen (0 = none yet).
[[nodiscard]] std::int64_t CacheClearStamp();
// The last non-empty server-stats body.
[[nodiscard]] std::string ServerStatsText();
// "?api_version=126&front_realm=1&_=" + seconds: no cache may answer a feed request.
[[nodiscard]] std::string FeedQuerySuffix(std::int64_t now_seconds);

// Any thread: wraps feed data ({"type":type,"data":data}) and hands it to the main window, which
// posts it to the page. The data goes in only when it is exactly one well-formed JSON value of
// `kind`; anything else is logged and dropped, so outside text can never add keys to the message.
// Nothing either when the data is empty or there is no main window yet.
void PostWebJson(std::string_view type, std::string_view utf8_data, JsonKind kind);
