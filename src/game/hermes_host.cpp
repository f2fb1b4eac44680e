/*
 * Runs HermesProxy as a child process and carries its output to the main window. StartHermesProxy
 * builds the spell-delay arguments, starts the program with a pipe, stores the process in the
 * shared slot and starts a detached reader thread. That thread cuts the pipe's bytes into lines
 * and posts each one to the event loop, where OnHermesLine logs it and forwards it to the page.
 * The LaunchedClassicGames counter decides when ClassicGameEnded or ClassicLaunchAbandoned ends
 * the proxy. OnHermesExited uses the start tick and the output flag to tell a proxy that died at
 * once from one that ran.
 */
#include "game/hermes_host.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "game/start_process.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Every access to process holds lock. start_tick and output_seen are atomics because the reader
// thread and the main window touch them without the lock.
struct HermesSlot {
  std::mutex lock;
  std::unique_ptr<platform::ChildProcess> process;  // HermesProcess
  std::atomic<std::uint64_t> start_tick{0};         // HermesStartTick
  std::atomic<bool> output_seen{false};             // HermesOutputSeen
};

HermesSlot& Slot() {
  static HermesSlot* slot = new HermesSlot();  // reader threads may outlive static destruction
  return *slot;
}

void PostLine(std::string line) {
  // A reader may still hold lines when the window is gone (the launcher is ending).
  if (platform::HasBackend())
    platform::Current().Loop().Post(platform::MakeMessage(WM_APP_HERMES_LINE, 0, std::move(line)));
}

}  // namespace

std::string BuildHermesArgs(int server_spell_delay, int client_spell_delay, int spell_queue_window) {
  std::string args;
  // A setting is added only when it is not negative, with a blank between entries. For example,
  // (10, -1, 400) gives "--set ServerSpellDelay=10 --set SpellQueueWindow=400".
  const auto add = [&args](const char* name, int value) {
    if (value < 0) return;
    if (!args.empty()) args += ' ';
    args += Format("--set %s=%d", name, value);
  };
  add("ServerSpellDelay", server_spell_delay);
  add("ClientSpellDelay", client_spell_delay);
  add("SpellQueueWindow", spell_queue_window);
  return args;
}

std::string StripAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only an ESC followed by '[' starts a sequence. In "\x1b[32mOK" the index moves to '3', runs
    // over "32" to 'm', and the loop's increment then steps past 'm', leaving "OK". A sequence
    // with no closing letter takes the rest of the text with it.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) ++i;
      continue;  // the letter that ends the sequence goes too
    }
    out += text[i];
  }
  return out;
}

void HermesLineSplitter::Feed(std::string_view bytes, const std::function<void(std::string)>& on_line) {
  buffer_.append(bytes);
  std::size_t start = 0;
  // start marks the first byte not yet handed out. Each line feed found hands out the line before
  // it and moves start past it.
  for (std::size_t lf; (lf = buffer_.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::string_view line(buffer_.data() + start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    on_line(ReplaceMalformedUtf8(line));
  }
  // Only the lines handed out are erased, so a partial line stays buffered for the next Feed.
  buffer_.erase(0, start);
}

void HermesPipeReader(platform::UniqueFd pipe) {
  HermesLineSplitter splitter;
  char buf[1023];
  for (;;) {
    const ssize_t n = read(pipe.Get(), buf, sizeof buf);
    // A read cut short by a signal is retried. End of stream (0) or any other error ends the
    // reader.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.Feed(std::string_view(buf, static_cast<std::size_t>(n)), [](std::string line) {
      // Any line at all marks the proxy as having printed, which keeps OnHermesExited from showing
      // its failure box.
      Slot().output_seen = true;
      PostLine(std::move(line));
    });
  }
}

bool StartHermesProxy(const fs::path& path) {
  const LauncherConfig c = ConfigSnapshot();
  const std::string args =
      BuildHermesArgs(c.HermesServerSpellDelay, c.HermesClientSpellDelay, c.HermesSpellQueueWindow);
  StartedProgram started = StartProgram(path, args, true, true);
  if (started.runner_missing) {
    // A plain start needs the same runner: say so once.
    ShowStartFailure(path, started);
    return false;
  }
  if (!started.process) {
    LogLine("StartHermesProxy: pipe start of %s failed (%s); starting it plainly", path.string().c_str(),
            std::strerror(started.error));
    // Plainly: no pipe and no spell-delay arguments. It still dies with the launcher, but the
    // launcher neither ends nor follows it otherwise.
    StartedProgram plain = StartProgram(path, {}, false, true);
    if (!plain.process) {
      ShowStartFailure(path, plain);
      // The launch goes on even when the plain start fails too; only a missing runner returns
      // false.
      return true;
    }
    PostLine("[pipe launch failed - started externally]");
    return true;
  }
  // The pipe is taken out before the process moves into the slot, so the reader thread alone holds
  // it.
  platform::UniqueFd output = started.process->TakeOutput();
  {
    std::lock_guard lock(Slot().lock);
    // A proxy still in the slot has ended already (a new one only starts then); dropping it
    // only lets it be reaped.
    Slot().process = std::move(started.process);
  }
  PostLine("--- HermesProxy starting ---");
  // Without a reader the proxy still runs; its console stays empty.
  (void)StartDetachedThread("HermesPipeReader",
                            [fd = std::move(output)]() mutable { HermesPipeReader(std::move(fd)); });
  return true;
}

bool HermesStillRunning() {
  std::lock_guard lock(Slot().lock);
  if (!Slot().process) return false;
  // A proxy that has ended is dropped here, so later checks find the slot empty.
  if (Slot().process->Running()) return true;
  Slot().process.reset();
  return false;
}

bool TerminateHermesProcess() {
  std::lock_guard lock(Slot().lock);
  if (!Slot().process) return false;
  Slot().process->Terminate();
  Slot().process.reset();
  return true;
}

void ClassicGameEnded() {
  // The counter is decremented first. Only a call that brings it to 0 or below ends the proxy.
  if (--State().LaunchedClassicGames > 0) return;
  TerminateHermesProcess();
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_HERMES_EXITED));
}

void ClassicLaunchAbandoned() {
  if (--State().LaunchedClassicGames > 0) return;
  // Clearing start_tick before the proxy is ended makes OnHermesExited skip its failure box, which
  // needs a set tick.
  Slot().start_tick = 0;
  if (TerminateHermesProcess()) platform::Current().Loop().Post(platform::MakeMessage(WM_APP_HERMES_EXITED));
}

void MarkHermesStarting(std::uint64_t tick) {
  Slot().output_seen = false;
  Slot().start_tick = tick;
}

std::int64_t OnHermesLine(platform::Message& m) {
  const std::string* line = m.Get<std::string>();
  if (!line) return 0;
  AppState& s = State();
  if (!s.HermesActive) {
    s.HermesActive = true;
    PostStateToWebView(false);
  }
  ++s.HermesLineCount;
  LogLine("[Hermes] %s", StripAnsi(*line).c_str());
  ports::Page().PostHermesLine(*line);
  return 0;
}

std::int64_t OnHermesExited(platform::Message&) {
  LogLine("[Hermes] --- process closed ---");
  platform::Backend& desk = platform::Current();
  const std::uint64_t started = Slot().start_tick.exchange(0);
  // The box shows only when a start was marked, the exit comes less than 15000 ticks after it, and
  // no line was read. The exchange clears the tick, so each start can show the box at most once.
  if (started != 0 && desk.Loop().TickCount() - started < 15000 && !Slot().output_seen) {
    platform::MessageBoxSpec box;
    box.caption = "HermesProxy Error";
    box.text = "HermesProxy failed to start.";
    box.icon = platform::Icon::Error;
    desk.Dialogs().ShowMessageBox(box);
  }
  AppState& s = State();
  // Cleared so that the next proxy's first line sets HermesActive again and refreshes the page.
  s.HermesActive = false;
  s.HermesLineCount = 0;
  PostStateToWebView(false);
  return 0;
}

int HermesPidForTest() {
  std::lock_guard lock(Slot().lock);
  return Slot().process ? Slot().process->Pid() : 0;
}

void ResetHermesForTest() {
  TerminateHermesProcess();
  Slot().start_tick = 0;
  Slot().output_seen = false;
}
