#include "platform/linux/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"

namespace platform::linux_gtk {
namespace {

GtkMessageType TypeFor(Icon icon) {
  switch (icon) {
    case Icon::Error:
      return GTK_MESSAGE_ERROR;
    case Icon::Warning:
      return GTK_MESSAGE_WARNING;
    case Icon::Question:
      return GTK_MESSAGE_QUESTION;
    case Icon::Information:
      return GTK_MESSAGE_INFO;
    case Icon::None:
      break;
  }
  return GTK_MESSAGE_OTHER;
}

// GTK 3 sends its native choosers through the desktop portal only inside a sandbox or when
// GTK_USE_PORTAL asks for it. A portal that runs on the session bus gives the user the desktop's own
// chooser, so it is asked for before the first chooser (GTK reads the variable once).
void PreferPortalWhenRunning() {
  static const bool checked = [] {
    if (g_getenv("GTK_USE_PORTAL")) return true;
    const std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), g_object_unref);
    if (!bus) return true;
    const std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr),
        g_variant_unref);
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    if (owned) g_setenv("GTK_USE_PORTAL", "1", FALSE);
    return true;
  }();
  (void)checked;
}

struct Button {
  const char* label;
  int answer;
};

std::vector<Button> ButtonsFor(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return {{"_OK", IdOk}};
    case Buttons::OkCancel:
      return {{"_OK", IdOk}, {"_Cancel", IdCancel}};
    case Buttons::YesNo:
      return {{"_Yes", IdYes}, {"_No", IdNo}};
    case Buttons::YesNoCancel:
      return {{"_Yes", IdYes}, {"_No", IdNo}, {"_Cancel", IdCancel}};
    case Buttons::RetryCancel:
      return {{"_Retry", IdRetry}, {"_Cancel", IdCancel}};
  }
  return {{"_OK", IdOk}};
}

// What a close request (the window's close button, Escape) means, as on Windows: Cancel where there
// is one, OK for OK alone. A Yes/No question has no such answer: Windows offers no way to close it,
// so here the request is ignored and the question waits for Yes or No.
std::optional<int> CloseAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::YesNo:
      return std::nullopt;
    case Buttons::Ok:
      return IdOk;
    default:
      return IdCancel;
  }
}

const char* AnswerName(int answer) {
  switch (answer) {
    case IdOk:
      return "OK";
    case IdCancel:
      return "Cancel";
    case IdRetry:
      return "Retry";
    case IdYes:
      return "Yes";
    case IdNo:
      return "No";
    default:
      return "no answer";
  }
}

// How a box's wait ended. Only `Button` and `Closed` are the player's doing.
enum class Ending { Button, Closed, Destroyed, LoopEnded };

struct Pending {
  Buttons buttons = Buttons::Ok;
  std::string caption;
  int answer = 0;
  Ending ending = Ending::Button;
  bool done = false;
};

void OnResponse(GtkDialog*, gint response, gpointer data) noexcept {
  auto* p = static_cast<Pending*>(data);
  if (response > 0) {
    p->answer = response;
    p->ending = Ending::Button;
    p->done = true;
    return;
  }
  // GTK_RESPONSE_DELETE_EVENT: a close request from the desktop, Escape or another program.
  if (const std::optional<int> close = CloseAnswer(p->buttons)) {
    p->answer = *close;
    p->ending = Ending::Closed;
    p->done = true;
  } else {
    LogLine("Message box '%s': close request ignored (a Yes/No question waits for its answer)", p->caption.c_str());
  }
}

// Keeps a refused close request from destroying the box (GTK destroys a window whose delete-event
// nobody stopped); GtkDialog's own handler has already turned the request into a response.
gboolean KeepOpen(GtkWidget*, GdkEvent*, gpointer) noexcept { return TRUE; }

// The owner went away under the box (DESTROY_WITH_PARENT took the box with it).
void OnDialogDestroyed(GtkWidget*, gpointer data) noexcept {
  auto* p = static_cast<Pending*>(data);
  if (p->done) return;
  p->ending = Ending::Destroyed;
  p->done = true;
}

struct MainCall {
  std::function<int()> run;
  std::promise<int> result;
};

gboolean RunMainCall(gpointer data) noexcept {
  auto* call = static_cast<MainCall*>(data);
  call->result.set_value(call->run());
  delete call;
  return G_SOURCE_REMOVE;
}

std::pair<int, Ending> ShowOnce(MainWindow& owner, GtkLoop& loop, const MessageBoxSpec& spec, bool owned) {
  // After the quit nobody is left to answer, as a Windows box closes when its loop sees WM_QUIT.
  if (loop.Ended()) return {IdNone, Ending::LoopEnded};
  GtkWindow* parent = owned && owner.Exists() ? GTK_WINDOW(owner.NativeHandle()) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             TypeFor(spec.icon), GTK_BUTTONS_NONE, "%s", spec.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.caption.c_str());
  // A message box is otherwise announced by its kind ("Question"), not by what it is about.
  atk_object_set_name(gtk_widget_get_accessible(dialog), spec.caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const std::vector<Button> buttons = ButtonsFor(spec.buttons);
  for (const Button& b : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.answer);
  const auto def = static_cast<std::size_t>(spec.default_button);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons[def < buttons.size() ? def : 0].answer);
  if (!CloseAnswer(spec.buttons)) gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);

  // The response signal instead of gtk_dialog_run: the owner may be destroyed under a nested
  // run, which would destroy the dialog twice. Our own reference keeps the object valid when the
  // owner's destruction takes the box with it.
  Pending pending;
  pending.buttons = spec.buttons;
  pending.caption = spec.caption;
  g_object_ref(dialog);
  const gulong response = g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &pending);
  const gulong keep = g_signal_connect(dialog, "delete-event", G_CALLBACK(KeepOpen), nullptr);
  const gulong destroyed = g_signal_connect(dialog, "destroy", G_CALLBACK(OnDialogDestroyed), &pending);
  gtk_widget_show_all(dialog);
  while (!pending.done && !loop.Ended()) g_main_context_iteration(nullptr, TRUE);
  if (!pending.done) pending.ending = Ending::LoopEnded;
  if (pending.ending != Ending::Destroyed) {  // a destroyed widget has already dropped its handlers
    g_signal_handler_disconnect(dialog, response);
    g_signal_handler_disconnect(dialog, keep);
    g_signal_handler_disconnect(dialog, destroyed);
    gtk_widget_destroy(dialog);
  }
  g_object_unref(dialog);
  const int answer = pending.ending == Ending::Button || pending.ending == Ending::Closed ? pending.answer : IdNone;
  return {answer, pending.ending};
}

}  // namespace

int GtkDialogs::ShowMessageBox(const MessageBoxSpec& spec) {
  // By thread, not by context ownership: before the loop runs (start-up's boxes) the main thread
  // does not own the context, and handing its own box to an idle it never runs would hang.
  if (loop_.IsMainThread()) return ShowOnMainThread(spec, "main thread");
  // A background caller blocks until the user has answered on the main thread.
  auto* call = new MainCall{[this, spec] { return ShowOnMainThread(spec, "asked from a background thread"); }, {}};
  std::future<int> answer = call->result.get_future();
  g_idle_add(RunMainCall, call);
  return answer.get();
}

int GtkDialogs::ShowOnMainThread(const MessageBoxSpec& spec, const char* from) {
  // A box the program itself took away (its owner destroyed under it) was never answered: it comes
  // back, without the owner that is gone. Only the player's button or close, or the end of the
  // loop, ends the question.
  bool owned = spec.owned;
  for (int shown = 1;; ++shown) {
    const auto [answer, ending] = ShowOnce(owner_, loop_, spec, owned);
    switch (ending) {
      case Ending::Button:
        LogLine("Message box '%s' (%s): answered %s", spec.caption.c_str(), from, AnswerName(answer));
        return answer;
      case Ending::Closed:
        LogLine("Message box '%s' (%s): closed without a button, taken as %s", spec.caption.c_str(), from,
                AnswerName(answer));
        return answer;
      case Ending::Destroyed:
        LogLine("Message box '%s' (%s): destroyed with its owner before an answer; shown again", spec.caption.c_str(),
                from);
        owned = false;
        if (shown < 3) continue;
        // Something keeps destroying it: the question stays unanswered rather than answered for the player.
        LogLine("Message box '%s' (%s): destroyed again; left unanswered", spec.caption.c_str(), from);
        return IdNone;
      case Ending::LoopEnded:
        LogLine("Message box '%s' (%s): the launcher is closing; left unanswered", spec.caption.c_str(), from);
        return IdNone;
    }
  }
}

std::optional<std::filesystem::path> GtkDialogs::PickFolder(const std::string& title,
                                                            const std::filesystem::path& initial) {
  PreferPortalWhenRunning();
  GtkWindow* parent = owner_.Exists() ? GTK_WINDOW(owner_.NativeHandle()) : nullptr;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (!chooser) return std::nullopt;
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);  // folders on the file system only
  // Without a starting folder GTK opens its "Recent" list, which holds files, not folders: start
  // at home instead, where a folder can be picked at once.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), initial.empty() ? g_get_home_dir() : initial.c_str());
  std::optional<std::filesystem::path> result;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      result = std::filesystem::path(file);
      g_free(file);
    }
  }
  g_object_unref(chooser);
  return result;
}

std::optional<std::filesystem::path> GtkDialogs::PickFile(const std::string& title,
                                                          const std::filesystem::path& initial_folder,
                                                          const std::vector<FileFilter>& filters) {
  PreferPortalWhenRunning();
  GtkWindow* parent = owner_.Exists() ? GTK_WINDOW(owner_.NativeHandle()) : nullptr;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (!chooser) return std::nullopt;
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(files, TRUE);
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "*.*" is the Windows way of saying every file; on Linux most names have no dot.
    gtk_file_filter_add_pattern(filter, f.pattern == "*.*" ? "*" : f.pattern.c_str());
    gtk_file_chooser_add_filter(files, filter);
    if (&f == &filters.front()) gtk_file_chooser_set_filter(files, filter);
  }
  if (!initial_folder.empty()) gtk_file_chooser_set_current_folder(files, initial_folder.c_str());
  std::optional<std::filesystem::path> result;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(files)) {
      result = std::filesystem::path(file);
      g_free(file);
    }
  }
  g_object_unref(chooser);
  return result;
}

}  // namespace platform::linux_gtk
