// sips: the stand-in for macOS's scriptable image processing system, the
// subset the converters run (Parts 1.110, 4.102, 4.104, 5.103):
//
//   sips [-s format WORD] [-s formatOptions Q] [-s dpiWidth N] [-s dpiHeight N]
//        [-z H W] [-Z N] [-r DEG] [-f horizontal|vertical] INPUT [--out PATH]
//   sips -h
//
// Reading and writing go through libvips (png, jpeg, tiff, gif, webp, heic,
// avif, jxl, bmp), camera RAW files through libraw; pdf and icns are
// written here, eps through Ghostscript's eps2write from that pdf. Metadata
// is kept as it is, the orientation flag too in JPEG and TIFF outputs; other
// outputs, and any picture sized, turned or flipped, get upright pixels
// instead. Every page or frame reaches GIF, WebP, TIFF and PDF outputs (an
// animation with its delays and loop count); other outputs take the first
// and say so in a "NOTICE ..." line on standard error. A PNG output is
// always 8-bit RGB or RGBA. Failure: exit status 1 and one line on standard
// error.
#include <libraw/libraw.h>
#include <vips/vips.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/process.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBanner =
    "sips - scriptable image processing system (plexiwander stand-in, libvips " VIPS_VERSION ").";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_vips(const std::string& what) {
  std::string msg = vips_error_buffer();
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  throw Failure(msg.empty() ? what : what + ": " + msg);
}

// libvips reads as it writes, so a picture whose data ends early or is
// damaged fails while its output is written: say so, not "cannot write".
[[noreturn]] void fail_saving(const std::string& path) {
  std::string msg = vips_error_buffer();
  if (msg.find("Premature end") == std::string::npos && msg.find("read error") == std::string::npos &&
      msg.find("Corrupt") == std::string::npos)
    fail_vips("cannot write " + path);
  vips_error_clear();
  msg = msg.substr(0, msg.find('\n'));
  throw Failure("the picture is cut short or damaged, so it cannot be read (" + msg + ")");
}

// An owned VipsImage reference.
class Image {
 public:
  Image() = default;
  explicit Image(VipsImage* im) : im_(im) {}
  Image(Image&& o) noexcept : im_(o.im_) { o.im_ = nullptr; }
  Image& operator=(Image&& o) noexcept {
    if (this != &o) {
      reset();
      im_ = o.im_;
      o.im_ = nullptr;
    }
    return *this;
  }
  Image(const Image&) = delete;
  ~Image() { reset(); }
  VipsImage* get() const { return im_; }
  explicit operator bool() const { return im_ != nullptr; }

 private:
  void reset() {
    if (im_) g_object_unref(im_);
    im_ = nullptr;
  }
  VipsImage* im_ = nullptr;
};

struct Op {
  enum Kind { Resize, Fit, Rotate, Flip } kind;
  int a = 0, b = 0;  // Resize: height, width; Fit: max; Rotate: degrees; Flip: 0 horizontal, 1 vertical
};

struct Options {
  std::string format;  // empty: keep the input's
  std::optional<int> quality;
  int dpi_x = 72, dpi_y = 72;  // a PDF or EPS page's size: pixels per inch
  std::vector<Op> ops;
  std::string input;
  std::string out;
};

int parse_int(const std::string& s, const char* what) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000)
    throw Failure(std::string("invalid ") + what + ": " + s);
  return static_cast<int>(v);
}

std::string lower(const std::string& s) { return pw::text::ascii_lower(s); }

bool is_raw_extension(const std::string& ext) {
  static const char* raw[] = {"cr2", "cr3", "crw", "nef", "arw", "dng", "erf", "mos", "mrw", "orf", "raf", "rw2"};
  for (auto r : raw)
    if (ext == r) return true;
  return false;
}

std::string extension_of(const std::string& path) {
  auto e = fs::path(path).extension().string();
  return e.empty() ? e : lower(e.substr(1));
}

// The canonical format word for a word or an extension.
std::string canonical_format(const std::string& word) {
  std::string w = lower(word);
  if (w == "jpg" || w == "jpeg" || w == "jfif") return "jpeg";
  if (w == "tif" || w == "tiff") return "tiff";
  if (w == "heic" || w == "heif") return "heic";
  for (const char* same : {"png", "gif", "bmp", "pdf", "icns", "avif", "webp", "jxl", "eps"})
    if (w == same) return w;
  return {};
}

int quality_word(const std::string& s) {
  std::string w = lower(s);
  if (w == "low") return 30;
  if (w == "normal") return 60;
  if (w == "high") return 80;
  if (w == "best") return 100;
  if (w == "default") return -1;
  int q = parse_int(s, "formatOptions");
  return std::clamp(q, 0, 100);
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto need = [&](size_t i, size_t n, const std::string& flag) {
    if (i + n >= args.size()) throw Failure("missing value for " + flag);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-s" || a == "--setProperty") {
      need(i, 2, a);
      std::string key = args[i + 1], value = args[i + 2];
      i += 2;
      if (key == "format") {
        o.format = canonical_format(value);
        if (o.format.empty()) throw Failure("unsupported format: " + value);
      } else if (key == "formatOptions") {
        int q = quality_word(value);
        if (q >= 0) o.quality = q;
      } else if (key == "dpiWidth" || key == "dpiHeight") {
        const int dpi = parse_int(value, key.c_str());
        if (dpi <= 0) throw Failure("invalid " + key + ": " + value);
        (key == "dpiWidth" ? o.dpi_x : o.dpi_y) = dpi;
      } else {
        throw Failure("unsupported property: " + key);
      }
    } else if (a == "-z" || a == "--resampleHeightWidth") {
      need(i, 2, a);
      Op op{Op::Resize, parse_int(args[i + 1], "height"), parse_int(args[i + 2], "width")};
      if (op.a <= 0 || op.b <= 0) throw Failure("invalid size: " + args[i + 1] + " " + args[i + 2]);
      o.ops.push_back(op);
      i += 2;
    } else if (a == "-Z" || a == "--resampleHeightWidthMax") {
      need(i, 1, a);
      Op op{Op::Fit, parse_int(args[i + 1], "size")};
      if (op.a <= 0) throw Failure("invalid size: " + args[i + 1]);
      o.ops.push_back(op);
      i += 1;
    } else if (a == "-r" || a == "--rotate") {
      need(i, 1, a);
      o.ops.push_back({Op::Rotate, parse_int(args[i + 1], "rotation")});
      i += 1;
    } else if (a == "-f" || a == "--flip") {
      need(i, 1, a);
      std::string d = lower(args[i + 1]);
      if (d != "horizontal" && d != "vertical") throw Failure("invalid flip: " + args[i + 1]);
      o.ops.push_back({Op::Flip, d == "horizontal" ? 0 : 1});
      i += 1;
    } else if (a == "--out" || a == "-o") {
      need(i, 1, a);
      o.out = args[i + 1];
      i += 1;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw Failure("unknown option: " + a);
    } else {
      if (!o.input.empty()) throw Failure("only one input file is supported");
      o.input = a;
    }
  }
  if (o.input.empty()) throw Failure("no input file given");
  return o;
}

// --- loading -----------------------------------------------------------

// A header claiming more than the image routes' limit is refused before a
// single pixel is decoded (a 69-byte PNG can claim 100000 x 100000).
void check_size(const std::string& path, long width, long height) {
  if (width > pw::kMaxImageSide || height > pw::kMaxImageSide)
    throw Failure(path + " is " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels; pictures of at most " + std::to_string(pw::kMaxImageSide) + " pixels a side can be converted");
}

Image load_raw(const std::string& path, bool sixteen_bit) {
  auto raw = std::make_unique<LibRaw>();
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.output_bps = sixteen_bit ? 16 : 8;
  int rc = raw->open_file(path.c_str());
  if (rc == LIBRAW_SUCCESS) check_size(path, raw->imgdata.sizes.width, raw->imgdata.sizes.height);
  if (rc == LIBRAW_SUCCESS) rc = raw->unpack();
  if (rc == LIBRAW_SUCCESS) rc = raw->dcraw_process();
  if (rc != LIBRAW_SUCCESS) throw Failure("cannot decode the camera RAW file " + path + ": " + libraw_strerror(rc));
  int err = 0;
  libraw_processed_image_t* mem = raw->dcraw_make_mem_image(&err);
  if (!mem) throw Failure(std::string("cannot decode the camera RAW file ") + path + ": " + libraw_strerror(err));
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(
      mem, [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); });
  if (mem->type != LIBRAW_IMAGE_BITMAP || (mem->colors != 3 && mem->colors != 1))
    throw Failure("cannot decode the camera RAW file " + path + ": unexpected image layout");
  VipsBandFormat fmt = mem->bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
  if (mem->bits == 16) {
    // libraw writes 16-bit samples in host order already.
  }
  VipsImage* im = vips_image_new_from_memory_copy(mem->data, mem->data_size, mem->width, mem->height, mem->colors, fmt);
  if (!im) fail_vips("cannot wrap the decoded RAW image");
  Image out(im);
  VipsInterpretation interp = mem->colors == 3 ? (mem->bits == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                                               : (mem->bits == 16 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
  VipsImage* copy = nullptr;
  if (vips_copy(out.get(), &copy, "interpretation", interp, "xres", 300.0 / 25.4, "yres", 300.0 / 25.4, nullptr))
    fail_vips("cannot wrap the decoded RAW image");
  return Image(copy);
}

Image load(const std::string& path, bool sequential, bool sixteen_bit_raw) {
  if (!fs::exists(path)) throw Failure("file not found: " + path);
  if (is_raw_extension(extension_of(path))) return load_raw(path, sixteen_bit_raw);
  const char* loader = vips_foreign_find_load(path.c_str());
  if (!loader) {
    vips_error_clear();
    throw Failure("cannot read " + path + ": not a supported image file");
  }
  // A picture whose data is cut short is an error, not a grey or black
  // picture that looks converted.
  VipsImage* im = sequential ? vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                        VIPS_FAIL_ON_TRUNCATED, nullptr)
                             : vips_image_new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (!im) fail_vips("cannot read " + path);
  Image image(im);
  // Only the header is read so far.
  check_size(path, vips_image_get_width(im), vips_image_get_height(im));
  return image;
}

// --- pages and frames ------------------------------------------------------

// Every page of a multi-page picture (TIFF, HEIC) or frame of an animation
// (GIF, WebP), and what an animation carries between its frames.
struct Pages {
  std::vector<Image> pages;
  std::vector<int> delays;  // milliseconds per frame, as the input had them
  std::optional<int> loop;
  bool frames = false;  // an animation's frames rather than a document's pages
};

// The outputs that hold more than one picture.
bool holds_pages(const std::string& format) {
  return format == "gif" || format == "webp" || format == "tiff" || format == "pdf";
}

bool animation_loader(const std::string& path) {
  const char* loader = vips_foreign_find_load(path.c_str());
  if (!loader) {
    vips_error_clear();
    return false;
  }
  const std::string name = loader;
  const std::string lowered = lower(name);
  return lowered.find("gif") != std::string::npos || lowered.find("webp") != std::string::npos;
}

// All pictures together: a GIF of a thousand frames decodes to a thousand
// full pictures.
constexpr double kMaxPagePixels = 1e9;

Image extract_page(const Image& strip, int index, int page_height) {
  VipsImage* out = nullptr;
  if (vips_extract_area(strip.get(), &out, 0, index * page_height, vips_image_get_width(strip.get()), page_height,
                        nullptr))
    fail_vips("cannot read page " + std::to_string(index + 1));
  return Image(out);
}

Image load_page(const std::string& path, int index) {
  VipsImage* im = vips_image_new_from_file(path.c_str(), "page", index, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (!im) fail_vips("cannot read page " + std::to_string(index + 1) + " of " + path);
  return Image(im);
}

// Every page of `path`, whose first page `first` says how many there are.
// Pages of one size come from one read of the file; pages of differing
// sizes (a scanned TIFF) are read one by one.
Pages load_pages(const std::string& path, Image first, int count) {
  Pages out;
  out.frames = animation_loader(path);
  const double pixels = static_cast<double>(vips_image_get_width(first.get())) * vips_image_get_height(first.get());
  if (pixels * count > kMaxPagePixels)
    throw Failure(path + " has " + std::to_string(count) + " pages of " + std::to_string(vips_image_get_width(first.get())) +
                  " x " + std::to_string(vips_image_get_height(first.get())) +
                  " pixels, more than can be converted at once");
  VipsImage* all = vips_image_new_from_file(path.c_str(), "n", -1, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (all) {
    Image strip(all);
    const int page_height = vips_image_get_page_height(strip.get());
    const int pages = vips_image_get_height(strip.get()) / page_height;
    for (int i = 0; i < pages; ++i) out.pages.push_back(extract_page(strip, i, page_height));
    int* delays = nullptr;
    int n = 0;
    if (vips_image_get_typeof(strip.get(), "delay") && !vips_image_get_array_int(strip.get(), "delay", &delays, &n))
      out.delays.assign(delays, delays + n);
    int loop = 0;
    if (vips_image_get_typeof(strip.get(), "loop") && !vips_image_get_int(strip.get(), "loop", &loop)) out.loop = loop;
    return out;
  }
  vips_error_clear();
  out.pages.push_back(std::move(first));
  for (int i = 1; i < count; ++i) {
    Image page = load_page(path, i);
    check_size(path, vips_image_get_width(page.get()), vips_image_get_height(page.get()));
    out.pages.push_back(std::move(page));
  }
  return out;
}

// --- operations ----------------------------------------------------------

Image apply(Image in, const Op& op) {
  VipsImage* out = nullptr;
  int w = vips_image_get_width(in.get()), h = vips_image_get_height(in.get());
  int rc = 0;
  switch (op.kind) {
    case Op::Resize:
      rc = vips_resize(in.get(), &out, static_cast<double>(op.b) / w, "vscale", static_cast<double>(op.a) / h, nullptr);
      break;
    case Op::Fit: {
      int longest = std::max(w, h);
      if (longest <= op.a) return in;  // "at most N pixels": never enlarged
      rc = vips_resize(in.get(), &out, static_cast<double>(op.a) / longest, nullptr);
      break;
    }
    case Op::Rotate: {
      int deg = ((op.a % 360) + 360) % 360;
      if (deg == 0) return in;
      if (deg % 90 == 0) {
        VipsAngle angle = deg == 90 ? VIPS_ANGLE_D90 : deg == 180 ? VIPS_ANGLE_D180 : VIPS_ANGLE_D270;
        rc = vips_rot(in.get(), &out, angle, nullptr);
      } else {
        rc = vips_rotate(in.get(), &out, static_cast<double>(deg), nullptr);
      }
      break;
    }
    case Op::Flip:
      rc = vips_flip(in.get(), &out, op.a == 0 ? VIPS_DIRECTION_HORIZONTAL : VIPS_DIRECTION_VERTICAL, nullptr);
      break;
  }
  if (rc) fail_vips("cannot transform the image");
  return Image(out);
}

Image upright(Image in) {
  VipsImage* out = nullptr;
  if (vips_autorot(in.get(), &out, nullptr)) fail_vips("cannot turn the image upright");
  return Image(out);
}

// 8-bit sRGB, with the alpha channel when there is one.
Image to_srgb8(Image in) {
  VipsImage* cur = in.get();
  VipsInterpretation interp = vips_image_guess_interpretation(cur);
  Image held;
  if (interp != VIPS_INTERPRETATION_sRGB || vips_image_get_format(cur) != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    if (interp == VIPS_INTERPRETATION_CMYK && vips_image_get_typeof(cur, VIPS_META_ICC_NAME)) {
      if (vips_icc_transform(cur, &out, "srgb", "embedded", TRUE, nullptr)) fail_vips("cannot convert the colours");
    } else if (vips_colourspace(cur, &out, VIPS_INTERPRETATION_sRGB, "source_space", interp, nullptr)) {
      fail_vips("cannot convert the colours");
    }
    held = Image(out);
    cur = held.get();
  }
  if (vips_image_get_format(cur) != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    bool shift = vips_image_get_format(cur) == VIPS_FORMAT_USHORT;
    if (vips_cast_uchar(cur, &out, "shift", shift, nullptr)) fail_vips("cannot convert the samples");
    held = Image(out);
    cur = held.get();
  }
  int bands = vips_image_get_bands(cur);
  if (bands != 3 && bands != 4) {
    VipsImage* out = nullptr;
    if (bands > 4) {
      if (vips_extract_band(cur, &out, 0, "n", 4, nullptr)) fail_vips("cannot convert the bands");
    } else if (vips_bandjoin_const1(cur, &out, 255, nullptr)) {  // 2 bands cannot reach here after colourspace
      fail_vips("cannot convert the bands");
    }
    held = Image(out);
    cur = held.get();
  }
  if (!held) return in;
  return held;
}

Image flatten_white(Image in) {
  if (!vips_image_hasalpha(in.get())) return in;
  VipsImage* out = nullptr;
  VipsArrayDouble* bg = vips_array_double_newv(3, 255.0, 255.0, 255.0);
  int rc = vips_flatten(in.get(), &out, "background", bg, nullptr);
  vips_area_unref(VIPS_AREA(bg));
  if (rc) fail_vips("cannot flatten the transparency");
  return Image(out);
}

// A copy whose palette hints are gone, so the PNG saver writes true colour.
Image without_palette_hints(Image in) {
  VipsImage* out = nullptr;
  if (vips_copy(in.get(), &out, nullptr)) fail_vips("cannot copy the image");
  for (const char* f : {"palette-bit-depth", "bits-per-sample", "palette"})
    if (vips_image_get_typeof(out, f)) vips_image_remove(out, f);
  return Image(out);
}

// --- writers without a libvips saver -------------------------------------

std::vector<unsigned char> to_buffer(VipsImage* im, const char* suffix, std::optional<int> q = std::nullopt) {
  void* buf = nullptr;
  size_t len = 0;
  int rc = q ? vips_image_write_to_buffer(im, suffix, &buf, &len, "Q", *q, nullptr)
             : vips_image_write_to_buffer(im, suffix, &buf, &len, nullptr);
  if (rc) fail_vips("cannot encode the image");
  std::vector<unsigned char> v(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + len);
  g_free(buf);
  return v;
}

void write_bytes(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  f.close();
  if (!f) throw Failure("cannot write " + path + ": " + std::strerror(errno));
}

struct Dpi {
  int x = 72, y = 72;
};

// One page for each picture, each holding it as a JPEG at `dpi` pixels to
// the inch, at its own size.
void write_pdf(std::vector<Image> pictures, const std::string& path, std::optional<int> q, Dpi dpi) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  auto obj = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  auto points = [](int px, int per_inch) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, px * 72.0 / per_inch, std::chars_format::fixed, 4);
    return std::string(buf, r.ptr);
  };
  // Objects 1 and 2 are the catalog and the page tree; each page then takes
  // three: the page, its picture and its content.
  std::string kids;
  for (size_t i = 0; i < pictures.size(); ++i) kids += (i ? " " : "") + std::to_string(3 + 3 * i) + " 0 R";
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pictures.size()) + " >>");
  for (auto& picture : pictures) {
    Image flat = flatten_white(to_srgb8(std::move(picture)));
    int w = vips_image_get_width(flat.get()), h = vips_image_get_height(flat.get());
    auto jpeg = to_buffer(flat.get(), ".jpg[strip]", q.value_or(90));
    const std::string pw = points(w, dpi.x), ph = points(h, dpi.y);
    const std::string content = "q " + pw + " 0 0 " + ph + " 0 0 cm /Im0 Do Q\n";
    const size_t page = offsets.size() + 1;
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pw + " " + ph + "] /Resources << /XObject << /Im0 " +
        std::to_string(page + 1) + " 0 R >> >> /Contents " + std::to_string(page + 2) + " 0 R >>");
    obj("<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
        " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
        " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) + "\nendstream");
    obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  write_bytes(path, pdf);
}

// Ghostscript's EPS writer over the one-page PDF above, with -dSAFER; the
// bounding box is the picture's own.
void write_eps(Image img, const std::string& path, std::optional<int> q, Dpi dpi) {
  const char* gs = "/usr/bin/gs";
  if (::access(gs, X_OK) != 0) throw Failure("writing EPS needs Ghostscript (gs), which is not installed");
  std::string pdf = path + ".pdf";
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{pdf};
  std::vector<Image> one;
  one.push_back(std::move(img));
  write_pdf(std::move(one), pdf, q, dpi);
  std::string out_arg = "-sOutputFile=";
  for (char c : path) out_arg += c == '%' ? std::string("%%") : std::string(1, c);
  pw::Command cmd(gs, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write", out_arg, "-f", pdf});
  auto run = pw::run_capture(cmd, std::chrono::minutes(5));
  if (!run) throw Failure("cannot run Ghostscript: " + run.error());
  if (!run->status.success() || !fs::exists(path))
    throw Failure("Ghostscript could not write the EPS (" + run->status.describe() + "): " + run->err);
}

// An icns with one PNG-coded entry: the picture fitted into the largest
// icon size that it fills, centred on a transparent square.
void write_icns(Image img, const std::string& path) {
  Image rgb = to_srgb8(std::move(img));
  if (!vips_image_hasalpha(rgb.get())) {
    VipsImage* out = nullptr;
    if (vips_bandjoin_const1(rgb.get(), &out, 255, nullptr)) fail_vips("cannot add transparency");
    rgb = Image(out);
  }
  int w = vips_image_get_width(rgb.get()), h = vips_image_get_height(rgb.get());
  struct Size { int px; const char* type; };
  static const Size sizes[] = {{1024, "ic10"}, {512, "ic09"}, {256, "ic08"}, {128, "ic07"},
                               {64, "icp6"},   {32, "icp5"},  {16, "icp4"}};
  const Size* pick = &sizes[6];
  for (auto& s : sizes)
    if (std::max(w, h) >= s.px) { pick = &s; break; }
  double scale = static_cast<double>(pick->px) / std::max(w, h);
  VipsImage* resized = nullptr;
  if (vips_resize(rgb.get(), &resized, scale, nullptr)) fail_vips("cannot resize the icon");
  Image r(resized);
  VipsImage* square = nullptr;
  if (vips_gravity(r.get(), &square, VIPS_COMPASS_DIRECTION_CENTRE, pick->px, pick->px, "extend",
                   VIPS_EXTEND_BACKGROUND, nullptr))
    fail_vips("cannot square the icon");
  Image sq(square);
  auto png = to_buffer(sq.get(), ".png");
  auto be32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
  };
  std::string entry = std::string(pick->type, 4) + be32(static_cast<uint32_t>(png.size() + 8)) +
                      std::string(png.begin(), png.end());
  write_bytes(path, "icns" + be32(static_cast<uint32_t>(entry.size() + 8)) + entry);
}

// --- saving -------------------------------------------------------------

void save(Image img, const std::string& format, const std::string& path, std::optional<int> q, Dpi dpi = {}) {
  int rc = 0;
  if (format == "png") {
    Image rgb = without_palette_hints(to_srgb8(std::move(img)));
    rc = vips_pngsave(rgb.get(), path.c_str(), "bitdepth", 8, nullptr);
  } else if (format == "jpeg") {
    Image flat = flatten_white(to_srgb8(std::move(img)));
    rc = q ? vips_jpegsave(flat.get(), path.c_str(), "Q", std::max(1, *q), nullptr)
           : vips_jpegsave(flat.get(), path.c_str(), nullptr);
  } else if (format == "tiff") {
    rc = vips_tiffsave(img.get(), path.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW, nullptr);
  } else if (format == "gif") {
    Image rgb = to_srgb8(std::move(img));
    rc = vips_gifsave(rgb.get(), path.c_str(), nullptr);
  } else if (format == "webp") {
    Image rgb = to_srgb8(std::move(img));
    rc = q ? vips_webpsave(rgb.get(), path.c_str(), "Q", *q, nullptr) : vips_webpsave(rgb.get(), path.c_str(), nullptr);
  } else if (format == "heic" || format == "avif") {
    Image rgb = to_srgb8(std::move(img));
    VipsForeignHeifCompression c =
        format == "heic" ? VIPS_FOREIGN_HEIF_COMPRESSION_HEVC : VIPS_FOREIGN_HEIF_COMPRESSION_AV1;
    rc = q ? vips_heifsave(rgb.get(), path.c_str(), "compression", c, "Q", std::max(1, *q), nullptr)
           : vips_heifsave(rgb.get(), path.c_str(), "compression", c, nullptr);
  } else if (format == "bmp") {
    Image rgb = to_srgb8(std::move(img));
    rc = vips_magicksave(rgb.get(), path.c_str(), "format", "bmp", nullptr);
  } else if (format == "jxl") {
    Image rgb = to_srgb8(std::move(img));
    rc = q ? vips_jxlsave(rgb.get(), path.c_str(), "Q", std::max(1, *q), nullptr)
           : vips_jxlsave(rgb.get(), path.c_str(), nullptr);
  } else if (format == "pdf") {
    std::vector<Image> one;
    one.push_back(std::move(img));
    write_pdf(std::move(one), path, q, dpi);
    return;
  } else if (format == "eps") {
    write_eps(std::move(img), path, q, dpi);
    return;
  } else if (format == "icns") {
    write_icns(std::move(img), path);
    return;
  } else {
    throw Failure("unsupported format: " + format);
  }
  if (rc) fail_saving(path);
}

// What the user is told with the result: one "NOTICE" line on standard
// error, which the converter passes on.
void tell(const std::string& text) { std::fprintf(stderr, "NOTICE %s\n", text.c_str()); }

std::string format_name(const std::string& format) {
  if (format == "jxl") return "JPEG XL";
  std::string up = format;
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return up;
}

// The pages as one strip of equal pages, as libvips writes animations and
// multi-page TIFFs; pages of differing sizes are centred on the largest.
Image join_pages(Pages pages) {
  int width = 0, height = 0;
  bool alike = true;
  VipsImage* first = pages.pages.front().get();
  for (auto& p : pages.pages) {
    VipsImage* im = p.get();
    width = std::max(width, vips_image_get_width(im));
    height = std::max(height, vips_image_get_height(im));
    alike = alike && vips_image_get_width(im) == vips_image_get_width(first) &&
            vips_image_get_height(im) == vips_image_get_height(first) &&
            vips_image_get_bands(im) == vips_image_get_bands(first) &&
            vips_image_get_format(im) == vips_image_get_format(first);
  }
  std::vector<Image> held;
  if (!alike) {
    bool alpha = false;
    for (auto& p : pages.pages) alpha = alpha || vips_image_hasalpha(p.get());
    for (auto& p : pages.pages) {
      Image rgb = to_srgb8(std::move(p));
      if (alpha && !vips_image_hasalpha(rgb.get())) {
        VipsImage* out = nullptr;
        if (vips_bandjoin_const1(rgb.get(), &out, 255, nullptr)) fail_vips("cannot add transparency");
        rgb = Image(out);
      }
      VipsImage* out = nullptr;
      if (vips_gravity(rgb.get(), &out, VIPS_COMPASS_DIRECTION_CENTRE, width, height, "extend", VIPS_EXTEND_BACKGROUND,
                       nullptr))
        fail_vips("cannot lay out the pages");
      held.emplace_back(out);
    }
  } else {
    held = std::move(pages.pages);
  }
  std::vector<VipsImage*> in;
  for (auto& p : held) in.push_back(p.get());
  VipsImage* joined = nullptr;
  if (vips_arrayjoin(in.data(), &joined, static_cast<int>(in.size()), "across", 1, nullptr))
    fail_vips("cannot join the pages");
  Image strip(joined);
  VipsImage* out = nullptr;
  if (vips_copy(strip.get(), &out, nullptr)) fail_vips("cannot join the pages");
  vips_image_set_int(out, "page-height", height);
  if (pages.delays.size() == in.size())
    vips_image_set_array_int(out, "delay", pages.delays.data(), static_cast<int>(pages.delays.size()));
  if (pages.loop) vips_image_set_int(out, "loop", *pages.loop);
  return Image(out);
}

// Several pages into a format that holds them all (holds_pages).
void save_pages(Pages pages, const std::string& format, const std::string& path, std::optional<int> q, Dpi dpi) {
  if (format == "pdf") {
    write_pdf(std::move(pages.pages), path, q, dpi);
    return;
  }
  save(join_pages(std::move(pages)), format, path, q, dpi);
}

std::string default_extension(const std::string& format) {
  if (format == "jpeg") return "jpg";
  if (format == "tiff") return "tiff";
  return format;
}

// The version probe's answer; needs no libvips.
bool help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::printf("%s\n", kBanner);
      std::printf(
          "usage: sips [-s format WORD] [-s formatOptions Q] [-z H W] [-Z N] [-r DEG] [-f horizontal|vertical]"
          " INPUT [--out PATH]\n");
      return true;
    }
  }
  return false;
}

int run(int argc, char** argv) {
  Options o = parse(argc, argv);

  std::string format = o.format;
  if (format.empty()) {
    format = canonical_format(o.out.empty() ? extension_of(o.input) : extension_of(o.out));
    if (format.empty()) format = canonical_format(extension_of(o.input));
    if (format.empty()) throw Failure("cannot tell the output format; give -s format");
  }
  std::string out = o.out.empty() ? o.input : o.out;
  if (!o.out.empty() && fs::is_directory(o.out))
    out = (fs::path(o.out) / (fs::path(o.input).stem().string() + "." + default_extension(format))).string();

  bool reorders = false;
  for (auto& op : o.ops) reorders = reorders || op.kind == Op::Rotate || op.kind == Op::Flip;
  bool in_place = fs::exists(out) && fs::equivalent(out, o.input);
  const bool sixteen_bit_raw = format == "tiff";
  Image img = load(o.input, !reorders && !in_place, sixteen_bit_raw);
  // JPEG and TIFF outputs carry the orientation flag on; every other output
  // loses it, so its pixels are turned upright or the picture shows sideways.
  // A size, turn or flip is asked of the picture as it shows, so the pixels
  // are turned upright before it, whatever the output.
  const bool turned = vips_image_get_orientation(img.get()) > 1 &&
                      ((format != "jpeg" && format != "tiff") || !o.ops.empty());
  const int count = vips_image_get_n_pages(img.get());
  const bool all_pages = count > 1 && holds_pages(format);
  if ((turned || all_pages) && !reorders && !in_place) img = load(o.input, false, sixteen_bit_raw);

  Pages pages;
  if (all_pages) {
    pages = load_pages(o.input, std::move(img), count);
  } else {
    if (count > 1) {
      const bool frames = animation_loader(o.input);
      tell("Only the first of the " + std::to_string(count) + (frames ? " frames" : " pages") + " was kept: " +
           format_name(format) + " holds one picture.");
    }
    pages.pages.push_back(std::move(img));
  }
  for (auto& page : pages.pages) {
    if (turned) page = upright(std::move(page));
    for (auto& op : o.ops) page = apply(std::move(page), op);
  }
  auto write = [&](const std::string& path) {
    if (pages.pages.size() == 1)
      save(std::move(pages.pages.front()), format, path, o.quality, {o.dpi_x, o.dpi_y});
    else
      save_pages(std::move(pages), format, path, o.quality, {o.dpi_x, o.dpi_y});
  };

  if (in_place) {
    // Written beside, then renamed over the input once complete.
    std::string tmp = (fs::path(out).parent_path() / (".sips-" + std::to_string(::getpid()) + "-" +
                                                       fs::path(out).filename().string())).string();
    try {
      write(tmp);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      ::unlink(tmp.c_str());
      throw Failure("cannot replace " + out + ": " + std::strerror(errno));
    }
  } else {
    try {
      write(out);
    } catch (...) {
      ::unlink(out.c_str());
      throw;
    }
  }
  std::printf("%s\n  %s\n", o.input.c_str(), out.c_str());
  return 0;
}

std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (help(argc, argv)) return 0;
  // Keep libvips quiet on standard error: only our one line goes there.
  ::setenv("VIPS_WARNING", "0", 1);
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "Error: cannot start libvips: %s\n", one_line(vips_error_buffer()).c_str());
    return 1;
  }
  // With several workers, libvips 8.14 can lose a loader's read error and
  // write a cut-short picture as if it were whole; one worker reports it.
  vips_concurrency_set(1);
  int status = 1;
  try {
    status = run(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", one_line(e.what()).c_str());
    status = 1;
  }
  vips_shutdown();
  return status;
}
