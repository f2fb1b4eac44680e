// The real upload window on a private X display: opened through the upload command, its rows
// and the thumbnails read from the videos are looked at on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/ports.h"
#include "base/log.h"
#include "app/messages.h"
#include "platform/headless/headless.h"
#include "platform/screen_capture.h"
#include "recorder/recorder_settings.h"
#include "support/app_fixture.h"
#include "support/xvfb.h"
#include "app/shell/window_proc.h"
#include "upload/upload.h"
#include "upload_video.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Counts {
  int red = 0, placeholder = 0, accent = 0, background = 0;
};

Counts Look(platform::ScreenCapture& cap) {
  Counts c;
  platform::CapturedImage img;
  if (!cap.Grab(img)) return c;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.pixels + y * img.stride + x * 4;
      const int b = p[0], g = p[1], r = p[2];
      if (r > 200 && g < 60 && b < 60) ++c.red;
      if (r == 0x14 && g == 0x10 && b == 0x0A) ++c.placeholder;
      if (r == 0xE0 && g == 0xA0 && b == 0x4A) ++c.accent;
      if (r == 0x0A && g == 0x08 && b == 0x06) ++c.background;
    }
  }
  return c;
}

// Every check in one run, in a child process with its own display and GTK; 0 or the first
// failed check's number.
int WindowChecks(const fs::path& saves) {
  testing_support::XvfbDisplay x(1024, 768);
  if (!x.Ok()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  auto& desk = platform::headless::InstallHeadless();
  ClearRoutes();
  InstallUpload();
  desk.loop.SetWindowProc(MainWindowProc);
  EditLiveSettings([&](RecorderSettings& s) { s.SaveFolder = saves.string(); });
  desk.loop.Send(platform::MakeMessage(WM_COMMAND, CMD_UPLOAD_REPLAYS));

  auto cap = platform::CreatePollingCapture(0, 0, 1024, 768);
  if (!cap) return 3;
  // The red clip's thumbnail arrives from a worker thread through the main loop.
  Counts seen;
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    (void)desk.loop.PumpUntil([] { return false; }, 5ms);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    seen = Look(*cap);
    if (seen.red > 100 * 60) break;
  }
  if (seen.red < 100 * 60) return 4;          // one 128 x 72 picture, less the play mark
  if (seen.placeholder < 100 * 60) return 5;  // the broken file's row keeps the placeholder
  if (seen.accent < 2 * 60) return 6;         // the selected row's bar, beside the picture
  if (seen.background < 200 * 200) return 7;  // the window in its own palette
  ResetUploadWindow();
  return 0;
}

TEST(UploadWindowGtkTest, OpensWithRowsAndThumbnailsFromTheVideos) {
  const fs::path saves = testing_support::MakeTempFolder("gtk-saves");
  ASSERT_TRUE(testing_support::MakeTestVideo(saves / "QUORVEL-Replay_red.mp4", 3, "red"));
  testing_support::WriteFile(saves / "QUORVEL-Replay_broken.mp4", "not a video");
  const fs::path data = testing_support::MakeTempFolder("gtk-data");
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::exit(WindowChecks(saves));
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(saves);
  fs::remove_all(data);
}

}  // namespace
