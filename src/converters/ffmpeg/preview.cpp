// Playable preview copies of audio and video files, cached by input.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "converters/ffmpeg/detail.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Rotates left by b bits; b must be 1 to 63, since a shift by 64 is undefined, and every caller
// here passes 13, 16, 17, 21 or 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

// Computes SipHash with c_rounds compression rounds per 8-byte word and d_rounds finalization
// rounds, over a 128-bit key split into k0 and k1.
std::uint64_t siphash(std::string_view bytes, int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  // One SipRound mixes the four state words with add, rotate and xor.
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) round();
    v0 ^= m;
  };
  const size_t n = bytes.size();
  size_t i = 0;
  // Reads whole words little-endian; for n = 11 one word takes bytes 0 to 7 and the loop ends with
  // i = 8.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= std::uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    compress(m);
  }
  // The final word holds the length modulo 256 in its top byte and the leftover bytes below it; n
  // = 11 puts 11 up top and bytes 8 to 10 in the low three bytes, n = 300 puts 44.
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  for (size_t k = 0; i + k < n; ++k) last |= std::uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
  compress(last);
  // Xoring 0xff into v2 separates finalization from the compression of the last word.
  v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Names a cache file from the input's path, size and modification second, so an unchanged input
// maps to the same file and a changed size or second gives a new name; fails when the input cannot
// be stat'ed or the directory cannot be made.
ConvResult<fs::path> preview_cache_path(const fs::path& input, std::string_view extension) {
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0)
    return fail(ConversionError::failed("cannot stat input: " + errno_text(errno) + " (os error " +
                                        std::to_string(errno) + ")"));
  auto tmp = private_temp_dir();
  if (!tmp) return fail(ConversionError::failed("cannot create preview dir: " + tmp.error()));
  fs::path dir = tmp.value() / "plexiwander-previews";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ConversionError::failed("cannot create preview dir: " + ec.message()));

  std::string key = input.string();
  // The 0xFF byte marks where the path bytes stop and the binary size and time begin.
  key.push_back(static_cast<char>(0xFF));
  auto put64 = [&](std::uint64_t v) {
    for (int k = 0; k < 8; ++k) key.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  };
  put64(static_cast<std::uint64_t>(st.st_size));
  // A negative modification second is left out of the key, so such files hash on path and size
  // alone.
  if (st.st_mtim.tv_sec >= 0) put64(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  char name[17];
  // Sixteen hex digits plus the terminating NUL exactly fill the 17-byte buffer.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(siphash13(key)));
  return dir / (std::string(name) + "." + std::string(extension));
}

namespace {

// Any filesystem error counts as no file, which sends callers on to build the preview.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

ConvResult<fs::path> preview_ffmpeg(AppContext& app) {
  ToolInfo tool = resolve_tool(app, "ffmpeg", "-version");
  if (!tool.available || !tool.path) return fail(ConversionError::tool_not_found("ffmpeg"));
  return *tool.path;
}

// Writes under a hidden name beside the cache file and renames it there
// once ffmpeg succeeded, so a half-written preview is never served.
ConvResult<std::optional<fs::path>> write_preview(const fs::path& ffmpeg, std::vector<std::string> args,
                                                  const fs::path& cache, const std::string& what) {
  StagedOutput staged(cache);
  args.insert(args.begin(), "-hide_banner");
  // The staged path goes last so ffmpeg takes it as the output file.
  args.push_back(staged.path().string());
  auto run = run_capture(Command(ffmpeg.string(), std::move(args)),
                         std::chrono::milliseconds(ffmpeg_detail::watchdog_ms.load()));
  if (!run) return fail(ConversionError::failed("failed to spawn ffmpeg for preview " + what + ": " + run.error()));
  if (!run->status.success()) {
    std::string log = run->err;
    // Keeps only the final kFfmpegLogTail bytes, marked with a leading "[...]".
    if (log.size() > kFfmpegLogTail) log = "[...]" + log.substr(log.size() - kFfmpegLogTail);
    return fail(ConversionError::failed(ffmpeg_failure_cause(log) + "\npreview " + what + " failed: " + log));
  }
  if (auto c = staged.commit(); !c) return fail(ConversionError::io(c.error()));
  return std::optional<fs::path>(cache);
}

}  // namespace

// Returns an empty optional when the probe finds no video stream, the cached file when one already
// exists, and otherwise runs ffmpeg into the cache.
ConvResult<std::optional<fs::path>> remux_for_preview(AppContext& app, const std::string& input) {
  auto ffmpeg = preview_ffmpeg(app);
  if (!ffmpeg) return fail(ffmpeg.error());
  ProbeInfo probe = probe_input(ffmpeg.value(), input);
  if (!probe.video_codec) return std::optional<fs::path>();
  const std::string& vcodec = *probe.video_codec;

  // The aac_at encoder is used when ffmpeg lists it; plain aac otherwise.
  const std::string aac = available_encoders(app).count("aac_at") ? "aac_at" : "aac";
  std::string container, encoder, bitrate;
  bool copy_audio = false, transcode = false;
  // These codecs are copied into MP4, and the audio is copied only when the container accepts its
  // codec; otherwise it is encoded with AAC at 160k.
  if (vcodec == "h264" || vcodec == "hevc" || vcodec == "mpeg4") {
    container = "mp4";
    std::optional<std::string_view> acodec;
    if (probe.audio_codec) acodec = *probe.audio_codec;
    copy_audio = container_accepts_copy("mp4", vcodec, acodec);
    encoder = aac;
    bitrate = "160k";
  } else if (vcodec == "vp8" || vcodec == "vp9") {
    container = "webm";
    // WebM takes Vorbis or Opus as is; no audio track also counts as copyable, and any other codec
    // is encoded with libopus.
    copy_audio = !probe.audio_codec || *probe.audio_codec == "vorbis" || *probe.audio_codec == "opus";
    encoder = "libopus";
    bitrate = "128k";
  } else {
    // A codec the web view cannot play (MS-MPEG4 in an AVI, MJPEG, MPEG-2,
    // WMV ...) is drawn again as H.264 for the preview alone; the output is
    // still made from the original.
    container = "mp4";
    encoder = aac;
    bitrate = "160k";
    transcode = true;
  }

  // The container is the extension, so MP4 and WebM previews of one input get different names.
  auto cache = preview_cache_path(input, container);
  if (!cache) return fail(cache.error());
  if (is_file(cache.value())) return std::optional<fs::path>(cache.value());

  // "0:V:0" takes the first video stream that is not an attached picture; the whitelist limits
  // ffmpeg to local files.
  std::vector<std::string> args{"-y", "-protocol_whitelist", "file", "-i", input, "-map", "0:V:0", "-sn", "-dn",
                                "-map_chapters", "-1"};
  if (transcode) {
    const bool x264 = available_encoders(app).count("libx264") > 0;
    // At most 1280 pixels wide, both sides even as 4:2:0 needs.
    args.insert(args.end(), {"-vf", "scale=trunc(min(1280\\,iw)/2)*2:-2", "-pix_fmt", "yuv420p", "-c:v"});
    if (x264)
      args.insert(args.end(), {"libx264", "-preset", "veryfast", "-crf", "23"});
    else
      args.insert(args.end(), {"mpeg4", "-q:v", "4"});
  } else {
    args.insert(args.end(), {"-c:v", "copy"});
  }
  if (probe.audio_stream) args.insert(args.end(), {"-map", *probe.audio_stream});
  if (container == "mp4" && !transcode)
    for (auto& w : ffmpeg_detail::split_words(copy_video_fixup("mp4", vcodec))) args.push_back(w);
  if (copy_audio) args.insert(args.end(), {"-c:a", "copy"});
  else args.insert(args.end(), {"-c:a", encoder, "-b:a", bitrate, "-ac", "2"});
  // Faststart puts the index at the front so playback can begin before the whole file is read.
  if (container == "mp4") args.insert(args.end(), {"-movflags", "+faststart"});
  return write_preview(ffmpeg.value(), std::move(args), cache.value(), "remux");
}

// Always encodes the first audio stream to AAC at 160k in an m4a; an empty optional means the
// input has no audio.
ConvResult<std::optional<fs::path>> transcode_audio_for_preview(AppContext& app, const std::string& input) {
  auto ffmpeg = preview_ffmpeg(app);
  if (!ffmpeg) return fail(ffmpeg.error());
  ProbeInfo probe = probe_input(ffmpeg.value(), input);
  if (!probe.audio_codec) return std::optional<fs::path>();
  auto cache = preview_cache_path(input, "m4a");
  if (!cache) return fail(cache.error());
  if (is_file(cache.value())) return std::optional<fs::path>(cache.value());
  std::vector<std::string> args{"-y", "-protocol_whitelist", "file", "-i", input, "-map", "0:a:0", "-vn", "-sn",
                                "-dn", "-map_chapters", "-1", "-c:a", "aac", "-b:a", "160k", "-movflags",
                                "+faststart"};
  return write_preview(ffmpeg.value(), std::move(args), cache.value(), "transcode");
}

Result<std::optional<std::string>, std::string> prepare_video_preview(AppContext& app, const std::string& input) {
  auto made = remux_for_preview(app, input);
  if (!made) return fail(made.error().text());
  if (!made.value()) return std::optional<std::string>();
  // Video previews are served through the registry's URL, so a missing registry is an error here.
  auto registry = app.state<MediaPreviewRegistry>();
  if (!registry) return fail(std::string("the preview server is not running"));
  auto url = registry->register_path(*made.value());
  if (!url) return fail(url.error());
  return std::optional<std::string>(url.value());
}

Result<std::optional<std::string>, std::string> prepare_audio_preview(AppContext& app, const std::string& input) {
  auto made = transcode_audio_for_preview(app, input);
  if (!made) return fail(made.error().text());
  if (!made.value()) return std::optional<std::string>();
  // Audio previews are answered as a plain file path, without the registry.
  return std::optional<std::string>(made.value()->string());
}

}  // namespace pw
