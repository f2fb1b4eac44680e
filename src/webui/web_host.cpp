#include "webui/web_host.h"

#include <memory>

#include "app/app_state.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "app/version.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "webui/dispatcher.h"
#include "webui/ui_folder.h"

namespace webui {
namespace {

struct Host {
  platform::WebViewFactory factory;
  std::unique_ptr<platform::WebView> view;
};

Host& TheHost() {
  static Host host;
  return host;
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

  auto view = host.factory();
  if (!view) return;
  // Strings only: the view drops anything else the page posts.
  if (!view->Create(platform::Current().Window(), options, [](const std::string& text) { DispatchUiAction(text); })) {
    return;  // creation failed: the splash stays up and the launcher runs on without a page
  }
  host.view = std::move(view);
  State().WebViewCreated = true;
  platform::Current().Window().SetSplashVisible(false);
  // The version in the query makes each launcher version bypass the browser cache.
  host.view->Navigate(host.view->UrlFor(std::string("/index.html?v=") + kLauncherVersion));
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
