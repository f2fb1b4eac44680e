// Recording a monitor of a Wayland desktop through the screen-cast portal and PipeWire: the
// stream reader against a producer of known pictures, and whole recordings of that producer's
// stream shared through a stand-in portal on a real session bus. (A headless sway cannot stand in
// for the desktop: Debian 12's portal backend for it streams only DMA-BUF screens, which sway's
// software renderer on a machine without a GPU does not make.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#pragma GCC diagnostic pop

#include "app/config.h"
#include "app/ini_file.h"
#include "fake_screencast_portal.h"
#include "mp4_reader.h"
#include "pipewire_session.h"
#include "platform/pipewire_capture.h"
#include "platform/screencast_portal.h"
#include "recorder/black_screen.h"
#include "recorder/recorder_settings.h"
#include "recording_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The value of channel `c` (0 red, 1 green, 2 blue) of pixel (x, y) in picture `n`: each pixel
// differs from its neighbours and the green channel of the corner counts the pictures.
std::uint8_t Channel(int c, int x, int y, std::uint32_t n) {
  if (c == 0) return static_cast<std::uint8_t>(x * 7 + 3);
  if (c == 2) return static_cast<std::uint8_t>(y * 5 + 1);
  return static_cast<std::uint8_t>(x == 0 && y == 0 ? n : x + y);
}

// The two colours of a scene that changes every half second, as R, G, B.
constexpr std::uint8_t kBlue[3] = {0x30, 0x60, 0xA0};   // luma 0.35
constexpr std::uint8_t kAmber[3] = {0xC0, 0x80, 0x20};  // luma 0.53

// A PipeWire video source of its own making: pictures of one format, size and row length, a new
// one every 20 ms. Each is the pattern of Channel(), or with `scene` the blue or amber of the
// moment.
class TestProducer {
 public:
  TestProducer(spa_video_format format, int width, int height, int stride, bool scene = false)
      : format_(format), width_(width), height_(height), stride_(stride), scene_(scene) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-producer", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      stream_ = pw_stream_new(core_, "quorvel-test-source",
                              pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                PW_KEY_MEDIA_CATEGORY, "Source", nullptr));
      static const pw_stream_events kEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = &TestProducer::OnParamChanged;
        e.process = &TestProducer::OnProcess;
        return e;
      }();
      pw_stream_add_listener(stream_, &listener_, &kEvents, this);
      std::uint8_t buffer[1024];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
      const spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      const spa_fraction rate = SPA_FRACTION(50, 1);
      const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
          SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
          SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
      pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
      timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &TestProducer::OnTimer, this);
      timespec interval{0, 20'000'000};
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &interval, &interval, false);
    }
    pw_thread_loop_unlock(loop_);
  }
  ~TestProducer() {
    pw_thread_loop_stop(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  TestProducer(const TestProducer&) = delete;
  TestProducer& operator=(const TestProducer&) = delete;

  // The node a reader connects to, once it can be read; SPA_ID_INVALID when that did not happen.
  std::uint32_t NodeId() {
    for (auto waited = 0ms; waited < 5s; waited += 20ms) {
      pw_thread_loop_lock(loop_);
      const std::uint32_t id = stream_ ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID;
      // Its port exists from "paused" on; a reader linked before that would find nothing to read.
      const bool ready = stream_ && pw_stream_get_state(stream_, nullptr) >= PW_STREAM_STATE_PAUSED;
      pw_thread_loop_unlock(loop_);
      if (id != SPA_ID_INVALID && ready) return id;
      std::this_thread::sleep_for(20ms);
    }
    return SPA_ID_INVALID;
  }

 private:
  static void OnTimer(void* self, std::uint64_t) noexcept {
    pw_stream_trigger_process(static_cast<TestProducer*>(self)->stream_);
  }
  static void OnParamChanged(void* self, std::uint32_t id, const spa_pod* param) noexcept {
    auto* me = static_cast<TestProducer*>(self);
    if (id != SPA_PARAM_Format || !param) return;
    std::uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(me->stride_ * me->height_), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(me->stride_),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(me->stream_, params, 1);
  }
  static void OnProcess(void* self) noexcept {
    auto* me = static_cast<TestProducer*>(self);
    pw_buffer* b = pw_stream_dequeue_buffer(me->stream_);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    auto* out = static_cast<std::uint8_t*>(d.data);
    if (out && d.maxsize >= static_cast<std::uint32_t>(me->stride_ * me->height_)) {
      // Where red and blue sit in a pixel of this format.
      const bool rgb = me->format_ == SPA_VIDEO_FORMAT_RGBx || me->format_ == SPA_VIDEO_FORMAT_RGBA;
      const std::uint32_t n = ++me->pictures_;
      const std::uint8_t* colour = (n / 25) % 2 ? kAmber : kBlue;
      for (int y = 0; y < me->height_; ++y) {
        std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * me->stride_;
        std::memset(row, 0xEE, static_cast<std::size_t>(me->stride_));  // the padding must never show
        for (int x = 0; x < me->width_; ++x) {
          std::uint8_t* p = row + x * 4;
          for (int c = 0; c < 3; ++c) {
            p[rgb ? c : 2 - c] = me->scene_ ? colour[c] : Channel(c, x, y, n);
          }
          p[3] = 0xFF;
        }
      }
      d.chunk->offset = 0;
      d.chunk->size = static_cast<std::uint32_t>(me->stride_ * me->height_);
      d.chunk->stride = me->stride_;
    }
    pw_stream_queue_buffer(me->stream_, b);
  }

  spa_video_format format_;
  int width_, height_, stride_;
  bool scene_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  spa_source* timer_ = nullptr;
  std::uint32_t pictures_ = 0;
};

struct StreamCase {
  const char* name;
  spa_video_format format;
  int width, height, stride;
};

class PipeWireReaderTest : public testing_support::AppFixture, public ::testing::WithParamInterface<StreamCase> {};

// Pictures arrive one after another, in B, G, R, X order whatever order the stream sends, without
// the padding at the end of the stream's rows.
TEST_P(PipeWireReaderTest, TakesEachPictureInTheRecordersPixelOrder) {
  if (!PipeWireSession::Installed()) GTEST_SKIP() << "PipeWire is not installed";
  PipeWireSession desktop;
  ASSERT_TRUE(desktop.Ok()) << desktop.Log();
  const StreamCase& c = GetParam();
  TestProducer producer(c.format, c.width, c.height, c.stride);
  const std::uint32_t node = producer.NodeId();
  ASSERT_NE(node, SPA_ID_INVALID) << desktop.Log();

  platform::PipeWireCaptureOpen open = platform::CreatePipeWireCapture(-1, node, 5000);
  ASSERT_TRUE(open.capture) << LogText() << desktop.Log();
  EXPECT_EQ(open.width, c.width);
  EXPECT_EQ(open.height, c.height);
  std::vector<std::uint8_t> corners;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(open.capture->WaitForChange(2000), platform::WaitResult::Changed);
    platform::CapturedImage image;
    ASSERT_TRUE(open.capture->Grab(image));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_GE(image.stride, c.width * 4);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* p = image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride + x * 4;
        ASSERT_EQ(p[2], Channel(0, x, y, 0)) << "red at " << x << "," << y;
        ASSERT_EQ(p[0], Channel(2, x, y, 0)) << "blue at " << x << "," << y;
        if (x || y) {
          ASSERT_EQ(p[1], Channel(1, x, y, 0)) << "green at " << x << "," << y;
        }
      }
    }
    corners.push_back(image.pixels[1]);
  }
  EXPECT_NE(corners.front(), corners.back()) << "the same picture every time";
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeWireReaderTest,
                         ::testing::Values(StreamCase{"BGRx", SPA_VIDEO_FORMAT_BGRx, 64, 48, 64 * 4},
                                           StreamCase{"RGBx", SPA_VIDEO_FORMAT_RGBx, 64, 48, 64 * 4},
                                           StreamCase{"RGBAPaddedRows", SPA_VIDEO_FORMAT_RGBA, 50, 30, 256},
                                           StreamCase{"BGRAPaddedRows", SPA_VIDEO_FORMAT_BGRA, 33, 17, 160}),
                         [](const auto& p) { return std::string(p.param.name); });

// A node that does not exist gives no capture instead of a capture that never sees a picture.
TEST_F(PipeWireReaderTest, NoCaptureForANodeThatSendsNothing) {
  if (!PipeWireSession::Installed()) GTEST_SKIP() << "PipeWire is not installed";
  PipeWireSession desktop;
  ASSERT_TRUE(desktop.Ok()) << desktop.Log();
  EXPECT_FALSE(platform::CreatePipeWireCapture(-1, 999999, 1500).capture);
  EXPECT_NE(LogText().find("PipeWire: no picture from node 999999"), std::string::npos) << LogText();
}

// The node goes away (the desktop stopped sharing): the capture says so instead of waiting for
// pictures that will not come, and is not moved to another source.
TEST_F(PipeWireReaderTest, TheCaptureFailsWhenItsNodeGoes) {
  if (!PipeWireSession::Installed()) GTEST_SKIP() << "PipeWire is not installed";
  PipeWireSession desktop;
  ASSERT_TRUE(desktop.Ok()) << desktop.Log();
  auto producer = std::make_unique<TestProducer>(SPA_VIDEO_FORMAT_BGRx, 64, 48, 64 * 4);
  TestProducer other(SPA_VIDEO_FORMAT_BGRx, 32, 32, 32 * 4);
  platform::PipeWireCaptureOpen open = platform::CreatePipeWireCapture(-1, producer->NodeId(), 5000);
  ASSERT_TRUE(open.capture) << LogText() << desktop.Log();
  ASSERT_EQ(open.capture->WaitForChange(2000), platform::WaitResult::Changed);
  producer.reset();
  platform::WaitResult r = platform::WaitResult::Changed;
  for (int i = 0; i < 100 && r != platform::WaitResult::Failed; ++i) {
    r = open.capture->WaitForChange(100);
    platform::CapturedImage image;
    if (r == platform::WaitResult::Changed) {
      ASSERT_TRUE(open.capture->Grab(image));
      EXPECT_EQ(image.width, 64) << "moved to the other source";
    }
  }
  EXPECT_EQ(r, platform::WaitResult::Failed) << LogText();
}

class PortalRecordingTest : public RecordingFixture {
 protected:
  void SetUp() override {
    RecordingFixture::SetUp();
    // A Wayland session without XWayland: the portal alone decides what is recorded.
    env.Set("WAYLAND_DISPLAY", "wayland-test");
    env.Unset("DISPLAY");
    RecorderSettings s;
    s.Source = CaptureSource::Monitor;
    s.Fps = 30;
    s.SaveFolder = (Root() / "replays").string();
    s.PromptSaveOnStop = false;
    ApplyRecorderSettings(s);
    RecorderInit();
  }
  // Starts a recording and waits until its stream runs.
  bool StartAndWaitForStream() {
    const std::size_t seen = Occurrences("PipeWire started");
    Command(CMD_TOGGLE_RECORDING);
    return desk->loop.PumpUntil([&] { return Occurrences("PipeWire started") > seen; }, 15s);
  }
  std::size_t Occurrences(const std::string& text) {
    const std::string log = LogText();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  ScopedEnv env;
};

// The shared monitor is recorded through the same convert-encode-buffer path: the replay shows the
// stream's scene turn from one colour to the other, never black. The choice is asked to be kept;
// the portal's token goes to launcher.ini and is handed back next time, and each session's new
// token replaces the spent one. Stopping ends the portal's session.
TEST_F(PortalRecordingTest, RecordsTheSharedMonitorAndKeepsTheChoice) {
  if (!PipeWireSession::Installed()) GTEST_SKIP() << "PipeWire is not installed";
  PipeWireSession session;
  ASSERT_TRUE(session.Ok()) << session.Log();
  TestProducer producer(SPA_VIDEO_FORMAT_RGBx, 640, 480, 640 * 4, true);
  const std::uint32_t node = producer.NodeId();
  ASSERT_NE(node, SPA_ID_INVALID) << session.Log();
  FakeScreenCastPortal portal(session.BusAddress(), session.Socket().string(), node,
                              FakeScreenCastPortal::Answer::Share);
  ASSERT_TRUE(portal.Ok());
  const platform::PortalOffer offer = platform::ProbePortal(2000);
  EXPECT_TRUE(offer.screencast_monitors);
  EXPECT_EQ(offer.screencast_version, 4u);
  EXPECT_FALSE(offer.global_shortcuts);

  ASSERT_TRUE(StartAndWaitForStream()) << LogText();
  desk->loop.PumpUntil([] { return false; }, 4s);
  const std::vector<fs::path> files = SaveAndStop(Root() / "replays");
  ASSERT_EQ(files.size(), 1u) << LogText();
  const Mp4Info info = ReadMp4(files[0]);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.decode_errors, 0);
  ASSERT_GT(info.looks.size(), 20u);
  double darkest = 1, brightest = 0;
  for (const Mp4Info::Look& look : info.looks) {
    darkest = std::min(darkest, look.luma);
    brightest = std::max(brightest, look.luma);
  }
  EXPECT_NEAR(darkest, 0.35, 0.04) << "the blue scene";
  EXPECT_NEAR(brightest, 0.53, 0.04) << "the amber scene";
  EXPECT_FALSE(Noted(kBlackScreenText));
  EXPECT_EQ(LoadPortalRestoreToken(ConfigPath()), "restore-1");

  ASSERT_TRUE(StartAndWaitForStream()) << LogText();
  Command(CMD_TOGGLE_RECORDING);
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return !State().RecordingActive.load(); }, 10s));
  EXPECT_EQ(LoadPortalRestoreToken(ConfigPath()), "restore-2");
  const FakeScreenCastPortal::Seen seen = portal.Calls();
  EXPECT_EQ(seen.restore_tokens_given, (std::vector<std::string>{"", "restore-1"}));
  EXPECT_EQ(seen.persist_modes, (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(seen.sessions_closed, 2);
}

// The user cancels the portal's question: the start ends with a notice, nothing records, and the
// kept choice stays as it was.
TEST_F(PortalRecordingTest, CancelledChoiceEndsTheStartWithANotice) {
  if (!PipeWireSession::Installed()) GTEST_SKIP() << "PipeWire is not installed";
  PipeWireSession session;
  ASSERT_TRUE(session.Ok()) << session.Log();
  ASSERT_TRUE(SavePortalRestoreToken(ConfigPath(), "restore-7"));
  FakeScreenCastPortal portal(session.BusAddress(), session.Socket().string(), 0, FakeScreenCastPortal::Answer::Cancel);
  ASSERT_TRUE(portal.Ok());
  Command(CMD_TOGGLE_RECORDING);
  EXPECT_TRUE(desk->loop.PumpUntil(
      [&] { return Noted("Screen sharing was cancelled or refused: recording did not start"); }, 10s))
      << LogText();
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return !State().RecordingActive.load(); }, 5s));
  EXPECT_FALSE(desk->taskbar.overlay);
  EXPECT_NE(LogText().find("Start: the user cancelled"), std::string::npos) << LogText();
  EXPECT_EQ(portal.Calls().restore_tokens_given, std::vector<std::string>{"restore-7"});
  EXPECT_EQ(LoadPortalRestoreToken(ConfigPath()), "restore-7");
}

}  // namespace
