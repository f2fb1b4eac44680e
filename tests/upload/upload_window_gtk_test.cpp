// The real upload window on a private X display: opened through the upload command, its rows
// and the thumbnails read from the videos are looked at on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/window_proc.h"
#include "base/log.h"
#include "platform/headless/headless.h"
#include "platform/screen_capture.h"
#include "platform/upload_window.h"
#include "recorder/recorder_settings.h"
#include "support/app_fixture.h"
#include "support/xvfb.h"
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

void Pump(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  do {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < until);
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Pump(10ms);
  }
  return true;
}

GtkWidget* Toplevel(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::string(t) == title && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// A key pressed and released on the window, as the keyboard sends it.
void Key(GtkWidget* window, guint keyval, GdkModifierType state = static_cast<GdkModifierType>(0)) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = keyval;
    e->key.state = state;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
      e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      e->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(e, keyboard);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  Pump(20ms);
}

// The window as the active one of the desktop, without a window manager to make it so.
void Activate(GtkWidget* window) {
  GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
  e->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  e->focus_change.send_event = TRUE;
  e->focus_change.in = TRUE;
  gtk_widget_send_focus_change(window, e);
  gdk_event_free(e);
  Pump(20ms);
}

// The accessible name of the keyboard's widget; "row" for a list row.
std::string Focused(GtkWidget* window) {
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window));
  if (!f) return "";
  if (GTK_IS_LIST_BOX_ROW(f)) return "row";
  const char* name = atk_object_get_name(gtk_widget_get_accessible(f));
  return name ? name : "";
}

// The accessible object named `name` below `root`, showing or not; nullptr when there is none.
AtkObject* FindAccessible(AtkObject* root, const std::string& name) {
  const char* own = atk_object_get_name(root);
  if (own && name == own) return root;
  AtkObject* found = nullptr;
  for (int i = 0; i < atk_object_get_n_accessible_children(root) && !found; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(root, i);
    found = FindAccessible(child, name);
    g_object_unref(child);  // the widget keeps its accessible alive
  }
  return found;
}

int AccentPixels(platform::ScreenCapture& cap) { return Look(cap).accent; }

// Every check in one run, in a child process with its own display; 0 or the first failed check.
int KeyboardChecks() {
  testing_support::XvfbDisplay x(1024, 768);
  if (!x.Ok()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  struct Clicks {
    int upload_row = -2, videos = 0, drive = 0, disconnect = 0;
    std::string appeal;
  } clicks;
  platform::UploadWindowCallbacks cb;
  cb.upload = [&](int row) { clicks.upload_row = row; };
  cb.open_videos = [&] { ++clicks.videos; };
  cb.open_drive = [&] { ++clicks.drive; };
  cb.disconnect = [&] { ++clicks.disconnect; };
  cb.appeal = [&](const std::string& link) { clicks.appeal = link; };
  auto window = platform::CreateUploadWindow(nullptr, cb);
  if (!window) return 3;
  window->SetRows({{"QUORVEL-Replay_a.mp4", "2026-01-01  10:00", "0:05", "1 MB"},
                   {"QUORVEL-Replay_b.mp4", "2026-01-01  09:00", "", "2 MB"}});
  window->SetConnection(true, true);
  window->Present();
  GtkWidget* top = nullptr;
  if (!PumpUntil([&] { return (top = Toplevel("Upload Replays")) && gtk_widget_get_mapped(top); })) return 4;
  Activate(top);
  auto cap = platform::CreatePollingCapture(0, 0, 1024, 768);
  if (!cap) return 5;
  Pump(100ms);
  const int accent_before = AccentPixels(*cap);

  // Tab walks the list, the two links, the button and the disconnect link, then wraps.
  for (int i = 0; i < 10 && Focused(top) != "Open local Videos folder"; ++i) Key(top, GDK_KEY_Tab);
  if (Focused(top) != "Open local Videos folder") return 6;
  const std::string order[] = {"Open Google Drive folder", "Upload with Google Drive", "Disconnect Google Drive", "row",
                               "Open local Videos folder"};
  for (const auto& next : order) {
    Key(top, GDK_KEY_Tab);
    if (Focused(top) != next) return 7;
  }
  Key(top, GDK_KEY_Return);
  if (!PumpUntil([&] { return clicks.videos == 1; })) return 8;

  Key(top, GDK_KEY_Tab);
  Key(top, GDK_KEY_Tab);
  if (Focused(top) != "Upload with Google Drive") return 9;
  // The focus ring shows where the keyboard is.
  GtkWidget* upload = gtk_window_get_focus(GTK_WINDOW(top));
  if (!gtk_widget_has_visible_focus(upload)) return 10;
  Pump(100ms);
  if (const int now = AccentPixels(*cap); now < accent_before + 200) {
    std::fprintf(stderr, "accent pixels: %d before, %d with the focus on the button\n", accent_before, now);
    return 11;
  }
  Key(top, GDK_KEY_space);
  if (!PumpUntil([&] { return clicks.upload_row == 0; })) {
    std::fprintf(stderr, "upload row %d, focus on '%s'\n", clicks.upload_row, Focused(top).c_str());
    return 12;
  }

  // Mnemonics, and the accessible "click" of a link.
  Key(top, GDK_KEY_d, GDK_MOD1_MASK);
  if (!PumpUntil([&] { return clicks.disconnect == 1; })) return 13;
  AtkObject* drive = FindAccessible(gtk_widget_get_accessible(top), "Open Google Drive folder");
  if (!drive || atk_object_get_role(drive) != ATK_ROLE_LINK || !ATK_IS_ACTION(drive)) return 14;
  if (!atk_action_do_action(ATK_ACTION(drive), 0)) return 15;
  if (!PumpUntil([&] { return clicks.drive == 1; })) return 16;

  // The result dialog: link box, then its two buttons; Escape closes it.
  const std::string link = "https://drive.example/file/d/abc/view";
  window->ShowResult(link);
  GtkWidget* dialog = nullptr;
  if (!PumpUntil([&] { return (dialog = Toplevel("Upload Complete")) && gtk_widget_get_mapped(dialog); })) return 17;
  Activate(dialog);
  if (!GTK_IS_ENTRY(gtk_window_get_focus(GTK_WINDOW(dialog)))) return 18;
  Key(dialog, GDK_KEY_Tab);
  if (Focused(dialog) != "Copy Video Link") return 19;
  if (atk_object_get_role(gtk_widget_get_accessible(gtk_window_get_focus(GTK_WINDOW(dialog)))) !=
      ATK_ROLE_PUSH_BUTTON) {
    return 20;
  }
  Key(dialog, GDK_KEY_Return);
  if (!PumpUntil([&] {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        const bool same = text && link == text;
        g_free(text);
        return same;
      })) {
    return 21;
  }
  Key(dialog, GDK_KEY_Tab);
  if (Focused(dialog) != "Create Death Appeal") return 22;
  Key(dialog, GDK_KEY_a, GDK_MOD1_MASK);
  if (!PumpUntil([&] { return clicks.appeal == link; })) return 23;
  Key(dialog, GDK_KEY_Escape);
  if (!PumpUntil([&] { return Toplevel("Upload Complete") == nullptr; })) return 24;
  if (!gtk_widget_is_sensitive(upload)) return 25;  // the upload window works again

  // The painted texts are read by assistive technology as labels that follow the window's state.
  window->SetStatus("Uploading... 40%");
  window->SetConnection(false, false);
  Pump(20ms);
  for (const char* text : {"Uploading... 40%", "Not Connected to Google Drive. Click Upload to connect."}) {
    AtkObject* label = FindAccessible(gtk_widget_get_accessible(top), text);
    if (!label || atk_object_get_role(label) != ATK_ROLE_LABEL) {
      std::fprintf(stderr, "no label reads '%s'\n", text);
      return 26;
    }
  }
  window.reset();
  return 0;
}

TEST(UploadWindowGtkTest, EveryControlIsReachedAndActivatedByKeyboard) {
  const fs::path data = testing_support::MakeTempFolder("gtk-keys");
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::exit(KeyboardChecks());
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(data);
}

}  // namespace
