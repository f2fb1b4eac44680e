#include "webui/web_host.h"

#include <deque>
#include <memory>

#include "app/app_state.h"
#include "app/endpoints.h"
#include "base/log.h"
#include "app/messages.h"
#include "app/ui_failure_box.h"
#include "app/version.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "webui/dispatcher.h"
#include "webui/ui_folder.h"

namespace webui {
namespace {

// A page whose process keeps ending is not reloaded for ever: this many ends within the window
// below give up.
constexpr std::size_t kProcessEndsBeforeGivingUp = 3;
constexpr std::uint64_t kProcessEndWindowMs = 60000;

struct Host {
  platform::WebViewFactory factory;
  std::unique_ptr<platform::WebView> view;
  std::deque<std::uint64_t> process_ends;  // tick counts of the recent ends of the page's process
  bool gave_up = false;
};

Host& TheHost() {
  static Host host;
  return host;
}

std::string StartUrl(const platform::WebView& view) {
  // The version in the query makes each launcher version bypass the browser cache.
  return view.UrlFor(std::string("/index.html?v=") + kLauncherVersion);
}

// The page's process ended (crashed, ran out of memory): the window shows nothing and its own
// close button went with the page. Load the page again; it says "ready" once more and gets the
// full state. When that keeps failing, say so and close instead of reloading in a loop.
void OnPageProcessGone() {
  Host& host = TheHost();
  if (!host.view || host.gave_up) return;
  AppState& s = State();
  s.UiReady = false;
  // A modal the page was showing went with it; whoever waits for its answer gets "closed".
  s.ModalResult = 0;
  s.ModalAnswered = true;

  const std::uint64_t now = platform::Current().Loop().TickCount();
  while (!host.process_ends.empty() && now - host.process_ends.front() > kProcessEndWindowMs)
    host.process_ends.pop_front();
  host.process_ends.push_back(now);
  if (host.process_ends.size() < kProcessEndsBeforeGivingUp) {
    LogLine("InitWebView2: the page's process ended; loading the page again");
    host.view->Navigate(StartUrl(*host.view));
    return;
  }
  host.gave_up = true;
  LogLine("InitWebView2: the page's process ended %zu times within %llu s; not loading it again",
          host.process_ends.size(), static_cast<unsigned long long>(kProcessEndWindowMs / 1000));
  platform::MessageBoxSpec box = UiFilesFailureBox();
  box.owned = true;
  platform::Current().Dialogs().ShowMessageBox(box);
  // The usual way out, so a running game or recording still gets its question.
  platform::Current().Loop().Post(platform::MakeMessage(WM_CLOSE));
}

}  // namespace

void SetWebViewFactory(platform::WebViewFactory factory) { TheHost().factory = std::move(factory); }

bool IsDevBuild() { return std::string_view(kLauncherVersion).find("-dev") != std::string_view::npos; }

void InitWebView2() {
  Host& host = TheHost();
  if (host.view || !host.factory) return;
  platform::WebViewOptions options;
  options.data_folder = platform::DataFolder() / "webview2_data";
  options.ui_folder = ResolveUiFolder(platform::ProgramPath(), platform::DataFolder(), State().UiResetPending);
  options.virtual_host = Endpoints().UiVirtualHost;
  options.dev_tools = IsDevBuild();
  options.on_process_gone = OnPageProcessGone;

  auto view = host.factory();
  if (!view) return;
  // Strings only: the view drops anything else the page posts.
  if (!view->Create(platform::Current().Window(), options, [](const std::string& text) { DispatchUiAction(text); })) {
    return;  // creation failed: the splash stays up and the launcher runs on without a page
  }
  host.view = std::move(view);
  host.process_ends.clear();
  host.gave_up = false;
  State().WebViewCreated = true;
  platform::Current().Window().SetSplashVisible(false);
  host.view->Navigate(StartUrl(*host.view));
}

void ReleaseWebView() {
  Host& host = TheHost();
  State().WebViewCreated = false;
  host.view.reset();
}

bool WebViewAvailable() { return TheHost().view && State().WebViewCreated; }

void PostWebMessageAsJson(const std::string& json) {
  // The browser belongs to the main thread. A caller on another thread hands the text over as
  // WM_APP_WEB_MESSAGE, which comes back here on the main thread (it reads only the atomic flag).
  if (!platform::Current().Loop().IsMainThread()) {
    if (State().WebViewCreated) platform::Current().Loop().Post(platform::MakeMessage(WM_APP_WEB_MESSAGE, 0, json));
    return;
  }
  if (WebViewAvailable()) TheHost().view->PostJson(json);
}

void OpenDevToolsWindow() {
  if (TheHost().view) TheHost().view->OpenDevTools();
}

}  // namespace webui
