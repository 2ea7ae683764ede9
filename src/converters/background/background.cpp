#include "converters/background/background.h"

#include <isa-l.h>
#include <png.h>
#include <sys/stat.h>
#include <vips/vips.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "converters/background/network.h"
#include "converters/background/onnx_graph.h"
#include "converters/pathtext.h"
#include "converters/vips/start.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// The network was trained on pictures squeezed to a square; it takes any
// square whose side is a multiple of 64 (its maps halve six times), and its
// time grows with the square's area. At 704 it takes 0.84 of its time at
// 768 and under half of it at the 1024 it was exported at, with the same masks
// on real portraits (the mask is smooth and scaled up to the picture either
// way); 640 and smaller squares, or the picture's own shape, lose some of
// the subject or take in some of the background.
constexpr int kSide = 704;
constexpr double kSubjectShare = 0.005;  // below this share of solid pixels: no subject

const char* const kNoSubject = "No subject found to cut out. This works best on a photo of a person, pet or object.";

using Clock = std::chrono::steady_clock;

// Milliseconds since the last call (or since it was made).
struct Lap {
  Clock::time_point at = Clock::now();
  double operator()() {
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - at).count();
    at = now;
    return ms;
  }
};

background_detail::CutOutTimes& this_threads_times() {
  thread_local background_detail::CutOutTimes times;
  return times;
}

struct Network {
  std::mutex mutex;
  bool tried = false;  // the first load decides for the process
  std::unique_ptr<background_detail::SegmentationNetwork> net;
  int loads = 0;
};

Network& network() {
  static Network n;
  return n;
}

// The masks of the last pictures cut out: the preview, the editor's save and
// the conversion of one picture each ask for its cut-out, and the network's
// run is most of the time a cut-out takes. A picture is known by its file's
// identity and change time, so an edited file is cut out anew.
struct MaskKey {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const MaskKey&) const = default;
};

std::optional<MaskKey> mask_key(const fs::path& input) {
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) return std::nullopt;
  return MaskKey{st.st_dev, st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct MaskCache {
  static constexpr size_t kKept = 2;
  std::mutex mutex;
  std::deque<std::pair<MaskKey, cv::Mat>> masks;  // newest first
  int network_runs = 0;
};

MaskCache& mask_cache() {
  static MaskCache c;
  return c;
}

// With the lock held.
bool ensure_loaded(Network& n, const fs::path& resource_dir) {
  if (n.tried) return n.net != nullptr;
  n.tried = true;
  const fs::path model = background_model_path(resource_dir);
  std::error_code ec;
  if (!fs::is_regular_file(model, ec)) {
    std::fprintf(stderr, "[plexiwander] background removal: no model at %s\n", model.c_str());
    return false;
  }
  ++n.loads;
  // Read whole: a character at a time took seconds for the 88 MB.
  std::ifstream in(model, std::ios::binary);
  std::string stored(static_cast<size_t>(fs::file_size(model, ec)), '\0');
  if (ec || !in.read(stored.data(), static_cast<std::streamsize>(stored.size()))) return false;
  try {
    const auto graph = background_detail::read_onnx_graph(stored);
    std::string().swap(stored);
    if (!graph) {
      std::fprintf(stderr, "[plexiwander] background removal: %s is not a well-formed model\n", model.c_str());
      return false;
    }
    auto net = background_detail::SegmentationNetwork::build(*graph, kSide);
    if (!net) {
      std::fprintf(stderr, "[plexiwander] background removal: the model does not load: %s\n", net.error().c_str());
      return false;
    }
    n.net = std::move(*net);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[plexiwander] background removal: the model does not load: %s\n", e.what());
    return false;
  }
  return true;
}

fs::path own_resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "resources";
}


// The picture as a viewer shows it (its Exif orientation applied), 8-bit
// BGR, its transparency dropped; empty when it cannot be read.
cv::Mat read_upright_bgr(const fs::path& input) {
  if (!vips_started()) return {};
  struct Held {
    std::vector<VipsImage*> images;
    ~Held() {
      for (auto* im : images) g_object_unref(im);
    }
    VipsImage* keep(VipsImage* im) { return im ? images.emplace_back(im) : nullptr; }
  } held;
  VipsImage* image = held.keep(vips_image_new_from_file(input.c_str(), "access", VIPS_ACCESS_RANDOM, nullptr));
  VipsImage* out = nullptr;
  if (image && !vips_autorot(image, &out, nullptr)) image = held.keep(out);
  else image = nullptr;
  if (image && vips_image_guess_interpretation(image) != VIPS_INTERPRETATION_sRGB) {
    image = !vips_colourspace(image, &out, VIPS_INTERPRETATION_sRGB, nullptr) ? held.keep(out) : nullptr;
  }
  if (image && vips_image_get_format(image) != VIPS_FORMAT_UCHAR) {
    const bool shift = vips_image_get_format(image) == VIPS_FORMAT_USHORT;
    image = !vips_cast_uchar(image, &out, "shift", shift, nullptr) ? held.keep(out) : nullptr;
  }
  if (image && vips_image_get_bands(image) != 3) {
    image = !vips_extract_band(image, &out, 0, "n", 3, nullptr) ? held.keep(out) : nullptr;
  }
  if (!image) {
    vips_error_clear();
    return {};
  }
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(image, &size);
  if (!pixels) {
    vips_error_clear();
    return {};
  }
  cv::Mat rgb(vips_image_get_height(image), vips_image_get_width(image), CV_8UC3, pixels);
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  g_free(pixels);
  return bgr;
}

struct PngWriteError {
  std::string message;
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* err = static_cast<PngWriteError*>(png_get_error_ptr(png));
  err->message = message ? message : "libpng error";
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// 8-bit RGBA rows, tagged sRGB (with the matching gAMA/cHRM for readers
// that ignore sRGB).
Result<void, std::string> write_png_rgba(const fs::path& path, const cv::Mat& rgba) {
  // Every cut-out is a work file (the preview the page reads back, the input
  // a conversion reads): a quick write beats a small file. The rows take the
  // Up filter and are deflated by ISA-L at its quickest level, six times as
  // fast as zlib's level 1 on a 24 MP cut-out and to a few per cent fewer
  // bytes; libpng writes the chunks around them.
  constexpr int kBandRows = 16;
  const size_t row_bytes = static_cast<size_t>(rgba.cols) * 4;
  std::vector<std::uint8_t> band((row_bytes + 1) * kBandRows), deflated(size_t{1} << 20);
  std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = 1;
  z.level_buf = level_buf.data();
  z.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  z.gzip_flag = IGZIP_ZLIB;

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(errno_text(errno));
  PngWriteError err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  auto close = [&] {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::fclose(file);
  };
  if (!png || !info) {
    close();
    return fail(std::string("out of memory"));
  }
  if (setjmp(png_jmpbuf(png))) {
    close();
    return fail(err.message);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rgba.cols), static_cast<png_uint_32>(rgba.rows), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (int top = 0; top < rgba.rows; top += kBandRows) {
    const int end = std::min(rgba.rows, top + kBandRows);
    std::uint8_t* out = band.data();
    for (int y = top; y < end; ++y) {
      const std::uint8_t* row = rgba.ptr<std::uint8_t>(y);
      const std::uint8_t* above = y > 0 ? rgba.ptr<std::uint8_t>(y - 1) : nullptr;
      *out++ = PNG_FILTER_VALUE_UP;
      if (above)
        for (size_t i = 0; i < row_bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
      else
        std::memcpy(out, row, row_bytes);
      out += row_bytes;
    }
    z.next_in = band.data();
    z.avail_in = static_cast<std::uint32_t>(out - band.data());
    z.end_of_stream = end == rgba.rows;
    do {
      z.next_out = deflated.data();
      z.avail_out = static_cast<std::uint32_t>(deflated.size());
      if (isal_deflate(&z) != COMP_OK) {
        close();
        return fail(std::string("the image data could not be compressed"));
      }
      const size_t made = deflated.size() - z.avail_out;
      if (made) png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), deflated.data(), made);
    } while (z.avail_in > 0 || z.avail_out == 0 || (z.end_of_stream && z.internal_state.state != ZSTATE_END));
  }
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  if (close() != 0) return fail(errno_text(errno));
  return {};
}

// The soft foreground mask at the input's size, 8-bit.
Result<cv::Mat, std::string> foreground_mask(const fs::path& resource_dir, const cv::Mat& bgr,
                                             background_detail::CutOutTimes& times) {
  Lap lap;
  const cv::Size side(kSide, kSide);
  // The network wants RGB planes scaled to 0..1 less 0.5.
  cv::Mat squeezed;
  cv::resize(bgr, squeezed, side, 0, 0, cv::INTER_LINEAR);
  std::vector<float> planes(3 * static_cast<size_t>(side.area()));
  std::vector<cv::Mat> channels;  // blue, green, red
  cv::split(squeezed, channels);
  for (int c = 0; c < 3; ++c) {
    cv::Mat plane(side, CV_32F, planes.data() + (2 - c) * side.area());
    channels[c].convertTo(plane, CV_32F, 1.0 / 255.0, -0.5);
  }
  times.resize = lap();
  cv::Mat mask;
  {
    Network& n = network();
    std::lock_guard lock(n.mutex);
    if (!ensure_loaded(n, resource_dir)) return fail(background_removal_unavailable_text());
    {
      std::lock_guard count(mask_cache().mutex);
      ++mask_cache().network_runs;
    }
    lap();
    try {
      const auto out = n.net->run(planes.data());
      if (out.height != side.height || out.width != side.width) return fail(std::string("unexpected network output"));
      mask = cv::Mat(side, CV_32F, const_cast<float*>(out.data)).clone();
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
    times.network = lap();
  }
  cv::Mat small;
  mask.convertTo(small, CV_8U, 255.0);  // saturates outside 0..1
  cv::Mat alpha;
  cv::resize(small, alpha, bgr.size(), 0, 0, cv::INTER_LINEAR);
  times.upscale = lap();
  return alpha;
}

// `row(y)` for every row, the rows shared among OpenCV's threads (a row's
// work needs no other row).
template <typename Row>
void for_rows(int rows, const Row& row) {
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
    for (int y = band.start; y < band.end; ++y) row(y);
  });
}

// A pixel the mask leaves partly see-through shows the background too: a
// white shirt's edge before a dark wall is grey, a grey line once the cut-out
// lies on white. Such pixels take the subject's own colour, estimated by blur
// fusion: F = Fb + a (I - a Fb - (1 - a) Bb), where Fb and Bb are the
// subject's and the background's colours nearby, averaged with the mask as
// weight (a wide pass, then a narrow one on its estimate). The averages are
// smooth, so they are taken on a copy no larger than the network saw.
void own_colours_at_edges(cv::Mat& bgr, const cv::Mat& alpha) {
  const double longer = std::max(bgr.cols, bgr.rows);
  const double scale = std::min(1.0, kSide / longer);
  const cv::Size small(std::max(1, static_cast<int>(std::lround(bgr.cols * scale))),
                       std::max(1, static_cast<int>(std::lround(bgr.rows * scale))));
  cv::Mat image, a;
  cv::resize(bgr, image, small, 0, 0, cv::INTER_AREA);
  cv::resize(alpha, a, small, 0, 0, cv::INTER_AREA);
  image.convertTo(image, CV_32FC3, 1.0 / 255.0);
  a.convertTo(a, CV_32F, 1.0 / 255.0);
  cv::Mat a3, b3;
  cv::merge(std::vector<cv::Mat>{a, a, a}, a3);
  b3 = cv::Scalar::all(1.0) - a3;
  constexpr float kTiny = 1e-5f;

  // The weighted averages of `fg` and `bg` over a box of `size`.
  auto averages = [&](const cv::Mat& fg, const cv::Mat& bg, int size, cv::Mat& fb, cv::Mat& bb) {
    const cv::Size box(size, size);
    cv::Mat weight, sum;
    cv::blur(a, weight, box);
    cv::Mat w3;
    cv::merge(std::vector<cv::Mat>{weight, weight, weight}, w3);
    cv::blur(fg.mul(a3), sum, box);
    cv::divide(sum, w3 + cv::Scalar::all(kTiny), fb);
    cv::blur(bg.mul(b3), sum, box);
    cv::divide(sum, cv::Scalar::all(1.0 + kTiny) - w3, bb);
  };
  cv::Mat fb, bb;
  averages(image, image, 91, fb, bb);
  cv::Mat first = fb + a3.mul(image - a3.mul(fb) - b3.mul(bb));
  cv::min(cv::max(first, 0.0), 1.0, first);
  averages(first, bb, 7, fb, bb);

  // At the picture's own pixels, with the averages read between their cells.
  const float sx = static_cast<float>(small.width) / bgr.cols, sy = static_cast<float>(small.height) / bgr.rows;
  for_rows(bgr.rows, [&](int y) {
    const uchar* k = alpha.ptr<uchar>(y);
    auto* px = bgr.ptr<cv::Vec3b>(y);
    const float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.0f, small.height - 1.0f);
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, small.height - 1);
    const float ty = fy - y0;
    for (int x = 0; x < bgr.cols; ++x) {
      if (k[x] == 0 || k[x] == 255) continue;
      const float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, small.width - 1.0f);
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, small.width - 1);
      const float tx = fx - x0;
      auto at = [&](const cv::Mat& m) {
        const cv::Vec3f top = m.at<cv::Vec3f>(y0, x0) * (1 - tx) + m.at<cv::Vec3f>(y0, x1) * tx;
        const cv::Vec3f bottom = m.at<cv::Vec3f>(y1, x0) * (1 - tx) + m.at<cv::Vec3f>(y1, x1) * tx;
        return top * (1 - ty) + bottom * ty;
      };
      const cv::Vec3f f = at(fb), b = at(bb);
      const float w = k[x] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float seen = px[x][c] / 255.0f;
        const float own = f[c] + w * (seen - w * f[c] - (1 - w) * b[c]);
        px[x][c] = cv::saturate_cast<uchar>(std::clamp(own, 0.0f, 1.0f) * 255.0f);
      }
    }
  });
}

Result<void, std::string> cut_out(const fs::path& resource_dir, const fs::path& input, const fs::path& output,
                                  bool white, const WorkTick& tick) {
  auto& times = this_threads_times();
  times = {};
  Lap lap;
  // Asked between the steps; the network's run itself cannot be stopped.
  auto go_on = [&](double done) { return !tick || tick(done); };
  if (!go_on(0.0)) return fail(std::string(kCancelledText));
  cv::Mat bgr = read_upright_bgr(input);
  times.decode = lap();
  if (bgr.empty()) return fail("Background removal failed: could not read the image " + path_text(input));
  if (!go_on(0.2)) return fail(std::string(kCancelledText));

  cv::Mat alpha;
  const auto key = mask_key(input);
  MaskCache& cache = mask_cache();
  if (key) {
    std::lock_guard lock(cache.mutex);
    for (auto& [k, mask] : cache.masks)
      if (k == *key && mask.size() == bgr.size()) alpha = mask;
  }
  if (alpha.empty()) {
    try {
      auto mask = foreground_mask(resource_dir, bgr, times);
      if (!mask) {
        if (mask.error() == background_removal_unavailable_text()) return fail(mask.error());
        return fail("Background removal failed: " + mask.error());
      }
      alpha = std::move(mask.value());
    } catch (const cv::Exception& e) {
      return fail("Background removal failed: " + std::string(e.what()));
    }
    if (key) {
      std::lock_guard lock(cache.mutex);
      cache.masks.emplace_front(*key, alpha);
      if (cache.masks.size() > MaskCache::kKept) cache.masks.pop_back();
    }
  }
  lap();

  if (!go_on(0.8)) return fail(std::string(kCancelledText));

  const double solid = cv::countNonZero(alpha >= 128);
  if (solid < kSubjectShare * static_cast<double>(alpha.total())) return fail(std::string(kNoSubject));

  own_colours_at_edges(bgr, alpha);
  cv::Mat rgba(bgr.size(), CV_8UC4);
  for_rows(bgr.rows, [&](int y) {
    const auto* src = bgr.ptr<cv::Vec3b>(y);
    const auto* a = alpha.ptr<uchar>(y);
    auto* dst = rgba.ptr<cv::Vec4b>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      const int k = a[x];
      const cv::Vec3b rgb(src[x][2], src[x][1], src[x][0]);
      if (white) {
        // Source over white: c*a + 255*(1-a), rounded.
        for (int c = 0; c < 3; ++c) dst[x][c] = static_cast<uchar>((rgb[c] * k + 255 * (255 - k) + 127) / 255);
        dst[x][3] = 255;
      } else if (k == 0) {
        dst[x] = cv::Vec4b(0, 0, 0, 0);
      } else {
        dst[x] = cv::Vec4b(rgb[0], rgb[1], rgb[2], static_cast<uchar>(k));
      }
    }
  });
  times.composite = lap();

  if (!go_on(0.9)) return fail(std::string(kCancelledText));
  auto written = write_png_rgba(output, rgba);
  times.encode = lap();
  if (!written) {
    std::error_code ec;
    fs::remove(output, ec);
    return fail("Could not write the cut-out image: " + written.error());
  }
  go_on(1.0);
  return {};
}

}  // namespace

fs::path background_model_path(const fs::path& resource_dir) { return resource_dir / "models" / "isnet-fp16.onnx"; }

bool background_removal_available(AppContext& app) {
  Network& n = network();
  std::lock_guard lock(n.mutex);
  return ensure_loaded(n, app.resource_dir());
}

bool background_removal_available() {
  Network& n = network();
  std::lock_guard lock(n.mutex);
  return ensure_loaded(n, own_resource_dir());
}

std::string background_removal_unavailable_text() {
  return "Background removal needs its segmentation model, which is missing or damaged in this installation. "
         "Reinstall Plexiwander and try again.";
}

Result<void, std::string> remove_background(AppContext& app, const fs::path& input, const fs::path& output,
                                            bool white, const WorkTick& tick) {
  return cut_out(app.resource_dir(), input, output, white, tick);
}

Result<void, std::string> remove_background(const fs::path& input, const fs::path& output, bool white,
                                            const WorkTick& tick) {
  return cut_out(own_resource_dir(), input, output, white, tick);
}

background_detail::CutOutTimes background_detail::last_cut_out_times() { return this_threads_times(); }

int background_detail::network_runs() {
  std::lock_guard lock(mask_cache().mutex);
  return mask_cache().network_runs;
}

int background_detail::model_loads() {
  Network& n = network();
  std::lock_guard lock(n.mutex);
  return n.loads;
}

Result<nlohmann::ordered_json, std::string> commands::remove_background_preview(AppContext& app,
                                                                                const std::string& input_path) {
  auto tmp = private_temp_dir();
  if (!tmp) return fail("Could not stage the cut-out image: " + tmp.error());
  std::string pattern = (*tmp / "pw-cutout-XXXXXX.png").string();
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return fail("Could not stage the cut-out image: " + errno_text(errno));
  ::close(fd);

  if (!background_removal_available(app)) return fail(background_removal_unavailable_text());
  PW_TRY(remove_background(app, input_path, pattern, false));
  return nlohmann::ordered_json(lossy_utf8(pattern));
}

}  // namespace pw
