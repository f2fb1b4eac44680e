/*
 * Tests the platform process layer. ChildProcess::Start takes a ProcessStart (argv, folder, output
 * capture, end-with-launcher) and returns a handle that supports output capture, waiting, timed
 * waits and Terminate. Start failures come back as errno values through an optional out-parameter.
 * Separate tests cover StartDetached, the process snapshot, the ProgramName rules and parsing of
 * /proc TCP tables.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "killed_launcher.h"
#include "platform/process.h"
#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::ProcessStart;
using namespace std::chrono_literals;

// Reads until end of file or a read error, so it only returns once every write end of the pipe is
// closed.
std::string ReadAll(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(ProcessTest, ArgumentsReachTheProgramUnchangedInItsFolderWithBothStreamsOnOnePipe) {
  const fs::path dir = testing_support::MakeTempFolder("proc dir");
  ProcessStart s;
  // A shell would expand, split or run any of these.
  s.argv = {"sh", "-c", "printf '[%s]' \"$@\"; pwd; echo oops >&2", "sh", "a b", "$HOME", "\"q\"", "x;rm -rf y", ""};
  s.working_dir = dir;
  s.capture_output = true;
  auto child = ChildProcess::Start(s);
  ASSERT_TRUE(child);
  platform::UniqueFd out = child->TakeOutput();
  ASSERT_TRUE(out.Valid());
  // pwd prints the test folder, so working_dir was applied. "oops" went to stderr yet shows up
  // last on the same pipe, so both streams were merged.
  EXPECT_EQ(ReadAll(out.Get()), "[a b][$HOME][\"q\"][x;rm -rf y][]" + dir.string() + "\noops\n");
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_FALSE(child->Running());
  fs::remove_all(dir);
}

// A launcher started from a desktop entry may have no standard descriptors at all: the pipes then
// get the low numbers, and both the program's output and a failed start must still come through.
TEST(ProcessTest, OutputAndFailuresComeThroughWhenTheLauncherHasNoStandardDescriptors) {
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  // The pipe must sit above 2 so that closing 0 through 2 in the launcher leaves it open.
  ASSERT_GT(result[1], 2);
  const pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    close(result[0]);
    for (int fd = 0; fd < 3; ++fd) close(fd);
    ProcessStart s;
    s.argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
    s.capture_output = true;
    auto child = ChildProcess::Start(s);
    // With 0 through 2 closed, the pipes Start creates may take those numbers, yet both "out" and
    // "err" must still be read.
    std::string text = child ? ReadAll(child->TakeOutput().Get()) : "not started";
    // A failed start must still be told apart from a program's output.
    s.argv = {"/nonexistent/program"};
    int error = 0;
    // The failed start must show up as a false result with ENOENT, not as text on the output.
    text += ChildProcess::Start(s, &error) ? "started" : "failed " + std::to_string(error);
    if (write(result[1], text.data(), text.size()) < 0) _exit(1);
    _exit(0);
  }
  close(result[1]);
  const std::string text = ReadAll(result[0]);
  close(result[0]);
  waitpid(launcher, nullptr, 0);
  // Expects the two lines from the program, followed by the errno of the failed start.
  EXPECT_EQ(text, "out\nerr\nfailed " + std::to_string(ENOENT));
}

TEST(ProcessTest, StartFailuresReportTheSystemError) {
  const fs::path dir = testing_support::MakeTempFolder("proc");
  testing_support::WriteFile(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    fs::path working_dir;
    int error;
  } cases[] = {
      {(dir / "missing").string(), {}, ENOENT},
      {"no-such-program-anywhere", {}, ENOENT},
      {(dir / "not-executable").string(), {}, EACCES},
      {"true", dir / "no-such-folder", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ProcessStart s;
    s.argv = {c.program};
    s.working_dir = c.working_dir;
    int error = 0;
    EXPECT_FALSE(ChildProcess::Start(s, &error));
    EXPECT_EQ(error, c.error);
  }
  fs::remove_all(dir);
}

TEST(ProcessTest, ExitCodesAndTimedWait) {
  ProcessStart s;
  s.argv = {"sh", "-c", "exit 7"};
  // Wait returns the program's exit code, here 7.
  EXPECT_EQ(ChildProcess::Start(s)->Wait(), 7);
  s.argv = {"sleep", "30"};
  auto sleeper = ChildProcess::Start(s);
  ASSERT_TRUE(sleeper);
  // A timed Wait on a program that is still running gives nullopt and leaves it running.
  EXPECT_EQ(sleeper->Wait(50ms), std::nullopt);
  EXPECT_TRUE(sleeper->Running());
  // Once Terminate returns, Running is already false, and death by signal is reported as 128 plus
  // the signal number.
  sleeper->Terminate();
  EXPECT_FALSE(sleeper->Running());
  EXPECT_EQ(sleeper->Wait(), 128 + SIGKILL);
}

TEST(ProcessTest, TerminateEndsTheWholeGroupAndWakesAWaiter) {
  ProcessStart s;
  // The shell starts sleep in the background, prints its pid, then waits, so the sleep is a
  // grandchild of the test.
  s.argv = {"sh", "-c", "sleep 100 & echo $!; wait"};
  s.capture_output = true;
  auto child = ChildProcess::Start(s);
  ASSERT_TRUE(child);
  platform::UniqueFd out = child->TakeOutput();
  std::string line;
  char c;
  while (read(out.Get(), &c, 1) == 1 && c != '\n') line += c;
  const int grandchild = std::stoi(line);
  ASSERT_FALSE(launch_testing::EndedWithin(grandchild, 0ms));
  std::optional<int> waited;
  // This thread blocks in Wait. Terminate from the main thread must make that Wait return.
  std::thread waiter([&] { waited = child->Wait(); });
  // Gives the waiter time to block before Terminate is called.
  std::this_thread::sleep_for(50ms);
  child->Terminate();
  waiter.join();
  EXPECT_EQ(waited, 128 + SIGKILL);
  // The grandchild must end too, which shows that Terminate reaches the whole group and not just
  // the shell.
  EXPECT_TRUE(launch_testing::EndedWithin(grandchild, 5s));
}

// A program started to end with the launcher is killed when the launcher is killed, even though
// the thread that started it ended long before.
TEST(ProcessTest, ProgramEndingWithTheLauncherDiesWhenTheLauncherIsKilled) {
  // The lambda's return value comes back as pid. The test then expects that process to be gone
  // within five seconds once the launcher has been killed.
  const int pid = launch_testing::PidLeftByKilledLauncher([] {
    int started = -1;
    std::thread([&started] {
      ProcessStart s;
      s.argv = {"sleep", "100"};
      s.end_with_launcher = true;
      auto child = ChildProcess::Start(s);
      started = child ? child->Pid() : -1;
      // release drops ownership without ending the program, so no destructor can stop it.
      child.release();  // the launcher never gets to clean up
    }).join();
    std::this_thread::sleep_for(200ms);  // the starting thread is gone; the program must live on
    // Returns -1 if the start failed or the program has already died, which makes the assertion
    // below fail.
    return started > 0 && !launch_testing::EndedWithin(started, 0ms) ? started : -1;
  });
  ASSERT_GT(pid, 0) << "the program did not outlive the thread that started it";
  EXPECT_TRUE(launch_testing::EndedWithin(pid, 5s));
}

TEST(ProcessTest, DetachedProgramHasItsOwnSession) {
  const fs::path dir = testing_support::MakeTempFolder("detached");
  // The shell writes its own session id to "sid", then writes "flag" when done.
  ASSERT_TRUE(platform::StartDetached({"sh", "-c", "ps -o sid= -p $$ > sid; echo done > flag"}, dir));
  // Polls for up to 5 seconds (250 tries of 20 ms each).
  for (int i = 0; i < 250 && !fs::exists(dir / "flag"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(dir / "flag"));
  // The detached program's session must differ from this test's.
  EXPECT_NE(std::stoi(testing_support::ReadFile(dir / "sid")), getsid(0));
  int error = 0;
  // StartDetached reports a start failure through the same errno out-parameter as Start.
  EXPECT_FALSE(platform::StartDetached({(dir / "missing").string()}, {}, &error));
  EXPECT_EQ(error, ENOENT);
  fs::remove_all(dir);
}

// Starts a sleep and finds it in the snapshot, with this process as its parent and its name and
// full argument list.
TEST(ProcessTest, SnapshotShowsAChildWithItsParent) {
  ProcessStart s;
  s.argv = {"sleep", "30"};
  auto child = ChildProcess::Start(s);
  ASSERT_TRUE(child);
  bool found = false;
  for (const platform::ProcessInfo& p : platform::SnapshotProcesses()) {
    if (p.pid != child->Pid()) continue;
    found = true;
    EXPECT_EQ(p.ppid, getpid());
    EXPECT_EQ(p.name, "sleep");
    EXPECT_EQ(p.cmdline, (std::vector<std::string>{"sleep", "30"}));
  }
  EXPECT_TRUE(found);
  child->Terminate();
}

TEST(ProcessTest, ProgramNameRules) {
  struct Case {
    std::vector<std::string> cmdline;
    const char* exe;
    const char* comm;
    const char* name;
  } cases[] = {
      {{"C:\\Games\\Classic\\_classic_era_\\WowClassic.exe"},
       "/usr/bin/wine64-preloader",
       "WowClassic.exe",
       "WowClassic.exe"},
      {{"Z:\\x\\HERMESPROXY.EXE", "--set", "a=1"}, "/opt/wine/bin/wine", "HERMESPROXY.EXE", "HERMESPROXY.EXE"},
      {{"/usr/bin/python3", "server.py"}, "/usr/bin/python3.11", "python3", "python3.11"},
      {{"wine64-preloader"}, "/usr/lib/wine/wine64-preloader", "Setup.exe", "Setup.exe"},
      {{"/opt/p/HermesProxy"}, "/opt/p/HermesProxy (deleted)", "HermesProxy", "HermesProxy"},
      {{}, "", "kworker/0:1", "kworker/0:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ProgramName(c.cmdline, c.exe, c.comm), c.name);
  }
}

TEST(ProcessTest, TcpTableRowsInListenState) {
  // Only rows whose st column is 0A are kept, so row 1 (st 01) is dropped. The port is the hex
  // after the colon, e.g. 1F91 is 8081.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
      "   1: 0100007F:1F91 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4343 1 0\n"
      "   2: 00000000:045F 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 77 1 0\n";
  std::vector<unsigned long> inodes;
  const auto rows = platform::ParseTcpTable(v4, false, &inodes);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].port, 8081);
  EXPECT_EQ(rows[0].uid, 1000u);
  EXPECT_EQ(rows[1].port, 1119);
  // Inodes are collected in row order, only for the kept rows.
  EXPECT_EQ(inodes, (std::vector<unsigned long>{4242, 77}));
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:1F94 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000   100        0 99 1 0\n";
  // The inode list is optional and is omitted here. The ipv6 flag passed in is copied into each
  // row.
  const auto rows6 = platform::ParseTcpTable(v6, true);
  ASSERT_EQ(rows6.size(), 1u);
  EXPECT_EQ(rows6[0].port, 8084);
  EXPECT_TRUE(rows6[0].ipv6);
}

}  // namespace
