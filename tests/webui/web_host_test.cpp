#include "webui/web_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.h"
#include "app/ports.h"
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
  ports::Page().ShowUiModal("installMode");
  ports::Page().DeliverWebMessage("{}");
  EXPECT_TRUE(page->posts.empty());
}

TEST_F(WebHostTest, OtherThreadsReachThePageThroughTheMainThread) {
  StartWebView();
  std::thread([] { ports::Page().PostUiJson(R"({"type":"hideModal"})"); }).join();
  EXPECT_TRUE(page->posts.empty());
  auto messages = TakePosted();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, WM_APP_WEB_MESSAGE);
  ASSERT_NE(messages[0].Get<std::string>(), nullptr);
  ports::Page().DeliverWebMessage(*messages[0].Get<std::string>());  // what the shell does with it
  EXPECT_EQ(page->posts, std::vector<std::string>{R"({"type":"hideModal"})"});
}

// The page's process ends: the page is loaded again (it will say "ready" and get the full state)
// and a modal it showed answers "closed"; ends spread out keep being reloaded, but a third end
// within a minute shows the failure box and closes the usual way instead of reloading in a loop.
TEST_F(WebHostTest, AnEndedPageIsReloadedUntilItKeepsEnding) {
  StartWebView();
  page->Send(R"({"action":"ready"})");
  TakePosted();
  State().ModalAnswered = false;  // a modal is waiting for the page

  page->ProcessGone();
  EXPECT_FALSE(State().UiReady);
  EXPECT_TRUE(State().ModalAnswered);
  EXPECT_EQ(State().ModalResult, 0);
  ASSERT_EQ(page->navigations.size(), 2u);
  EXPECT_EQ(page->navigations[1], page->navigations[0]);
  page->Send(R"({"action":"ready"})");
  EXPECT_TRUE(State().UiReady);

  desk->loop.AdvanceTime(std::chrono::seconds(50));
  page->ProcessGone();
  desk->loop.AdvanceTime(std::chrono::seconds(20));  // the first end is now over a minute old
  page->ProcessGone();
  EXPECT_EQ(page->navigations.size(), 4u);
  EXPECT_TRUE(desk->dialogs.Shown().empty());
  EXPECT_TRUE(TakePosted().empty());

  page->ProcessGone();  // the third within a minute
  EXPECT_EQ(page->navigations.size(), 4u);
  const auto boxes = desk->dialogs.Shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "QUORVEL Launcher");
  EXPECT_EQ(boxes[0].text.rfind("Failed to install the launcher UI files.", 0), 0u) << boxes[0].text;
  EXPECT_EQ(boxes[0].icon, platform::Icon::Error);
  EXPECT_TRUE(boxes[0].owned);
  const auto messages = TakePosted();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, WM_CLOSE);

  page->ProcessGone();  // nothing more once given up
  EXPECT_EQ(page->navigations.size(), 4u);
  EXPECT_EQ(desk->dialogs.Shown().size(), 1u);
}

TEST_F(WebHostTest, ReleaseStopsPosting) {
  StartWebView();
  ports::Page().ReleaseWebView();
  EXPECT_FALSE(State().WebViewCreated);
  ports::Page().PostUiJson(R"({"type":"hideModal"})");
  EXPECT_TRUE(page->posts.empty());
}

}  // namespace
