#include "converters/trace/image_tracer.h"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "converters/progress.h"
#include "converters/registry.h"
#include "converters/runner/runner.h"
#include "converters/trace/own_readers.h"
#include "converters/vips/start.h"
#include "core/paths.h"
#include "sidecar/tools.h"
#include "tracer/tracer.h"

namespace pw {
namespace fs = std::filesystem;

namespace {

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

bool starts_with_bmp_signature(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {0, 0};
  in.read(magic, 2);
  return in.gcount() == 2 && magic[0] == 'B' && magic[1] == 'M';
}

// Only the formats the tracer says it takes: libvips would otherwise read
// far more (HEIF, PDF, SVG ...) through its modules.
bool loader_allowed(const fs::path& path, std::string_view loader) {
  static constexpr std::array<std::string_view, 7> kLoaders{
      "VipsForeignLoadPngFile",   "VipsForeignLoadSpngFile", "VipsForeignLoadJpegFile", "VipsForeignLoadWebpFile",
      "VipsForeignLoadNsgifFile", "VipsForeignLoadGifFile",  "VipsForeignLoadTiffFile"};
  for (std::string_view l : kLoaders)
    if (l == loader) return true;
  // libvips reads BMP only through ImageMagick; let that through for BMP alone.
  return loader.starts_with("VipsForeignLoadMagick") && starts_with_bmp_signature(path);
}

// The image as 8-bit RGBA rows, decoded a strip at a time as the tracer
// asks for them: the whole picture is never in memory.
class RgbaRows {
 public:
  // Opens `path`; an empty text when it can be traced, else the reason.
  std::string open(const fs::path& path, std::uint64_t max_pixels) {
    if (!vips_started()) return unreadable(path, "the image library did not start");
    const std::string name = path.string();
    const char* loader = vips_foreign_find_load(name.c_str());
    if (!loader) {
      vips_error_clear();
      return unreadable(path, "not an image the tracer reads");
    }
    if (!loader_allowed(path, loader)) return unreadable(path, "not an image the tracer reads");
    ImagePtr image(vips_image_new_from_file(name.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image) return unreadable(path, vips_error_text());
    width_ = vips_image_get_width(image.get());
    height_ = vips_image_get_height(image.get());
    // Checked before the pixels are decoded, so a huge file costs nothing.
    if (std::uint64_t(width_) * std::uint64_t(height_) > max_pixels) return too_large(width_, height_, max_pixels);

    VipsImage* out = nullptr;
    if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr)) return unreadable(path, vips_error_text());
    image.reset(out);
    if (vips_cast_uchar(image.get(), &out, nullptr)) return unreadable(path, vips_error_text());
    image.reset(out);
    const int bands = vips_image_get_bands(image.get());
    if (bands == 3) {
      if (vips_bandjoin_const1(image.get(), &out, 255, nullptr)) return unreadable(path, vips_error_text());
      image.reset(out);
    } else if (bands > 4) {
      if (vips_extract_band(image.get(), &out, 0, "n", 4, nullptr)) return unreadable(path, vips_error_text());
      image.reset(out);
    } else if (bands != 4) {
      return unreadable(path, "unexpected band count " + std::to_string(bands));
    }
    image_ = std::move(image);
    return {};
  }

  int width() const { return width_; }
  int height() const { return height_; }

  // Row y, in order from the top; null (and error() says why) when the
  // data ends early or is damaged.
  const std::uint8_t* row(int y) {
    if (!region_) {
      // Made on the thread that reads: a region belongs to one thread.
      region_.reset(vips_region_new(image_.get()));
      if (!region_) {
        error_ = vips_error_text();
        if (error_.empty()) error_ = "the pixels could not be decoded";
        return nullptr;
      }
    }
    if (y < strip_top_ || y >= strip_top_ + strip_rows_) {
      strip_top_ = y;
      strip_rows_ = std::min(kStripRows, height_ - y);
      VipsRect rect{0, y, width_, strip_rows_};
      if (vips_region_prepare(region_.get(), &rect)) {
        error_ = vips_error_text();
        if (error_.empty()) error_ = "the pixels could not be decoded";
        strip_rows_ = 0;
        return nullptr;
      }
    }
    return reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region_.get(), 0, y));
  }
  const std::string& error() const { return error_; }
  // Lets go of the region, on the thread that read through it.
  void finish() { region_.reset(); }

 private:
  static constexpr int kStripRows = 64;
  struct UnrefRegion {
    void operator()(VipsRegion* region) const { g_object_unref(region); }
  };

  ImagePtr image_;
  std::unique_ptr<VipsRegion, UnrefRegion> region_;
  int width_ = 0, height_ = 0;
  int strip_top_ = 0, strip_rows_ = 0;
  std::string error_;
};

// The extension in lower case, or "image" when there is none usable.
std::string extension_word(const fs::path& input) {
  std::string ext = input.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty() || !runner_detail::is_valid_utf8(ext)) return "image";
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::uint64_t epoch_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
}

}  // namespace

bool tracer_supports(std::string_view format) {
  return registry::has(format, registry::Trait::TracerReads);
}

std::string decode_message(const fs::path& input, std::string_view error) {
  if (error.find(kReadFailure) != std::string_view::npos)
    return "could not read this " + extension_word(input) + " file, its encoding is not supported";
  return "tracer: " + std::string(error);
}

Result<void, std::string> trace_file(const fs::path& input, const fs::path& output, const WorkTick& tick) {
  const tracer::Settings settings = trace_settings();
  tracer::CancelCheck stop;
  if (tick) stop = [&](double done) { return !tick(done); };
  std::optional<Result<std::string, std::string>> svg = trace_with_own_readers(input, settings, stop);
  if (!svg) {
    RgbaRows rows;
    if (std::string why = rows.open(input, settings.max_pixels); !why.empty()) return fail(why);
    svg = trace_read(rows, input, settings, stop, [&] { rows.finish(); });
  }
  if (!*svg) return fail(svg->error());
  return write_svg(**svg, output);
}

ConvResult<std::string> convert_with_tracer(AppContext& app, const fs::path& input, const fs::path& output) {
  std::error_code ec;
  if (!fs::exists(input, ec)) return fail(ConversionError::input_not_found(input.string()));
  const std::string key = input.string();
  emit_progress(app, {key, 0.1, "converting"});
  WorkTick tick = work_tick(app, key, "converting", 0.1, 0.95);

  auto first = trace_file(input, output, tick);
  if (!first && conversion_cancelled()) return fail(ConversionError::cancelled());
  if (!first) {
    const std::string first_text = decode_message(input, first.error());
    // Unique per call: the random part from mkdtemp follows pid and time.
    auto work = make_scoped_temp_dir("plexiwander_trace_" + std::to_string(::getpid()) + "_" +
                                     std::to_string(epoch_millis()) + "_");
    if (!work) return fail(ConversionError::failed(first_text));
    const fs::path decoded = work->path() / "decoded.png";

    ToolInfo sips = resolve_tool(app, "sips", "-h");
    if (!sips.available || !sips.path) return fail(ConversionError::failed(first_text));
    Command command(sips.path->string(),
                    {"-s", "format", "png", fs::absolute(input, ec).string(), "--out", decoded.string()});
    auto decoded_run = run_streaming(command, app, key, 0.1, 0.9);
    if (!decoded_run) return fail(ConversionError::failed(first_text));

    auto second = trace_file(decoded, output, tick);
    if (!second) return fail(ConversionError::failed(decode_message(input, second.error())));
  }
  emit_progress(app, {key, 0.95, "converting"});
  return output.string();
}

}  // namespace pw
