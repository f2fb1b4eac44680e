#pragma once
#include <filesystem>

// Why WowClassic41yd.exe could not be had: each has its own message to the player.
enum class NameplatesFailure {
  kNone,
  kUnreachable,  // the download did not arrive
  kNoKey,        // this build cannot vouch for any download, so it was refused
  kNotSigned,    // the archive is not signed by the update key
  kNotUnpacked,  // the archive could not be unpacked into the folder, or held no program
};

struct NameplatesExe {
  std::filesystem::path path;  // empty on failure
  NameplatesFailure failure = NameplatesFailure::kNone;
};

// WowClassic41yd.exe in `folder` (the "_classic_era_" folder), fetched from the update server as
// "/1.14.2/WowClassic41yd.zip" when it is missing. Launch thread.
[[nodiscard]] NameplatesExe CheckAndEnsure41ydNameplatesExe(const std::filesystem::path& folder);
