#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace platform::headless {

// What a test sees of the page: everything the launcher did to it, and a way to speak for it.
struct FakePage {
  bool fail_create = false;  // the next Create fails, as a missing browser runtime would
  bool created = false;
  WebViewOptions options;
  std::vector<std::string> navigations;
  std::vector<std::string> posts;  // JSON texts delivered to the page, in order
  int dev_tools_opened = 0;
  WebView::MessageHandler handler;

  // The page posts a string message (the only kind that reaches the launcher).
  void Send(const std::string& text) const {
    if (handler) handler(text);
  }
  // The page's process ends unexpectedly, as a crash of the browser's web process would.
  void ProcessGone() const {
    if (options.on_process_gone) options.on_process_gone();
  }
};

class RecordingWebView final : public WebView {
 public:
  explicit RecordingWebView(std::shared_ptr<FakePage> page) : page_(std::move(page)) {}
  bool Create(MainWindow& window, const WebViewOptions& options, MessageHandler on_message) override;
  [[nodiscard]] std::string UrlFor(const std::string& path_and_query) const override;
  void Navigate(const std::string& url) override { page_->navigations.push_back(url); }
  void PostJson(const std::string& json) override { page_->posts.push_back(json); }
  void OpenDevTools() override { ++page_->dev_tools_opened; }

 private:
  std::shared_ptr<FakePage> page_;
};

// A factory that hands out views recording into `page`.
[[nodiscard]] WebViewFactory RecordingWebViewFactory(std::shared_ptr<FakePage> page);

}  // namespace platform::headless
