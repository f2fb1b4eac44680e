/*
 * Builds the error box whose text gives the full package's address, made from
 * Endpoints().LauncherDownloadBaseUrl and a fixed path; the box has no owner.
 */
#include "app/ui_failure_box.h"

#include "app/endpoints.h"

platform::MessageBoxSpec UiFilesFailureBox() {
  platform::MessageBoxSpec box;
  box.caption = "QUORVEL Launcher";
  box.text = "Failed to install the launcher UI files.\n\nWorkaround: download 'QUORVEL-Launcher-Full.zip' from:\n" +
             Endpoints().LauncherDownloadBaseUrl +
             "/launcher/latest/QUORVEL-Launcher-Full.zip\n\nExtract it and place the 'ui' folder next to this "
             "EXE.\n\nWine users: also run 'winetricks webview2' to install the required runtime.";
  box.icon = platform::Icon::Error;
  box.owned = false;
  return box;
}
