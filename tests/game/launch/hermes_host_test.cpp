/*
 * Tests the HermesProxy host. One part is the splitter that turns raw proxy output into lines;
 * others are ANSI stripping for the log and the argument string built from the spell settings. The
 * process side starts the proxy, forwards its lines to the page and log, reports a silent early
 * exit and ends the proxy. Split feeds all chunks to one splitter, as successive pipe reads would
 * be. The fixture tests drive the host through the headless loop, posting WM_APP_HERMES_EXITED and
 * advancing the loop's clock to reach each branch.
 */
#include "game/hermes_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "killed_launcher.h"
#include "launch_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// One splitter receives every chunk, so a line cut between chunks (even between its CR and LF) is
// joined before it is emitted. A trailing line with no LF is never emitted.
Lines Split(const std::vector<std::string>& chunks) {
  HermesLineSplitter splitter;
  Lines out;
  for (const std::string& c : chunks) splitter.Feed(c, [&out](std::string line) { out.push_back(std::move(line)); });
  return out;
}

TEST(HermesLinesTest, LineRules) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;
  } cases[] = {
      {"CR LF ends a line; a last partial line is dropped", {"abc\r\ndef"}, {"abc"}},
      {"empty lines are skipped", {"a\n\n\r\nb\n"}, {"a", "b"}},
      {"only one CR is taken off; a CR inside stays", {"x\r\r\ny\rz\n"}, {"x\r", "y\rz"}},
      {"a line split across reads, even between CR and LF", {"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}},
      {"bytes that are not UTF-8 become U+FFFD", {"caf\xC3\xA9 \xFF\xC3\n"}, {"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.chunks), c.lines);
  }
}

TEST(HermesLinesTest, StripAnsi) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[32mINFO\x1b[0m ready", "INFO ready"},
      {"\x1b[1;31;40mERR", "ERR"},
      {"lone \x1b escape", "lone \x1b escape"},
      {"unfinished \x1b[12", "unfinished "},
      {"\x1b[", ""},
      {"plain", "plain"},
  };
  // An ESC followed by '[' starts a sequence that runs up to its final letter and is removed. A
  // lone ESC stays. A sequence with no final letter is dropped to the end of the string.
  for (const Case& c : cases) EXPECT_EQ(StripAnsi(c.in), c.out) << c.in;
}

TEST(HermesLinesTest, ArgumentsLeaveOutNegativeValues) {
  EXPECT_EQ(BuildHermesArgs(10, 0, 300),
            "--set ServerSpellDelay=10 --set ClientSpellDelay=0 --set SpellQueueWindow=300");
  // A negative value leaves its --set out, while 0 is still passed. With all three negative the
  // string is empty.
  EXPECT_EQ(BuildHermesArgs(-1, 25, -1), "--set ClientSpellDelay=25");
  EXPECT_EQ(BuildHermesArgs(-1, -1, -1), "");
}

class HermesHostTest : public launch_testing::LaunchFixture {
 protected:
  // Runs the headless loop until `done` holds, giving up after 5 s.
  bool PumpFor(const std::function<bool()>& done) { return desk->loop.PumpUntil(done, 5s); }
};

TEST_F(HermesHostTest, ProxyOutputReachesThePageUnchangedAndTheLogWithoutColours) {
  // The script echoes its arguments, prints a coloured line ending in CR LF followed by an empty
  // line, writes one line to stderr, then execs sleep so the proxy stays alive.
  const fs::path proxy = Script(Root() / "proxy dir" / "HermesProxy",
                                "echo \"args: $*\"\nprintf '\\033[32mINFO\\033[0m listening\\r\\n\\n'\n"
                                "echo to-stderr >&2\nexec sleep 30\n");
  {
    auto c = LockConfig();
    c->HermesServerSpellDelay = 5;
    // -1 leaves ClientSpellDelay out of the arguments the script echoes.
    c->HermesClientSpellDelay = -1;
    c->HermesSpellQueueWindow = 300;
  }
  StartHermesProxy(proxy);
  EXPECT_TRUE(HermesStillRunning());
  ASSERT_TRUE(PumpFor([this] { return page_lines.size() >= 4; }));
  // The page gets a starting banner, the arguments, the coloured line with its escapes intact but
  // its CR removed, and the stderr line. The empty line is skipped, giving four lines.
  EXPECT_EQ(page_lines,
            (Lines{"--- HermesProxy starting ---", "args: --set ServerSpellDelay=5 --set SpellQueueWindow=300",
                   "\x1b[32mINFO\x1b[0m listening", "to-stderr"}));
  EXPECT_TRUE(State().HermesActive);
  EXPECT_EQ(State().HermesLineCount, 4);
  // The log copy has the colour codes stripped and a [Hermes] prefix.
  EXPECT_NE(LogText().find("[Hermes] INFO listening"), std::string::npos);

  const int pid = HermesPidForTest();
  EXPECT_TRUE(ports::Launch().HermesRunning());
  ports::Launch().TerminateHermes();
  EXPECT_FALSE(ports::Launch().HermesRunning());
  // After TerminateHermes no process with the proxy's id is left to read.
  EXPECT_FALSE(platform::ReadProcess(pid));
}

// The early-exit message: the launcher reports the proxy closed within 15 s of its start and it
// never printed a line.
TEST_F(HermesHostTest, FailedToStartOnlyWhenItEndedSilentlyWithinFifteenSeconds) {
  struct Case {
    const char* name;
    bool output;
    std::chrono::milliseconds after;
    bool box;
  } cases[] = {
      {"silent, 5 s", false, 5s, true},
      {"a line printed", true, 5s, false},
      {"silent, 16 s", false, 16s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = desk->dialogs.Shown().size();
    // The start tick is recorded before the clock moves, so `after` is the proxy's lifetime when
    // its exit is handled.
    MarkHermesStarting(desk->loop.TickCount());
    if (c.output) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], "hello\n", 6), 6);
      close(fds[1]);
      // The write end is closed first, so the reader sees "hello" and then end of file, and the
      // proxy counts as having printed a line.
      HermesPipeReader(platform::UniqueFd(fds[0]));
    }
    desk->loop.AdvanceTime(c.after);
    desk->loop.Post(platform::MakeMessage(WM_APP_HERMES_EXITED));
    desk->loop.Drain();
    const auto shown = desk->dialogs.Shown();
    // A box appears only in the silent 5 s case. 16 s is past the 15 s window, and any printed
    // line also rules it out.
    ASSERT_EQ(shown.size(), before + (c.box ? 1 : 0));
    if (c.box) {
      EXPECT_EQ(shown.back().caption, "HermesProxy Error");
      EXPECT_EQ(shown.back().text, "HermesProxy failed to start.");
    }
    // Every exit clears HermesActive and the line count, whether or not a box was shown.
    EXPECT_FALSE(State().HermesActive);
    EXPECT_EQ(State().HermesLineCount, 0);
  }
  // The start time is used once: a second report of the same proxy says nothing.
  MarkHermesStarting(desk->loop.TickCount());
  desk->loop.Post(platform::MakeMessage(WM_APP_HERMES_EXITED));
  desk->loop.Post(platform::MakeMessage(WM_APP_HERMES_EXITED));
  desk->loop.Drain();
  // The total of two is one box from the silent 5 s case plus one from the first of these two
  // reports. The second report finds the start time already used.
  EXPECT_EQ(desk->dialogs.Shown().size(), 2u);
  EXPECT_NE(LogText().find("[Hermes] --- process closed ---"), std::string::npos);
}

TEST_F(HermesHostTest, AProxyThatCannotStartIsReportedNotClaimed) {
  StartHermesProxy(Root() / "no-such-proxy");
  desk->loop.Drain();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Launch Error"}));
  // When the program cannot be started, only the Launch Error box is shown, and the host does not
  // treat a proxy as running.
  EXPECT_TRUE(page_lines.empty());  // neither "starting" nor "started externally"
  EXPECT_FALSE(HermesStillRunning());
}

TEST_F(HermesHostTest, NoProxyOutlivesAKilledLauncher) {
  const fs::path proxy = Script(Root() / "HermesProxy", "exec sleep 60\n");
  // The proxy is started from a thread that has ended, inside a forked copy that is then killed.
  // The proxy must still end within 5 s.
  const int pid = launch_testing::PidLeftByKilledLauncher([&proxy] {
    std::thread([&proxy] { StartHermesProxy(proxy); }).join();  // a launch thread, long gone
    return HermesPidForTest();
  });
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(launch_testing::EndedWithin(pid, 5s));
}

}  // namespace
