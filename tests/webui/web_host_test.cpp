#include "webui/web_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.h"
#include "app/hooks.h"
#include "app/messages.h"
#include "webui/state_publisher.h"
#include "webui_fixture.h"

namespace {

namespace fs = std::filesystem;

class WebHostTest : public WebUiFixture {};

TEST_F(WebHostTest, CreatesTheViewAndOpensThePage) {
  fs::create_directories(DataFolder() / "ui");
  StartWebView();
  EXPECT_TRUE(State().WebViewCreated);
  EXPECT_FALSE(desk->window.splash);
  EXPECT_EQ(page->options.data_folder, DataFolder() / "webview2_data");
  EXPECT_EQ(page->options.virtual_host, "launcher.quorvel.local");
  EXPECT_FALSE(page->options.dev_tools);  // a release version
  ASSERT_EQ(page->navigations.size(), 1u);
  EXPECT_EQ(page->navigations[0], "headless://launcher.quorvel.local/index.html?v=v4.7.8");

  // The page's strings reach the dispatcher.
  page->Send(R"({"action":"ready"})");
  EXPECT_TRUE(State().UiReady);
}

TEST_F(WebHostTest, FailedCreationLeavesTheSplashAndDropsEverything) {
  page->fail_create = true;
  StartWebView();
  EXPECT_FALSE(State().WebViewCreated);
  EXPECT_TRUE(desk->window.splash);
  EXPECT_TRUE(page->navigations.empty());
  webui::PostStateToWebView(true);
  Hooks().ShowUiModal("installMode");
  Hooks().DeliverWebMessage("{}");
  EXPECT_TRUE(page->posts.empty());
}

TEST_F(WebHostTest, OtherThreadsReachThePageThroughTheMainThread) {
  StartWebView();
  std::thread([] { Hooks().PostUiJson(R"({"type":"hideModal"})"); }).join();
  EXPECT_TRUE(page->posts.empty());
  auto messages = TakePosted();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, WM_APP_WEB_MESSAGE);
  ASSERT_NE(messages[0].Get<std::string>(), nullptr);
  Hooks().DeliverWebMessage(*messages[0].Get<std::string>());  // what the shell does with it
  EXPECT_EQ(page->posts, std::vector<std::string>{R"({"type":"hideModal"})"});
}

TEST_F(WebHostTest, ReleaseStopsPosting) {
  StartWebView();
  Hooks().ReleaseWebView();
  EXPECT_FALSE(State().WebViewCreated);
  Hooks().PostUiJson(R"({"type":"hideModal"})");
  EXPECT_TRUE(page->posts.empty());
}

}  // namespace
