/*
 * Builds the bench for settings tests: a window driven by the main window procedure, the web UI
 * over a recording fake page, and the recorder over fake overlays and hotkeys, with the UI marked
 * ready. PageSends drains the loop after each message so every follow-up message is handled before
 * a test checks. TearDown stops the recorder and clears the restart program before the base
 * fixture goes.
 */
#include "settings_fixture.h"

#include "app/app_state.h"
#include "app/config.h"
#include "app/ports.h"
#include "support/fake_ports.h"
#include "app/shell/window_proc.h"
#include "recorder/recorder.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"
#include "webui/web_host.h"
#include "webui/webui.h"

void SettingsFixture::SetUp() {
  AppFixture::SetUp();
  desk->window.Create("QUORVEL Launcher", 875, 585);
  desk->loop.SetWindowProc(MainWindowProc);
  // Clears publisher state so nothing an earlier test posted carries into this one.
  webui::ResetPublisherForTest();
  InstallWebUiWith(platform::headless::RecordingWebViewFactory(page));
  testing_support::OverridePage().start_feed_fetch = [] {};
  std::tie(overlays, hotkeys) = UseFakeDesktop();
  InstallRecorder();
  StoreLiveSettings(RecorderSettings{});
  SetRecordingNotifications(true);
  SetTipDismissed(false);
  RecorderInit();
  ports::Page().InitWebView();
  State().UiReady = true;
}

void SettingsFixture::TearDown() {
  State().RecordingActive = false;
  RecorderShutdown();
  SetRecorderDesktop({});
  // Restores the restart program so a later test never starts one set here.
  SetRelaunchProgram({});
  webui::ReleaseWebView();
  AppFixture::TearDown();
}

void SettingsFixture::PageSends(const std::string& json) {
  page->Send(json);
  desk->loop.Drain();
}

std::vector<std::string> SettingsFixture::TakePagePosts() { return std::exchange(page->posts, {}); }

std::vector<std::string> SettingsFixture::Answers() {
  std::vector<std::string> out;
  for (std::string& p : TakePagePosts()) {
    // rfind at position 0 is a prefix test; state snapshots are dropped and every other message is
    // kept in order.
    if (p.rfind(R"({"type":"state")", 0) != 0) out.push_back(std::move(p));
  }
  return out;
}

std::string SettingsFixture::IniText() const { return testing_support::ReadFile(ConfigPath()); }
