#pragma once
#include <cstdint>
#include <string>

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
