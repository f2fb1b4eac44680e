#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/web_view_headless.h"
#include "support/app_fixture.h"

// A headless desk with the web UI installed over a recording page, and every message the
// launcher posted to its main window kept for inspection.
class WebUiFixture : public testing_support::AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the web view (the shell does this from its window creation).
  void StartWebView();
  // Handles everything queued and returns what reached the window procedure since the last call.
  std::vector<platform::Message> TakePosted();

  std::shared_ptr<platform::headless::FakePage> page = std::make_shared<platform::headless::FakePage>();
  std::vector<platform::Message> posted;
};
