/*
 * Prepares each network test on top of the app fixture: a temporary folder set as TMPDIR,
 * endpoints that trust the test server's CA, short HTTP limits, and a window procedure that
 * records posted status texts and progress values. The Posted accessors drain the message loop
 * first, so they return everything queued so far.
 */
#include "net/net_fixture.h"

#include <cstdlib>

#include "app/messages.h"
#include "net/release_manifest.h"
#include "platform/http.h"

namespace net_test {

void NetFixture::SetUp() {
  AppFixture::SetUp();
  std::filesystem::create_directories(Temp());
  setenv("TMPDIR", Temp().c_str(), 1);
  endpoints = EndpointSettings{};
  endpoints.CaFile = server.CaFile().string();
  SetEndpointsForTest(endpoints);
  platform::SetDefaultHttpTimeouts({std::chrono::seconds(5), std::chrono::seconds(2)});
  // Cleared so a prompt left from an earlier test cannot hold back this test's one.
  FallbackPromptShown() = false;
  desk->loop.SetWindowProc([this](platform::Message& m) -> std::int64_t {
    if (m.id == WM_APP_STATUS_TEXT) {
      if (auto* text = m.Get<std::string>()) texts_.push_back(*text);
    } else if (m.id == WM_APP_PROGRESS) {
      progress_.push_back(static_cast<int>(m.wparam));
    }
    return 0;
  });
}

void NetFixture::TearDown() {
  server.Stop();
  unsetenv("TMPDIR");
  platform::SetDefaultHttpTimeouts({});
  AppFixture::TearDown();
}

void NetFixture::Drain() { desk->loop.Drain(); }

std::vector<std::string> NetFixture::PostedTexts() {
  Drain();
  return texts_;
}

std::vector<int> NetFixture::PostedProgress() {
  Drain();
  return progress_;
}

}  // namespace net_test
