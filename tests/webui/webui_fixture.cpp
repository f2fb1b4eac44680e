#include "webui_fixture.h"

#include "app/ports.h"
#include "support/fake_ports.h"
#include "webui/state_publisher.h"
#include "webui/web_host.h"
#include "webui/webui.h"

void WebUiFixture::SetUp() {
  AppFixture::SetUp();
  desk->window.Create("QUORVEL Launcher", 875, 585);
  desk->loop.SetWindowProc([this](platform::Message& m) -> std::int64_t {
    posted.push_back(std::move(m));
    return 0;
  });
  webui::ResetPublisherForTest();
  InstallWebUiWith(platform::headless::RecordingWebViewFactory(page));
  // "ready" would start the feed on a detached thread that goes to the network and outlives the
  // test; the feed's own tests call FetchServerFeed directly.
  testing_support::OverridePage().start_feed_fetch = [] {};
}

void WebUiFixture::TearDown() {
  webui::ReleaseWebView();
  AppFixture::TearDown();
}

void WebUiFixture::StartWebView() { ports::Page().InitWebView(); }

std::vector<platform::Message> WebUiFixture::TakePosted() {
  desk->loop.Drain();
  return std::exchange(posted, {});
}
