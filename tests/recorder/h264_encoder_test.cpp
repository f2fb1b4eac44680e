#include "recorder/h264_encoder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "media/ffmpeg_loader.h"
#include "support/app_fixture.h"

namespace {

class H264EncoderTest : public testing_support::AppFixture {};

// A requested keyframe is only a place a save can start from when it is an IDR, and each encoder
// has its own spelling of that switch. Where this FFmpeg has the encoder, it must also accept
// every option we give it: a misspelt name is otherwise dropped without a word.
TEST_F(H264EncoderTest, EachEncoderMakesRequestedKeysIdrs) {
  ASSERT_TRUE(LoadFFmpeg());
  const std::map<std::string, std::string> idr_option = {
      {"h264_nvenc", "forced-idr"},
      {"h264_amf", "forced_idr"},
      {"h264_qsv", "forced_idr"},
      {"libx264", "forced-idr"},
  };
  int built_in = 0;
  for (const EncoderChoice& choice : EncoderOrder()) {
    SCOPED_TRACE(choice.name);
    ASSERT_EQ(idr_option.count(choice.name), 1u);
    bool found = false;
    for (const EncoderOption& o : choice.options) {
      found = found || (o.key && o.key == idr_option.at(choice.name) && std::string(o.value) == "1");
    }
    EXPECT_TRUE(found);

    const AVCodec* codec = Ffmpeg().avcodec_find_encoder_by_name(choice.name);
    if (!codec) continue;
    ++built_in;
    AVCodecContext* context = Ffmpeg().avcodec_alloc_context3(codec);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(ApplyEncoderOptions(context, choice)) << LogText();
    Ffmpeg().avcodec_free_context(&context);
  }
  EXPECT_GE(built_in, 2);  // Debian's FFmpeg has at least NVENC and libx264
}

}  // namespace
