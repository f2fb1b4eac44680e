/*
 * Declares the GTK Dialogs, which parent their boxes and choosers on owner_ whenever it exists.
 * Message boxes always run on loop_'s main thread; a background caller's box is handed over by an
 * idle, and the caller blocks until the answer comes. Both references must outlive the object.
 */
#pragma once
#include "platform/dialogs.h"
#include "platform/linux/gtk_loop.h"
#include "platform/main_window.h"

namespace platform::linux_gtk {

class GtkDialogs final : public Dialogs {
 public:
  GtkDialogs(MainWindow& owner, GtkLoop& loop) : owner_(owner), loop_(loop) {}
  int ShowMessageBox(const MessageBoxSpec& spec) override;
  std::optional<std::filesystem::path> PickFolder(const std::string& title,
                                                  const std::filesystem::path& initial) override;
  std::optional<std::filesystem::path> PickFile(const std::string& title, const std::filesystem::path& initial_folder,
                                                const std::vector<FileFilter>& filters) override;

 private:
  int ShowOnMainThread(const MessageBoxSpec& spec, const char* from);
  MainWindow& owner_;
  GtkLoop& loop_;
};

}  // namespace platform::linux_gtk
