/*
 * Tests how a Windows program is turned into a command line and started. SplitCommandLine breaks
 * the configured runner text into words without a shell. BuildProgramCommand puts those words in
 * front of any file whose contents have a PE header, splits the program's own arguments the same
 * way, and reports a missing or unreadable runner through CommandProblem. StartProcess reads the
 * runner from the locked config, starts the program from its own folder, and shows an error dialog
 * on failure.
 */
#include "game/runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/config.h"
#include "game/start_process.h"
#include "launch_fixture.h"
#include "support/pe_fixture.h"

namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using Words = std::vector<std::string>;

TEST(RunnerTest, SplitsLikeAShellWithoutOne) {
  struct Case {
    const char* text;
    std::optional<Words> words;
  } cases[] = {
      {"wine", Words{"wine"}},
      {"  env \tWINEDEBUG=-all   wine64 ", Words{"env", "WINEDEBUG=-all", "wine64"}},
      {R"("my wine" 'a b' c\ d)", Words{"my wine", "a b", "c d"}},
      {R"("a\"b\\c\d" 'x\y')", Words{R"(a"b\c\d)", R"(x\y)"}},
      {R"(a"b"'c' "")", Words{"abc", ""}},
      {"$HOME `id` a;b|c &", Words{"$HOME", "`id`", "a;b|c", "&"}},
      {"", Words{}},
      {R"("open)", std::nullopt},
      {"'open", std::nullopt},
      {"trailing\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitCommandLine(c.text), c.words);
  }
}

TEST(RunnerTest, WindowsProgramsAreKnownByTheirHeaderAndGetTheRunner) {
  // The folder name contains a space, so paths must pass through as single words.
  const fs::path dir = testing_support::MakeTempFolder("runner") / "my games";
  ASSERT_TRUE(WritePe(dir / "Game.exe", {}));
  ASSERT_TRUE(WritePe(dir / "game.bin", {}));
  testing_support::WriteFile(dir / "native.exe", "#!/bin/sh\n");
  testing_support::WriteFile(dir / "MZ-but-no-PE", "MZ" + std::string(100, '\0'));
  struct Case {
    const char* file;
    const char* runner;
    std::optional<Words> argv;  // nothing: runner missing
    const char* missing;
  } cases[] = {
      {"Game.exe", "env WINEDEBUG=-all", Words{"env", "WINEDEBUG=-all", (dir / "Game.exe").string(), "-x", "a b"}, ""},
      {"game.bin", "sh", Words{"sh", (dir / "game.bin").string(), "-x", "a b"}, ""},
      {"native.exe", "no-such-runner", Words{(dir / "native.exe").string(), "-x", "a b"}, ""},
      {"MZ-but-no-PE", "no-such-runner", Words{(dir / "MZ-but-no-PE").string(), "-x", "a b"}, ""},
      {"Game.exe", "no-such-runner --flag", std::nullopt, "no-such-runner"},
      {"Game.exe", "", std::nullopt, ""},
      {"Game.exe", "\"unclosed", std::nullopt, "\"unclosed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with " + c.runner);
    CommandProblem problem;
    // The program arguments "-x 'a b'" split into "-x" and "a b".
    const auto cmd = BuildProgramCommand(dir / c.file, "-x 'a b'", c.runner, &problem);
    ASSERT_EQ(cmd.has_value(), c.argv.has_value());
    if (cmd) {
      EXPECT_EQ(cmd->argv, *c.argv);
      // The working folder is always the program's own folder.
      EXPECT_EQ(cmd->working_dir, dir);
    } else {
      EXPECT_TRUE(problem.runner_missing);
      EXPECT_EQ(problem.runner, c.missing);
    }
  }
  fs::remove_all(dir.parent_path());
}

class StartProcessTest : public launch_testing::LaunchFixture {};

TEST_F(StartProcessTest, StartsInTheProgramsFolderThroughTheConfiguredRunner) {
  const fs::path dir = Root() / "game folder";
  const fs::path record = Root() / "record";
  const fs::path runner =
      Script(Root() / "my runner", "{ pwd; for a in \"$@\"; do echo \"<$a>\"; done; } > '" + record.string() + "'\n");
  ASSERT_TRUE(WritePe(dir / "Arctium WoW Launcher.exe", {}));
  // The runner path is quoted because it contains spaces, and "--prefix=x" stays a runner
  // argument.
  LockConfig()->Runner = "'" + runner.string() + "' --prefix=x";
  auto child = StartProcess(dir / "Arctium WoW Launcher.exe", "--staticseed --version=ClassicEra");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(), 0);
  // The runner's own arguments come first, then the program path, then the program's arguments.
  EXPECT_EQ(ReadFile(record), dir.string() + "\n<--prefix=x>\n<" + (dir / "Arctium WoW Launcher.exe").string() +
                                  ">\n<--staticseed>\n<--version=ClassicEra>\n");
  // A successful start shows no dialog.
  EXPECT_TRUE(desk->dialogs.Shown().empty());
}

TEST_F(StartProcessTest, FailuresTellThePlayerWhatToDo) {
  ASSERT_TRUE(WritePe(Root() / "WowClassic.exe", {}));
  testing_support::WriteFile(Root() / "locked", "#!/bin/sh\n");  // not executable
  struct Case {
    fs::path program;
    const char* runner;
    const char* caption;
    std::vector<std::string> text_has;
  } cases[] = {
      {Root() / "WowClassic.exe",
       "quorvel-no-wine --x",
       "Runner Not Found",
       {"WowClassic.exe is a Windows program", "\"quorvel-no-wine\"", "sudo apt install wine", "Runner"}},
      {Root() / "locked",
       "",
       "Launch Error",
       {"Failed to launch:\n" + (Root() / "locked").string() + "\n\nError code: 13 (Permission denied)", "chmod +x"}},
      {Root() / "missing", "", "Launch Error", {"Error code: 2 (No such file or directory)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string());
    LockConfig()->Runner = c.runner;
    // Counting from the existing dialogs checks that each failure adds exactly one.
    const std::size_t before = desk->dialogs.Shown().size();
    EXPECT_FALSE(StartProcess(c.program));
    const auto shown = desk->dialogs.Shown();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().caption, c.caption);
    EXPECT_EQ(shown.back().icon, platform::Icon::Error);
    for (const std::string& part : c.text_has) EXPECT_NE(shown.back().text.find(part), std::string::npos) << part;
  }
}

}  // namespace
