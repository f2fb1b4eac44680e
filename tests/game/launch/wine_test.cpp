// One real Wine run: a Windows console program built with MinGW-w64 at test time, started
// through the runner on the proxy's pipe path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/config.h"
#include "launch_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WineTest : public launch_testing::LaunchFixture {};

TEST_F(WineTest, AWindowsProgramRunsThroughWineWithItsOutputOnThePipe) {
  const auto wine = platform::FindProgram("wine");
  const auto mingw = platform::FindProgram("x86_64-w64-mingw32-gcc");
  if (!wine || !mingw) {
    GTEST_SKIP() << "needs wine and x86_64-w64-mingw32-gcc; install them with scripts/install-deps.sh --with-wine";
  }
  const fs::path source = Root() / "hello.c";
  const fs::path exe = Root() / "WineHello.exe";
  testing_support::WriteFile(source,
                             "#include <stdio.h>\n#include <windows.h>\n"
                             "int main(void) {\n"
                             // Text mode turns the line feed into CR LF, as any Windows program's output.
                             "  printf(\"hello from windows\\n\");\n  fflush(stdout);\n"
                             "  Sleep(15000);\n  return 0;\n}\n");
  platform::ProcessStart build;
  build.argv = {mingw->string(), "-o", exe.string(), source.string()};
  auto compiler = platform::ChildProcess::Start(build);
  ASSERT_TRUE(compiler);
  ASSERT_EQ(compiler->Wait(), 0);

  // A prefix kept between runs: making one takes Wine most of a minute.
  if (!std::getenv("WINEPREFIX")) setenv("WINEPREFIX", "/tmp/quorvel-test-wineprefix", 1);
  setenv("WINEDEBUG", "-all", 1);
  LockConfig()->Runner = "wine";
  StartHermesProxy(exe);
  ASSERT_TRUE(desk->loop.PumpUntil(
      [this] { return std::find(page_lines.begin(), page_lines.end(), "hello from windows") != page_lines.end(); },
      180s))
      << "lines seen: " << page_lines.size();
  bool named = false;
  for (const platform::ProcessInfo& p : platform::SnapshotProcesses()) named |= p.name == "WineHello.exe";
  EXPECT_TRUE(named) << "no process shows as WineHello.exe";
  EXPECT_TRUE(HermesStillRunning());
  const int pid = HermesPidForTest();
  EXPECT_TRUE(TerminateHermesProcess());
  EXPECT_FALSE(platform::ReadProcess(pid));
}

}  // namespace
