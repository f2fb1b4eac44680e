#pragma once
// A recorder wired to the main window of the headless backend, with recorded overlays and
// hotkeys, for tests that record for real.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
  // The notice of a save that wrote its file ("Last 20 seconds of gameplay saved to disk"); empty
  // before one.
  [[nodiscard]] std::string SavedNotice() const {
    const std::string tail = " of gameplay saved to disk";
    for (const std::string& t : overlays->Texts()) {
      if (t.rfind("Last ", 0) == 0 && t.size() > tail.size() && t.ends_with(tail)) return t;
    }
    return {};
  }
  // Starts recording at 30 fps, saves going to `folder`, no question at the stop; true once the
  // main window hears that the run started.
  [[nodiscard]] bool StartAt30Fps(const std::filesystem::path& folder) {
    RecorderSettings s;
    s.Fps = 30;
    s.SaveFolder = folder.string();
    s.PromptSaveOnStop = false;
    ApplyRecorderSettings(s);
    RecorderInit();
    Command(CMD_TOGGLE_RECORDING);
    return desk->loop.PumpUntil([&] { return desk->taskbar.overlay; }, std::chrono::seconds(15));
  }
  // Saves the running recording (the page's clock moved past the 15 s a save needs first), stops
  // it, and lists the files in `folder`; empty when the save did not finish.
  std::vector<std::filesystem::path> SaveAndStop(const std::filesystem::path& folder) {
    using namespace std::chrono_literals;
    desk->loop.AdvanceTime(20s);
    Command(CMD_SAVE_REPLAY);
    const bool saved = desk->loop.PumpUntil([&] { return !SavedNotice().empty(); }, 20s);
    Command(CMD_TOGGLE_RECORDING);
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) files.push_back(e.path());
    return saved ? files : std::vector<std::filesystem::path>{};
  }
  std::shared_ptr<OverlayLog> overlays;
  std::shared_ptr<HotkeyLog> hotkeys;
};
