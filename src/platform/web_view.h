#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/main_window.h"

namespace platform {

// How the page is hosted.
struct WebViewOptions {
  std::filesystem::path data_folder;  // the browser's own data and caches (never the user's home)
  std::filesystem::path ui_folder;    // served under the private origin, nothing outside it
  std::string virtual_host;           // the private origin's host name
  bool dev_tools = false;             // developer tools available from the start
  // Main thread, from the loop: the page's process ended unexpectedly (crashed, ran out of
  // memory). The page is gone until the next Navigate.
  std::function<void()> on_process_gone;
};

// The page's browser, filling the main window. Every call and callback is on the main thread.
class WebView {
 public:
  // A text the page posted. Only strings arrive: anything else the page posts is dropped.
  using MessageHandler = std::function<void(const std::string& utf8)>;

  virtual ~WebView() = default;

  // Creates the view in the main window, maps the UI folder to the private origin and connects
  // the page's messages. False when no view could be made; the window is then left as it was.
  [[nodiscard]] virtual bool Create(MainWindow& window, const WebViewOptions& options, MessageHandler on_message) = 0;
  // The address of `path_and_query` (starting with '/') under the private origin.
  [[nodiscard]] virtual std::string UrlFor(const std::string& path_and_query) const = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Delivers one JSON text to the page's "message" listeners, which get the parsed value.
  virtual void PostJson(const std::string& json) = 0;
  virtual void OpenDevTools() = 0;
};

using WebViewFactory = std::function<std::unique_ptr<WebView>()>;

}  // namespace platform
