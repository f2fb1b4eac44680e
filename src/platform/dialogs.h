#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Button sets and answers keep the Windows numbers, so callers and logs read the same.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class Icon { None, Error, Warning, Question, Information };
// IdNone: the box was never answered (the launcher closed under it); never the player's No.
enum Answer : int { IdNone = 0, IdOk = 1, IdCancel = 2, IdRetry = 4, IdYes = 6, IdNo = 7 };

struct MessageBoxSpec {
  std::string caption;
  std::string text;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  int default_button = 0;  // 0 = first button, 1 = second, 2 = third
  bool owned = true;       // owned by the main window (false: a box without owner, before it exists)
};

// One entry of a file picker's type list: "Executable Files" with "*.exe".
struct FileFilter {
  std::string name;
  std::string pattern;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a message box and returns the answer. Any thread: a background caller blocks until
  // the user has answered on the main thread. A Yes/No question cannot be closed without an answer;
  // IdNone when the launcher closed before the player answered.
  virtual int ShowMessageBox(const MessageBoxSpec& spec) = 0;
  // Main thread. Nothing when cancelled or when the picker could not be shown.
  virtual std::optional<std::filesystem::path> PickFolder(const std::string& title,
                                                          const std::filesystem::path& initial) = 0;
  // Main thread. An existing file, the first filter selected; nothing when cancelled or when the
  // picker could not be shown.
  virtual std::optional<std::filesystem::path> PickFile(const std::string& title,
                                                        const std::filesystem::path& initial_folder,
                                                        const std::vector<FileFilter>& filters) = 0;
};

}  // namespace platform
