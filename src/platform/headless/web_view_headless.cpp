/*
 * Records everything a web view is asked to do into a FakePage shared with the test, so the test
 * can inspect and drive views the launcher owns.
 */
#include "platform/headless/web_view_headless.h"

namespace platform::headless {

bool RecordingWebView::Create(MainWindow& /*window*/, const WebViewOptions& options, MessageHandler on_message) {
  // A refused Create leaves the page untouched.
  if (page_->fail_create) return false;
  page_->created = true;
  page_->options = options;
  page_->handler = std::move(on_message);
  return true;
}

std::string RecordingWebView::UrlFor(const std::string& path_and_query) const {
  return "headless://" + page_->options.virtual_host + path_and_query;
}

WebViewFactory RecordingWebViewFactory(std::shared_ptr<FakePage> page) {
  // Every view the factory makes records into the same page.
  return [page] { return std::make_unique<RecordingWebView>(page); };
}

}  // namespace platform::headless
