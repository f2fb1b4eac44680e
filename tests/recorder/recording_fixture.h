#pragma once
// A recorder wired to the main window of the headless backend, with recorded overlays and
// hotkeys, for tests that record for real.
#include <string>

#include "app/app_state.h"
#include "app/messages.h"
#include "app/shell/window_proc.h"
#include "fake_desktop.h"
#include "recorder/recorder.h"
#include "support/app_fixture.h"

class RecordingFixture : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    desk->loop.SetWindowProc(MainWindowProc);
    SetRecordingNotifications(true);
    std::tie(overlays, hotkeys) = UseFakeDesktop();
    InstallRecorder();
  }
  void TearDown() override {
    RecorderShutdown();
    SetRecorderDesktop({});
    AppFixture::TearDown();
  }
  void Command(std::uint32_t id) {
    platform::Message m = platform::MakeMessage(WM_COMMAND, id);
    MainWindowProc(m);
  }
  [[nodiscard]] int TimesNoted(const std::string& text) const {
    int n = 0;
    for (const std::string& t : overlays->Texts()) n += t == text ? 1 : 0;
    return n;
  }
  [[nodiscard]] bool Noted(const std::string& text) const { return TimesNoted(text) > 0; }
  std::shared_ptr<OverlayLog> overlays;
  std::shared_ptr<HotkeyLog> hotkeys;
};
