#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "media/ffmpeg_api.h"
#include "recorder/replay_buffer.h"

struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const noexcept;
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

// Everything one save needs, owned by its save thread: the packets are a snapshot, so later
// appends and trims never touch a save in progress.
struct ReplaySaveJob {
  ReplaySnapshot packets;
  CodecParametersPtr params;
  AVRational time_base{1, 25};
  std::string save_folder;
  bool tell_page = false;  // the main window hears the outcome (WM_APP_REPLAY_SAVE_DONE)
};

// WriteFailed: the file was created but a write, the header, the trailer or the close failed (a
// full disk); the partial file is deleted again.
enum class SaveOutcome { Written, NothingToSave, FolderFailed, MuxerFailed, OpenFailed, WriteFailed };

struct SaveResult {
  SaveOutcome outcome = SaveOutcome::NothingToSave;
  std::filesystem::path file;    // the file written (Written); the working file otherwise
  std::filesystem::path folder;  // the folder used
  std::string reason;            // why OpenFailed or WriteFailed, e.g. "No space left on device"
};

// "QUORVEL-Replay_YYYY-MM-DD_hh-mm-ss.mp4" for the local time now; `attempt` > 1 adds "_<attempt>"
// before the extension, for a second save within the same second.
[[nodiscard]] std::string ReplayFileName(int attempt = 1);

// A save in progress lives under "." + its final name + ".part" in the same folder and is renamed
// when whole, so a listed replay is always complete.
inline constexpr const char* kReplayPartSuffix = ".part";
[[nodiscard]] std::string ReplayPartName(const std::string& final_name);
// Removes the working files of saves that were cut off with an earlier run (a crash, a power cut)
// from `folder`; only ours, by their name. Returns how many went. Call it only while no save runs.
int RemoveLeftoverReplayParts(const std::filesystem::path& folder);

// Writes the job's packets from the save start (see SaveStartIndex) to an MP4 file, with
// timestamps rebased to 0 and the index at the front. `minutes` is the live Minutes value. The
// file gets a name no other file has (saves running at once each get their own); every write is
// checked, and a file that could not be completed is removed.
[[nodiscard]] SaveResult WriteReplayFile(const ReplaySaveJob& job, int minutes);

// The notification text for a save that did not write its file; empty for Written.
[[nodiscard]] std::string SaveFailureText(const SaveResult& result);

// Snapshot of the buffer plus a copy of the encoder's parameters, written on a detached thread
// that reports through the notification window.
void StartReplaySave(const AVCodecParameters* params, AVRational time_base, bool tell_page);

// How many save threads are still writing (their last step is this count going down).
[[nodiscard]] int ReplaySavesRunning();
