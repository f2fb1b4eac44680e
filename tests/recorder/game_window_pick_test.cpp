/*
 * Tests two pieces of the recorder: PickGameWindow, which chooses the game's window from the
 * top-level windows and the process table, and BlackScreenWatch with IsBlackPicture, which decide
 * when a captured picture counts as black. PickGameWindow is table-driven over one fixed process
 * tree, and each case gives the id it should pick, or 0 for none. BlackScreenWatch gets a sequence
 * of timed pictures and game states, and each Due answer is checked against the step's expected
 * value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "recorder/black_screen.h"
#include "recorder/game_window.h"

namespace {

// The launcher's pid, matching the first process entry. Windows of this pid are never picked, even
// with the game's title.
constexpr int kLauncher = 100;

// Defaults give a visible 800x600 window, so a case only spells out the size or visibility it is
// testing.
platform::TopLevelWindow Win(std::uint64_t id, int pid, const char* title, int w = 800, int h = 600,
                             bool viewable = true) {
  platform::TopLevelWindow win;
  win.id = id;
  win.pid = pid;
  win.title = title;
  win.width = w;
  win.height = h;
  win.viewable = viewable;
  return win;
}

TEST(PickGameWindowTest, PrefersTheGameProgramThenItsTitle) {
  // Processes: the launcher (100) started a runner (200) that started the game (201), a browser
  // for the sign-in (300) and a stand-in game (400); 500 is someone else's program.
  const std::vector<platform::ProcessInfo> processes = {
      {100, 1, 100, 'S', "quorvel-launcher", {}},       {200, 100, 200, 'S', "wine", {}},
      {201, 1, 200, 'S', "WowClassic.exe", {}},         {300, 100, 300, 'S', "chromium", {}},
      {400, 100, 400, 'S', "quorvel-game-standin", {}}, {500, 1, 500, 'S', "gimp", {}},
  };
  const std::vector<std::string> programs = {"WowClassic.exe", "Wow_tweaked.exe"};
  struct Case {
    const char* what;
    std::vector<platform::TopLevelWindow> windows;
    std::uint64_t expected;  // 0: none
  };
  // Traced for "the largest of equals": both windows carry the game's title and neither belongs to
  // a listed program, so the bigger one wins (1024x768 over 640x480) and id 2 is expected.
  const Case cases[] = {
      {"the game program beats a bigger browser", {Win(1, 300, "Sign in", 1900, 1000), Win(2, 201, "WoW")}, 2},
      {"the game program beats a titled window", {Win(1, 500, "World of Warcraft"), Win(2, 201, "")}, 2},
      {"a titled window beats a bigger launcher child",
       {Win(1, 300, "Sign in", 1900, 1000), Win(2, 500, "World of Warcraft")},
       2},
      {"a launcher child is not the game by itself (the sign-in browser)", {Win(1, 300, "Sign in")}, 0},
      {"the largest of equals",
       {Win(1, 400, "World of Warcraft", 640, 480), Win(2, 500, "World of Warcraft", 1024, 768)},
       2},
      {"nothing of the game", {Win(1, 500, "Editor"), Win(2, 0, "Desktop")}, 0},
      {"hidden and tiny windows never count",
       {Win(1, 201, "", 800, 600, false), Win(2, 201, "World of Warcraft", 32, 32)},
       0},
      {"the launcher's own window never counts", {Win(1, kLauncher, "World of Warcraft")}, 0},
      {"process names compare without case", {Win(1, 201, "")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto picked = PickGameWindow(c.windows, processes, kLauncher, programs);
    EXPECT_EQ(picked ? picked->id : 0, c.expected);
  }
  // The program list is written in mixed case here, yet it still matches the process name
  // "WowClassic.exe" of pid 201.
  const auto lower = PickGameWindow({Win(7, 201, "")}, processes, kLauncher, {"wowclassic.EXE"});
  EXPECT_EQ(lower ? lower->id : 0, 7u);
}

TEST(BlackScreenWatchTest, ReportsOnceAfterFiveSecondsOfBlackDuringAGame) {
  struct Step {
    double at_ms;
    int picture;  // -1 none, 0 not black, 1 black
    bool game;
    bool due;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In "starts the count again" the report comes at 8000, which is 5000 after the non-black
  // picture at 3000. In "starts with the game" it comes at 9000, which is 5000 after the game
  // first shows at 4000. Black pictures seen without a game do not count toward the five seconds.
  const Case cases[] = {
      {"black all along",
       {{0, 1, true, false}, {4999, 1, true, false}, {5000, -1, true, true}, {9000, 1, true, false}}},
      {"a picture with something in it starts the count again",
       {{0, 1, true, false}, {3000, 0, true, false}, {7000, 1, true, false}, {8000, -1, true, true}}},
      {"no game, no report", {{0, 1, false, false}, {6000, 1, false, false}, {20000, -1, false, false}}},
      {"the count starts with the game",
       {{0, 1, false, false}, {4000, 1, true, false}, {8999, -1, true, false}, {9000, -1, true, true}}},
      {"nothing captured yet is no report", {{0, -1, true, false}, {6000, -1, true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlackScreenWatch watch(0);
    for (const Step& s : c.steps) {
      // Picture is fed before Due at the same time, so a step's picture already counts for that
      // step's answer.
      if (s.picture >= 0) watch.Picture(s.picture == 1, s.at_ms);
      EXPECT_EQ(watch.Due(s.at_ms, s.game), s.due) << "at " << s.at_ms;
    }
  }
}

TEST(BlackScreenWatchTest, APictureIsBlackOnlyWhenNothingShows) {
  // A 64x48 picture with four bytes per pixel, all zero; the stride is exactly one row, 64*4
  // bytes.
  std::vector<std::uint8_t> px(64 * 48 * 4, 0);
  EXPECT_TRUE(IsBlackPicture(px.data(), 64 * 4, 64, 48));
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 12;  // "video black" and darker count as black
  EXPECT_TRUE(IsBlackPicture(px.data(), 64 * 4, 64, 48));
  // A dim red patch the size of a small sprite.
  for (int y = 20; y < 30; ++y) {
    // Sets byte 2 of each pixel in a 10x10 patch to 60, well above the background's 12, and that
    // alone makes the picture not black.
    for (int x = 30; x < 40; ++x) px[static_cast<std::size_t>(y * 64 + x) * 4 + 2] = 60;
  }
  EXPECT_FALSE(IsBlackPicture(px.data(), 64 * 4, 64, 48));
}

}  // namespace
