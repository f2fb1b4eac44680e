/*
 * Copies a player's settings from an older installation into the configured one.
 * RunTransferCommand reopens the folder picker until the choice is a client of the configured type
 * that does not overlap the current installation. It then claims WorkerBusy and starts
 * TransferWorker on a detached thread with the old program's folder. TransferWorker empties the
 * destination folders, copies WTF, AddOns and optionally AccountData with progress, and posts
 * WM_APP_TRANSFER_DONE. OnTransferDone clears the taskbar progress and reports a failure. Both the
 * worker and a failed thread start call EndBusyWork before posting that message.
 */
#include "game/settings_transfer.h"

#include "app/app_state.h"
#include "app/client_layout.h"
#include "app/config.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/status.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "base/text.h"
#include "base/thread.h"
#include "game/install_detect.h"
#include "game/pe_version.h"
#include "net/file_tree.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

using platform::Buttons;
using platform::Icon;

// Only type 2 is named "1.12.1"; any other value reads as "1.14.2".
const char* VersionName(int type) { return type == 2 ? "1.12.1" : "1.14.2"; }

// True when one folder is the other or lies inside it. Resolved paths: a link or ".." must not
// hide that the old installation is the new one.
bool Overlap(const fs::path& a, const fs::path& b) {
  // Both resolutions share one error code, which is not read afterwards.
  std::error_code ec;
  const fs::path ra = fs::weakly_canonical(a, ec);
  const fs::path rb = fs::weakly_canonical(b, ec);
  return PathIsWithin(ra, rb) || PathIsWithin(rb, ra);
}

}  // namespace

fs::path FindOldProxyFolder(const fs::path& root) {
  // The search order is the root, then its parent, then each direct subfolder in directory order;
  // the first hit wins.
  if (PathExists(root / "HermesProxy.exe")) return root;
  // The inequality guards the filesystem root, whose parent is itself.
  if (root.has_parent_path() && root.parent_path() != root && PathExists(root.parent_path() / "HermesProxy.exe"))
    return root.parent_path();
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // An unreadable folder, or an error during iteration, ends the search with an empty path instead
  // of throwing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && PathExists(it->path() / "HermesProxy.exe")) return it->path();
  }
  return {};
}

void RunTransferCommand() {
  AppState& s = State();
  if (s.WorkerBusy || !s.PlayReady) return;
  for (;;) {
    const auto picked = platform::Current().Dialogs().PickFolder(
        "Select your old WoW installation folder (any parent of/or _classic_era_ folder works)", {});
    // Cancelling ends the command. Each refusal below shows a box and reopens the picker through
    // continue.
    if (!picked || picked->empty()) return;
    const auto found = FindClientExe(*picked, 2);
    if (!found) {
      ShowBox("Installation Not Found",
              "A WoW Classic Era installation was not found in or under the selected folder.\n\n"
              "You can select the _classic_era_ folder itself, its parent,\nor the install root that contains it.",
              Buttons::Ok, Icon::Warning);
      continue;
    }
    const LauncherConfig c = ConfigSnapshot();
    if (found->type != c.ClientType) {
      const char* current = VersionName(c.ClientType);
      ShowBox("Incompatible Versions",
              Format("Cannot transfer: the selected installation is version %s,\nbut your current installation is "
                     "version %s.\n\nAddons, macros, UI layouts, and settings are NOT compatible\nbetween 1.12.1 and "
                     "1.14.2. Please select a %s installation.",
                     VersionName(found->type), current, current),
              Buttons::Ok, Icon::Error);
      continue;
    }
    // The destination folders are emptied before copying: a source that is the new installation
    // (or lies inside it) would be deleted before it could be copied.
    if (Overlap(found->root, c.ClientPath)) {
      ShowBox("Same Installation",
              "The selected folder is the installation the launcher is using now, or lies inside it.\n\n"
              "Please select your old WoW installation.",
              Buttons::Ok, Icon::Warning);
      continue;
    }
    // Only a type 1 client has its file version checked. An unreadable version skips the question;
    // anything other than 1.14 asks, and any answer but Yes ends the command.
    if (c.ClientType == 1) {
      const auto version = ReadFileVersion(found->program);
      if (version && !(version->major == 1 && version->minor == 14) &&
          ShowBox("Version Mismatch",
                  Format("This does not appear to be a WoW Classic Era (1.14.x) installation.\nDetected version: "
                         "%d.%d.%d\n\nTransferring settings from a different version may not work correctly.\n"
                         "Continue anyway?",
                         version->major, version->minor, version->patch),
                  Buttons::YesNo, Icon::Warning) != platform::IdYes) {
        return;
      }
    }
    bool idle = false;
    // The picker and the boxes can stay open a long time, so the check at the top may be stale.
    // The compare-exchange claims WorkerBusy atomically and quits if another worker got it first.
    if (!s.WorkerBusy.compare_exchange_strong(idle, true)) return;
    PostStateToWebView(false);
    // The old client's own program folder: a Vanilla client keeps WTF and Interface beside
    // Wow_tweaked.exe, which need not be in "_classic_era_".
    const fs::path source = found->program.parent_path();
    LogLine("TransferCommand: transferring from '%s'", source.c_str());
    // The lambda holds its own copy of source, which the thread keeps after this function returns.
    if (!StartDetachedThread("TransferWorker", [source] { TransferWorker(source); })) {
      // Ends as a transfer that failed, so the window is not left busy.
      EndBusyWork();
      // Posting 0 makes OnTransferDone show the failure box, as for a transfer that ran and
      // failed.
      platform::Current().Loop().Post(platform::MakeMessage(WM_APP_TRANSFER_DONE, 0));
    }
    return;
  }
}

void TransferWorker(const fs::path& src) {
  AppState& s = State();
  s.WorkerBusy = true;
  const LauncherConfig config = ConfigSnapshot();
  const fs::path client = config.ClientPath;
  const fs::path era = ClientLayout::For(config).game;
  // The proxy is looked for from the parent of the old program's folder.
  const fs::path proxy = FindOldProxyFolder(src.parent_path());
  // AccountData is deleted and copied only when the old proxy folder has one, so the new
  // installation's account data stays otherwise.
  const bool with_account = !proxy.empty() && fs::is_directory(proxy / "AccountData");

  SetStatus(StatusLine::Transferring);
  PostProgress(0);
  PostStatusText("Counting files...");
  int total = CountFilesRecursive(src / "Interface" / "AddOns") + CountFilesRecursive(src / "WTF");
  if (with_account) total += CountFilesRecursive(proxy / "AccountData");
  // The total is kept at least 1, so an old installation with no files still gives a positive
  // total.
  if (total < 1) total = 1;

  PostStatusText("Clearing old data from new installation...");
  DeleteTree(ClientLayout::For(config).Cache());
  DeleteTree(era / "WTF");
  DeleteTree(era / "Interface" / "AddOns");
  if (with_account) DeleteTree(client / "AccountData");
  PostProgress(5);

  int copied = 0;
  int last = -1;
  const auto progress = [&last](int percent) {
    // Maps CopyTree's 0–100 into 5–95: 50 becomes 50*90/100+5 = 50, and 100 becomes 95. A value
    // equal to the last one is not posted again.
    const int value = percent * 90 / 100 + 5;
    if (value != last) PostProgress(last = value);
  };
  PostStatusText("Copying WTF (settings & macros)...");
  // Each copy runs only after the previous one succeeded. copied keeps counting across all three,
  // so the percentage goes on rising instead of restarting.
  bool ok = CopyTree(src / "WTF", era / "WTF", copied, total, progress);
  if (ok) {
    PostStatusText("Copying Interface/AddOns...");
    // The AddOns parent may not exist after the deletions, so it is created before copying into
    // it.
    CreateDirectories(era / "Interface");
    ok = CopyTree(src / "Interface" / "AddOns", era / "Interface" / "AddOns", copied, total, progress);
  }
  if (ok && with_account) {
    PostStatusText("Copying AccountData...");
    ok = CopyTree(proxy / "AccountData", client / "AccountData", copied, total, progress);
  }
  if (ok) {
    PostProgress(100);
    PostStatusText("Transfer complete! UI, macros, addons and account data have been copied.");
  } else {
    PostStatusText("Transfer failed. Some files may not have been copied.");
  }
  LogLine("TransferWorker: %s, %d of %d files copied", ok ? "done" : "failed", copied, total);
  // Busy ends before the message is posted, so the window already sees the worker done when it
  // handles the result.
  EndBusyWork();
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_TRANSFER_DONE, ok ? 1 : 0));
}

std::int64_t OnTransferDone(bool success) {
  AppState& s = State();
  s.TaskbarProgressActive = false;
  // The taskbar shows None on success and Error on failure.
  platform::Current().Taskbar().SetProgress(success ? platform::Taskbar::State::None : platform::Taskbar::State::Error,
                                            0);
  PostStateToWebView(false);
  if (!success) {
    ShowBox("Transfer Error",
            "Transfer failed. Some files may not have been copied.\nCheck that the source folder is accessible.",
            Buttons::Ok, Icon::Error);
  }
  return 0;
}
