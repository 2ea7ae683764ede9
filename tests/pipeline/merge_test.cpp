// The user's audio and video options over the presets.
#include <gtest/gtest.h>

#include "converters/pipeline/pipeline.h"

using namespace pw;

namespace {

const EncoderSet kNoListing;  // an empty listing substitutes nothing

// Stream copy stays allowed only when neither the user's record nor the filter text changes the
// encoding; each case merges an mp4 to mkv conversion and reads allow_stream_copy.
TEST(MergeFfmpeg, StreamCopyFollowsCustomisationAndFilters) {
  // Sets fields that must not block stream copy: a bitrate, a quality, and every flag false,
  // allow_stream_copy included.
  FfmpegOptions bitrate_only;
  bitrate_only.audio_bitrate = "320k";
  bitrate_only.quality = 3;
  bitrate_only.no_video = true;
  bitrate_only.allow_stream_copy = false;
  bitrate_only.remove_audio = false;
  bitrate_only.two_pass = false;
  // Differs from bitrate_only only in crf, so that field alone flips the result.
  FfmpegOptions with_crf = bitrate_only;
  with_crf.crf = 20;
  FfmpegOptions two_pass;
  two_pass.two_pass = true;

  struct Case {
    const char* name;
    std::optional<FfmpegOptions> user;
    std::optional<std::string> filters;
    bool copy;
  };
  // An empty filter string counts as no filter; any text, such as "hflip", turns copying off.
  const std::vector<Case> cases = {
      {"no user record", std::nullopt, std::nullopt, true},
      {"empty filters", std::nullopt, std::string(), true},
      {"filter text", std::nullopt, std::string("hflip"), false},
      {"bitrate, quality and false flags do not count", bitrate_only, std::nullopt, true},
      {"crf counts", with_crf, std::nullopt, false},
      {"twoPass true counts", two_pass, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = merge_ffmpeg_options("mp4", "mkv", c.user, c.filters, kNoListing);
    EXPECT_EQ(o.allow_stream_copy, c.copy);
  }
}

// Merges a user record over the mp4 to mp3 preset: set user fields replace the preset's, quality
// and no_video keep the preset's values, and fields the user leaves unset, video_codec here, keep
// the preset's.
TEST(MergeFfmpeg, UserFieldsReplaceThePresetExceptQualityAndNoVideo) {
  const FfmpegOptions preset = default_ffmpeg_options("mp4", "mp3");
  FfmpegOptions user;
  user.audio_bitrate = "96k";
  user.audio_codec = "libmp3lame";
  user.sample_rate = 22050;
  user.start_time = "00:00:01";
  user.frame_rate = 12.5;
  user.quality = 1;
  // The opposite of the preset, so finding no_video unchanged shows the user's value was ignored.
  user.no_video = !is_true(preset.no_video);
  auto o = merge_ffmpeg_options("mp4", "mp3", user, std::nullopt, kNoListing);
  EXPECT_EQ(o.audio_bitrate, "96k");
  EXPECT_EQ(o.audio_codec, "libmp3lame");
  EXPECT_EQ(o.sample_rate, 22050u);
  EXPECT_EQ(o.start_time, "00:00:01");
  EXPECT_EQ(o.frame_rate, 12.5);
  EXPECT_EQ(o.quality, preset.quality);
  EXPECT_EQ(o.no_video, preset.no_video);
  EXPECT_EQ(o.video_codec, preset.video_codec);
}

TEST(MergeFfmpeg, FilterTextWinsOverTheUsersVideoFilter) {
  FfmpegOptions user;
  user.video_filter = "scale=320:-2";
  auto o = merge_ffmpeg_options("mp4", "webm", user, std::string("hflip"), kNoListing);
  EXPECT_EQ(o.video_filter, "hflip");
  // An empty filter string keeps the user's own video filter.
  auto kept = merge_ffmpeg_options("mp4", "webm", user, std::string(), kNoListing);
  EXPECT_EQ(kept.video_filter, "scale=320:-2");
}

// With nothing given the result is a default FfmpegOptions; from the user only frame rate,
// resolution, start time, duration and video filter survive, end time, codec, crf and two_pass are
// dropped, and filter text replaces the user's filter.
TEST(MergeGif, KeepsOnlyRateSizeRangeAndFilter) {
  EXPECT_EQ(merge_gif_options(std::nullopt, std::nullopt), FfmpegOptions{});

  FfmpegOptions user;
  user.frame_rate = 10;
  user.resolution = "320x240";
  user.start_time = "2";
  user.duration = "3";
  user.end_time = "9";
  user.video_codec = "gif";
  user.crf = 30;
  user.video_filter = "hflip";
  user.two_pass = true;
  FfmpegOptions want;
  want.frame_rate = 10;
  want.resolution = "320x240";
  want.start_time = "2";
  want.duration = "3";
  want.video_filter = "hflip";
  EXPECT_EQ(merge_gif_options(user, std::nullopt), want);
  want.video_filter = "vflip";
  EXPECT_EQ(merge_gif_options(user, std::string("vflip")), want);
}

}  // namespace
