#include "webui/webui.h"

#include "app/hooks.h"
#include "webui/server_feed.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"
#include "webui/web_host.h"

void InstallWebUiWith(platform::WebViewFactory factory) {
  webui::SetWebViewFactory(std::move(factory));
  AppHooks& h = Hooks();
  h.InitWebView = [] { webui::InitWebView2(); };
  h.ReleaseWebView = [] { webui::ReleaseWebView(); };
  h.PostStateToWebView = [](bool force) { webui::PostStateToWebView(force); };
  h.ShowUiModal = [](const std::string& name) { webui::ShowUiModal(name); };
  h.PostUiJson = [](const std::string& json) { webui::PostUiJson(json); };
  // The feed's texts, arriving as WM_APP_WEB_MESSAGE on the main thread.
  h.DeliverWebMessage = [](const std::string& json) { webui::PostWebMessageAsJson(json); };
  h.PostHermesLine = [](const std::string& line) { webui::PostHermesLine(line); };
  h.StartFeedFetch = [] { StartServerFeedThread(); };
  h.CacheClearStamp = [] { return CacheClearStamp(); };
  InstallSettingsModals();
}
