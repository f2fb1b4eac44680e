#pragma once
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "recorder/ffmpeg_api.h"
#include "recorder/replay_buffer.h"

struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const noexcept;
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

// Everything one save needs, owned by its save thread: the packets are a copy, so later appends
// and trims never touch a save in progress.
struct ReplaySaveJob {
  std::deque<ReplayPacket> packets;
  CodecParametersPtr params;
  AVRational time_base{1, 25};
  std::string save_folder;
};

enum class SaveOutcome { Written, NothingToSave, FolderFailed, MuxerFailed, OpenFailed };

struct SaveResult {
  SaveOutcome outcome = SaveOutcome::NothingToSave;
  std::filesystem::path file;    // the file written (Written)
  std::filesystem::path folder;  // the folder used
};

// "QUORVEL-Replay_YYYY-MM-DD_hh-mm-ss.mp4" for the local time now.
[[nodiscard]] std::string ReplayFileName();

// Writes the job's packets from the save start (see SaveStartIndex) to an MP4 file, with
// timestamps rebased to 0 and the index at the front. `minutes` is the live Minutes value.
[[nodiscard]] SaveResult WriteReplayFile(const ReplaySaveJob& job, int minutes);

// Snapshot of the buffer plus a copy of the encoder's parameters, written on a detached thread
// that reports through the notification window.
void StartReplaySave(const AVCodecParameters* params, AVRational time_base);

// How many save threads are still writing (their last step is this count going down).
[[nodiscard]] int ReplaySavesRunning();
