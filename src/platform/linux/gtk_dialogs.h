#pragma once
#include "platform/dialogs.h"
#include "platform/main_window.h"

namespace platform::linux_gtk {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(MainWindow& owner) : owner_(owner) {}
  int ShowMessageBox(const MessageBoxSpec& spec) override;
  std::optional<std::filesystem::path> PickFolder(const std::string& title,
                                                  const std::filesystem::path& initial) override;

 private:
  int ShowOnMainThread(const MessageBoxSpec& spec);
  MainWindow& owner_;
};

}  // namespace platform::linux_gtk
