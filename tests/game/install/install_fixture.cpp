/*
 * Builds the installation test harness: a client writer, and a fixture that points endpoints at a
 * local HTTPS server. The fixture routes the app's posted messages into recorded vectors before
 * handing them to the real main window procedure. Modal questions are answered from a queue
 * through a posted message, so answers arrive through the message loop. The `Wait` methods pump
 * that loop until the worker or transfer reports done, or 60 seconds pass.
 */
#include "game/install/install_fixture.h"

#include "app/app_state.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/window_proc.h"
#include "game/install_game.h"
#include "platform/http.h"
#include "support/fake_ports.h"
#include "support/pe_fixture.h"

namespace install_test {

namespace fs = std::filesystem;
// A private message id that carries a queued modal answer back to the loop.
constexpr std::uint32_t kModalAnswer = WM_APP + 300;

// The program always goes under `root/_classic_era_`. Vanilla gets `Wow_tweaked.exe` there and no
// companions. Classic Era may add the proxy and Arctium programs in the root itself.
fs::path WriteClient(const fs::path& root, const ClientSpec& l) {
  PeFixture pe;
  pe.major = l.major;
  pe.minor = l.minor;
  pe.patch = l.patch;
  pe.with_version = l.versioned;
  const fs::path era = root / "_classic_era_";
  if (l.type == 2) {
    WritePe(era / "Wow_tweaked.exe", pe);
    return era / "Wow_tweaked.exe";
  }
  WritePe(era / "WowClassic.exe", pe);
  if (l.hermes) WritePe(root / "HermesProxy.exe", {3, 9, 0, 0});
  if (l.arctium) WritePe(root / "Arctium WoW Launcher.exe", {1, 0, 0, 0});
  return era / "WowClassic.exe";
}

void InstallFixture::SetUp() {
  AppFixture::SetUp();
  EndpointSettings e;
  e.CaFile = server.CaFile().string();
  e.ClientServerBaseUrl = server.BaseUrl();
  SetEndpointsForTest(e);
  // Shortens the default HTTP timeouts for these tests; TearDown restores the defaults.
  platform::SetDefaultHttpTimeouts({std::chrono::seconds(5), std::chrono::seconds(2)});
  InstallGame();
  State().UiReady = true;
  testing_support::OverridePage().post_state_to_web_view = [](bool) {};
  // The answer is 0 when the queue is empty. Posting it, rather than setting state here, delivers
  // it the way a page answer would come back.
  testing_support::OverridePage().show_ui_modal = [this](const std::string& name) {
    modals.push_back(name);
    int answer = 0;
    if (!modal_answers.empty()) {
      answer = modal_answers.front();
      modal_answers.pop_front();
    }
    desk->loop.Post(platform::MakeMessage(kModalAnswer, static_cast<std::uint64_t>(answer)));
  };
  // Messages are recorded, then passed on to `MainWindowProc`. The exceptions are modal answers
  // and, unless `run_browse` is set, CMD_BROWSE, both of which are handled here alone.
  desk->loop.SetWindowProc([this](platform::Message& m) -> std::int64_t {
    switch (m.id) {
      case kModalAnswer:
        State().ModalResult = static_cast<int>(m.wparam);
        State().ModalAnswered = true;
        return 0;
      case WM_APP_STATUS:
        // Indices past the table are ignored rather than read out of range.
        if (m.wparam < StatusTable.size()) status_texts.emplace_back(StatusTable[m.wparam]);
        break;
      case WM_APP_STATUS_TEXT:
        if (const auto* text = m.Get<std::string>()) status_texts.push_back(*text);
        break;
      case WM_APP_PLAY_READY:
        play_ready.push_back(m.wparam);
        break;
      case WM_APP_WORKER_DONE:
        worker_results.push_back(m.wparam);
        break;
      case WM_APP_TRANSFER_DONE:
        transfer_done = static_cast<int>(m.wparam);
        break;
      case WM_COMMAND:
        if (m.wparam == CMD_BROWSE && !run_browse) {
          // The browse dialog is not run; the repost is only counted.
          ++browse_reposts;
          return 0;
        }
        if (m.wparam == CMD_TRANSFER) ++transfer_commands;
        break;
      default:
        break;
    }
    return MainWindowProc(m);
  });
}

void InstallFixture::TearDown() {
  // The server stops before the base fixture tears down the app.
  server.Stop();
  platform::SetDefaultHttpTimeouts({});
  AppFixture::TearDown();
}

// Returns `PumpUntil`'s result once at least `count` worker results arrived.
bool InstallFixture::WaitWorkerDone(int count) {
  return desk->loop.PumpUntil([&] { return static_cast<int>(worker_results.size()) >= count; },
                              std::chrono::seconds(60));
}

bool InstallFixture::WaitTransferDone() {
  // `transfer_done` starts at -1, so any reported result, 0 included, ends the wait.
  return desk->loop.PumpUntil([&] { return transfer_done >= 0; }, std::chrono::seconds(60));
}

std::vector<std::string> InstallFixture::Captions() const {
  std::vector<std::string> out;
  for (const auto& box : desk->dialogs.Shown()) out.push_back(box.caption);
  return out;
}

// Text of the first dialog shown with this caption, or empty when none was shown.
std::string InstallFixture::BoxText(const std::string& caption) const {
  for (const auto& box : desk->dialogs.Shown())
    if (box.caption == caption) return box.text;
  return {};
}

}  // namespace install_test
