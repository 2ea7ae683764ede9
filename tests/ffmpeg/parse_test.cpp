// Pure parts: presets, encoder listing, copy tables, argument lists and the
// readers of ffmpeg's output, against output recorded from Debian's ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "converters/ffmpeg/ffmpeg.h"

namespace pw {
namespace {

// The recorded file is read in binary mode from the directory named by PW_FFMPEG_FIXTURES, so
// carriage returns survive. A missing or empty file fails the test but still returns an empty
// string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(PW_FFMPEG_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

using Args = std::vector<std::string>;

TEST(Presets, ByInputAndOutput) {
  FfmpegOptions mp3;
  mp3.no_video = true;
  mp3.audio_codec = "libmp3lame";
  // Taking mp3 from an mp4 drops the video and picks libmp3lame. The caf case below only drops the
  // video and leaves audio_codec unset.
  EXPECT_EQ(default_ffmpeg_options("mp4", "mp3"), mp3);

  FfmpegOptions caf;
  caf.no_video = true;
  EXPECT_EQ(default_ffmpeg_options("mkv", "caf"), caf);

  // The webm preset runs VP9 at crf 32 with a video bitrate of "0". Its speed and threading flags
  // travel in custom_args.
  FfmpegOptions webm;
  webm.video_codec = "libvpx-vp9";
  webm.audio_codec = "libopus";
  webm.crf = 32;
  webm.video_bitrate = "0";
  webm.custom_args = "-row-mt 1 -deadline realtime -cpu-used 6 -tile-columns 2 -threads 0";
  EXPECT_EQ(default_ffmpeg_options("mov", "webm"), webm);

  FfmpegOptions mp4;
  mp4.video_codec = "libx264";
  mp4.audio_codec = "aac";
  mp4.preset = "veryfast";
  EXPECT_EQ(default_ffmpeg_options("mkv", "mp4"), mp4);

  // An audio input gets empty options even when the output is a video format, and gif output gets
  // none either.
  EXPECT_EQ(default_ffmpeg_options("mp3", "mp4"), FfmpegOptions{});  // not a video input
  EXPECT_EQ(default_ffmpeg_options("mp4", "gif"), FfmpegOptions{});
  EXPECT_EQ(default_ffmpeg_options("mov", "vob").audio_codec, "ac3");
  EXPECT_EQ(default_ffmpeg_options("wav", "aiff").audio_codec, "pcm_s16be");
}

// parse_encoder_listing keeps encoder names from the listing and skips its legend and separator
// lines.
TEST(EncoderListing, RecordedListingAndHandWrittenLines) {
  EncoderSet real = parse_encoder_listing(fixture("encoders.txt"));
  for (const char* name : {"libx264", "libx265", "libvpx-vp9", "libopus", "libmp3lame", "aac", "flac", "gif", "h264",
                           "vp9", "mp3", "pcm_s16le", "wmav2", "mpeg2video"})
    EXPECT_TRUE(real.count(name)) << name;
  EXPECT_FALSE(real.count("="));
  EXPECT_FALSE(real.count("------"));
  EXPECT_FALSE(real.count("h264_videotoolbox"));

  // These lines test the edges of the format. A trailing \r is handled. A line without leading
  // space is dropped, along with its codec. "(codec X)" adds X next to the encoder and tolerates
  // spaces around X, so aac_at adds aac and my_enc adds h264. "( codec bar )", with a space after
  // the parenthesis, adds nothing.
  auto set = parse_encoder_listing(
      "Encoders:\n"
      " V..... = Video\n"
      " ------\n"
      " A....D aac_at               AudioToolbox AAC (codec aac)\r\n"
      "V..... notindented (codec nope)\n"
      " V....D libfoo  Foo ( codec bar )\n"
      " VFS..D my_enc  words (codec  h264 )\n");
  EXPECT_EQ(set, (EncoderSet{"aac_at", "aac", "libfoo", "my_enc", "h264"}));
}

TEST(Substitution, FallbacksInOrder) {
  struct Case {
    const char* requested;
    EncoderSet set;
    const char* expected;
  };
  // A requested encoder is replaced by a fallback only when the request is missing from the set
  // and a fallback is present. Copy and names without fallbacks stay unchanged. The libx265 case
  // shows libx264 is tried before h264_videotoolbox.
  const Case cases[] = {
      {"libx264", {"h264_videotoolbox", "mpeg4"}, "h264_videotoolbox"},
      {"libx264", {"libopenh264", "mpeg4"}, "libopenh264"},
      {"libx264", {"aac"}, "libx264"},  // no fallback present
      {"libx264", {}, "libx264"},       // empty set: never substitutes
      {"libx265", {"libx264", "h264_videotoolbox"}, "libx264"},
      {"libvpx-vp9", {"libvpx"}, "libvpx"},
      {"copy", {"aac"}, "copy"},
      {"rare_enc", {"aac"}, "rare_enc"},
  };
  for (const auto& c : cases) {
    FfmpegOptions o;
    o.video_codec = c.requested;
    substitute_missing_encoders(o, c.set);
    EXPECT_EQ(o.video_codec, c.expected) << c.requested;
  }
  FfmpegOptions a;
  a.audio_codec = "aac";
  // A hand-built set holding aac_at but not aac makes aac fall back to aac_at.
  substitute_missing_encoders(a, {"aac_at", "libx264"});
  EXPECT_EQ(a.audio_codec, "aac_at");
  // A listing whose aac_at line names (codec aac) holds "aac": it stays.
  a.audio_codec = "aac";
  substitute_missing_encoders(a, parse_encoder_listing(" A....D aac_at  AudioToolbox AAC (codec aac)\n"));
  EXPECT_EQ(a.audio_codec, "aac");
  // libopus and libvorbis fall back to each other, but only once.
  a.audio_codec = "libopus";
  substitute_missing_encoders(a, {"libvorbis"});
  EXPECT_EQ(a.audio_codec, "libvorbis");
}

TEST(StreamCopy, ContainersAndFixups) {
  // container_accepts_copy checks each stream codec against the container, and a nullopt audio
  // codec means there is no audio to check. mkv takes anything and wmv refuses even wmv2. mp3
  // audio is accepted in mov but not in mp4.
  EXPECT_FALSE(container_accepts_copy("mp4", "h264", "opus"));
  EXPECT_TRUE(container_accepts_copy("mp4", "h264", std::nullopt));
  EXPECT_TRUE(container_accepts_copy("mp4", "h264", "aac"));
  EXPECT_TRUE(container_accepts_copy("mkv", "whatever", "anything"));
  EXPECT_FALSE(container_accepts_copy("wmv", "wmv2", std::nullopt));
  EXPECT_TRUE(container_accepts_copy("webm", "vp9", "opus"));
  EXPECT_FALSE(container_accepts_copy("webm", "h264", std::nullopt));
  EXPECT_TRUE(container_accepts_copy("mov", "h264", "mp3"));
  EXPECT_FALSE(container_accepts_copy("mp4", "h264", "mp3"));

  // copy_video_fixup returns extra arguments starting with a space, or an empty string when the
  // pair needs none.
  EXPECT_EQ(copy_video_fixup("mov", "hevc"), " -tag:v hvc1");
  EXPECT_EQ(copy_video_fixup("mp4", "mpeg4"), " -tag:v mp4v -bsf:v mpeg4_unpack_bframes");
  EXPECT_EQ(copy_video_fixup("avi", "h264"), " -bsf:v h264_mp4toannexb");
  EXPECT_EQ(copy_video_fixup("mkv", "hevc"), "");
}

// adapt_videotoolbox turns crf into a quality value for VideoToolbox encoders. It uses the height
// from resolution, or from source_height, as the cases show.
TEST(Videotoolbox, QualityFromCrfAndHeight) {
  struct Case {
    std::optional<std::uint32_t> crf;
    std::optional<std::string> resolution;
    std::optional<std::uint32_t> source_height;
    std::uint32_t quality;
  };
  // These pairs pin the mapping. At crf 23, height 720 gives 60 and height 2160 gives 55. crf 0
  // gives 90, crf 28 gives 50, and crf 200 stops at 20. No crf with an unreadable resolution gives
  // 60.
  const Case cases[] = {
      {20, "3840x2160", std::nullopt, 61}, {0, std::nullopt, std::nullopt, 90}, {23, std::nullopt, 720, 60},
      {23, std::nullopt, 2160, 55},        {18, "1280 X +720", 4000, 70},       {28, std::nullopt, std::nullopt, 50},
      {std::nullopt, "bogus", std::nullopt, 60}, {200, std::nullopt, std::nullopt, 20},
  };
  for (const auto& c : cases) {
    FfmpegOptions o;
    o.video_codec = "h264_videotoolbox";
    o.crf = c.crf;
    o.preset = "fast";
    o.resolution = c.resolution;
    adapt_videotoolbox(o, c.source_height);
    EXPECT_EQ(o.quality, c.quality);
    // In every case crf and preset are cleared, so neither reaches the VideoToolbox encoder.
    EXPECT_FALSE(o.crf);
    EXPECT_FALSE(o.preset);
  }
  FfmpegOptions bitrate;
  bitrate.video_codec = "hevc_videotoolbox";
  bitrate.crf = 20;
  // A video_bitrate that is set, even an empty one, means no quality is derived, though crf is
  // still cleared.
  bitrate.video_bitrate = "";
  adapt_videotoolbox(bitrate, 1080);
  EXPECT_FALSE(bitrate.crf);
  EXPECT_FALSE(bitrate.quality);

  FfmpegOptions software;
  software.video_codec = "libx264";
  software.crf = 20;
  // A software encoder is left untouched.
  adapt_videotoolbox(software, 1080);
  EXPECT_EQ(software.crf, 20u);
}

// guard_channel_layout appends an aformat filter for encoders that accept only some layouts. The
// filter is joined with a comma after an existing filter, or stands alone when the filter is
// empty.
TEST(ChannelLayout, LimitedEncodersOnly) {
  FfmpegOptions o;
  o.audio_codec = "libopus";
  o.audio_filter = "volume=2";
  guard_channel_layout(o);
  EXPECT_EQ(o.audio_filter, "volume=2,aformat=channel_layouts=7.1|5.1|stereo|mono");

  FfmpegOptions w;
  w.audio_codec = "wmav2";
  w.audio_filter = "";
  guard_channel_layout(w);
  EXPECT_EQ(w.audio_filter, "aformat=channel_layouts=stereo|mono");

  FfmpegOptions removed = o;
  // With remove_audio set there is no audio to encode, so the filter is left as it was.
  removed.remove_audio = true;
  removed.audio_filter = "x";
  guard_channel_layout(removed);
  EXPECT_EQ(removed.audio_filter, "x");

  FfmpegOptions aac;
  aac.audio_codec = "aac";
  // aac is not limited, so audio_filter stays unset.
  guard_channel_layout(aac);
  EXPECT_FALSE(aac.audio_filter);
}

// Every expected list starts with -hide_banner and "-protocol_whitelist file" and ends with
// "-progress pipe:2 -y" and the output. Start and end times go before -i, and a bare duration goes
// after it as -t. Setting end_time, even to an empty string, suppresses -t.
TEST(BuildArgs, Table) {
  struct Case {
    const char* name;
    FfmpegOptions o;
    std::optional<int> pass;
    Args expected;
  };
  // opts builds the options from a lambda, so each case sets only the fields it is about.
  auto opts = [](auto fill) {
    FfmpegOptions o;
    fill(o);
    return o;
  };
  const Case cases[] = {
      {"codecs", opts([](auto& o) { o.video_codec = "libx264"; o.audio_codec = "aac"; }), std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-c:v", "libx264", "-c:a", "aac", "-progress", "pipe:2", "-y",
        "/out.mp4"}},
      {"range", opts([](auto& o) { o.start_time = "1"; o.end_time = "3"; o.duration = "9"; }), std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-ss", "1", "-to", "3", "-i", "/in.mov", "-progress", "pipe:2", "-y",
        "/out.mp4"}},
      {"duration after input", opts([](auto& o) { o.duration = "2"; }), std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-t", "2", "-progress", "pipe:2", "-y", "/out.mp4"}},
      {"empty end time", opts([](auto& o) { o.end_time = ""; o.duration = "2"; }), std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-progress", "pipe:2", "-y", "/out.mp4"}},
      {"remove audio wins", opts([](auto& o) {
         // remove_audio yields a lone -an and drops both codecs, even though no_video and a video
         // codec are set.
         o.remove_audio = true; o.no_video = true; o.video_codec = "libx264"; o.audio_codec = "aac"; }),
       std::nullopt, {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-an", "-progress", "pipe:2", "-y", "/out.mp4"}},
      {"no video", opts([](auto& o) { o.no_video = true; o.video_codec = "libx264"; o.audio_codec = "libmp3lame"; }),
       std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-vn", "-c:a", "libmp3lame", "-progress", "pipe:2", "-y",
        "/out.mp4"}},
      {"copy and numbers", opts([](auto& o) {
         // Copying adds "-fflags +genpts" before the input. crf 0 is still passed, and 29.97 is
         // written as it stands.
         o.video_codec = "copy"; o.crf = 0; o.quality = 5; o.video_bitrate = ""; o.audio_bitrate = "";
         o.sample_rate = 44100; o.frame_rate = 29.97; o.resolution = "640x360"; o.stream_mapping = "0:v:0"; }),
       std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-fflags", "+genpts", "-i", "/in.mov", "-map", "0:v:0", "-c:v", "copy", "-crf",
        "0", "-q:v", "5", "-b:a", "", "-s", "640x360", "-ar", "44100", "-r", "29.97", "-progress", "pipe:2", "-y",
        "/out.mp4"}},
      {"filters and text options", opts([](auto& o) {
         // custom_args is split on runs of whitespace. An empty preset writes nothing, and 30.0 is
         // written as "30".
         o.frame_rate = 30.0; o.aspect_ratio = "16:9"; o.pixel_format = "yuv420p"; o.video_filter = "hflip";
         o.audio_filter = "volume=2"; o.preset = ""; o.custom_args = "  -tune   film "; }),
       std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-r", "30", "-aspect", "16:9", "-pix_fmt", "yuv420p", "-vf",
        "hflip", "-af", "volume=2", "-tune", "film", "-progress", "pipe:2", "-y", "/out.mp4"}},
      {"no frame rate at 0", opts([](auto& o) { o.frame_rate = 0.0; }), std::nullopt,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-progress", "pipe:2", "-y", "/out.mp4"}},
      {"pass 1", opts([](auto& o) { o.custom_args = "-g 30"; }), 1,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-pass", "1", "-passlogfile", "/tmp/p", "-an", "-g", "30",
        "-progress", "pipe:2", "-y", "-f", "mp4", "/dev/null"}},
      {"pass 2", opts([](auto& o) { o.custom_args = "-g 30"; }), 2,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-pass", "2", "-passlogfile", "/tmp/p", "-g", "30",
        "-progress", "pipe:2", "-y", "/out.mp4"}},
      {"pass 1 without audio", opts([](auto& o) { o.remove_audio = true; }), 1,
       {"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mov", "-an", "-pass", "1", "-passlogfile", "/tmp/p", "-progress",
        "pipe:2", "-y", "-f", "mp4", "/dev/null"}},
  };
  for (const auto& c : cases) {
    std::optional<std::string> prefix;
    // A pass log prefix is given only when a pass is.
    if (c.pass) prefix = "/tmp/p";
    // Pass 1 adds -an and writes through "-f mp4" to /dev/null. Pass 2 writes the real output.
    // With remove_audio, -an comes before the pass arguments instead.
    EXPECT_EQ(build_args("/in.mov", "/out.mp4", c.o, c.pass, prefix), c.expected) << c.name;
  }
}

TEST(GifArgs, ChainAndRate) {
  FfmpegOptions none;
  // Pass 1 makes a palette. It scales to at most 720 wide with lanczos, ends the chain with
  // palettegen, and defaults the rate to 15.
  EXPECT_EQ(build_gif_args("/in.mp4", "/pal.png", "/pal.png", none, 1),
            (Args{"-hide_banner", "-protocol_whitelist", "file", "-i", "/in.mp4", "-vf",
                  "scale=min(720\\,iw):-1:flags=lanczos,palettegen=stats_mode=diff", "-r", "15", "-progress", "pipe:2",
                  "-y", "/pal.png"}));
  FfmpegOptions sized;
  sized.resolution = "480x270";
  sized.start_time = "2";
  sized.duration = "1";
  sized.end_time = "9";  // not used for GIFs
  sized.frame_rate = 12.5;
  // Pass 2 takes the palette as a second input and runs -lavfi ending in paletteuse. start_time
  // and duration go before the first -i.
  EXPECT_EQ(build_gif_args("/in.mp4", "/out.gif", "/pal.png", sized, 2),
            (Args{"-hide_banner", "-protocol_whitelist", "file", "-ss", "2", "-t", "1", "-i", "/in.mp4", "-i", "/pal.png", "-lavfi",
                  "scale=480:270,paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle", "-r", "12.5",
                  "-progress", "pipe:2", "-y", "/out.gif"}));
  FfmpegOptions filtered;
  filtered.video_filter = "scale=100:-1,hflip";
  filtered.frame_rate = 0.0;
  // A user filter replaces the default scale, and a frame rate of 0 falls back to 15. a[6] is the
  // -vf value and a[8] is the -r value.
  auto a = build_gif_args("/in.mp4", "/p.png", "/p.png", filtered, 1);
  EXPECT_EQ(a[6], "scale=100:-1,hflip,palettegen=stats_mode=diff");
  EXPECT_EQ(a[8], "15");
}

TEST(Parsers, TimesDurationsCodecsProgress) {
  // Only three colon-separated fields are accepted, with a one-digit hour allowed. Two or four
  // fields, a leading space, N/A and an empty field are refused.
  EXPECT_DOUBLE_EQ(*parse_time_to_seconds("00:01:23.45"), 83.45);
  EXPECT_DOUBLE_EQ(*parse_time_to_seconds("1:00:00"), 3600);
  for (const char* bad : {"01:23.45", "0:0:0:1", " 00:00:01", "00:00:N/A", "", "00::01"})
    EXPECT_FALSE(parse_time_to_seconds(bad)) << bad;

  // The time must follow "Duration: " and be ended by a comma, so N/A and a line with no comma
  // give nullopt.
  EXPECT_DOUBLE_EQ(*parse_duration("  Duration: 00:00:01.00, start: 0.000000, bitrate: 121 kb/s"), 1.0);
  EXPECT_FALSE(parse_duration("  Duration: N/A, bitrate: N/A"));
  EXPECT_FALSE(parse_duration("  Duration: 00:00:01.00"));

  // The codec is the word after the marker, up to a space or comma. An empty word or a missing
  // marker gives nullopt.
  EXPECT_EQ(parse_stream_codec("Stream #0:0: Video: h264 (High), yuv420p", "Video: "), "h264");
  EXPECT_EQ(parse_stream_codec("Stream #0:1: Audio: pcm_s16le, 44100 Hz", "Audio: "), "pcm_s16le");
  EXPECT_FALSE(parse_stream_codec("Stream #0:1: Audio: , x", "Audio: "));
  EXPECT_FALSE(parse_stream_codec("Stream #0:1: Data: bin_data", "Audio: "));

  // out_time_us is in microseconds, so 1500000 gives 1.5. out_time and a stats line's time= field
  // are clock times. N/A and other keys give nullopt.
  EXPECT_DOUBLE_EQ(*parse_progress_time("out_time_us=1500000"), 1.5);
  EXPECT_FALSE(parse_progress_time("out_time_us=N/A"));
  EXPECT_DOUBLE_EQ(*parse_progress_time("out_time=00:00:02.500000"), 2.5);
  EXPECT_DOUBLE_EQ(*parse_progress_time("frame=  10 fps=0.0 q=-1.0 size= 1kB time=00:01:00.00 bitrate=1"), 60);
  EXPECT_FALSE(parse_progress_time("out_time=N/A"));
  EXPECT_FALSE(parse_progress_time("progress=continue"));
}

TEST(Parsers, RecordedProgressReport) {
  // Lines as the run reads them: a carriage return or a line feed ends one.
  std::string text = fixture("progress_mov_to_mp4.txt");
  std::vector<double> times;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      // Empty pieces between \r and \n are skipped.
      if (!line.empty())
        if (auto t = parse_progress_time(line)) times.push_back(*t);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  ASSERT_GE(times.size(), 4u);
  EXPECT_NEAR(times.back(), 1.02, 0.01);
  // A time may step back by up to 0.05 s, but no further.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] + 0.05, times[i - 1]);
}

TEST(Probe, RecordedOutputs) {
  ProbeInfo mov = parse_probe_output(fixture("probe_mov_h264_aac.txt"));
  EXPECT_DOUBLE_EQ(*mov.duration_seconds, 1.0);
  EXPECT_EQ(mov.video_codec, "h264");
  EXPECT_EQ(mov.video_height, 120u);
  EXPECT_EQ(mov.audio_codec, "aac");
  // audio_stream is written in input:stream form.
  EXPECT_EQ(mov.audio_stream, "0:1");
  EXPECT_TRUE(mov.has_audio);

  // The second audio stream is the default one, so it wins.
  ProbeInfo mkv = parse_probe_output(fixture("probe_mkv_default_second.txt"));
  EXPECT_EQ(mkv.video_height, 1080u);
  EXPECT_EQ(mkv.audio_codec, "opus");
  EXPECT_EQ(mkv.audio_stream, "0:2");

  // Cover art is not a video stream.
  ProbeInfo mp3 = parse_probe_output(fixture("probe_mp3_cover.txt"));
  EXPECT_FALSE(mp3.video_codec);
  EXPECT_FALSE(mp3.video_height);
  EXPECT_EQ(mp3.audio_codec, "mp3");
  EXPECT_EQ(mp3.audio_stream, "0:0");

  ProbeInfo raw = parse_probe_output(fixture("probe_h264_no_duration.txt"));
  EXPECT_FALSE(raw.duration_seconds);
  EXPECT_EQ(raw.video_codec, "h264");
  EXPECT_EQ(raw.video_height, 48u);
  EXPECT_FALSE(raw.has_audio);

  // Two streams both marked default: the first stays.
  ProbeInfo both = parse_probe_output(
      "  Stream #0:1(eng): Audio: aac (LC), 48000 Hz, stereo (default)\n"
      "  Stream #0:2(fre): Audio: ac3, 48000 Hz, 5.1 (default)\n");
  EXPECT_EQ(both.audio_codec, "aac");
  EXPECT_EQ(both.audio_stream, "0:1");
}

// ffmpeg_failure_cause takes the last line that says something and drops a "[name @ addr] "
// prefix. It passes over progress pairs, stats and summary lines, "Conversion failed!", and the
// generic "Error initializing" and "Could not write header" lines. With nothing left, it gives
// "ffmpeg gave no reason".
TEST(Parsers, FailureCauseIsTheLastLineThatSaysSomething) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Input #0, wav, from 'in.wav':\n[mp3 @ 0x55aa5e9a6080] Failed to read frame size: Could not seek to 4013.\n"
       "/in/broken.mp3: Invalid argument\n",
       "/in/broken.mp3: Invalid argument"},
      {"[libx264 @ 0x5581] width not divisible by 2 (101x101)\n"
       "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0\n"
       "frame=0\nprogress=end\nConversion failed!\n",
       "width not divisible by 2 (101x101)"},
      {"size=      64kB time=00:00:10.00 bitrate=  52.4kbits/s speed= 117x\n"
       "Error closing file /out/x.mp3: No space left on device\n"
       "video:0kB audio:78kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
       "out_time=00:00:10.000000\nprogress=end\n",
       "Error closing file /out/x.mp3: No space left on device"},
      {"[...]\nframe=10\n", "ffmpeg gave no reason"},
      // A muxer's refusal comes before two lines of summary.
      {"Press [q] to stop, [?] for help\n"
       "[mxf @ 0x55e5] Unsupported frame rate 15/1. Set -strict option to 'unofficial' or lower in order to allow it!\n"
       "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument\n"
       "Error initializing output stream 0:0 -- \nConversion failed!\n",
       "Unsupported frame rate 15/1. Set -strict option to 'unofficial' or lower in order to allow it!"},
  };
  for (const auto& [log, cause] : cases) EXPECT_EQ(ffmpeg_failure_cause(log), cause) << log;

  // A probe that never found an input says why; one that did has no error.
  EXPECT_EQ(parse_probe_output("/in/x.mp4: Invalid data found when processing input\n").input_error,
            "/in/x.mp4: Invalid data found when processing input");
  EXPECT_FALSE(parse_probe_output(fixture("probe_mov_h264_aac.txt")).input_error);
}

// A run's cause is the last error ffmpeg logged, not the statistics, queue
// notes or progress pairs that came after it.
TEST(Parsers, ARunsCauseIsItsLastError) {
  FfmpegRun two_pass;
  two_pass.status.exited = true;
  two_pass.status.code = 1;
  two_pass.log = "[libx264 @ 0x56] using SAR=1/1\n[libx264 @ 0x56] CRF/CQP is incompatible with 2pass.\n"
                 "Error initializing output stream 0:0 -- Error while opening encoder\n[aac @ 0x57] Qavg: 333.600\n"
                 "[aac @ 0x57] 2 frames left in the queue on closing\nConversion failed!\n";
  // The last entry is a generic "Error initializing" line, so the CRF line before it is the cause,
  // with its bracket prefix dropped. The earlier decoding error loses because a later entry wins.
  two_pass.errors = {"Error while decoding stream #0:1: Invalid data found when processing input",
                     "[libx264 @ 0x56] CRF/CQP is incompatible with 2pass.",
                     "Error initializing output stream 0:0 -- Error while opening encoder"};
  EXPECT_EQ(ffmpeg_run_cause(two_pass), "CRF/CQP is incompatible with 2pass.");
  two_pass.errors.pop_back();
  EXPECT_EQ(ffmpeg_run_cause(two_pass), "CRF/CQP is incompatible with 2pass.");
  // Without error lines (another build, a killed run) the log is read.
  two_pass.errors.clear();
  EXPECT_EQ(ffmpeg_run_cause(two_pass), "CRF/CQP is incompatible with 2pass.");
  FfmpegRun killed;
  // A log of only stats and progress pairs gives the fallback text.
  killed.log = "frame=   12 fps=0.0 q=28.0 size=       0kB time=00:00:00.40\nbitrate= 26.7kbits/s\nprogress=continue\n";
  EXPECT_EQ(ffmpeg_run_cause(killed), "ffmpeg gave no reason");
}

// The first pass writes through the output's own muxer, so it counts the
// frames the second will.
TEST(BuildArgs, FirstPassUsesTheOutputsMuxer) {
  // The muxer follows the output's extension case-insensitively, and an unknown extension gives
  // the null muxer.
  const std::pair<std::string, std::string> cases[] = {
      {"/o.mkv", "matroska"}, {"/o.MOV", "mov"}, {"/o.ts", "mpegts"}, {"/o.wmv", "asf"}, {"/o.webm", "webm"}, {"/o.x", "null"}};
  for (const auto& [out, muxer] : cases) {
    auto a = build_args("/in.avi", out, FfmpegOptions{}, 1, std::string("/tmp/p"));
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(a.end() - 3, a.end())), (std::vector<std::string>{"-f", muxer, "/dev/null"})) << out;
  }
}

TEST(SizeTarget, BitratesLeaveRoomForTheAudioAndTheContainer) {
  // The k and M suffixes count in thousands and millions, and a fraction and a leading space are
  // accepted. A word gives nullopt.
  EXPECT_EQ(bits_per_second("192k"), 192'000u);
  EXPECT_EQ(bits_per_second(" 1.5M"), 1'500'000u);
  EXPECT_EQ(bits_per_second("128000"), 128'000u);
  EXPECT_FALSE(bits_per_second("fast"));
  EXPECT_EQ(default_audio_bitrate("aac"), 128'000u);
  EXPECT_EQ(default_audio_bitrate("libopus"), 96'000u);
  EXPECT_EQ(default_audio_bitrate("pcm_s16le"), 1'536'000u);

  FfmpegOptions range;
  // With no range, the whole length is encoded, and an unknown length gives nullopt. From 2 s to
  // 00:00:06.5 is 4.5 s. With a duration of 30 from 2 s, only 11.26 − 2 = 9.26 s remain.
  EXPECT_EQ(encoded_seconds(range, 11.26), 11.26);
  EXPECT_FALSE(encoded_seconds(range, std::nullopt));
  range.start_time = "2.000";
  range.end_time = "00:00:06.5";
  EXPECT_EQ(encoded_seconds(range, 11.26), 4.5);
  range.end_time.reset();
  range.duration = "30";
  EXPECT_EQ(encoded_seconds(range, 11.26), 9.26);  // the clip ends first

  // 2 MiB over 10 s with 128 kbit/s of audio: 95 % of the budget, less 2 %
  // for MP4's index and 6 % for MPEG-TS's packets, less the audio.
  const double budget = 2'097'152.0 * 8 * 0.95 / 10;
  EXPECT_EQ(*video_bitrate_for_target(2'097'152, 10, 128'000, "mp4"), static_cast<std::uint64_t>(budget * 0.98 - 128'000));
  // For ts, × 0.94 − 128,000 leaves 1,370,205. On the next line, 100,000 × 8 × 0.95 / 60 is about
  // 12,667 bit/s, below the audio alone, so nullopt.
  EXPECT_EQ(*video_bitrate_for_target(2'097'152, 10, 128'000, "ts"), static_cast<std::uint64_t>(budget * 0.94 - 128'000));
  // The audio alone fills 100 KB over a minute.
  EXPECT_FALSE(video_bitrate_for_target(100'000, 60, 128'000, "mp4"));
}

TEST(SizeTarget, AFirstPassSaysTheBitrateItReached) {
  const std::string log = "out_time_us=5000000\nprogress=continue\nout_time_us=11260000\nprogress=end\n"
                          "video:1200kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
                          "unknown\n";
  // The video size in the summary counts kB as 1024 bytes and is divided by the last out_time_us.
  // 9,830,400 bits over 11.26 s is about 873,037 bit/s. Without a summary line there is no answer.
  EXPECT_EQ(first_pass_bitrate(log), static_cast<std::uint64_t>(1200.0 * 1024 * 8 / 11.26));
  EXPECT_FALSE(first_pass_bitrate("out_time_us=11260000\n"));
}

TEST(Probe, MissingProgramMeansUnknownWithAudio) {
  // When the program cannot run, every probed field is unknown except has_audio, which stays true.
  ProbeInfo p = probe_input("/nonexistent/ffmpeg", "/in.mp4");
  EXPECT_TRUE(p.has_audio);
  EXPECT_FALSE(p.video_codec);
  EXPECT_FALSE(p.duration_seconds);
  EXPECT_FALSE(probe_duration("/nonexistent/ffmpeg", "/in.mp4"));
}

TEST(PreviewCache, SipHashReferenceVector) {
  // The reference SipHash-2-4 vector (key 00..0f, message 00..0e) checks the
  // core that SipHash-1-3 shares.
  std::string msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  // The two numbers after the message are the compression and finalization rounds. The empty
  // message is checked with the same key.
  EXPECT_EQ(siphash(msg, 2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash("", 2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL), 0x726fdb47dd0e0e31ULL);
}

}  // namespace
}  // namespace pw
