#pragma once
// The FFmpeg entry points the program uses (the recorder's encoding, the upload list's decoding),
// resolved at run time in one table. The headers give the types and the structure layouts; the
// program links none of the libraries.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#define QUORVEL_FFMPEG_ENTRY(name) decltype(&::name) name = nullptr

struct FfmpegApi {
  // avutil
  QUORVEL_FFMPEG_ENTRY(av_frame_alloc);
  QUORVEL_FFMPEG_ENTRY(av_frame_free);
  QUORVEL_FFMPEG_ENTRY(av_frame_make_writable);
  QUORVEL_FFMPEG_ENTRY(av_frame_get_buffer);
  QUORVEL_FFMPEG_ENTRY(av_opt_set);
  QUORVEL_FFMPEG_ENTRY(av_dict_set);
  QUORVEL_FFMPEG_ENTRY(av_dict_free);
  // avcodec
  QUORVEL_FFMPEG_ENTRY(avcodec_find_encoder_by_name);
  QUORVEL_FFMPEG_ENTRY(avcodec_alloc_context3);
  QUORVEL_FFMPEG_ENTRY(avcodec_open2);
  QUORVEL_FFMPEG_ENTRY(avcodec_free_context);
  QUORVEL_FFMPEG_ENTRY(avcodec_parameters_alloc);
  QUORVEL_FFMPEG_ENTRY(avcodec_parameters_from_context);
  QUORVEL_FFMPEG_ENTRY(avcodec_parameters_copy);
  QUORVEL_FFMPEG_ENTRY(avcodec_parameters_free);
  QUORVEL_FFMPEG_ENTRY(avcodec_send_frame);
  QUORVEL_FFMPEG_ENTRY(avcodec_receive_packet);
  QUORVEL_FFMPEG_ENTRY(av_packet_alloc);
  QUORVEL_FFMPEG_ENTRY(av_packet_free);
  QUORVEL_FFMPEG_ENTRY(av_packet_unref);
  QUORVEL_FFMPEG_ENTRY(av_new_packet);
  QUORVEL_FFMPEG_ENTRY(av_packet_rescale_ts);
  QUORVEL_FFMPEG_ENTRY(avcodec_parameters_to_context);
  QUORVEL_FFMPEG_ENTRY(avcodec_send_packet);
  QUORVEL_FFMPEG_ENTRY(avcodec_receive_frame);
  // avformat
  QUORVEL_FFMPEG_ENTRY(avformat_alloc_output_context2);
  QUORVEL_FFMPEG_ENTRY(avformat_new_stream);
  QUORVEL_FFMPEG_ENTRY(avformat_free_context);
  QUORVEL_FFMPEG_ENTRY(avformat_write_header);
  QUORVEL_FFMPEG_ENTRY(avio_open);
  QUORVEL_FFMPEG_ENTRY(avio_closep);
  QUORVEL_FFMPEG_ENTRY(av_write_trailer);
  QUORVEL_FFMPEG_ENTRY(av_interleaved_write_frame);
  QUORVEL_FFMPEG_ENTRY(avformat_open_input);
  QUORVEL_FFMPEG_ENTRY(avformat_find_stream_info);
  QUORVEL_FFMPEG_ENTRY(av_find_best_stream);
  QUORVEL_FFMPEG_ENTRY(avformat_close_input);
  QUORVEL_FFMPEG_ENTRY(av_read_frame);
  QUORVEL_FFMPEG_ENTRY(av_find_input_format);
  // swscale
  QUORVEL_FFMPEG_ENTRY(sws_getContext);
  QUORVEL_FFMPEG_ENTRY(sws_freeContext);
  QUORVEL_FFMPEG_ENTRY(sws_scale);
};

#undef QUORVEL_FFMPEG_ENTRY

// The table; complete once FfmpegLoaded() is true, and never changed afterwards.
[[nodiscard]] const FfmpegApi& Ffmpeg();
