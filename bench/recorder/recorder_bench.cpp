// The recorder's capture -> convert -> encode pipeline on a 1920 x 1080 virtual screen with a
// full-screen moving pattern, next to ffmpeg's x11grab with the same size, rate, encoder and
// options. Prints one markdown table.
//
//   recorder_bench [--seconds N] [--reps N]
//   recorder_bench --window [--seconds N] [--reps N]
//
// --window compares the capture of one 1920 x 1080 window (the game-window source) at 60 fps
// with ffmpeg's x11grab of the same window (-window_id), and prints the CPU figures last.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "bench_support.h"
#include "media/ffmpeg_loader.h"
#include "platform/headless/headless.h"
#include "recorder/capture_stats.h"
#include "recorder/encode_params.h"
#include "recorder/game_window.h"
#include "recorder/h264_encoder.h"
#include "recorder/recorder.h"
#include "recorder/recorder_state.h"
#include "recorder/replay_buffer.h"
#include "recorder/replay_save.h"
#include "support/backends/real_backends.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Size of the Xvfb screen and of the pattern; encode parameters for both pipelines are computed
// from it.
constexpr int kWidth = 1920, kHeight = 1080;

// One run's figures. The stage vectors hold per-frame milliseconds copied from CaptureStats;
// bytes_2min is the recorded size scaled to two minutes.
struct Result {
  double fps = 0;
  double skipped_percent = 0;
  double cpu_percent = 0;
  std::vector<float> grab, convert, encode;
  double bytes_2min = 0;
  double write_ms = 0;
  double copy_ms = 0;          // a deep copy of the two-minute buffer: what a save used to cost
  double save_handoff_ms = 0;  // the capture thread's time for a save requested mid-run
  double save_gap_ms = 0;      // the distance between the frames around that save
  std::string path;
};

// Upper median, v[n / 2]: {1, 2, 3, 4} gives 3; an empty vector gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same packets laid end to end until they cover two minutes.
ReplaySaveJob TwoMinuteJob(const ReplaySnapshot& recorded, int fps) {
  ReplaySaveJob job;
  // The encoder is opened only to copy its codec parameters into the job; if Open fails the
  // parameters stay as allocated.
  const EncodeParams p = ComputeEncodeParams(kWidth, kHeight, fps);
  std::unique_ptr<H264Encoder> enc = H264Encoder::Open(p);
  job.params.reset(Ffmpeg().avcodec_parameters_alloc());
  if (enc) (void)Ffmpeg().avcodec_parameters_copy(job.params.get(), enc->Parameters());
  job.time_base = AVRational{1, p.fps};
  if (recorded.empty()) return job;
  // Wall span plus one frame interval, so each round starts one frame after the last one ended;
  // pts_span does the same in pts.
  const double span = recorded.back().wallMs - recorded.front().wallMs + 1000.0 / fps;
  const std::int64_t pts_span = recorded.back().pts - recorded.front().pts + 1;
  ReplayBuffer buffer;
  // Repeats the recorded packets, shifted by round × span in wall time and round × pts_span in pts
  // and dts, until a packet at or past 120000 ms has been appended. A 10 s recording takes about
  // 12 rounds.
  for (int round = 0; buffer.PacketCount() == 0 || buffer.Snapshot().back().wallMs < 120000; ++round) {
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      ReplayPacket p2 = recorded[i];
      p2.wallMs += round * span;
      p2.pts += round * pts_span;
      p2.dts += round * pts_span;
      const bool last = p2.wallMs >= 120000;
      buffer.Append(std::move(p2), 60, ~0ull);
      if (last) break;
    }
  }
  job.packets = buffer.Snapshot();
  return job;
}

// Records for `seconds` with a save requested half way, measures the process CPU over the
// recording, derives rate, skips and size from the replay buffer, then times a deep copy and an
// MP4 write of a two-minute job.
Result RunOurs(platform::headless::HeadlessBackend& desk, int fps, double seconds, const fs::path& out_dir,
               CaptureSource source = CaptureSource::Monitor) {
  Result r;
  RecorderSettings s;
  s.Source = source;
  s.Fps = fps;
  s.Minutes = 2;
  s.SaveFolder = out_dir.string();
  StoreLiveSettings(s);
  CaptureStats stats;
  // Installed before StartRecording so the first frames are counted, and cleared after the stop,
  // before stats goes out of scope.
  SetCaptureStats(&stats);
  const double cpu0 = SelfCpuSeconds();
  const auto t0 = Clock::now();
  if (!StartRecording()) {
    std::fprintf(stderr, "recording did not start\n");
    std::exit(1);
  }
  // A save half way through, written while the recording goes on.
  desk.loop.PumpUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 500)));
  Runtime().SaveRequested = true;
  desk.loop.PumpUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 500)));
  StopRecording();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // Whole-process CPU as a percentage of one core: 4 s of CPU over 20 s of wall time gives 20%.
  r.cpu_percent = (SelfCpuSeconds() - cpu0) / wall * 100;
  SetCaptureStats(nullptr);
  desk.loop.Drain();

  while (ReplaySavesRunning() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const ReplaySnapshot snap = TheReplayBuffer().Snapshot();
  if (snap.size() < 2) return r;
  const double span_s = (snap.back().wallMs - snap.front().wallMs) / 1000.0;
  // n packets cover n − 1 intervals between the first and last wall times.
  r.fps = (snap.size() - 1) / span_s;
  std::int64_t skipped = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < snap.size(); ++i) {
    bytes += snap[i].data.size();
    // A pts step above 1 counts the missing frames: pts 10 then 13 adds 2.
    if (i > 0) skipped += std::max<std::int64_t>(0, snap[i].pts - snap[i - 1].pts - 1);
  }
  const double intervals = static_cast<double>(snap.back().pts - snap.front().pts);
  // Share of all pts intervals between the first and last packet.
  r.skipped_percent = intervals > 0 ? 100.0 * skipped / intervals : 0;
  r.bytes_2min = static_cast<double>(bytes) * 120.0 / span_s;
  {
    // Copied under the stats lock, which guards these fields.
    std::lock_guard lock(stats.lock);
    r.grab = stats.grab_ms;
    r.convert = stats.convert_ms;
    r.encode = stats.encode_ms;
    r.path = stats.capture_path + " + " + stats.encoder;
    if (!stats.saves.empty()) {
      // Only the first save is reported; the gap is the wall distance from the first packet after
      // its time to the packet before it.
      const CaptureStats::SaveHandoff save = stats.saves.front();
      r.save_handoff_ms = save.took_ms;
      for (std::size_t i = 1; i < snap.size(); ++i) {
        if (snap[i].wallMs > save.at_ms) {
          r.save_gap_ms = snap[i].wallMs - snap[i - 1].wallMs;
          break;
        }
      }
    }
  }
  const ReplaySaveJob job = TwoMinuteJob(snap, fps);
  const auto c0 = Clock::now();
  std::deque<ReplayPacket> copy;
  // Copies packet by packet into a deque, the cost that the shared snapshot avoids.
  for (std::size_t i = 0; i < job.packets.size(); ++i) copy.push_back(job.packets[i]);
  r.copy_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
  copy.clear();
  const auto w0 = Clock::now();
  const SaveResult saved = WriteReplayFile(job, 2);
  r.write_ms = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
  if (saved.outcome == SaveOutcome::Written) fs::remove(saved.file);
  std::error_code ec;
  // Also removes the mid-run save's file; errors are collected in ec and ignored.
  for (const auto& e : fs::directory_iterator(out_dir, ec)) fs::remove(e.path(), ec);
  return r;
}

// `window`: x11grab of that window alone (0: the screen).
Result RunFfmpeg(const std::string& display, int fps, double seconds, std::uint64_t window = 0) {
  // The same encode parameters, so ffmpeg scales to the same size and uses the same bit rate and
  // keyframe interval.
  const EncodeParams p = ComputeEncodeParams(kWidth, kHeight, fps);
  std::vector<std::string> window_args;
  if (window) window_args = {"-window_id", std::to_string(window)};
  std::vector<std::string> argv = {
      "ffmpeg",
      "-hide_banner",
      "-nostdin",
      "-f",
      "x11grab",
      "-draw_mouse",
      "0",
      "-framerate",
      std::to_string(fps),
      "-video_size",
      std::to_string(kWidth) + "x" + std::to_string(kHeight),
      "-i",
      window ? display : display + "+0,0",
      "-t",
      std::to_string(seconds),
      "-vf",
      "scale=" + std::to_string(p.width) + ":" + std::to_string(p.height) + ":flags=bilinear,format=yuv420p",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-tune",
      "zerolatency",
      "-b:v",
      std::to_string(p.bit_rate),
      "-g",
      std::to_string(p.gop),
      "-bf",
      "0",
      "-f",
      "null",
      "-"};
  // The window options go in at index 7, after "-draw_mouse 0" and before "-framerate", among the
  // input options.
  argv.insert(argv.begin() + 7, window_args.begin(), window_args.end());
  const ChildRun run = RunChild(argv);
  Result r;
  r.path = window ? "ffmpeg x11grab -window_id + libx264" : "ffmpeg x11grab + libx264";
  // CPU comes from the child's own rusage over its wall time.
  r.cpu_percent = run.wall_seconds > 0 ? run.cpu_seconds / run.wall_seconds * 100 : 0;
  // The last progress line: "frame= 1195 fps= 60 ... dup=0 drop=3".
  std::string text = run.stderr_text;
  std::replace(text.begin(), text.end(), '\r', '\n');
  // Returns the first group of the last match, or 0 when nothing matches.
  auto last = [&text](const char* pattern) {
    const std::regex re(pattern);
    int value = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
      value = std::atoi((*it)[1].str().c_str());
    }
    return value;
  };
  const int frames = last(R"(frame=\s*(\d+))");
  const int drops = last(R"(drop=\s*(\d+))");
  const int dups = last(R"(dup=\s*(\d+))");
  if (run.exit_code != 0) std::fprintf(stderr, "ffmpeg failed:\n%s\n", run.stderr_text.c_str());
  // x11grab paces itself by the wall clock: an interval it could not serve in time is simply
  // missing from the count (or shows as a duplicate or drop when the output rate fills it in).
  const double intervals = fps * seconds;
  // Duplicates are left out of the rate. At 20 s and 60 fps: 1200 intervals, frames 1195, dup 0,
  // drop 3 gives 59.75 fps and 100 × (1200 − 1192) / 1200 = 0.67% skipped, never below 0.
  r.fps = (frames - dups) / seconds;
  r.skipped_percent = std::max(0.0, 100.0 * (intervals - (frames - dups - drops)) / intervals);
  return r;
}

// "median / p99" of the stage times in ms, or "-" when there are none, as for ffmpeg runs.
std::string Stage(const std::vector<float>& v) {
  if (v.empty()) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f / %.2f", Percentile(v, 50), Percentile(v, 99));
  return buf;
}

std::string Ms(double v, const char* format = "%.0f ms") {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// ffmpeg rows get "-" in every column that only our pipeline measures; the hand-off is given in
// seconds and printed in microseconds.
void PrintRow(const char* setting, const Result& r, bool ours) {
  std::printf("| %s | %s | %.2f | %.2f%% | %.0f%% | %s | %s | %s | %s | %s | %s | %s | %s |\n", setting, r.path.c_str(),
              r.fps, r.skipped_percent, r.cpu_percent, ours ? Stage(r.grab).c_str() : "-",
              ours ? Stage(r.convert).c_str() : "-", ours ? Stage(r.encode).c_str() : "-",
              ours ? (std::to_string(static_cast<long long>(r.bytes_2min / 1e6)) + " MB").c_str() : "-",
              ours ? Ms(r.write_ms).c_str() : "-", ours ? Ms(r.copy_ms, "%.1f ms").c_str() : "-",
              ours ? Ms(r.save_handoff_ms * 1000, "%.0f us").c_str() : "-",
              ours ? Ms(r.save_gap_ms, "%.1f ms").c_str() : "-");
}

// Taking a save's snapshot of a buffer holding `minutes` of 1080p60 packets, in microseconds
// (median of 200). The packets' size does not matter: the snapshot shares them.
double SnapshotMicros(int minutes) {
  ReplayBuffer buffer;
  // 3600 packets a minute at 60 fps: 7200 for 2 minutes, 216000 for 60.
  const int packets = minutes * 60 * 60;
  for (int i = 0; i < packets; ++i) {
    ReplayPacket p;
    p.data.assign(64, 0);
    p.wallMs = i * 1000.0 / 60;
    // A keyframe every 120 packets, two seconds at 60 fps.
    p.key = i % 120 == 0;
    buffer.Append(std::move(p), minutes, ~0ull);
  }
  std::vector<double> times;
  for (int rep = 0; rep < 200; ++rep) {
    const auto t0 = Clock::now();
    const ReplaySnapshot snap = buffer.Snapshot();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // Exits with 2 if the snapshot lacks any packet, so the timing only stands when the buffer
    // held them all.
    if (snap.size() != static_cast<std::size_t>(packets)) std::exit(2);
  }
  return Median(times);
}

// Scalars are medians taken field by field; path comes from the first run, and its stage vectors
// get the samples of all other runs appended, so percentiles cover every frame.
Result MedianOf(std::vector<Result> runs) {
  Result m = runs.front();
  auto med = [&](double Result::*f) {
    std::vector<double> v;
    for (const Result& r : runs) v.push_back(r.*f);
    return Median(v);
  };
  m.fps = med(&Result::fps);
  m.skipped_percent = med(&Result::skipped_percent);
  m.cpu_percent = med(&Result::cpu_percent);
  m.bytes_2min = med(&Result::bytes_2min);
  m.write_ms = med(&Result::write_ms);
  m.copy_ms = med(&Result::copy_ms);
  m.save_handoff_ms = med(&Result::save_handoff_ms);
  m.save_gap_ms = med(&Result::save_gap_ms);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    m.grab.insert(m.grab.end(), runs[i].grab.begin(), runs[i].grab.end());
    m.convert.insert(m.convert.end(), runs[i].convert.begin(), runs[i].convert.end());
    m.encode.insert(m.encode.end(), runs[i].encode.begin(), runs[i].encode.end());
  }
  return m;
}

// The game-window source against x11grab of the same window (the pattern's own), at 1080p60.
int WindowComparison(platform::headless::HeadlessBackend& desk, const BenchXvfb& xvfb, const fs::path& out_dir,
                     double seconds, int reps) {
  std::optional<platform::TopLevelWindow> window;
  // Polls FindGameWindow every 100 ms, 100 tries, about 10 s in all.
  for (int waited = 0; !window && waited < 10000; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window = FindGameWindow();
  }
  if (!window) {
    std::fprintf(stderr, "the pattern's window never showed\n");
    return 1;
  }
  std::printf(
      "%d x %d window on a %d x %d Xvfb, moving pattern, %.0f s per run, medians of %d runs; CPU in %% of one core\n\n",
      window->width, window->height, kWidth, kHeight, seconds, reps);
  std::printf("| setting | pipeline | fps | skipped intervals | CPU |\n|---|---|---|---|---|\n");
  std::vector<Result> ours, theirs;
  for (int rep = 0; rep < reps; ++rep) {
    ours.push_back(RunOurs(desk, 60, seconds, out_dir, CaptureSource::GameWindow));
    // The found window's id is passed so ffmpeg grabs that window alone.
    theirs.push_back(RunFfmpeg(xvfb.Name(), 60, seconds, window->id));
  }
  const Result o = MedianOf(ours), t = MedianOf(theirs);
  for (const Result* r : {&o, &t}) {
    std::printf("| 1080p60 window | %s | %.2f | %.2f%% | %.0f%% |\n", r->path.c_str(), r->fps, r->skipped_percent,
                r->cpu_percent);
  }
  // Ratio of our CPU to ffmpeg's; 0 when ffmpeg's reading is 0.
  std::printf("\ngame-window capture 1080p60 CPU %%: ours=%.1f peer=%.1f ratio=%.2f\n", o.cpu_percent, t.cpu_percent,
              t.cpu_percent > 0 ? o.cpu_percent / t.cpu_percent : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::InstallRealBackends();
  double seconds = 20;
  int reps = 3;
  bool window = false;
  // --window counts anywhere; --seconds and --reps take the next argument and are ignored when
  // they come last.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--window")) window = true;
    if (i + 1 >= argc) continue;
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
  }
  const fs::path out_dir = fs::temp_directory_path() / "recorder-bench-out";
  fs::create_directories(out_dir);

  BenchXvfb xvfb(kWidth, kHeight);
  if (!xvfb.Ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Started before anything else starts threads: the pattern is a fork of this process.
  MovingPatternProcess pattern(kWidth, kHeight, window);
  // Installed after the fork, so the pattern child does not carry the headless backend.
  platform::headless::HeadlessBackend& desk = platform::headless::InstallHeadless();
  // The FFmpeg libraries serve the recorder's encoder and the Ffmpeg() calls in TwoMinuteJob.
  if (!LoadFFmpeg()) {
    std::fprintf(stderr, "FFmpeg libraries not loadable\n");
    return 1;
  }
  if (window) {
    const int rc = WindowComparison(desk, xvfb, out_dir, seconds, reps);
    fs::remove_all(out_dir);
    return rc;
  }

  std::printf(
      "%d x %d Xvfb, full-screen moving pattern, %.0f s per run, medians of %d runs; CPU in %% of one core; "
      "stage times in ms (median / p99)\n\n",
      kWidth, kHeight, seconds, reps);
  std::printf(
      "| setting | pipeline | fps | skipped intervals | CPU | capture | convert | encode | held for 2 min | "
      "2-min MP4 write | 2-min deep copy | save hand-off | capture gap at save |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  // Each row pairs a frame rate with its label; the encode size comes from ComputeEncodeParams for
  // that rate.
  const std::pair<int, const char*> settings[] = {{60, "1080p60"}, {30, "900p30"}, {25, "720p25"}};
  for (const auto& [fps, label] : settings) {
    std::vector<Result> ours, theirs;
    // Our pipeline and ffmpeg alternate within each rep, so both see the same machine state.
    for (int rep = 0; rep < reps; ++rep) {
      ours.push_back(RunOurs(desk, fps, seconds, out_dir));
      theirs.push_back(RunFfmpeg(xvfb.Name(), fps, seconds));
    }
    PrintRow(label, MedianOf(ours), true);
    PrintRow(label, MedianOf(theirs), false);
    // Flushed so each setting's rows show up as soon as they are done.
    std::fflush(stdout);
  }
  // A still screen: only the keyframe refresh every two seconds is encoded.
  pattern.Pause();
  // A single run, not a median of reps.
  Result still = RunOurs(desk, 60, seconds, out_dir);
  pattern.Resume();
  std::printf("| 1080p60, still screen | %s | %.2f | - | %.1f%% | %s | %s | %s | %lld MB | - | - | - | - |\n",
              still.path.c_str(), still.fps, still.cpu_percent, Stage(still.grab).c_str(), Stage(still.convert).c_str(),
              Stage(still.encode).c_str(), static_cast<long long>(still.bytes_2min / 1e6));
  std::printf(
      "\nSave snapshot of a long buffer (1080p60 packet counts), median of 200:\n\n"
      "| buffer | packets | snapshot |\n|---|---|---|\n");
  // Two buffer lengths, 2 and 60 minutes, at 3600 packets a minute.
  for (const int minutes : {2, 60}) {
    std::printf("| %d min | %d | %.1f us |\n", minutes, minutes * 3600, SnapshotMicros(minutes));
  }
  fs::remove_all(out_dir);
  return 0;
}
