// The reading end of a PipeWire video stream, for the screen-cast portal's monitor streams. The
// stream's own thread copies each picture into a back buffer as it arrives; the capture thread
// takes the newest one. Older pictures that it did not take in time are dropped, never queued:
// the recorder wants what the screen shows now.
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

// The SPA headers build their pods with C idioms (compound literals, designated initialisers in
// any order) that a C++ compiler flags; they are correct as C.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wc99-extensions"
#pragma GCC diagnostic ignored "-Wgnu-statement-expression"
#endif
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#pragma GCC diagnostic pop

#include "base/log.h"
#include "platform/backends.h"
#include "platform/pipewire/pipewire_backend.h"
#include "platform/pipewire_capture.h"

namespace platform {
namespace {

void InitPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Red and blue trade places: what an RGB-ordered stream sends becomes the B, G, R, X the rest of
// the recorder reads.
void CopyRow(const std::uint8_t* src, std::uint8_t* dst, int width, bool swap_red_blue) {
  if (!swap_red_blue) {
    std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
    return;
  }
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = src[3];
  }
}

class PipeWireCapture final : public ScreenCapture {
 public:
  ~PipeWireCapture() override { Close(); }

  // False (after a log line) when PipeWire cannot be reached or refuses the stream.
  bool Open(int remote_fd, std::uint32_t node_id) {
    InitPipeWireOnce();
    loop_ = pw_thread_loop_new("quorvel-capture", nullptr);
    if (!loop_) {
      if (remote_fd >= 0) close(remote_fd);
      return false;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) < 0) {
      if (remote_fd >= 0) close(remote_fd);
      LogLineShort("PipeWire: the stream's thread cannot start");
      return false;
    }
    pw_thread_loop_lock(loop_);
    // pw_context_connect_fd owns the descriptor from here, also when it fails.
    core_ = remote_fd >= 0 ? pw_context_connect_fd(context_, remote_fd, nullptr, 0)
                           : pw_context_connect(context_, nullptr, 0);
    if (!core_) {
      pw_thread_loop_unlock(loop_);
      LogLineShort("PipeWire: cannot connect (%s)", std::strerror(errno));
      return false;
    }
    stream_ = pw_stream_new(core_, "QUORVEL replay capture",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) {
      pw_thread_loop_unlock(loop_);
      LogLineShort("PipeWire: cannot create a stream");
      return false;
    }
    static const pw_stream_events kEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireCapture::OnStateChanged;
      e.param_changed = &PipeWireCapture::OnParamChanged;
      e.process = &PipeWireCapture::OnProcess;
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &kEvents, this);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_rectangle min_size = SPA_RECTANGLE(1, 1), max_size = SPA_RECTANGLE(16384, 16384),
                        default_size = SPA_RECTANGLE(1920, 1080);
    const spa_fraction min_rate = SPA_FRACTION(0, 1), max_rate = SPA_FRACTION(1000, 1),
                       default_rate = SPA_FRACTION(30, 1);
    // No modifiers are offered, so a producer that sends DMA-BUF sends linear ones, which map.
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&default_rate, &min_rate, &max_rate)));
    // Never moved to another node when this one goes: the session manager would pick any video
    // source (a camera), and the replay would show it.
    const int rc =
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, node_id,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                       PW_STREAM_FLAG_DONT_RECONNECT),
                          params, 1);
    pw_thread_loop_unlock(loop_);
    if (rc < 0) {
      LogLineShort("PipeWire: cannot connect to node %u (%s)", node_id, std::strerror(-rc));
      return false;
    }
    return true;
  }

  // The size of the first picture, or false when none came in time or the stream failed.
  bool WaitFirstPicture(int timeout_ms, int& width, int& height) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return fresh_ || failed_; });
    if (!fresh_) return false;
    width = back_w_;
    height = back_h_;
    return true;
  }

  [[nodiscard]] const char* PathName() const override { return "PipeWire"; }

  [[nodiscard]] WaitResult WaitForChange(int timeout_ms) override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(0, timeout_ms)), [this] { return fresh_ || failed_; });
    if (fresh_) return WaitResult::Changed;
    return failed_ ? WaitResult::Failed : WaitResult::Timeout;
  }

  [[nodiscard]] bool Grab(CapturedImage& image) override {
    {
      std::lock_guard lock(mutex_);
      if (fresh_) {
        front_.swap(back_);
        front_w_ = back_w_;
        front_h_ = back_h_;
        fresh_ = false;
      }
    }
    if (front_w_ <= 0 || front_h_ <= 0) return false;
    image.pixels = front_.data();
    image.stride = front_w_ * 4;
    image.width = front_w_;
    image.height = front_h_;
    return true;
  }

  [[nodiscard]] bool Reopen(int, int) override { return false; }

 private:
  void Close() {
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);
    }
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
    stream_ = nullptr;
    core_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
  }

  void Fail(const char* why) {
    LogLineShort("PipeWire: the stream stopped (%s)", why);
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  static void OnStateChanged(void* self, pw_stream_state, pw_stream_state state, const char* error) noexcept {
    auto* me = static_cast<PipeWireCapture*>(self);
    if (state == PW_STREAM_STATE_ERROR) me->Fail(error ? error : "error");
    // The producer went away (the portal session ended, the screen was unplugged).
    if (state == PW_STREAM_STATE_UNCONNECTED) me->Fail("disconnected");
  }

  static void OnParamChanged(void* self, std::uint32_t id, const spa_pod* param) noexcept {
    auto* me = static_cast<PipeWireCapture*>(self);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    me->format_ = info.format;
    me->width_ = static_cast<int>(info.size.width);
    me->height_ = static_cast<int>(info.size.height);
    LogLineShort("PipeWire: stream format %u (SPA video format) %dx%d", info.format, me->width_, me->height_);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2];
    const int data_types = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers,
                                                                       SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                                                       SPA_POD_CHOICE_FLAGS_Int(data_types)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(me->stream_, params, 2);
  }

  static void OnProcess(void* self) noexcept {
    auto* me = static_cast<PipeWireCapture*>(self);
    // Only the newest queued picture matters; the others go straight back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(me->stream_)) {
      if (newest) pw_stream_queue_buffer(me->stream_, newest);
      newest = b;
    }
    if (!newest) return;
    me->Take(*newest->buffer);
    pw_stream_queue_buffer(me->stream_, newest);
  }

  // Copies one picture into the back buffer, mapping a DMA-BUF that PipeWire left unmapped.
  void Take(const spa_buffer& buffer) {
    if (buffer.n_datas < 1 || width_ <= 0 || height_ <= 0) return;
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) return;
    }
    const spa_data& d = buffer.datas[0];
    if (!d.chunk || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) || d.chunk->size == 0) return;
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : width_ * 4;
    const std::size_t needed =
        static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_ - 1) + static_cast<std::size_t>(width_) * 4;
    const std::uint8_t* base = static_cast<const std::uint8_t*>(d.data);
    void* mapped = MAP_FAILED;
    std::size_t mapped_size = 0;
    if (!base && d.type == SPA_DATA_DmaBuf && d.fd >= 0) {
      mapped_size = d.maxsize + d.mapoffset;
      mapped = mmap(nullptr, mapped_size, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
      if (mapped == MAP_FAILED) {
        LogOnce("PipeWire: a DMA-BUF picture cannot be mapped; its pictures are skipped");
        return;
      }
      dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
      (void)ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &sync);
      base = static_cast<const std::uint8_t*>(mapped) + d.mapoffset;
    }
    if (base && d.chunk->offset + needed <= d.maxsize) {
      base += d.chunk->offset;
      const bool swap = format_ == SPA_VIDEO_FORMAT_RGBx || format_ == SPA_VIDEO_FORMAT_RGBA;
      std::lock_guard lock(mutex_);
      back_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
      for (int y = 0; y < height_; ++y) {
        CopyRow(base + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                back_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4, width_, swap);
      }
      back_w_ = width_;
      back_h_ = height_;
      fresh_ = true;
      changed_.notify_all();
    }
    if (mapped != MAP_FAILED) {
      dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
      (void)ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &sync);
      munmap(mapped, mapped_size);
    }
  }

  void LogOnce(const char* text) {
    if (told_) return;
    told_ = true;
    LogLineShort("%s", text);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};

  // Written on the stream's thread only.
  std::uint32_t format_ = SPA_VIDEO_FORMAT_UNKNOWN;
  int width_ = 0, height_ = 0;
  bool told_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> back_;  // the newest picture, B G R X
  int back_w_ = 0, back_h_ = 0;
  bool fresh_ = false;   // back_ holds a picture the capture thread has not taken
  bool failed_ = false;  // the stream ended

  // The capture thread's own.
  std::vector<std::uint8_t> front_;
  int front_w_ = 0, front_h_ = 0;
};

}  // namespace

namespace pipewire {

PipeWireCaptureOpen CreatePipeWireCapture(int remote_fd, std::uint32_t node_id, int first_frame_ms) {
  auto capture = std::make_unique<PipeWireCapture>();
  PipeWireCaptureOpen result;
  if (!capture->Open(remote_fd, node_id)) return result;
  if (!capture->WaitFirstPicture(first_frame_ms, result.width, result.height)) {
    LogLineShort("PipeWire: no picture from node %u within %d ms", node_id, first_frame_ms);
    return result;
  }
  result.capture = std::move(capture);
  return result;
}

void AddTo(Backends& backends) { backends.pipewire_capture = CreatePipeWireCapture; }

}  // namespace pipewire
}  // namespace platform
