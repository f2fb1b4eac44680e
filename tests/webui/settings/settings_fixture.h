#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/web_view_headless.h"
#include "recorder/fake_desktop.h"
#include "support/app_fixture.h"

// The main window procedure with the web UI over a recording page and the recorder over fake
// overlays and hotkeys: an action the page sends travels the whole way to the settings.
class SettingsFixture : public testing_support::AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The page sends an action; every message it causes is handled.
  void PageSends(const std::string& json);
  // What the page received since the last call.
  std::vector<std::string> TakePagePosts();
  // The same without the state snapshots: the dialogs' own answers.
  std::vector<std::string> Answers();
  [[nodiscard]] std::string IniText() const;

  std::shared_ptr<platform::headless::FakePage> page = std::make_shared<platform::headless::FakePage>();
  std::shared_ptr<OverlayLog> overlays;
  std::shared_ptr<HotkeyLog> hotkeys;
};
