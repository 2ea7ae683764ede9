/*
 * Converts images with the sips tool and, for WebP output, with an encoder that runs in this
 * process. convert_with_sips picks one of three routes. An unchanged single-picture input bound
 * for WebP is decoded and encoded here with no tool run, when the decoder accepts it. Other
 * single-picture WebP output has sips write a temporary PNG, which is then encoded here. Every
 * other output, including WebP from inputs that may hold frames, is written by sips directly. The
 * extension sets below decide what sips_supports accepts.
 */
#include "converters/sips/sips.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "converters/pathtext.h"
#include "converters/registry.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "core/workfiles.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Camera RAW extensions that sips reads in addition to kReads. They are all lower case, so callers
// must lower-case before asking.
constexpr std::array<std::string_view, 12> kRaw = {"cr2", "cr3", "crw", "nef", "arw", "dng",
                                                   "erf", "mos", "mrw", "orf", "raf", "rw2"};
constexpr std::array<std::string_view, 12> kReads = {"png",  "jpg",  "jpeg", "tif",  "tiff", "gif",
                                                     "bmp",  "heic", "heif", "jfif", "webp", "avif"};
// webp is in the write set but has no sips_format_token; convert_with_sips chooses its format word
// itself.
constexpr std::array<std::string_view, 15> kWrites = {"png",  "jpg",  "jpeg", "tif",  "tiff", "gif", "bmp", "pdf",
                                                      "heic", "heif", "icns", "avif", "webp", "jxl",  "eps"};

// Linear membership test with exact, case-sensitive comparison.
template <size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view v) {
  for (auto s : set)
    if (s == v) return true;
  return false;
}

// The output's extension with A to Z lower-cased; empty when there is none
// or it is not valid UTF-8.
std::string lowered_extension(const fs::path& p) {
  auto ext = extension_bytes(p);
  // A missing or invalid extension gives empty, which later matches no format token.
  if (!ext || !is_valid_utf8(*ext)) return {};
  std::string out = *ext;
  // Only A to Z change, so "JPG" gives "jpg".
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The WebP intermediate: created exclusively, removed however the run ends.
class Intermediate {
 public:
  // Only a created file is removed, because path_ is set only after mkstemps succeeds; a failed or
  // skipped create leaves nothing to unlink.
  ~Intermediate() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    work::forget(path_);
  }
  Result<void, std::string> create() {
    auto tmp = private_temp_dir();
    if (!tmp) return fail(tmp.error());
    std::string tmpl = (*tmp / "plexiwander-webp-XXXXXX.png").string();
    // mkstemps keeps the last 4 characters, ".png", as a suffix, replaces the X's and creates the
    // file exclusively. The descriptor is then closed because sips writes to the path by name.
    int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) return fail(errno_text(errno) + " (os error " + std::to_string(errno) + ")");
    ::close(fd);
    path_ = tmpl;
    work::note(path_);
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file as bytes; an open failure or a stream error gives errno's text.
Result<std::vector<std::uint8_t>, std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errno_text(errno));
  return bytes;
}

ConvStatus write_whole(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(ConversionError::failed("failed to write output: " + errno_text(errno)));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked again after close, so a failed flush of buffered bytes is reported
  // rather than lost.
  out.close();
  if (!out) return fail(ConversionError::failed("failed to write output: " + errno_text(errno)));
  return {};
}

// WebP from an input decoded here: true when it was written, false when the
// input needs the stand-in (a format or a file the decoder leaves to it).
ConvResult<bool> webp_in_process(AppContext& app, const fs::path& input, const fs::path& output,
                                 std::optional<std::uint32_t> quality) {
  // A read failure returns false, not an error, so the sips route tries the input and reports its
  // own failure.
  auto bytes = read_whole(input);
  if (!bytes) return false;
  // Three outcomes: an error (for instance a picture too large for WebP) fails the conversion,
  // none sends the input to the sips route, and pixels are encoded here.
  auto image = decode_for_webp(*bytes);
  if (!image) return fail(std::move(image.error()));
  if (!*image) return false;
  // Swapping with an empty vector frees the file's bytes before encoding, so they are not held
  // alongside the pixels during it.
  std::vector<std::uint8_t>().swap(*bytes);  // the file is not needed any more
  const DecodedImage& pixels = **image;
  // Encoder progress maps into the 0.1 to 0.9 band, the same band a sips run uses.
  auto tick = work_tick(app, input.string(), "converting", 0.1, 0.9);
  auto encoded = encode_pixels_to_webp(pixels.pixels.data(), pixels.width, pixels.height, pixels.channels, quality,
                                       tick);
  if (!encoded) return fail(std::move(encoded.error()));
  if (auto w = write_whole(output, *encoded); !w) return fail(std::move(w.error()));
  return true;
}

// Inputs that may hold several frames or pages, which the stand-in writes
// as an animated WebP itself: the intermediate PNG holds one picture.
bool may_hold_frames(std::string_view extension) { return registry::has(extension, registry::Trait::MayHoldFrames); }

// What the stand-in told the user ("NOTICE ..." lines), one sentence after another.
std::string notices_in(std::string_view log) {
  // For example, the log "NOTICE a\nx\nNOTICE b" gives "a b"; a last line without a newline is
  // still read.
  std::string told;
  while (!log.empty()) {
    auto nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    log = nl == std::string_view::npos ? std::string_view{} : log.substr(nl + 1);
    if (!line.starts_with("NOTICE ")) continue;
    line.remove_prefix(7);
    if (!told.empty()) told += " ";
    told += line;
  }
  return told;
}

}  // namespace

SipsOptions sips_options(const ConvertRequest& r) {
  return {.quality = r.quality,
          .width = r.width,
          .height = r.height,
          .rotate = r.rotate,
          .flip_horizontal = r.flip_h,
          .flip_vertical = r.flip_v};
}

bool is_apple_raw(std::string_view extension) { return in(kRaw, extension); }

bool sips_supports(std::string_view input, std::string_view output) {
  return (in(kReads, input) || is_apple_raw(input)) && in(kWrites, output);
}

std::optional<std::string_view> sips_format_token(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return "jpeg";
  if (ext == "tif" || ext == "tiff") return "tiff";
  if (ext == "heic" || ext == "heif") return "heic";
  for (std::string_view same : {"png", "gif", "bmp", "pdf", "icns", "avif", "jxl", "eps"})
    if (ext == same) return same;
  return std::nullopt;
}

std::vector<std::string> sips_arguments(std::string_view format, const fs::path& input, const fs::path& written,
                                        const SipsOptions& options) {
  // The binding lists SipsOptions' six fields in declaration order. A field added there must be
  // added here too, or this stops compiling.
  const auto& [quality, width, height, rotate, flip_horizontal, flip_vertical] = options;
  std::vector<std::string> a = {"-s", "format", std::string(format)};
  // Quality is passed only for the listed formats; for png, tiff and the others a requested
  // quality is dropped.
  if (quality && (format == "jpeg" || format == "heic" || format == "avif" || format == "jxl" || format == "webp")) {
    a.insert(a.end(), {"-s", "formatOptions", std::to_string(*quality)});
  }
  // sips takes height before width, so width 800 and height 600 give -z 600 800. A single
  // dimension alone adds nothing.
  if (width && height) a.insert(a.end(), {"-z", std::to_string(*height), std::to_string(*width)});
  // A rotation of 0 adds no argument.
  if (rotate && *rotate != 0) a.insert(a.end(), {"-r", std::to_string(*rotate)});
  if (flip_horizontal.value_or(false)) a.insert(a.end(), {"-f", "horizontal"});
  if (flip_vertical.value_or(false)) a.insert(a.end(), {"-f", "vertical"});
  // With no options the result is -s format png INPUT --out WRITTEN.
  a.push_back(input.string());
  a.push_back("--out");
  a.push_back(written.string());
  return a;
}

ConvResult<std::string> convert_with_sips(AppContext& app, const fs::path& input, const fs::path& output,
                                          const SipsOptions& options, std::string* notice) {
  const auto& [quality, width, height, rotate, flip_horizontal, flip_vertical] = options;
  struct stat st {};
  // A missing input fails before any route is chosen.
  if (::stat(input.c_str(), &st) != 0) return fail(ConversionError::input_not_found(input.string()));

  const std::string ext = lowered_extension(output);
  const bool frames = may_hold_frames(lowered_extension(input));
  // Inputs that may hold frames skip both PNG-based routes and go to sips with the format word
  // "webp".
  const bool webp = ext == "webp" && !frames;
  const bool as_it_is = !(width && height) && !(rotate && *rotate != 0) && !flip_horizontal.value_or(false) &&
                        !flip_vertical.value_or(false);
  if (webp && as_it_is) {
    auto direct = webp_in_process(app, input, output, quality);
    // An error is returned as is, true means the output is written, and false falls through to the
    // sips route below.
    if (!direct || *direct) return direct ? ConvResult<std::string>(output.string()) : fail(std::move(direct.error()));
  }

  // The tool is resolved only after the in-process route, so that route works without sips.
  ToolInfo sips = resolve_tool(app, "sips", "-h");
  if (!sips.available || !sips.path) return fail(ConversionError::tool_not_found(missing_tool_name(sips)));

  // Declared before the run, so any later return, failed or not, removes the temporary PNG.
  Intermediate intermediate;
  std::string_view format;
  fs::path written = output;
  if (webp) {
    auto made = intermediate.create();
    if (!made) return fail(ConversionError::failed("failed to create temp file: " + made.error()));
    written = intermediate.path();
    format = "png";
  } else if (ext == "webp") {
    format = "webp";
  } else {
    auto token = sips_format_token(ext);
    // An empty extension, or one without a token, ends here as unsupported.
    if (!token) return fail(ConversionError::unsupported(input.string(), output.string()));
    format = *token;
  }

  Command cmd(sips.path->string(),
              sips_arguments(format, input, written, options));
  // The run's text output is the log searched for NOTICE lines.
  auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!run) return fail(std::move(run.error()));
  if (notice) *notice = notices_in(*run);

  if (webp) {
    // The PNG that sips wrote is encoded here. `quality` reaches this encoder rather than sips,
    // because png gets no quality argument.
    auto png = read_whole(written);
    if (!png) return fail(ConversionError::failed("could not read the decoded image: " + png.error()));
    auto encoded = encode_png_to_webp(*png, quality);
    if (!encoded) return fail(std::move(encoded.error()));
    if (auto w = write_whole(output, *encoded); !w) return fail(std::move(w.error()));
  }
  return output.string();
}

}  // namespace pw
