// Conversions, GIFs, cancellation and previews with the real ffmpeg on tiny
// files that each test makes with lavfi.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "converters/ffmpeg/ffmpeg.h"
#include "converters/output.h"
#include "converters/progress.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "recording_app.h"

namespace fs = std::filesystem;

namespace pw {
namespace {

// Fixture shared by every test: each test gets a fresh home with a media folder, an app that
// records emitted events, and helpers that make inputs with ffmpeg and read results back with
// ffprobe.
class FfmpegRun : public ::testing::Test {
 protected:
  test::TestHome home;
  test::RecordingApp app{home.path()};
  fs::path dir = home.path() / "media";

  void SetUp() override {
    fs::create_directories(dir);
    // Conversions register their running ffmpeg children here. The cancel and watchdog tests read
    // it through app.state, so it must exist before any conversion starts.
    app.states().manage(std::make_shared<ActiveConversions>());
  }

  // Makes a file with ffmpeg: the arguments before the output path.
  std::string make(const std::string& name, std::vector<std::string> args) {
    std::string out = (dir / name).string();
    // -y lets a test reuse an output name, as the loops that remake "in.mkv" or "clip.mp4" on each
    // case do. The quiet log level keeps the captured error text down to real failures.
    args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
    args.push_back(out);
    auto r = run_capture(Command("ffmpeg", args));
    // EXPECT rather than ASSERT, so the path is still returned. A failed make then shows up in the
    // test's own checks on that path.
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    return out;
  }
  std::string make_mov() {
    return make("in.mov", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                           "yuv420p", "-c:a", "aac", "-shortest"});
  }

  // "codec_type:codec_name" per stream, and one named field of stream 0.
  static std::vector<std::string> streams(const std::string& file) {
    // ffprobe prints the requested fields in its own order, name before type, which is why tests
    // compare against entries such as "h264,video".
    auto r = run_capture(Command("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                                             "csv=p=0:s=,", file}));
    std::vector<std::string> out;
    std::string line;
    // Splits the captured output on newlines and skips empty lines, giving one entry per stream in
    // stream order.
    for (char c : r->out) {
      if (c == '\n') {
        if (!line.empty()) out.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return out;
  }
  static std::string stream_field(const std::string& file, const std::string& field) {
    auto r = run_capture(
        Command("ffprobe", {"-v", "error", "-show_entries", "stream=" + field, "-of", "csv=p=0", file}));
    // Trailing newlines and commas are trimmed because ffprobe can append an empty extra field.
    // For a single audio stream, "128000\n" becomes "128000".
    std::string v = r->out;
    while (!v.empty() && (v.back() == '\n' || v.back() == ',')) v.pop_back();
    return v;
  }
  // Hash of the video packets as stored: equal hashes mean a stream copy.
  static std::string video_packets_md5(const std::string& file) {
    // Copies the first video stream's packets untouched into the md5 muxer. Two files give the
    // same digest only when their stored packets are identical.
    auto r = run_capture(Command("ffmpeg", {"-v", "error", "-i", file, "-map", "0:v:0", "-c", "copy", "-f", "md5", "-"}));
    return r->out;
  }
  std::vector<ConversionProgress> progress() {
    std::vector<ConversionProgress> out;
    // Rebuilds each recorded "conversion-progress" event from its payload keys, in the order the
    // events were emitted.
    for (auto& e : app.events_named("conversion-progress"))
      out.push_back({e.payload["filePath"], e.payload["progress"], e.payload["stage"]});
    return out;
  }
  std::vector<std::string> temp_entries() {
    std::vector<std::string> names;
    auto tmp = private_temp_dir();
    // Lists the app's private temp folder. Tests use an empty list to show that no pass logs or
    // palette folders were left behind.
    for (auto& e : fs::directory_iterator(tmp.value())) names.push_back(e.path().filename().string());
    return names;
  }
};

// The probe read in the process says what ffmpeg itself says of each file.
TEST_F(FfmpegRun, ProbeInTheProcessAgreesWithFfmpegsOwnWords) {
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=96x72:rate=10:duration=1"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
  };
  const std::string tone = "sine=frequency=440:duration=1";
  const std::vector<std::string> files = {
      make_mov(),
      // Two audio streams, the second marked as the default.
      make("two.mkv", with(video, {"-f", "lavfi", "-i", tone, "-f", "lavfi", "-i", tone, "-map", "0", "-map", "1",
                                   "-map", "2", "-c:v", "mpeg4", "-c:a", "libvorbis", "-disposition:a:0", "0",
                                   "-disposition:a:1", "default"})),
      // An audio file with a cover picture.
      make("cover.mp3", {"-f", "lavfi", "-i", tone, "-f", "lavfi", "-i", "color=c=red:size=32x32:duration=1",
                         "-map", "0", "-map", "1", "-c:v", "mjpeg", "-frames:v", "1", "-disposition:v",
                         "attached_pic"}),
      // Raw H.264 has no duration; MPEG-TS has programs.
      make("raw.h264", with(video, {"-c:v", "libx264", "-preset", "ultrafast"})),
      make("two.ts", with(video, {"-f", "lavfi", "-i", tone, "-c:v", "mpeg2video", "-c:a", "mp2",
                                  "-program", "st=0:st=1", "-program", "st=1"})),
      make("silent.avi", with(video, {"-c:v", "mjpeg"})),
      make("tone.wav", {"-f", "lavfi", "-i", tone}),
      test::write_file(dir / "notes.mp4", "not a video at all").string(),
  };
  // Each file is probed twice: in the process through the loaded library, and by parsing the
  // stderr text that the ffmpeg binary prints for the same input.
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    auto ours = probe_with_libav(file);
    ASSERT_TRUE(ours.has_value()) << "ffmpeg's library did not load";
    // Only the launch is checked, since ffmpeg given an input and no output ends with a failure
    // status. The stream description it needs is on stderr either way.
    auto words = run_capture(Command("ffmpeg", {"-protocol_whitelist", "file", "-i", file}));
    ASSERT_TRUE(words.ok());
    // The unreadable notes.mp4 goes through the same comparison, so both sides must also agree on
    // what an unreadable file yields.
    ProbeInfo theirs = parse_probe_output(words->err);
    EXPECT_EQ(ours->duration_seconds, theirs.duration_seconds);
    EXPECT_EQ(ours->video_codec, theirs.video_codec);
    EXPECT_EQ(ours->video_height, theirs.video_height);
    EXPECT_EQ(ours->video_frame_rate, theirs.video_frame_rate);
    EXPECT_EQ(ours->audio_codec, theirs.audio_codec);
    EXPECT_EQ(ours->audio_stream, theirs.audio_stream);
    EXPECT_EQ(ours->has_audio, theirs.has_audio);
  }
}

// Another build of ffmpeg than the library's is asked itself: its words hold.
TEST_F(FfmpegRun, AnotherBuildOfFfmpegIsProbedByRunningIt) {
  const auto other = dir / "ffmpeg";
  // A shell script posing as another ffmpeg build: it answers -version, prints a probe-style
  // duration and stream line on stderr, and exits 1 as the real binary does without an output.
  test::write_file(other,
                   "#!/bin/sh\n"
                   "if [ \"$1\" = -version ]; then echo 'ffmpeg version 0.1-elsewhere Copyright'; exit 0; fi\n"
                   "echo '  Duration: 00:00:04.00, start: 0.000000, bitrate: 9 kb/s' >&2\n"
                   "echo '  Stream #0:0: Video: vp9 (Profile 0), yuv420p, 640x360, 25 fps' >&2\n"
                   "exit 1\n");
  fs::permissions(other, fs::perms::owner_all);
  const auto mov = make_mov();
  // The script does not belong to the loaded library, so probe_input must run it and parse its
  // text. 360 comes from "640x360" and 4.0 from "00:00:04.00".
  ProbeInfo asked = probe_input(other, mov);
  EXPECT_EQ(asked.video_codec, "vp9");
  EXPECT_EQ(asked.video_height, 360u);
  EXPECT_EQ(asked.duration_seconds, 4.0);
  // The script prints no Audio stream line, so no audio is reported.
  EXPECT_FALSE(asked.has_audio);
  // The system's own ffmpeg is answered in the process, with the same words.
  auto system = run_capture(Command("sh", {"-c", "command -v ffmpeg"}));
  ASSERT_TRUE(system.ok());
  // The system ffmpeg is found through the shell's command -v. Its trimmed path must match the
  // loaded library, while the script's must not.
  const fs::path ffmpeg = text::trim(system->out);
  ASSERT_TRUE(libav_belongs_to(ffmpeg));
  EXPECT_FALSE(libav_belongs_to(other));
  EXPECT_EQ(probe_input(ffmpeg, mov).video_codec, "h264");
}

TEST_F(FfmpegRun, MovToMp4CopiesBothStreams) {
  auto in = make_mov();
  auto o = default_ffmpeg_options("mov", "mp4");
  // Stream copy is opt-in. Without it this conversion would encode again, and the packet hashes
  // below would differ.
  o.allow_stream_copy = true;
  std::string out = (dir / "out.mp4").string();
  auto r = convert_with_ffmpeg(app, in, out, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r.value(), out);
  EXPECT_EQ(streams(out), (std::vector<std::string>{"h264,video", "aac,audio"}));
  EXPECT_EQ(video_packets_md5(out), video_packets_md5(in));
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// The 3GPP and iPod writers take fewer codecs than MP4's: a stream they
// refuse is encoded again, the rest is still copied.
TEST_F(FfmpegRun, CopiesIntoPhoneContainersOnlyWhatTheyTake) {
  struct Case {
    std::string video, audio, container;
    std::vector<std::string> written;
  };
  // Each case starts from codecs the target container refuses in part. For example, mpeg4 with ac3
  // into 3gp keeps mpeg4 video and encodes the ac3 sound to aac, while libx265 video into 3g2
  // comes out as h264.
  const Case cases[] = {
      {"mpeg4", "ac3", "3gp", {"mpeg4,video", "aac,audio"}},
      {"libx265", "aac", "3g2", {"h264,video", "aac,audio"}},
      {"libx264", "eac3", "m4v", {"h264,video", "aac,audio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video + " " + c.audio + " to " + c.container);
    // The same input name is rewritten on each pass, which works because make passes -y.
    auto in = make("in.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=1:sample_rate=48000", "-c:v", c.video, "-pix_fmt", "yuv420p",
                              "-c:a", c.audio, "-shortest"});
    auto o = default_ffmpeg_options("mkv", c.container);
    o.allow_stream_copy = true;
    std::string out = (dir / ("out." + c.container)).string();
    auto r = convert_with_ffmpeg(app, in, out, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(streams(out), c.written);
  }
}

TEST_F(FfmpegRun, MovToWebmReencodesWithRisingProgress) {
  auto in = make_mov();
  std::string out = (dir / "out.webm").string();
  auto r = convert_with_ffmpeg(app, in, out, default_ffmpeg_options("mov", "webm"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(streams(out), (std::vector<std::string>{"vp9,video", "opus,audio"}));
  auto events = progress();
  // Every event must carry the input path and the stage "converting". Progress may repeat a value
  // but never fall, and the last event reports 1.0.
  ASSERT_FALSE(events.empty());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].file_path, in);
    EXPECT_EQ(events[i].stage, "converting");
    if (i) {
      EXPECT_GE(events[i].progress, events[i - 1].progress);
    }
  }
  EXPECT_DOUBLE_EQ(events.back().progress, 1.0);
}

TEST_F(FfmpegRun, TwoPassBandsAndNoLogLeft) {
  auto in = make_mov();
  auto o = default_ffmpeg_options("mov", "mp4");
  o.two_pass = true;
  // Two passes need a bitrate target. Here it is set explicitly at 200k.
  o.video_bitrate = "200k";
  std::string out = (dir / "two.mp4").string();
  auto r = convert_with_ffmpeg(app, in, out, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(streams(out), (std::vector<std::string>{"h264,video", "aac,audio"}));

  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().stage, "pass 1");
  EXPECT_EQ(events.back().stage, "pass 2");
  EXPECT_DOUBLE_EQ(events.back().progress, 1.0);
  // Once a "pass 2" event appears, no "pass 1" may follow. Pass 1 reports up to 0.45 and pass 2
  // from 0.45, so both bands accept exactly 0.45.
  bool in_pass2 = false;
  for (auto& e : events) {
    if (e.stage == "pass 2") in_pass2 = true;
    EXPECT_EQ(e.stage, in_pass2 ? "pass 2" : "pass 1");  // never back to pass 1
    if (in_pass2) {
      EXPECT_GE(e.progress, 0.45);
    } else {
      EXPECT_LE(e.progress, 0.45);
    }
  }
  EXPECT_TRUE(temp_entries().empty());
  // Searches the whole home tree, not just the temp folder, for any leftover two-pass log file.
  for (auto& e : fs::recursive_directory_iterator(home.path()))
    EXPECT_EQ(e.path().string().find(".log"), std::string::npos) << e.path();
}

// A real AVI (MPEG-4 with packed B-frames, AC-3 sound that ends in a
// broken frame) through two passes on the default presets: libx264 takes
// the bitrate its first pass reached at the preset's quality, libvpx leaves
// its realtime deadline, and the first pass counts the frames MP4 will have.
TEST_F(FfmpegRun, TwoPassWorksOnTheDefaultPresetsOfARealClip) {
  const std::string clip = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";
  // The clip ships with an optional system package. When it is absent the test is skipped rather
  // than failed.
  if (!fs::exists(clip)) GTEST_SKIP() << "opencv-doc is not installed";
  for (std::string format : {"mp4", "webm"}) {
    SCOPED_TRACE(format);
    auto o = default_ffmpeg_options("avi", format);
    o.two_pass = true;
    // A 3-second duration limit keeps both two-pass encodes of the real clip short.
    o.duration = "3";
    std::string out = (dir / ("two." + format)).string();
    auto r = convert_with_ffmpeg(app, clip, out, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(streams(out).front(), format == "mp4" ? "h264,video" : "vp9,video");
  }
}

// A size target counts the sound and the container: a real clip lands just
// under it, not a third over.
TEST_F(FfmpegRun, ASizeTargetLandsJustUnderItOnARealClip) {
  const std::string clip = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";
  if (!fs::exists(clip)) GTEST_SKIP() << "opencv-doc is not installed";
  auto o = default_ffmpeg_options("avi", "mp4");
  o.start_time = "2";
  o.duration = "4";
  const std::uint64_t target = 300 * 1024;  // 600 kbit/s, under the source's 844
  std::string out = (dir / "fit.mp4").string();
  // The fifth argument is the size target in bytes. 300 * 1024 = 307200, and the lower bound below
  // is 307200 * 9 / 10 = 276480.
  auto r = convert_with_ffmpeg(app, clip, out, o, target);
  ASSERT_TRUE(r) << r.error().text();
  const auto size = fs::file_size(out);
  EXPECT_LE(size, target);
  EXPECT_GE(size, target * 9 / 10);
  EXPECT_EQ(streams(out), (std::vector<std::string>{"h264,video", "aac,audio"}));

  // A target above what the source holds keeps the source's bitrate (844
  // kbit/s: about 420 KB for these 4 s) rather than filling 20 MB.
  auto roomy = convert_with_ffmpeg(app, clip, out, o, 20 * 1024 * 1024);
  ASSERT_TRUE(roomy) << roomy.error().text();
  EXPECT_LT(fs::file_size(out), 600u * 1024);
}

TEST_F(FfmpegRun, WavToMp3AtTheEncodersBitrate) {
  // -ac 2 makes the tone stereo, which the expected 128000 default depends on.
  auto in = make("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2"});
  std::string out = (dir / "tone.mp3").string();
  auto r = convert_with_ffmpeg(app, in, out, default_ffmpeg_options("wav", "mp3"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(streams(out), (std::vector<std::string>{"mp3,audio"}));
  // The preset names no bitrate: lame's constant 128 kb/s for stereo.
  EXPECT_EQ(stream_field(out, "bit_rate"), "128000");

  auto o = default_ffmpeg_options("wav", "mp3");
  o.audio_bitrate = "64k";
  // The same output path is written again, so the second bit_rate read comes from the 64k encode.
  ASSERT_TRUE(convert_with_ffmpeg(app, in, out, o));
  EXPECT_EQ(stream_field(out, "bit_rate"), "64000");
}

// FLAC keeps what the source holds: 16 bits from a lossy file (whose
// decoder gives floats), the source's own depth from lossless audio.
TEST_F(FfmpegRun, FlacKeepsTheSourcesDepth) {
  struct Case {
    std::string name;
    std::vector<std::string> make_args;
    std::string input_format, bits;
  };
  // Lossy sources are expected at 16 bits and the 24-bit WAV at 24. -strict -2 is needed because
  // ffmpeg's dca encoder is marked experimental.
  const Case cases[] = {
      {"lossy.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame"}, "mp3", "16"},
      {"lossy.ogg", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libvorbis"}, "ogg", "16"},
      {"lossy.mka",
       {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=48000", "-c:a", "dca", "-strict", "-2"},
       "mka",
       "16"},
      {"deep.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "pcm_s24le"}, "wav", "24"},
      {"plain.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "pcm_s16le"}, "wav", "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = make(c.name, c.make_args);
    std::string out = (dir / (c.name + ".flac")).string();
    auto r = convert_with_ffmpeg(app, in, out, default_ffmpeg_options(c.input_format, "flac"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(streams(out), (std::vector<std::string>{"flac,audio"}));
    EXPECT_EQ(stream_field(out, "bits_per_raw_sample"), c.bits);
  }
}

// MXF holds 48 kHz audio only: a clip with CD-rate sound still converts.
TEST_F(FfmpegRun, VideoWithCdRateSoundBecomesMxf) {
  auto in = make("clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=1:sample_rate=44100", "-c:v", "libx264", "-preset",
                              "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  std::string out = (dir / "clip.mxf").string();
  auto r = convert_with_ffmpeg(app, in, out, default_ffmpeg_options("mp4", "mxf"));
  ASSERT_TRUE(r) << r.error().text();
  auto got = streams(out);
  ASSERT_EQ(got.size(), 2u);
  // starts_with rather than an exact match, because the video entry carries an extra field after
  // the codec and type.
  EXPECT_TRUE(got[0].starts_with("mpeg2video,video")) << got[0];  // ffprobe adds a side-data field
  // The 44100 Hz source sound must come out as pcm_s16le. The stream list alone cannot show a rate
  // change.
  EXPECT_EQ(got[1], "pcm_s16le,audio");
}

// Screen recordings and old cameras run at rates the MXF writer refuses:
// those get one it takes, the others keep their own.
TEST_F(FfmpegRun, MxfFromAnyFrameRate) {
  // Source rate and expected written rate. 10 and 15 become 30/1, 12.5 becomes 25/1, and 25 and
  // 30000/1001 are kept as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"10", "30/1"}, {"12.5", "25/1"}, {"15", "30/1"}, {"25", "25/1"}, {"30000/1001", "30000/1001"}};
  for (const auto& [rate, written] : cases) {
    SCOPED_TRACE(rate);
    auto in = make("clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + rate + ":duration=1", "-c:v",
                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    std::string out = (dir / "clip.mxf").string();
    auto r = convert_with_ffmpeg(app, in, out, default_ffmpeg_options("mp4", "mxf"));
    ASSERT_TRUE(r) << r.error().text();
    auto format = run_capture(Command("ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", out}));
    ASSERT_TRUE(format.ok());
    // Checked exactly, newline included, since ffprobe prints one csv line for the format.
    EXPECT_EQ(format->out, "mxf\n");
    EXPECT_EQ(stream_field(out, "codec_name,r_frame_rate"), "mpeg2video," + written);
  }
}

// A voice memo (mono, low rates) at the app's usual 192k: libvorbis has no
// managed bitrate that high for these, so its quality scale takes over.
TEST_F(FfmpegRun, MonoLowRateAudioBecomesOggAtAnyBitrate) {
  struct Case {
    std::string rate, bitrate;
  };
  // The third case gives its bitrate as a plain number, "320000", rather than with a k suffix.
  // Each case checks that the source's sample rate is kept.
  for (const Case& c : {Case{"11025", "192k"}, Case{"7350", "192k"}, Case{"44100", "320000"}}) {
    SCOPED_TRACE(c.rate + " " + c.bitrate);
    // Mono at a low sample rate is what leaves libvorbis without a managed bitrate at 192k.
    auto in = make("memo" + c.rate + ".wav", {"-f", "lavfi", "-i", "sine=frequency=300:duration=1:sample_rate=" + c.rate, "-ac", "1"});
    std::string out = (dir / ("memo" + c.rate + ".ogg")).string();
    auto o = default_ffmpeg_options("wav", "ogg");
    o.audio_bitrate = c.bitrate;
    auto r = convert_with_ffmpeg(app, in, out, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(streams(out), (std::vector<std::string>{"vorbis,audio"}));
    EXPECT_EQ(stream_field(out, "sample_rate"), c.rate);
  }
  // A bitrate the encoder can manage is still what it gets.
  auto in = make("stereo.wav", {"-f", "lavfi", "-i", "sine=frequency=300:duration=1", "-ac", "2"});
  std::string out = (dir / "stereo.ogg").string();
  auto o = default_ffmpeg_options("wav", "ogg");
  o.audio_bitrate = "96k";
  ASSERT_TRUE(convert_with_ffmpeg(app, in, out, o));
  EXPECT_EQ(stream_field(out, "bit_rate"), "96000");
}

TEST_F(FfmpegRun, AudioFromSilentVideoIsRefused) {
  auto in = make("silent.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v", "libx264",
                                "-preset", "ultrafast"});
  std::string out = (dir / "silent.mp3").string();
  // Audio output from a file with no audio stream must be refused before ffmpeg runs. That is why
  // no output file and no progress event may exist.
  auto r = convert_with_ffmpeg(app, in, out, default_ffmpeg_options("mp4", "mp3"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "conversion failed: This video has no audio track. Cannot extract audio.");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(app.events_named("conversion-progress").empty());
}

TEST_F(FfmpegRun, ErrorsBeforeAndAfterStarting) {
  // Default-constructed options suffice here, because the missing input is reported before any
  // option is used.
  auto missing = convert_with_ffmpeg(app, (dir / "nope.mov").string(), (dir / "x.mp4").string(), {});
  EXPECT_EQ(missing.error().text(), "input file not found: " + (dir / "nope.mov").string());

  auto in = make_mov();
  FfmpegOptions bad;
  bad.video_codec = "no_such_encoder";
  std::string out = (dir / "bad.mp4").string();
  auto r = convert_with_ffmpeg(app, in, out, bad);
  ASSERT_FALSE(r);
  // The cause comes first, where the card shows it; the log after it.
  EXPECT_EQ(r.error().text().rfind("conversion failed: Unknown encoder 'no_such_encoder'\n"
                                   "ffmpeg exited with exit status: ",
                                   0),
            0u)
      << r.error().text();
  // The log tail attached to the error is capped, and 200 leaves room for the cause and status
  // lines ahead of it.
  EXPECT_LE(r.error().text().size(), kFfmpegLogTail + 200);
  // Nothing half-written stays beside the output.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  FfmpegOptions extra_output;
  // Custom arguments that name a second output file are refused, and the error names that file.
  extra_output.custom_args = "-c:v libx264 " + (dir / "elsewhere.mp4").string();
  auto refused = convert_with_ffmpeg(app, in, out, extra_output);
  EXPECT_EQ(refused.error().text(), "conversion failed: ffmpeg argument not allowed: " + (dir / "elsewhere.mp4").string());
}

// What went wrong is the first line: not the banner, not "Conversion
// failed!", not "This video has no audio track" for a file ffmpeg cannot read.
TEST_F(FfmpegRun, FailuresSayTheirCauseFirst) {
  const std::string broken = (dir / "broken.mp3").string();
  // A short header followed by 3000 bytes from a fixed-seed linear congruential step, so the
  // unreadable file is the same on every run.
  std::string bytes("ID3\x03\0\0\0\0\0\x0a", 10);
  for (std::uint32_t x = 1, i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  test::write_file(broken, bytes);
  FfmpegOptions audio_only = default_ffmpeg_options("mp3", "mp3");
  // With video turned off, the error for an unreadable input must still name the read failure
  // rather than a missing audio track.
  audio_only.no_video = true;
  auto unreadable = convert_with_ffmpeg(app, broken, (dir / "out.mp3").string(), audio_only);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text().rfind("conversion failed: ffmpeg could not read the input: ", 0), 0u)
      << unreadable.error().text();

  // ffv1 accepts a 101x101 frame, but libx264 at yuv420p refuses odd sides. That makes the
  // encoder's own refusal the first line of the error.
  auto odd = make("odd.mkv", {"-f", "lavfi", "-i", "testsrc=size=101x101:rate=5:duration=1", "-c:v", "ffv1"});
  FfmpegOptions x264;
  x264.video_codec = "libx264";
  x264.pixel_format = "yuv420p";
  auto refused = convert_with_ffmpeg(app, odd, (dir / "odd.mp4").string(), x264);
  ASSERT_FALSE(refused);
  const std::string text = refused.error().text();
  EXPECT_EQ(text.substr(0, text.find('\n')), "conversion failed: width not divisible by 2 (101x101)");
  // The ffmpeg banner must not appear anywhere in the error text.
  EXPECT_EQ(text.find("ffmpeg version"), std::string::npos);
}

// A secret burnt into the picture, a library loaded, a file written
// elsewhere: refused before ffmpeg starts, with nothing written.
TEST_F(FfmpegRun, FilterGraphsThatReadFilesOrLoadCodeNeverRun) {
  auto in = make_mov();
  // A file under the test home's .ssh folder that the drawtext and movie cases try to read.
  fs::path secret = test::write_file(home.path() / "home" / ".ssh" / "x", "secret");
  std::string out = (dir / "out.mp4").string();
  struct Case {
    std::string what;
    FfmpegOptions options;
    std::string refusal;
  };
  // Builds one FfmpegOptions from a setter lambda, so each case sets only the field it tests.
  auto with = [](auto set) {
    FfmpegOptions o;
    set(o);
    return o;
  };
  // Each case pairs options with the start of the refusal expected: either a whole filter that is
  // refused, or one option of a filter that is otherwise allowed.
  std::vector<Case> cases = {
      {"drawtext", with([&](auto& o) { o.video_filter = "drawtext=textfile=" + secret.string(); }),
       "ffmpeg filter option not allowed: drawtext textfile"},
      {"ladspa", with([](auto& o) { o.audio_filter = "ladspa=file=/tmp/pw-no-such.so:plugin=x"; }),
       "ffmpeg filter not allowed: ladspa"},
      {"-filter:v", with([&](auto& o) { o.custom_args = "-filter:v movie=" + secret.string(); }),
       "ffmpeg filter not allowed: movie"},
      {"metadata", with([&](auto& o) { o.video_filter = "metadata=mode=print:file=" + (dir / "leak.txt").string(); }),
       "ffmpeg filter option not allowed: metadata file"},
  };
  for (const auto& c : cases) {
    auto r = convert_with_ffmpeg(app, in, out, c.options);
    ASSERT_FALSE(r) << c.what;
    // Each refusal must be the first text after "conversion failed: ".
    EXPECT_EQ(r.error().text().rfind("conversion failed: " + c.refusal, 0), 0u) << r.error().text();
  }
  // The GIF path reuses the drawtext case's options and must refuse with the same words.
  auto gif = convert_video_to_gif(app, in, (dir / "out.gif").string(), cases[0].options);
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error().text().rfind("conversion failed: " + cases[0].refusal, 0), 0u) << gif.error().text();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // only the input
  // No progress event at all shows that every refusal happened before ffmpeg started.
  EXPECT_TRUE(progress().empty());

  // The page's own edits still run.
  FfmpegOptions edit;
  // Crop, flip and volume edits pass the same checks. The 80-pixel width shows the crop was
  // applied.
  edit.video_filter = "crop=80:60:0:0,hflip";
  edit.audio_filter = "volume=-3.00dB";
  ASSERT_TRUE(convert_with_ffmpeg(app, in, out, edit));
  EXPECT_EQ(stream_field(out, "width"), "80");
}

TEST_F(FfmpegRun, MissingFfmpegIsToolNotFound) {
  auto in = make_mov();
  fs::path overrides = home.path() / "overrides";
  // The ".absent" marker in the override folder, named by the environment variable, makes the tool
  // lookup report ffmpeg as missing.
  test::write_file(overrides / "ffmpeg.absent", "");
  ::setenv("PW_TOOL_OVERRIDE_DIR", overrides.c_str(), 1);
  auto r = convert_with_ffmpeg(app, in, (dir / "x.mp4").string(), {});
  auto g = convert_video_to_gif(app, in, (dir / "x.gif").string(), {});
  auto p = prepare_video_preview(app, in);
  ::unsetenv("PW_TOOL_OVERRIDE_DIR");
  EXPECT_EQ(r.error().text(), "tool not found: ffmpeg");
  EXPECT_EQ(g.error().text(), "tool not found: ffmpeg");
  // The preview call's error is a plain string, unlike the two conversions' error objects.
  EXPECT_EQ(p.error(), "tool not found: ffmpeg");
}

TEST_F(FfmpegRun, GifUsesItsPaletteAndTheWidthCap) {
  // One flat colour that the fixed 3-3-2 GIF palette cannot hold.
  auto in = make("flat.mp4", {"-f", "lavfi", "-i", "color=c=0x3366CC:size=1280x720:rate=10:duration=1", "-c:v",
                              "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p"});
  std::string out = (dir / "flat.gif").string();
  auto r = convert_video_to_gif(app, in, out, {});
  ASSERT_TRUE(r) << r.error().text();
  // The 1280x720 source is capped at 720 wide, and the height scales to 720 * 720 / 1280 = 405.
  EXPECT_EQ(stream_field(out, "codec_name,width,height"), "gif,720,405");

  // Cuts one pixel from near the middle of the first GIF frame and reads it as three rgb24 bytes.
  auto px = run_capture(Command("ffmpeg", {"-v", "error", "-i", out, "-frames:v", "1", "-vf", "crop=1:1:360:200",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}));
  ASSERT_EQ(px->out.size(), 3u);
  // Each channel may drift by at most 2 from the source colour.
  auto near = [](unsigned char got, int want) { return std::abs(int(got) - want) <= 2; };
  EXPECT_TRUE(near(px->out[0], 0x33) && near(px->out[1], 0x66) && near(px->out[2], 0xCC))
      << int((unsigned char)px->out[0]) << " " << int((unsigned char)px->out[1]) << " "
      << int((unsigned char)px->out[2]);

  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().stage, "generating palette");
  EXPECT_EQ(events.back().stage, "converting");
  EXPECT_GT(events.back().progress, 0.9);  // the last frame starts before the end
  // The two stages split the range at 0.3. A palette event must report 0.3 or less, and every
  // converting event more.
  for (auto& e : events) EXPECT_EQ(e.progress <= 0.3, e.stage == "generating palette") << e.progress;
  EXPECT_TRUE(temp_entries().empty());  // the palette's folder is gone
  // Two entries means only flat.mp4 and flat.gif remain in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(FfmpegRun, CancelStopsALongEncode) {
  // Thirty seconds of video that the realtime filter lets through no faster
  // than it plays.
  auto in = make("long.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=30", "-c:v", "libx264",
                              "-preset", "ultrafast"});
  auto o = default_ffmpeg_options("mp4", "mkv");
  // The realtime filter keeps the 30-second encode running long enough for the cancel to land
  // during it.
  o.video_filter = "realtime";
  std::string out = (dir / "long.mkv").string();
  // Filled by the worker thread and read only after join.
  std::optional<ConvResult<std::string>> result;
  // Through the output's owner, as a conversion runs it.
  std::thread worker([&] {
    // write_output passes a staged path and places the result at out only on success. The
    // cancelled run must therefore leave nothing at out.
    result.emplace(write_output(out, [&](const fs::path& staged) { return convert_with_ffmpeg(app, in, staged, o); }));
  });

  auto active = app.state<ActiveConversions>();
  pid_t pid = -1;
  // Polls up to 400 times 50 ms, about 20 s, until a progress event has been seen and a child pid
  // is registered under the input path.
  for (int i = 0; i < 400 && pid < 0; ++i) {
    if (!app.events_named("conversion-progress").empty()) {
      if (auto kids = active->children(in); !kids.empty()) pid = kids.front();
    }
    if (pid < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(pid, 0);
  auto cancelled = cancel_conversion(app, in);
  worker.join();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled.value());
  ASSERT_FALSE(result->ok());
  // The failed result must report that the child was killed with signal 9.
  EXPECT_NE(result->error().text().find("signal: 9"), std::string::npos) << result->error().text();
  errno = 0;
  // kill with signal 0 only probes for the process. ESRCH means no such process is left, not even
  // one waiting to be reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(active->idle());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // only the input
  // After the run ends nothing is registered under the input, so a second cancel returns false
  // rather than an error.
  EXPECT_FALSE(cancel_conversion(app, in).value());
}

TEST_F(FfmpegRun, WatchdogEndsASilentRun) {
  // ffmpeg blocks without a word opening a pipe that no one writes.
  fs::path fifo = dir / "stuck.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_ffmpeg_watchdog_for_tests(std::chrono::milliseconds(500));
  auto r = convert_with_ffmpeg(app, fifo.string(), (dir / "out.mkv").string(), {});
  // The watchdog is set back to fifteen minutes before any assertion, so a failure here cannot
  // leave the 500 ms limit for later tests.
  set_ffmpeg_watchdog_for_tests(std::chrono::minutes(15));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("signal: 9"), std::string::npos) << r.error().text();
  // A run ended by the watchdog must be removed from the active conversions just like a cancelled
  // one.
  EXPECT_TRUE(app.state<ActiveConversions>()->idle());
}

// The local preview server stand-in: hands out one URL per registration.
struct FakeRegistry : MediaPreviewRegistry {
  // Every path registered, in order. Tests read it to find the cached preview file.
  std::vector<fs::path> paths;
  Result<std::string, std::string> register_path(const fs::path& p) override {
    paths.push_back(p);
    // The URL's 32-character tail repeats one letter chosen by the registration count: the first
    // call gives 'b' repeated 32 times.
    return "http://127.0.0.1:1/v/" + std::string(32, 'a' + static_cast<char>(paths.size() % 26));
  }
};

TEST_F(FfmpegRun, VideoPreviewRemuxesOnceIntoMp4) {
  auto registry = std::make_shared<FakeRegistry>();
  // Previews register their cached file here. Without a registry they have nowhere to publish the
  // URL.
  app.states().manage<MediaPreviewRegistry>(registry);
  auto in = make("clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-f", "lavfi", "-i",
                              "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libopus",
                              "-shortest"});
  auto url = prepare_video_preview(app, in);
  ASSERT_TRUE(url) << url.error();
  // The outer result is success, and the inner value is empty when nothing is playable. Both must
  // hold here.
  ASSERT_TRUE(url.value());
  EXPECT_EQ(url.value()->rfind("http://127.0.0.1:1/v/", 0), 0u);
  ASSERT_EQ(registry->paths.size(), 1u);
  fs::path cached = registry->paths[0];
  EXPECT_EQ(cached.parent_path(), private_temp_dir().value() / "plexiwander-previews");
  // The file name is 16 hex digits plus ".mp4", so 20 characters.
  EXPECT_EQ(cached.filename().string().size(), 16u + 4u);
  EXPECT_EQ(cached.extension(), ".mp4");
  EXPECT_EQ(streams(cached.string()), (std::vector<std::string>{"h264,video", "aac,audio"}));
  // Equal packet hashes show the H.264 video was copied, while the opus sound was encoded to aac.
  EXPECT_EQ(video_packets_md5(cached.string()), video_packets_md5(in));
  auto r = run_capture(Command("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "stream=channels,bit_rate", "-of", "csv=p=0", cached.string()}));
  // The first csv field is the channel count, so the aac preview must be stereo.
  EXPECT_EQ(r->out.substr(0, 2), "2,");

  struct stat before {};
  ::stat(cached.c_str(), &before);
  // A second request finds the cached file by the same name. It registers it again but runs no
  // ffmpeg.
  auto again = prepare_video_preview(app, in);
  ASSERT_TRUE(again && again.value());
  ASSERT_EQ(registry->paths.size(), 2u);
  EXPECT_EQ(registry->paths[1], cached);
  struct stat after {};
  ::stat(cached.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // no second ffmpeg run replaced it
  // Exactly one file in the previews folder shows no second cached copy was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(cached.parent_path()), fs::directory_iterator()), 1);
}

// Video the web view cannot play (MS-MPEG4 in an AVI, ProRes, an odd
// size) is drawn again as H.264 for the preview alone.
TEST_F(FfmpegRun, PreviewsOfVideoTheViewCannotPlayAreDrawnAgainAsH264) {
  auto registry = std::make_shared<FakeRegistry>();
  app.states().manage<MediaPreviewRegistry>(registry);
  // msmpeg4v3 at 65x47 is a codec and a size that both need new encoding for the preview.
  auto avi = make("clip.avi", {"-f", "lavfi", "-i", "testsrc=size=65x47:rate=5:duration=0.6", "-f", "lavfi", "-i",
                               "sine=duration=0.6", "-c:v", "msmpeg4v3", "-c:a", "libmp3lame", "-shortest"});
  auto prores = make("pro.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=0.4", "-c:v", "prores_ks"});
  for (const auto& in : {avi, prores}) {
    SCOPED_TRACE(in);
    auto url = prepare_video_preview(app, in);
    ASSERT_TRUE(url) << url.error();
    ASSERT_TRUE(url.value());
    const std::string cached = registry->paths.back().string();
    EXPECT_EQ(fs::path(cached).extension(), ".mp4");
    EXPECT_EQ(streams(cached).front(), "h264,video");
  }
  // registry->paths.front() is the AVI's preview. Its mp3 sound comes out as aac.
  EXPECT_EQ(streams(registry->paths.front().string()), (std::vector<std::string>{"h264,video", "aac,audio"}));
  auto size = run_capture(Command("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=width,height", "-of", "csv=p=0", registry->paths.front().string()}));
  // Both odd sides are rounded down to even: 65x47 becomes 64x46.
  EXPECT_EQ(size->out, "64,46\n");  // 4:2:0 wants even sides
}

TEST_F(FfmpegRun, PreviewsGiveNullWhenNothingIsPlayable) {
  app.states().manage<MediaPreviewRegistry>(std::make_shared<FakeRegistry>());
  auto tone = make("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.5"});
  auto silent = make("silent.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=0.4", "-c:v", "libx264",
                                    "-preset", "ultrafast"});
  auto r = prepare_video_preview(app, tone);
  ASSERT_TRUE(r) << r.error();
  // A WAV has no video, so the video preview is a successful empty value rather than an error.
  EXPECT_FALSE(r.value());
  auto none = prepare_audio_preview(app, silent);
  ASSERT_TRUE(none) << none.error();
  // Likewise, a video with no audio stream yields no audio preview.
  EXPECT_FALSE(none.value());

  auto m4a = prepare_audio_preview(app, tone);
  // The error is read only when the result failed, so the message expression is safe to evaluate
  // either way.
  ASSERT_TRUE(m4a && m4a.value()) << (m4a ? "" : m4a.error());
  EXPECT_EQ(fs::path(*m4a.value()).extension(), ".m4a");
  EXPECT_EQ(streams(*m4a.value()), (std::vector<std::string>{"aac,audio"}));

  // A vanished input probes as nothing playable.
  auto gone = prepare_audio_preview(app, (dir / "gone.wav").string());
  // A missing input is probed as having nothing to play, so the preview still succeeds with an
  // empty value.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone.value());
  // Asked directly, the cache name cannot be built for a missing file, since the name depends on
  // its stat.
  EXPECT_EQ(preview_cache_path(dir / "gone.wav", "m4a").error().text().rfind("conversion failed: cannot stat input: ", 0),
            0u);
}

TEST_F(FfmpegRun, PreviewCacheNameFollowsSizeAndTime) {
  auto file = test::write_file(dir / "a.bin", "abc");
  ::utimensat(AT_FDCWD, file.c_str(), std::array<timespec, 2>{{{1000, 0}, {1000, 0}}}.data(), 0);
  auto first = preview_cache_path(file, "mp4");
  ASSERT_TRUE(first);
  // Two calls on an unchanged file give the same name.
  EXPECT_EQ(preview_cache_path(file, "mp4").value(), first.value());
  test::write_file(file, "abcd");
  ::utimensat(AT_FDCWD, file.c_str(), std::array<timespec, 2>{{{1000, 0}, {1000, 0}}}.data(), 0);
  // Going from 3 to 4 bytes with the same time must change the name.
  EXPECT_NE(preview_cache_path(file, "mp4").value(), first.value());
  // The name is the hash of path, 0xFF, size and whole seconds.
  std::string key = file.string() + '\xFF' + std::string("\x04\0\0\0\0\0\0\0", 8) + std::string("\xE8\x03\0\0\0\0\0\0", 8);
  char hex[17];
  // %016llx pads the 64-bit siphash13 value to exactly 16 hex digits, the length the previews test
  // checks.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(key)));
  // The extension argument only sets the suffix, so an "m4a" name must share the hash computed
  // from the same key.
  EXPECT_EQ(preview_cache_path(file, "m4a").value().filename(), std::string(hex) + ".m4a");
}

}  // namespace
}  // namespace pw
