/*
 * The trial marker lives in the data folder. ConfirmHealthyStart removes it and logs only when a
 * file was really removed, so an ordinary start logs nothing, and `ec` keeps the removal from
 * throwing.
 */
#include "app/update_trial.h"

#include "base/log.h"
#include "platform/paths.h"

std::filesystem::path UpdateTrialMarker() { return platform::DataFolder() / "update_trial"; }

void ConfirmHealthyStart() {
  std::error_code ec;
  if (std::filesystem::remove(UpdateTrialMarker(), ec)) LogLine("Update: the new launcher started and is ready");
}
