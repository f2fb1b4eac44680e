// Message boxes of the GTK desktop on a private Xvfb display: only the player's button (or, where
// the box has a Cancel or is a plain notice, the player's close) answers a box; a box the program
// takes away is shown again, and a box the launcher closes under is never taken for No.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "platform/linux/linux_backend.h"
#include "support/app_fixture.h"
#include "support/xvfb.h"

namespace {

using platform::Buttons;

constexpr const char* kCaption = "Box Under Test";

// The visible box titled kCaption, if one is up.
GtkWindow* ShownBox() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(w);
    if (title && std::string(title) == kCaption && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

// What happens to the box while it waits: one step every 150 ms, each run on the loop the box waits in.
using Step = std::function<void(platform::Backend&)>;

struct Script {
  platform::Backend* desk = nullptr;
  std::deque<Step> steps;
  std::vector<bool> box_up;  // whether a box was on screen when each step ran
};

gboolean RunStep(gpointer data) noexcept {
  auto* script = static_cast<Script*>(data);
  if (script->steps.empty()) return G_SOURCE_REMOVE;
  script->box_up.push_back(ShownBox() != nullptr);
  Step step = std::move(script->steps.front());
  script->steps.pop_front();
  step(*script->desk);
  return G_SOURCE_CONTINUE;
}

void Close(platform::Backend&) {
  if (GtkWindow* box = ShownBox()) gtk_window_close(box);  // as the window's close button or Escape
}

Step Press(int answer) {
  return [answer](platform::Backend&) {
    if (GtkWindow* box = ShownBox()) gtk_dialog_response(GTK_DIALOG(box), answer);
  };
}

void DestroyOwner(platform::Backend& desk) { desk.Window().Destroy(); }

void EndLoop(platform::Backend& desk) { desk.Loop().Quit(0); }

class GtkDialogsTest : public ::testing::Test {
 protected:
  // GTK keeps the first display it opened for the life of the process: one Xvfb for the suite.
  static void SetUpTestSuite() { xvfb_ = new testing_support::XvfbDisplay(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->Ok());
    desk_ = platform::linux_gtk::CreateBackend(nullptr, nullptr);
    ASSERT_NE(desk_, nullptr);
    ASSERT_TRUE(desk_->Window().Create("QUORVEL Launcher", 400, 300));
    desk_->Window().Show();
    folder_ = testing_support::MakeTempFolder("dialogs");
    StartLog(folder_ / "launcher.log");
  }
  void TearDown() override {
    StartLog({});
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Shows a box with `buttons` while `steps` run; the answer, and in `up` whether a box was on
  // screen at each step.
  int Show(Buttons buttons, std::deque<Step> steps, std::vector<bool>* up = nullptr) {
    Script script{desk_.get(), std::move(steps), {}};
    const guint timer = g_timeout_add(150, RunStep, &script);
    platform::MessageBoxSpec box;
    box.caption = kCaption;
    box.text = "What now?";
    box.buttons = buttons;
    const int answer = desk_->Dialogs().ShowMessageBox(box);
    g_source_remove(timer);
    if (up) *up = script.box_up;
    return answer;
  }

  std::string Log() const { return testing_support::ReadFile(folder_ / "launcher.log"); }

  static inline testing_support::XvfbDisplay* xvfb_ = nullptr;
  std::unique_ptr<platform::Backend> desk_;
  std::filesystem::path folder_;
};

TEST_F(GtkDialogsTest, AClosedBoxAnswersAsItsButtonsSayAndAQuestionWaitsForYesOrNo) {
  struct Case {
    Buttons buttons;
    int answer;  // what a close request followed by a press of Retry gives
  };
  const Case cases[] = {
      {Buttons::Ok, platform::IdOk},
      {Buttons::OkCancel, platform::IdCancel},
      {Buttons::YesNoCancel, platform::IdCancel},
      {Buttons::RetryCancel, platform::IdCancel},
      {Buttons::YesNo, platform::IdRetry},  // the close changed nothing: the press that follows answers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    std::vector<bool> up;
    EXPECT_EQ(Show(c.buttons, {Close, Press(platform::IdRetry)}, &up), c.answer);
    ASSERT_FALSE(up.empty());
    EXPECT_TRUE(up.front());
  }
  EXPECT_NE(Log().find("Message box 'Box Under Test': close request ignored"), std::string::npos) << Log();
  EXPECT_NE(Log().find("closed without a button, taken as Cancel"), std::string::npos) << Log();
}

TEST_F(GtkDialogsTest, ABoxTakenAwayWithItsOwnerComesBackUntilThePlayerAnswers) {
  std::vector<bool> up;
  EXPECT_EQ(Show(Buttons::YesNo, {DestroyOwner, [](platform::Backend&) {}, Press(platform::IdYes)}, &up),
            platform::IdYes);
  ASSERT_EQ(up.size(), 3u);
  EXPECT_TRUE(up[1]) << "the box did not come back after its owner went";
  EXPECT_NE(Log().find("destroyed with its owner before an answer; shown again"), std::string::npos) << Log();
  EXPECT_NE(Log().find("answered Yes"), std::string::npos) << Log();
}

TEST_F(GtkDialogsTest, ABoxTheLauncherClosesUnderIsUnansweredNeverNo) {
  EXPECT_EQ(Show(Buttons::YesNo, {EndLoop}), platform::IdNone);
  EXPECT_NE(Log().find("the launcher is closing; left unanswered"), std::string::npos) << Log();
  // After the end nothing is shown at all, and nothing is answered for the player.
  EXPECT_EQ(Show(Buttons::YesNoCancel, {}), platform::IdNone);
}

}  // namespace
