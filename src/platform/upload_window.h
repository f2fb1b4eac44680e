#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The replay upload window and its result dialog: a native window in the launcher's dark palette.
// The upload subsystem owns the state and tells the window what to show; the window reports the
// user's clicks back. Main thread only.
namespace platform {

struct UploadRow {
  std::string name;
  std::string date;
  std::string duration;  // may be empty
  std::string size;
};

struct UploadWindowCallbacks {
  std::function<void(int row)> upload;                  // the Upload button; -1 when no row is selected
  std::function<void(int row)> open_row;                // double-click on a row
  std::function<void()> open_videos;                    // "Open local Videos folder"
  std::function<void()> open_drive;                     // "Open Google Drive folder"
  std::function<void()> disconnect;                     // "Disconnect Google Drive"
  std::function<void(const std::string& link)> appeal;  // "Create Death Appeal" in the result dialog
  std::function<void()> hidden;                         // the user closed the window
};

class UploadWindow {
 public:
  virtual ~UploadWindow() = default;
  // Replaces the rows and selects the first one.
  virtual void SetRows(const std::vector<UploadRow>& rows) = 0;
  virtual void SetRowDuration(int row, const std::string& duration) = 0;
  // An RGB picture (rows packed, 3 bytes a pixel) drawn into the row's thumbnail box.
  virtual void SetRowThumbnail(int row, int width, int height, const std::vector<std::uint8_t>& rgb) = 0;
  // Drops every thumbnail (the window was hidden).
  virtual void ClearThumbnails() = 0;
  [[nodiscard]] virtual int SelectedRow() const = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void SetUploadEnabled(bool enabled) = 0;
  // Connected: "Disconnect Google Drive", else the "Not Connected" note; the Drive-folder link
  // only when a folder is known.
  virtual void SetConnection(bool connected, bool drive_folder_known) = 0;
  // Shows the window (first time: placed beside the main window) and brings it to the front.
  virtual void Present() = 0;
  [[nodiscard]] virtual bool Visible() const = 0;
  // The result dialog, modal over this window: the link, "Copy Video Link" (clipboard) and
  // "Create Death Appeal".
  virtual void ShowResult(const std::string& link) = 0;
};

// Nothing when no display can be reached. `owner` is the main window's native handle (may be null).
[[nodiscard]] std::unique_ptr<UploadWindow> CreateUploadWindow(void* owner, UploadWindowCallbacks callbacks);

}  // namespace platform
