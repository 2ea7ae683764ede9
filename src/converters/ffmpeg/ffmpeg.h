// Audio and video through ffmpeg: presets and encoders, argument lists,
// probing, conversion runs, GIFs and media previews.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"
#include "core/process.h"

namespace pw {

// ---- presets and encoders ----------------------------------------------

using EncoderSet = std::set<std::string, std::less<>>;

// The preset for a pair of lower-case format names (input's detected format,
// requested output).
FfmpegOptions default_ffmpeg_options(std::string_view input_format, std::string_view output_format);

// Encoder and codec names that the installed ffmpeg lists; empty when no
// listing could be read. Listed once per ffmpeg binary (see cached_probe).
EncoderSet available_encoders(AppContext& app);
// Reads the standard output of `ffmpeg -hide_banner -encoders`.
EncoderSet parse_encoder_listing(std::string_view listing);

// Replaces videoCodec / audioCodec that `encoders` lacks by the first listed
// fallback; an empty set changes nothing.
void substitute_missing_encoders(FfmpegOptions& options, const EncoderSet& encoders);

// Whether streams with these codecs can be copied into `container`.
bool container_accepts_copy(std::string_view container, std::string_view video_codec,
                            std::optional<std::string_view> audio_codec);
// Extra argument text (empty or starting with a space) that a copy needs.
std::string copy_video_fixup(std::string_view container, std::string_view video_codec);

void adapt_videotoolbox(FfmpegOptions& options, std::optional<std::uint32_t> source_height);
void guard_channel_layout(FfmpegOptions& options);
// The rate to encode an MXF file at when its source runs at `source_fps`,
// which ffmpeg's MXF writer (or MPEG-2) does not take; none when it does.
std::optional<double> mxf_frame_rate(double source_fps);

// ---- arguments and probing -----------------------------------------------

struct ProbeInfo {
  std::optional<double> duration_seconds;
  std::optional<std::string> video_codec;   // first video stream that is not cover art
  std::optional<std::string> audio_codec;   // the chosen audio stream
  std::optional<std::string> audio_stream;  // its "0:1" identifier, usable with -map
  std::optional<std::uint32_t> video_height;
  std::optional<double> video_frame_rate;  // the rate ffmpeg encodes that stream at
  std::optional<double> bit_rate;          // the whole file's, bits per second
  bool has_audio = false;
  // The chosen audio stream's codec throws detail away (libavcodec's own
  // property of the codec); false when no library says so.
  bool audio_lossy = false;
  // Set when ffmpeg could not read the input at all: its cause.
  std::optional<std::string> input_error;
};

// The argument list (without the program) of one run; `pass` is 1 or 2 for
// two-pass encoding, together with the pass-log prefix.
std::vector<std::string> build_args(const std::string& input, const std::string& output, const FfmpegOptions& options,
                                    std::optional<int> pass = std::nullopt,
                                    const std::optional<std::string>& pass_log_prefix = std::nullopt);

// Never fails: when ffmpeg cannot start, every field is absent and
// has_audio is true. Read in the process through probe_with_libav when it
// can be, else from `ffmpeg -i`.
ProbeInfo probe_input(const std::filesystem::path& ffmpeg, const std::string& input);
// What `ffmpeg -i` would say of the input, read with ffmpeg's demuxing
// library loaded on first use (the same opening: local files only, every
// MPEG-TS program); none when that library cannot be loaded.
std::optional<ProbeInfo> probe_with_libav(const std::string& input);
// Whether that library is there and of the very build of `ffmpeg` (by its
// cached `-version` answer).
bool libav_belongs_to(const std::filesystem::path& ffmpeg);
// Whether libavcodec calls the codec of this name lossy; false without the
// library or for a name it does not know.
bool codec_is_lossy(std::string_view codec_name);
std::optional<double> probe_duration(const std::filesystem::path& ffmpeg, const std::string& input);

// The same reading, over a probe's standard-error text.
ProbeInfo parse_probe_output(std::string_view text);
std::optional<double> parse_duration(std::string_view line);
std::optional<std::string> parse_stream_codec(std::string_view line, std::string_view marker);
std::optional<double> parse_time_to_seconds(std::string_view text);
std::optional<double> parse_progress_time(std::string_view line);
// The last line of an ffmpeg log that says something: not progress, not the
// closing "Conversion failed!", without the "[mp3 @ 0x...]" prefix.
std::string ffmpeg_failure_cause(std::string_view log);

// ---- size targets ---------------------------------------------------------

// "192k", "1.5M", "128000": bits per second; none for anything else.
std::optional<std::uint64_t> bits_per_second(std::string_view rate);
// What an audio encoder writes when no bitrate is asked (stereo): aac
// 128k, libopus 96k, PCM its sample rate times 32 ...
std::uint64_t default_audio_bitrate(std::string_view codec);
// How long the encoded part of a clip `length` seconds long lasts, after
// startTime, endTime and duration; none when the length is not known.
std::optional<double> encoded_seconds(const FfmpegOptions& options, std::optional<double> length);
// The video bitrate (bits per second) that makes `seconds` of video with
// audio at `audio_bps` land just under `target_bytes` in `container`, its
// overhead counted; none when the audio and the container alone take it all.
std::optional<std::uint64_t> video_bitrate_for_target(std::uint64_t target_bytes, double seconds,
                                                      std::uint64_t audio_bps, std::string_view container);
// The video bitrate a first pass reached, from its log ("video:545kB" and
// its last "out_time_us="); none when the log does not say.
std::optional<std::uint64_t> first_pass_bitrate(std::string_view log);

// ---- conversion runs and GIFs --------------------------------------------

// Both return the output path. The run belongs to the current conversion
// (or to `input` outside one), so cancel_conversion(app, input) ends it.
// A video output with `target_bytes` gets the video bitrate that lands it
// just under that size, the audio and the container counted, in two passes
// where the encoder has them. Two-pass encoding without a bitrate takes the
// one the first pass reached at the preset's quality (libx264 and libx265
// refuse a second pass without one).
ConvResult<std::string> convert_with_ffmpeg(AppContext& app, const std::string& input, const std::string& output,
                                            FfmpegOptions options,
                                            std::optional<std::uint64_t> target_bytes = std::nullopt);
ConvResult<std::string> convert_video_to_gif(AppContext& app, const std::string& input, const std::string& output,
                                             FfmpegOptions options);

std::vector<std::string> build_gif_args(const std::string& input, const std::string& output,
                                        const std::string& palette, const FfmpegOptions& options, int pass);

// A failure text keeps at most this much of the end of ffmpeg's log.
inline constexpr std::size_t kFfmpegLogTail = 8 * 1024;

// Outcome of one ffmpeg child read to its end.
struct FfmpegRun {
  ExitStatus status;
  std::string log;  // the end of standard error, one line per report
  // The lines ffmpeg logged at its error level or above, in order, without
  // the level word ("[libx264 @ 0x55…] CRF/CQP is incompatible with 2pass.").
  std::vector<std::string> errors;
};

// Why a run failed: the last line it logged as an error, or the one before
// when that is only ffmpeg's summary ("Error initializing output stream
// ..."), a context tag dropped; without error lines, ffmpeg_failure_cause
// of the log.
std::string ffmpeg_run_cause(const FfmpegRun& run);

// Whether the run made its output: ffmpeg exits with 0 when writing the
// trailer or closing the file fails (a full disk), leaving a cut-off file.
bool ffmpeg_wrote_output(const FfmpegRun& run);

// Starts `args`, reads its standard error as progress for `file_path` on
// [start, end] (when `duration` is known) and waits. Registered with the
// current conversion (or `file_path`) while it runs; killed when it says
// nothing for the watchdog limit. The error reads "failed to spawn {what}: {}"
// or "failed to wait for {what}: {}".
Result<FfmpegRun, std::string> run_ffmpeg(AppContext& app, const std::filesystem::path& ffmpeg,
                                          const std::vector<std::string>& args, const std::string& file_path,
                                          std::optional<double> duration, const std::string& stage, double start,
                                          double end, const std::string& what = "ffmpeg");

// Tests shorten the 15-minute silence limit of ffmpeg runs and probes.
void set_ffmpeg_watchdog_for_tests(std::chrono::milliseconds limit);

// ---- size estimates ---------------------------------------------------------

// The bytes convert_with_ffmpeg will write for these options into an
// `output_format` file, found without writing it: under a size target from
// the bitrate the run is held to, the audio and the container; otherwise by
// encoding the kept range with the same arguments (three stretches of it when
// it is long) and scaling. None when the input's length is not known. Runs
// inside the caller's conversion scope, whose progress it reports.
ConvResult<std::optional<std::uint64_t>> estimate_ffmpeg_output(AppContext& app, const std::string& input,
                                                                const std::string& output_format, FfmpegOptions options,
                                                                std::optional<std::uint64_t> target_bytes);
// The same for convert_video_to_gif.
ConvResult<std::optional<std::uint64_t>> estimate_gif_output(AppContext& app, const std::string& input,
                                                             FfmpegOptions options);

// ---- media previews --------------------------------------------------------

// The local preview server, registered as a state object under this type.
struct MediaPreviewRegistry {
  virtual ~MediaPreviewRegistry() = default;
  // Makes `path` reachable and answers its URL, or an error text.
  virtual Result<std::string, std::string> register_path(const std::filesystem::path& path) = 0;
};

// <private temp>/plexiwander-previews/<16 hex digits>.<extension>
ConvResult<std::filesystem::path> preview_cache_path(const std::filesystem::path& input, std::string_view extension);
// SipHash-c-d (c compression, d finalisation rounds) with key (k0, k1).
std::uint64_t siphash(std::string_view bytes, int c_rounds, int d_rounds, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
inline std::uint64_t siphash13(std::string_view bytes) { return siphash(bytes, 1, 3); }

// A copy of a video the web view plays, cached by input: H.264, HEVC and
// MPEG-4 video remuxed into MP4, VP8 and VP9 into WebM, any other codec
// encoded again as H.264 in MP4. None for a file without video.
ConvResult<std::optional<std::filesystem::path>> remux_for_preview(AppContext& app, const std::string& input);
ConvResult<std::optional<std::filesystem::path>> transcode_audio_for_preview(AppContext& app,
                                                                             const std::string& input);

// The command bodies (run them on the blocking pool): a URL / a path, null
// (nothing playable), or the error text.
Result<std::optional<std::string>, std::string> prepare_video_preview(AppContext& app, const std::string& input);
Result<std::optional<std::string>, std::string> prepare_audio_preview(AppContext& app, const std::string& input);

}  // namespace pw
