#pragma once
#include <curl/curl.h>

#include <memory>

namespace platform::curl {

// Owners for libcurl's C handles.
struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct StringDeleter {
  void operator()(char* s) const noexcept { curl_free(s); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using String = std::unique_ptr<char, StringDeleter>;

// curl_global_init, once per process, before the first handle.
void EnsureGlobalInit();

// The WinHTTP error number that stands for a libcurl failure.
[[nodiscard]] unsigned WinHttpErrorFor(CURLcode code);

}  // namespace platform::curl
