/*
 * Runs the choice of the game installation from the main window. A loop of UI modals and a folder
 * picker yields a folder, which is warned about and checked against the launcher's own location,
 * then searched for an existing client. A recognised client goes through a type check
 * (AdoptClassic or AdoptVanilla) that either refuses with a message or fills the configuration
 * through RecordAdoption. Otherwise BeginNewInstallation points the configuration at a fixed
 * subfolder of the chosen location. Both paths end in SaveAndStartWorker, and every configuration
 * write sits in a ConfigGuard scope that closes before saving and publishing.
 */
#include "game/install_folder.h"

#include "app/app_state.h"
#include "app/config.h"
#include "app/ports.h"
#include "base/log.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "base/text.h"
#include "app/ui_modal.h"
#include "game/file_search.h"
#include "game/install_detect.h"
#include "game/install_worker.h"
#include "game/pe_version.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

using platform::Buttons;
using platform::Icon;

// Pushes the current state to the page with false, unlike SelectRecentPath, which passes true.
void Publish() { PostStateToWebView(false); }

// The tail shared by adopting an installation and beginning a new one.
void SaveAndStartWorker(bool changed, bool always_start) {
  // The first publish shows the new installation fields at once; the closing one also reflects
  // whether a worker started or InstallPassWanted was set.
  Publish();
  // Only a different client folder resets the last check time; adopting the same folder again
  // keeps it.
  if (changed) ResetLastCheckTime();
  SaveConfig();
  // Example: adopting the current folder again (changed false, always_start false) while
  // InstallValid is true starts nothing. BeginNewInstallation passes true for both flags, so it
  // always tries. StartWorkerIfIdle fails only when WorkerBusy is already set.
  if ((always_start || changed || !State().InstallValid) && !StartWorkerIfIdle()) {
    // A transfer or the daily pass holds the flag: the pass of this installation follows it.
    State().InstallPassWanted = true;
    LogLine("RunFolderChoice: other work is running; the installation's pass follows it");
  }
  Publish();
}

// An adopted installation: its folder, client type and the programs found for that type.
struct Adoption {
  // The folder the client program was found in; it becomes both ClientPath and InstallPath.
  fs::path root;
  int type;
  // Classic fills hermes and arctium and leaves tweaked empty; Vanilla does the opposite, and the
  // empty paths are stored as empty strings.
  fs::path hermes, arctium, tweaked;
};

// Makes `a` the installation (another folder or type forgets the custom launch program) and
// starts its pass.
void RecordAdoption(const Adoption& a, const char* client_name) {
  bool changed = false;
  {
    ConfigGuard cfg;
    // Must be read before the assignment below overwrites ClientPath.
    changed = cfg->ClientPath != a.root.string();
    // The custom launch program survives only when both the folder and the client type stay the
    // same.
    if (changed || cfg->ClientType != a.type) cfg->CustomLaunchExe.clear();
    // An adopted client has no separate install folder, unlike a new installation, whose client
    // sits in a subfolder.
    cfg->ClientPath = cfg->InstallPath = a.root.string();
    cfg->HermesExePath = a.hermes.string();
    cfg->ArctiumExePath = a.arctium.string();
    cfg->WowTweakedExePath = a.tweaked.string();
    cfg->ClientType = a.type;
    AddRecentInstall(cfg->InstallPath);
  }
  LogLine("ValidateInstallFolder: adopted %s client at '%s'", client_name, a.root.c_str());
  // always_start is false, so the pass starts only for a new folder or an installation not yet
  // valid.
  SaveAndStartWorker(changed, false);
}

// Returns true on every path, refusals included, so RunFolderChoice never offers a new
// installation over a recognised client.
bool AdoptClassic(const InstallCandidate& found) {
  if (auto version = ReadFileVersion(found.program)) {
    // The version must match exactly; for example, 1.14.3 or 1.14.1 is refused without a choice.
    if (!(*version == FileVersion{1, 14, 2})) {
      ShowBox("Incompatible Installation",
              Format("This WoW installation (version %d.%d.%d) is not compatible.\r\n\r\n"
                     "Only WoW Classic Era 1.14.2 is supported for this client type.\r\n"
                     "Please select an empty folder for a fresh installation instead.",
                     version->major, version->minor, version->patch),
              Buttons::Ok, Icon::Error);
      return true;
    }
  } else if (ShowBox("Version Unknown",
                     "Could not read the version of WowClassic.exe.\r\n\r\nContinue using this installation?\r\n"
                     "(Only WoW Classic Era 1.14.2 is compatible)",
                     Buttons::YesNo, Icon::Warning) != platform::IdYes) {
    // Answering No, or anything but Yes, leaves the configuration untouched.
    return true;
  }
  const fs::path hermes = FindFileNear(found.root, "HermesProxy.exe");
  const fs::path arctium = FindFileNear(found.root, "Arctium WoW Launcher.exe");
  // Both companion programs are required; the message lists only the ones missing.
  if (hermes.empty() || arctium.empty()) {
    std::string text = "The following file(s) were not found in or near the selected folder:\r\n\r\n";
    if (hermes.empty()) text += "  - HermesProxy.exe\r\n";
    if (arctium.empty()) text += "  - Arctium WoW Launcher.exe\r\n";
    text +=
        "\r\nIf they are installed in a parent folder, please select that folder instead.\r\n"
        "Otherwise choose an empty folder and the launcher will install everything.";
    ShowBox("Missing Files", text, Buttons::Ok, Icon::Warning);
    return true;
  }
  // Type 1, with the tweaked path left empty.
  RecordAdoption({found.root, 1, hermes, arctium, {}}, "Classic Era");
  return true;
}

bool AdoptVanilla(const InstallCandidate& found) {
  // An unreadable version is accepted without asking, unlike Classic. Only a readable one outside
  // 1.12 asks: 1.12.1 passes, 1.13.0 asks.
  if (auto version = ReadFileVersion(found.program); version && !(version->major == 1 && version->minor == 12)) {
    if (ShowBox("Version Mismatch",
                Format("Wow_tweaked.exe version %d.%d.%d does not appear to be 1.12.x.\r\n\r\n"
                       "Continue using this installation anyway?",
                       version->major, version->minor, version->patch),
                Buttons::YesNo, Icon::Warning) != platform::IdYes) {
      return true;
    }
  }
  // Type 2 keeps the found program as its tweaked path and no companion programs.
  RecordAdoption({found.root, 2, {}, {}, found.program}, "Vanilla");
  return true;
}

// A missing or unreadable folder sets ec and counts as empty, so a target that does not exist yet
// is accepted.
bool FolderHoldsAnything(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

// Only type 2 gets the Vanilla title; any other type shows the Classic one.
const char* PickerTitle(bool existing, int type) {
  if (existing) return "Select your existing WoW installation folder";
  return type == 2 ? "Select a folder to install WoW Vanilla 1.12.1"
                   : "Select a folder to install WoW Classic Era 1.14.2";
}

// Both warnings only inform the user; the choice goes on after them.
void WarnAboutLocation(const std::string& chosen) {
  if (const std::string cloud = DetectCloudFolder(chosen); !cloud.empty()) {
    ShowBox("Cloud Folder Warning",
            "The folder you selected is inside " + cloud +
                ".\r\n\r\nWoW is not meant to be installed or run from a cloud-synced folder (OneDrive, Dropbox, "
                "Google Drive, iCloud, etc.). The sync client locks game files while they are in use, which can "
                "corrupt the installation and eventually break it.\r\n\r\nFor best results, use a normal local "
                "folder, such as your Desktop or Documents folder, outside of " +
                cloud + ".",
            Buttons::Ok, Icon::Warning);
  }
  if (const std::string system = DetectProtectedFolder(chosen); !system.empty()) {
    ShowBox("Protected Folder Warning",
            "The folder you selected is inside " + system +
                ".\r\n\r\nWoW is not meant to be installed there. This is a protected system location, and the game "
                "and its updates may not work correctly from it.\r\n\r\nFor best results, use a normal local folder, "
                "such as your Desktop or Documents folder, outside " +
                system + ".",
            Buttons::Ok, Icon::Warning);
  }
}

// Only equality of the launcher's directory and the chosen folder counts, after trimming a
// trailing separator and lexical normalisation on both sides.
bool LauncherIsInside(const fs::path& chosen) {
  const fs::path program = platform::ProgramPath();
  if (WithoutTrailingSeparator(program.parent_path()).lexically_normal() !=
      WithoutTrailingSeparator(chosen).lexically_normal())
    return false;
  ShowBox("Launcher Inside Installation Folder",
          "The QUORVEL Launcher is located inside the folder you selected.\r\n\r\nPlease move the launcher (" +
              program.filename().string() +
              ") somewhere else first (e.g. your Desktop or Downloads folder)for the WoW installation.",
          Buttons::Ok, Icon::Error);
  return true;
}

void BeginNewInstallation(const fs::path& chosen, int type) {
  // Example: "D:\Games\" becomes "D:\Games\QUORVEL".
  const fs::path target = WithoutTrailingSeparator(chosen) / "QUORVEL";
  // Choosing the location of the current installation again does nothing: no save, no worker.
  if (ConfigSnapshot().InstallPath == target.string()) return;
  // A target holding any entry is refused; an absent target is fine.
  if (FolderHoldsAnything(target)) {
    ShowBox("Folder Not Empty",
            "The 'QUORVEL' folder inside the selected location is not empty.\r\n\r\n"
            "Please select a different location or clear the existing QUORVEL folder.",
            Buttons::Ok, Icon::Warning);
    return;
  }
  {
    ConfigGuard cfg;
    cfg->ClientType = type;
    cfg->InstallPath = target.string();
    // The client root is a "client" subfolder of the install folder, where ClientPresent and the
    // worker look.
    cfg->ClientPath = (target / "client").string();
    cfg->WowTweakedExePath.clear();
    cfg->CustomLaunchExe.clear();
    // Only type 1 records companion paths, placed where the client folder is expected to hold
    // them.
    if (type == 1) {
      cfg->HermesExePath = (target / "client" / "HermesProxy.exe").string();
      cfg->ArctiumExePath = (target / "client" / "Arctium WoW Launcher.exe").string();
    } else {
      cfg->HermesExePath.clear();
      cfg->ArctiumExePath.clear();
    }
  }
  LogLine("RunFolderChoice: new installation (type %d) in '%s'", type, target.c_str());
  // Both flags are true, so a pass is always attempted, or queued through InstallPassWanted.
  SaveAndStartWorker(true, true);
}

}  // namespace

bool ValidateInstallFolder(const fs::path& folder) {
  // Searches two levels deep; no result means the folder holds no recognisable client.
  const auto found = FindClientExe(folder, 2);
  if (!found) return false;
  // Type 1 is Classic; any other detected type goes to the Vanilla check.
  return found->type == 1 ? AdoptClassic(*found) : AdoptVanilla(*found);
}

void RunFolderChoice() {
  // The only way round the loop again is backing out of the version picker.
  for (;;) {
    const int mode = RunUiModal("installMode");
    // 0 from the first modal cancels the whole choice.
    if (mode == 0) return;
    const bool existing = mode == 2;
    // For an existing installation this default is unused: the detected client decides the type.
    int type = 1;
    if (!existing) {
      const int version = RunUiModal("versionPicker");
      if (version == 0) continue;  // back to the first question
      // Any answer but 2 selects Classic.
      type = version == 2 ? 2 : 1;
    }
    // The picker opens at the current client folder; one that is gone (or not downloaded yet)
    // leaves the choice to the picker.
    fs::path initial = ConfigSnapshot().ClientPath;
    std::error_code ec;
    // Errors count as "not a directory", so a broken path also leaves the start folder to the
    // picker.
    if (!initial.empty() && !fs::is_directory(initial, ec)) initial.clear();
    const auto picked = platform::Current().Dialogs().PickFolder(PickerTitle(existing, type), initial);
    // A cancelled picker or an empty answer ends the choice without changes.
    if (!picked || picked->empty()) return;
    const fs::path chosen = WithoutTrailingSeparator(*picked);
    WarnAboutLocation(chosen.string());
    if (LauncherIsInside(chosen)) return;
    // Even in new-installation mode, a client already in the folder is adopted or refused here,
    // and nothing is downloaded over it.
    if (ValidateInstallFolder(chosen)) return;  // a client in the folder wins over a new installation
    if (existing) {
      ShowBox("Installation Not Found",
              "No valid WoW installation was found in the selected folder.\r\n\r\n"
              "Please select the correct folder, or choose\r\n'New installation' to download the game.",
              Buttons::Ok, Icon::Error);
      // Posting CMD_BROWSE reopens the whole choice through the route set in InstallGame, after
      // this call has returned.
      platform::Current().Loop().Post(platform::MakeMessage(WM_COMMAND, CMD_BROWSE));
      return;
    }
    BeginNewInstallation(chosen, type);
    return;
  }
}

void SelectRecentPath(const std::string& shown) {
  // The page holds a folder name that is no UTF-8 only with U+FFFD in it; find the stored one.
  const std::string stored = FindRecentPath(shown);
  // The stored spelling wins; when none matches, the page's own text is tried.
  const std::string& path = stored.empty() ? shown : stored;
  const AppState& s = State();
  // When the path is empty, a worker runs or a launch is under way, nothing is checked or removed;
  // only the state is published. A refused client returns true, so its entry stays.
  if (!path.empty() && !s.WorkerBusy && !s.Launching && !ValidateInstallFolder(path)) {
    // The configuration is saved only when an entry was actually removed.
    if (RemoveRecentInstall(path)) SaveConfig();
    ShowBox("Installation Not Found",
            "No valid WoW installation was found at that location anymore.\r\n\r\n"
            "The folder may have been moved or deleted. It has been removed from the list.",
            Buttons::Ok, Icon::Error);
  }
  PostStateToWebView(true);
}
