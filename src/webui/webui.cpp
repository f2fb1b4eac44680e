/*
 * Connects the web UI to the shell's page port: Page forwards each port call to the web host, the
 * state publisher or the server feed. InstallWebUiWith sets the browser factory, registers Page
 * and installs the settings dialogs' handlers.
 */
#include "webui/webui.h"

#include <memory>

#include "app/ports.h"
#include "feed/server_feed.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"
#include "webui/web_host.h"

namespace {

class Page : public PagePort {
 public:
  void InitWebView() override { webui::InitWebView2(); }
  void ReleaseWebView() override { webui::ReleaseWebView(); }
  void PostStateToWebView(bool force) override { webui::PostStateToWebView(force); }
  void ShowUiModal(const std::string& name) override { webui::ShowUiModal(name); }
  void PostUiJson(const std::string& json) override { webui::PostUiJson(json); }
  // The feed's texts, arriving as WM_APP_WEB_MESSAGE on the main thread.
  void DeliverWebMessage(const std::string& json) override { webui::PostWebMessageAsJson(json); }
  void PostHermesLine(const std::string& line) override { webui::PostHermesLine(line); }
  void StartFeedFetch() override { StartServerFeedThread(); }
  // The global qualifier reaches the free function this member's name hides.
  std::int64_t CacheClearStamp() override { return ::CacheClearStamp(); }
};

}  // namespace

// The factory is set before the port, because InitWebView2 does nothing while no factory is set.
void InstallWebUiWith(platform::WebViewFactory factory) {
  webui::SetWebViewFactory(std::move(factory));
  ports::Set(std::make_unique<Page>());
  InstallSettingsModals();
}
