/*
 * Converts images by running ImageMagick's magick tool with an argument list built here, under a
 * resource and coder policy written to a private folder. convert_with_magick checks the input,
 * finds the tool, decodes camera RAW through sips into a temporary TIFF, and hands names
 * ImageMagick would parse to PlainNames. It then makes sure the policy folder exists, asks
 * picture_to_read which frame to take, and passes that frame to build_magick_args.
 * build_magick_args screens sizes and free-text options and orders the reader, transform, quality
 * and output arguments. Errors from the run become delegate or policy messages; SVG size probing
 * and option screening are helpers along this path.
 */
#include "converters/magick/magick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "converters/formats.h"
#include "converters/pathtext.h"
#include "converters/plain_names.h"
#include "converters/registry.h"
#include "converters/runner/runner.h"
#include "converters/sips/sips.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/text.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace {

// How much of an SVG is read when looking for its root tag; a tag that starts or ends beyond this
// is not found.
constexpr std::size_t kSvgProbeBytes = 8192;

// Sets the same memory, map, disk, area and time limits that build_magick_args passes with -limit.
// It also refuses network and URL coders, MSL and EPHEMERAL, and "@" file indirection in paths.
constexpr std::string_view kPolicy =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<policymap>\n"
    "  <policy domain=\"resource\" name=\"memory\" value=\"1GiB\"/>\n"
    "  <policy domain=\"resource\" name=\"map\" value=\"2GiB\"/>\n"
    "  <policy domain=\"resource\" name=\"disk\" value=\"4GiB\"/>\n"
    "  <policy domain=\"resource\" name=\"width\" value=\"30KP\"/>\n"
    "  <policy domain=\"resource\" name=\"height\" value=\"30KP\"/>\n"
    "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
    "  <policy domain=\"resource\" name=\"time\" value=\"300\"/>\n"
    "  <policy domain=\"coder\" rights=\"none\" pattern=\"URL\"/>\n"
    "  <policy domain=\"coder\" rights=\"none\" pattern=\"HTTPS\"/>\n"
    "  <policy domain=\"coder\" rights=\"none\" pattern=\"HTTP\"/>\n"
    "  <policy domain=\"coder\" rights=\"none\" pattern=\"FTP\"/>\n"
    "  <policy domain=\"coder\" rights=\"none\" pattern=\"MSL\"/>\n"
    "  <policy domain=\"coder\" rights=\"none\" pattern=\"EPHEMERAL\"/>\n"
    "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
    "</policymap>\n";

using text::ascii_lower;
using text::is_space;
using text::trim;

// Only ASCII letters change; every other byte is copied as it is.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A trimmed text member; empty after trimming counts as absent.
std::optional<std::string> member(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Runs of text::is_space separate pieces and there is no quoting, so a piece never holds a space.
// Example "  -blur  0x2 " gives "-blur" and "0x2".
std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The input's extension, lower-cased; empty when absent or not UTF-8.
std::string lowered_extension(const fs::path& p) {
  auto ext = extension_bytes(p);
  if (!ext || !is_valid_utf8(*ext)) return {};
  return ascii_lower(*ext);
}

// Turns the user's 1-based page into the 0-based index used in ImageMagick's "[n]" suffix; an
// absent or blank selection means the first page. Example "3" gives 2, "0" fails, "2-4" fails with
// the range message and "abc" with the general one.
ConvResult<std::uint32_t> pdf_page_index(const std::optional<PdfImageOptions>& pdf) {
  auto sel = pdf ? member(pdf->page_selection) : std::nullopt;
  if (!sel) return 0u;
  if (auto n = numbers::parse_u32(*sel)) {
    if (*n == 0) return fail(ConversionError::failed("PDF page number must be 1 or greater"));
    return *n - 1;
  }
  if (sel->find('-') != std::string::npos)
    return fail(ConversionError::failed(
        "PDF page ranges are not supported for single-file export. Choose one page number."));
  return fail(ConversionError::failed("Invalid PDF page selection. Use a single page number such as 1."));
}

// Accepts "W x H" with spaces around the x trimmed and digits only on each side, and returns it
// rebuilt as "WxH". Example " 1024 x 768 " gives "1024x768". Absent or blank text gives an empty
// optional, meaning no resize.
ConvResult<std::optional<std::string>> pdf_resize(const std::optional<std::string>& text) {
  auto t = member(text);
  if (!t) return std::optional<std::string>{};
  auto x = t->find('x');
  if (x == std::string::npos)
    return fail(ConversionError::failed("Invalid resize dimensions. Use WIDTHxHEIGHT, for example 1024x768."));
  std::string w = trim(std::string_view(*t).substr(0, x)), h = trim(std::string_view(*t).substr(x + 1));
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(w) || !digits(h))
    return fail(ConversionError::failed("Invalid resize dimensions. Use WIDTHxHEIGHT with numeric values."));
  return std::optional<std::string>(w + "x" + h);
}

// Options that read or write files or run other programs.
bool denied_option(std::string_view o) {
  // Every leading '-' and '+' is stripped and case is ignored, so "+Write" and "--write" both
  // match; only whole names match.
  static constexpr std::string_view kDenied[] = {
      "write", "read",  "script",  "process", "profile",  "texture",   "tile",    "font",
      "clip-path", "mask", "read-mask", "write-mask", "authenticate", "display", "import", "log",
  };
  while (!o.empty() && (o.front() == '-' || o.front() == '+')) o.remove_prefix(1);
  std::string l = ascii_lower(o);
  for (auto d : kDenied)
    if (l == d) return true;
  return false;
}

// "msl:x", "text:/etc/passwd", "png:-": a coder prefix names a file or stream.
bool has_coder_prefix(std::string_view p) {
  // The colon must come after at least two characters, so a one-letter prefix such as "x:" does
  // not count.
  auto colon = p.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  // The prefix must start with a letter and hold only letters, digits, '_' and '-'. Example
  // "text:/etc/passwd" matches; "1x:y" does not.
  if (!((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = p[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// "10000@" (resize to an area) is the one place "@" may stand.
bool at_sign_is_area(std::string_view p) {
  // No '@' passes. Otherwise '@' must be last and not first, and what precedes it must contain a
  // digit and only digits or geometry characters. Example "10000@" passes, "@list" and "a@" fail.
  auto at = p.find('@');
  if (at == std::string_view::npos) return true;
  if (at != p.size() - 1 || at == 0) return false;
  std::string_view area = p.substr(0, at);
  return area.find_first_of("0123456789") != std::string_view::npos &&
         area.find_first_not_of("0123456789.x%!<>^") == std::string_view::npos;
}

// "photo.png", "x.jpeg": a bare word that would be read as another input.
bool looks_like_file_name(std::string_view p) {
  // Matches a 1 to 5 character alphanumeric extension that starts with a letter, after a stem
  // containing some letter. Example "photo.png" matches; "0x1.5" does not, because its extension
  // starts with a digit.
  auto dot = p.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= p.size() || p.size() - dot - 1 > 5) return false;
  bool letter_before = false;
  for (size_t i = 0; i < dot; ++i)
    if ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z')) letter_before = true;
  if (!letter_before) return false;
  for (size_t i = dot + 1; i < p.size(); ++i) {
    char c = p[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  char c = p[dot + 1];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string_view magick_policy_xml() { return kPolicy; }

// Returns the folder to use as MAGICK_CONFIGURE_PATH, or nullopt when there is no temp folder or
// the write fails; callers then run without that variable.
std::optional<fs::path> ensure_magick_policy_dir() {
  auto tmp = private_temp_dir();
  if (!tmp) return std::nullopt;
  fs::path dir = *tmp / "plexiwander-magick";
  fs::path file = dir / "policy.xml";
  // Written fresh once per process start, so the limits in force are ours;
  // later calls keep whatever is there.
  static std::mutex mu;
  // Static, so the first successful write is remembered for the life of the process; mu serialises
  // callers.
  static bool written = false;
  std::lock_guard lock(mu);
  std::error_code ec;
  // After one success only existence is rechecked, so a deleted policy file is written again.
  if (written && fs::exists(file, ec)) return dir;
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  // Writes to a part file named after the process id and then renames it, so a reader never sees a
  // half-written policy and two processes never share a part file.
  fs::path part = dir / ("policy.xml." + std::to_string(::getpid()) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return std::nullopt;
    out.write(kPolicy.data(), static_cast<std::streamsize>(kPolicy.size()));
    out.close();
    // Checked after close because buffered write errors may only show when the stream flushes.
    if (!out) {
      fs::remove(part, ec);
      return std::nullopt;
    }
  }
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::nullopt;
  }
  written = true;
  return dir;
}

// Matches the attribute name case-insensitively on a lower-cased copy. It uses those positions in
// the original tag, relying on lower-casing keeping every byte in place. The value must be quoted
// with ' or ", and space is allowed only after the '='. Example: width = "10" is not found.
std::optional<std::string> find_attr(std::string_view tag, std::string_view name) {
  const std::string lt = ascii_lower(tag);
  const std::string key = ascii_lower(name) + "=";
  size_t at = 0;
  for (;;) {
    at = lt.find(key, at);
    if (at == std::string::npos) return std::nullopt;
    // Only at an attribute boundary: "stroke-width=" is not "width=".
    if (at == 0 || is_space(lt[at - 1])) break;
    // Steps one byte past a match that is not at a boundary and searches again.
    at += 1;
  }
  size_t i = at + key.size();
  while (i < tag.size() && is_space(tag[i])) ++i;
  if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
  char q = tag[i];
  size_t end = tag.find(q, i + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(i + 1, end - i - 1));
}

// Takes the leading run of digits, signs and dots as the number, then converts the trimmed unit at
// 96 px per inch. Example "2in" gives 192, "10mm" about 37.8, "3pt" 4. Unknown or upper-case
// units, such as "em", "%" or "PX", give nullopt.
std::optional<double> parse_length_px(std::string_view text) {
  std::string t = trim(text);
  size_t n = 0;
  while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '+' || t[n] == '-' || t[n] == '.')) ++n;
  auto v = numbers::parse_double(t.substr(0, n));
  if (!v) return std::nullopt;
  std::string unit = trim(std::string_view(t).substr(n));
  if (unit.empty() || unit == "px") return *v;
  if (unit == "pt") return *v * 4.0 / 3.0;
  if (unit == "pc") return *v * 16.0;
  if (unit == "in") return *v * 96.0;
  if (unit == "cm") return *v * 96.0 / 2.54;
  if (unit == "mm") return *v * 96.0 / 25.4;
  return std::nullopt;
}

// Finds "<svg" or "<SVG" in the first kSvgProbeBytes. It returns the larger of width and height
// when both parse, otherwise the larger of the viewBox's third and fourth numbers. Example
// width="4in" height="3in" gives 384; viewBox="0 0 800 600" gives 800.
std::optional<double> svg_intrinsic_long_edge_px(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string buf(kSvgProbeBytes, '\0');
  ssize_t n = ::read(fd, buf.data(), buf.size());
  ::close(fd);
  // A short read still goes on; an empty file finds no tag and gives nullopt.
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  const std::string text = lossy_utf8(buf);
  size_t start = text.find("<svg");
  if (start == std::string::npos) start = text.find("<SVG");
  if (start == std::string::npos) return std::nullopt;
  size_t close = text.find('>', start);
  if (close == std::string::npos) return std::nullopt;
  // The tag stops at the first '>', which excludes it; a '>' inside an attribute value cuts the
  // tag there.
  std::string_view tag = std::string_view(text).substr(start, close - start);

  auto w = find_attr(tag, "width");
  auto h = find_attr(tag, "height");
  if (w && h) {
    auto wp = parse_length_px(*w), hp = parse_length_px(*h);
    if (wp && hp) return std::max(*wp, *hp);
  }
  auto vb = find_attr(tag, "viewBox");
  if (!vb) return std::nullopt;
  std::vector<double> nums;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty())
      if (auto v = numbers::parse_double(piece)) nums.push_back(*v);
    piece.clear();
  };
  for (char c : *vb) {
    if (is_space(c) || c == ',') flush();
    else piece.push_back(c);
  }
  flush();
  // Exactly four numbers are required; pieces that do not parse are dropped and can make the count
  // fall short.
  if (nums.size() != 4) return std::nullopt;
  return std::max(nums[2], nums[3]);
}

// Computes a density of 2048 × 96 / edge, rounded, with an unknown size taken as 96. The result is
// clamped to 1200 to 9600. Example: no size gives 2048, an edge of 512 gives 384 raised to 1200,
// an edge of 10 gives 19661 capped to 9600. A zero, negative or NaN edge gives 1200.
std::uint32_t svg_density(std::optional<double> long_edge_px) {
  double edge = long_edge_px.value_or(96.0);
  if (!(edge > 0)) return 1200;
  double d = std::round(2048.0 / edge * 96.0);
  if (!(d >= 1200)) d = 1200;  // NaN included
  if (d > 9600) d = 9600;
  return static_cast<std::uint32_t>(d);
}

namespace {

// ImageMagick's coder for a raster input's extension. PS, EPS, PDF and SVG
// have none here: our stand-in renders those itself, by their extension.
std::optional<std::string_view> raster_coder(std::string_view ext) {
  // The prefix forces this reader, as build_magick_args explains; extensions not listed get no
  // prefix and ImageMagick chooses.
  static constexpr std::pair<std::string_view, std::string_view> kCoders[] = {
      {"png", "PNG"},   {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"jfif", "JPEG"}, {"webp", "WEBP"}, {"gif", "GIF"},
      {"bmp", "BMP"},   {"tiff", "TIFF"}, {"tif", "TIFF"},  {"ico", "ICO"},   {"tga", "TGA"},   {"ppm", "PNM"},
      {"pgm", "PNM"},   {"pbm", "PNM"},  {"psd", "PSD"},   {"psb", "PSB"},   {"xcf", "XCF"},   {"heic", "HEIC"},
      {"heif", "HEIC"}, {"avif", "AVIF"}, {"wmf", "WMF"}};
  for (const auto& [e, coder] : kCoders)
    if (e == ext) return coder;
  return std::nullopt;
}

}  // namespace

// Checks each whitespace-separated piece. A piece right after "-define" or "-set" may carry a
// coder-like prefix such as "jpeg:extent=200kb", but every other check still applies. Returns the
// refusal for the first failing piece, or nullopt when all pass. Example "-write out.png" fails at
// "-write".
std::optional<std::string> unsafe_magick_option(std::string_view text) {
  bool after_define = false;
  for (const std::string& piece : split_ws(text)) {
    const bool define_value = after_define;
    after_define = piece == "-define" || piece == "-set";
    bool bad = false;
    // split_ws never yields an empty piece, so the first character exists.
    if (piece[0] == '-' || piece[0] == '+') {
      bad = denied_option(piece);
    }
    if (!bad) {
      // ImageMagick expands wildcards and frame lists against its working
      // folder, and "@" anywhere but an area geometry's end reads a file.
      bad = piece.find_first_of("*?[") != std::string::npos || !at_sign_is_area(piece) ||
            piece.find('|') != std::string::npos || piece.find('/') != std::string::npos ||
            piece.find('\\') != std::string::npos || (!define_value && has_coder_prefix(piece)) || looks_like_file_name(piece) ||
            piece.find("..") != std::string::npos;
    }
    if (bad)
      return "Image options may not name files, formats or programs: " + piece;
  }
  return std::nullopt;
}

std::string magick_delegate_message(std::string_view extension) {
  // The extension is upper-cased as given; an empty one is named "unknown".
  std::string up = extension.empty() ? std::string("unknown") : ascii_upper(extension);
  if (up == "PS" || up == "EPS")
    return "Converting " + up + " files requires Ghostscript. Install Ghostscript and try again.";
  if (up == "HEIC" || up == "HEIF")
    return "Converting " + up + " files requires libheif. Install libheif and try again.";
  if (up == "WMF") return "Converting WMF files requires libwmf. Install libwmf and try again.";
  return "Converting " + up + " files requires additional software. Check ImageMagick delegates.";
}

MagickOptions magick_options(const ConvertRequest& r) {
  // Positional aggregate initialisation, so the order here must match MagickOptions' member order;
  // the overlay fields are set separately below.
  MagickOptions o{r.quality,  r.width,  r.height, r.image_filters, r.image_magick_custom_args, r.crop_x, r.crop_y,
                  r.crop_w,   r.crop_h, r.rotate, r.flip_h,        r.flip_v,                   r.pdf_image_options};
  if (r.overlay_path) o.overlay = *r.overlay_path;
  o.overlay_left = r.overlay_left.value_or(0);
  o.overlay_top = r.overlay_top.value_or(0);
  return o;
}

bool holds_several_pictures(std::string_view format) {
  return registry::has(format, registry::Trait::HoldsPictures);
}

// Reads the standard ICO directory: reserved 0, type 1 for icons, then a count and 16-byte entries
// from offset 6. Width and height are single bytes, and the bit count is a little-endian 16-bit
// value at entry offset 6. Short data or another type gives an empty list.
std::vector<IconEntry> ico_entries(std::span<const std::uint8_t> file) {
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
  std::vector<IconEntry> icons;
  if (file.size() < 6 || u16(0) != 0 || u16(2) != 1) return icons;
  const std::size_t count = u16(4);
  // Entries that do not fit wholly in the buffer are not read, even if the count claims them.
  for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= file.size(); ++i) {
    const std::size_t at = 6 + 16 * i;
    // A side of 0 stands for 256.
    icons.push_back({file[at] ? file[at] : 256u, file[at + 1] ? file[at + 1] : 256u, u16(at + 6)});
  }
  return icons;
}

// Keeps the largest area, breaks ties by higher bit count, and keeps the earlier entry on a full
// tie; empty input gives nullopt. Example 32x32@32, 256x256@8, 256x256@32 picks index 2.
std::optional<std::size_t> largest_icon(const std::vector<IconEntry>& icons) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const auto& a = icons[i];
    if (!best) {
      best = i;
      continue;
    }
    const auto& b = icons[*best];
    const auto area_a = std::uint64_t{a.width} * a.height, area_b = std::uint64_t{b.width} * b.height;
    if (area_a > area_b || (area_a == area_b && a.bits > b.bits)) best = i;
  }
  return best;
}

// Order matters: limits and read settings (density, background) come before the input, then the
// transforms, quality, resize, free-text options, the ICO cap, and the output last. Any failed
// check returns before a list is produced.
ConvResult<std::vector<std::string>> build_magick_args(const fs::path& input, const fs::path& output,
                                                       const MagickOptions& options,
                                                       std::optional<std::uint32_t> frame) {
  const auto& [quality, width, height, image_filters, custom_args, crop_x, crop_y, crop_w, crop_h, rotate, flip_h,
               flip_v, pdf_image_options, overlay, overlay_left, overlay_top] = options;
  // The overlay offsets are plain values, wrapped in optional so the same loop checks them against
  // kMaxImageSide.
  for (auto d : {width, height, crop_w, crop_h, std::optional(overlay_left), std::optional(overlay_top)}) {
    if (d && *d > kMaxImageSide)
      return fail(ConversionError::failed("requested dimension " + std::to_string(*d) + " exceeds the " +
                                          std::to_string(kMaxImageSide) + "px limit"));
  }
  // Both free-text fields are screened before anything is built; the first refused piece ends the
  // call.
  for (const auto* free_text : {&image_filters, &custom_args}) {
    if (*free_text)
      if (auto why = unsafe_magick_option(**free_text)) return fail(ConversionError::failed(*why));
  }

  const std::string ext = lowered_extension(input);
  const bool pdf = ext == "pdf";
  const bool psd = ext == "psd" || ext == "psb";
  // PDF options are ignored for any input that is not a PDF.
  const std::optional<PdfImageOptions> pdf_opts = pdf ? pdf_image_options : std::nullopt;

  const std::string side = std::to_string(kMaxImageSide);
  // The same limits go on the command line, so they still hold when ensure_magick_policy_dir gave
  // no folder and no policy is set.
  std::vector<std::string> a = {"-limit", "memory", "1GiB", "-limit", "map",    "2GiB", "-limit",
                                "disk",   "4GiB",   "-limit", "width", side,    "-limit", "height",
                                side,     "-limit", "area",   "1GP",   "-limit", "time", "300"};
  if (ext == "ps" || ext == "eps") {
    a.insert(a.end(), {"-density", "300"});
  } else if (ext == "svg") {
    // Transparent where the picture can be; JPEG has no alpha and would
    // show the transparent parts black.
    const std::string out_ext = lowered_extension(output);
    // same_format covers the registry's other spellings of jpg; "jpe" is checked by name.
    const bool opaque = same_format(out_ext, "jpg") || out_ext == "jpe";
    a.insert(a.end(), {"-density", std::to_string(svg_density(svg_intrinsic_long_edge_px(input))), "-background",
                       opaque ? "white" : "none"});
  } else if (pdf) {
    std::uint32_t density = pdf_opts && pdf_opts->density ? *pdf_opts->density : 300;
    a.insert(a.end(), {"-density", std::to_string(density)});
  }

  if (pdf) {
    auto page = pdf_page_index(pdf_opts);
    if (!page) return fail(std::move(page.error()));
    // The page index becomes ImageMagick's "[n]" read suffix, so only that page is rendered.
    a.push_back(input.string() + "[" + std::to_string(*page) + "]");
  } else {
    // The reader is the one the format names: ImageMagick would otherwise
    // go by the content and draw an SVG or MVG hiding under a raster name
    // with its own vector readers.
    std::string named = input.string();
    // Example: "/in/photo.png" with frame 0 becomes "PNG:/in/photo.png[0]".
    if (auto coder = raster_coder(ext)) named = std::string(*coder) + ":" + named;
    // Frame 0 of a PSD is its flattened composite.
    if (psd && !frame) frame = 0;  // the flattened picture, not the layers
    a.push_back(frame ? named + "[" + std::to_string(*frame) + "]" : named);
  }
  if (psd) a.insert(a.end(), {"-depth", "8"});
  // Each frame of an animation whole, as it shows, before it is cut or sized.
  if (ext == "gif" || ext == "webp") a.push_back("-coalesce");
  // A photo stored turned shows upright everywhere, the page's crop box
  // included; outputs here keep no orientation flag, so the pixels turn.
  if (!pdf && ext != "ps" && ext != "eps" && ext != "svg") a.push_back("-auto-orient");

  // Cropping needs all four values; +repage drops the leftover canvas offset so later steps see
  // only the cropped area.
  if (crop_x && crop_y && crop_w && crop_h) {
    a.push_back("-crop");
    a.push_back(std::to_string(*crop_w) + "x" + std::to_string(*crop_h) + "+" + std::to_string(*crop_x) + "+" +
                std::to_string(*crop_y));
    a.push_back("+repage");
  }
  if (rotate && *rotate != 0) a.insert(a.end(), {"-rotate", std::to_string(*rotate)});
  if (flip_h.value_or(false)) a.push_back("-flop");
  if (flip_v.value_or(false)) a.push_back("-flip");
  // The overlay is always read as PNG, placed at the given offsets and composited onto the
  // picture.
  if (overlay)
    a.insert(a.end(), {"PNG:" + overlay->string(), "-geometry",
                       "+" + std::to_string(overlay_left) + "+" + std::to_string(overlay_top), "-composite"});

  // For PDF input a compression setting takes precedence over quality; other inputs use quality
  // alone.
  if (pdf && pdf_opts && pdf_opts->compression) {
    a.insert(a.end(), {"-quality", std::to_string(*pdf_opts->compression)});
  } else if (quality) {
    a.insert(a.end(), {"-quality", std::to_string(*quality)});
  }

  // For PDF input, width and height are ignored and only the PDF resize applies. Alpha values
  // "on", "off" and "remove" pass through, "background" first sets the background colour, and any
  // other value adds nothing.
  if (pdf) {
    if (pdf_opts) {
      auto resize = pdf_resize(pdf_opts->resize_dimensions);
      if (!resize) return fail(std::move(resize.error()));
      if (*resize) a.insert(a.end(), {"-resize", **resize});
      if (auto cs = member(pdf_opts->color_space)) a.insert(a.end(), {"-colorspace", *cs});
      // White unless a background colour is given; both the alpha "background" mode and flattening
      // use it.
      const std::string background = member(pdf_opts->background_color).value_or("white");
      if (auto alpha = member(pdf_opts->alpha_handling)) {
        if (*alpha == "on" || *alpha == "off" || *alpha == "remove")
          a.insert(a.end(), {"-alpha", *alpha});
        else if (*alpha == "background")
          a.insert(a.end(), {"-background", background, "-alpha", "background"});
      }
      if (pdf_opts->flatten.value_or(false)) a.insert(a.end(), {"-background", background, "-flatten"});
    }
  } else if (width || height) {
    a.insert(a.end(), {"-resize", (width ? std::to_string(*width) : std::string()) + "x" +
                                      (height ? std::to_string(*height) : std::string())});
  }

  // User pieces come after the built-in transforms, so they act on the cropped, turned and sized
  // picture.
  if (image_filters)
    for (auto& p : split_ws(*image_filters)) a.push_back(p);
  if (custom_args)
    for (auto& p : split_ws(*custom_args)) a.push_back(p);
  // An icon may be at most 256 pixels a side: larger pictures are fitted
  // into that, keeping their shape, instead of failing.
  if (lowered_extension(output) == "ico") a.insert(a.end(), {"-resize", "256x256>"});
  a.push_back(output.string());
  return a;
}

namespace {

// ImageMagick reads more than a name in a file name: "%d" is a frame
// number, "[1]" a frame or size, "*" and "?" patterns, "name:" a coder.
bool magick_reads_specially(const fs::path& path) {
  // Any of these characters anywhere in the path, folders included, routes it through PlainNames.
  return path.native().find_first_of("%[]*?{}:") != std::string::npos;
}

std::string upper_name(std::string_view format) {
  return format == "jxl" ? std::string("JPEG XL") : format == "jpg" ? std::string("JPEG") : ascii_upper(format);
}

// How many pictures ImageMagick finds in `named` (its coder and path),
// from their headers alone; 1 when it cannot tell.
std::uint64_t frames_in(AppContext& app, const fs::path& magick, const std::optional<fs::path>& policy,
                        const std::string& key, const std::string& named) {
  // -ping reads headers only. With -format, "%n" is printed once per frame, so only the first line
  // is parsed.
  Command cmd(magick.string(), {"identify", "-ping", "-format", "%n\n", named});
  if (policy) cmd.setenv("MAGICK_CONFIGURE_PATH", policy->string());
  std::string out;
  ChildOutput output;
  output.out = [&](std::string_view data) { out.append(data); };
  // On failure, timeout or unparsable output the count is 1, so no frame is picked and the whole
  // input is read.
  auto status = run_child(cmd, app, key, output, Watchdog{Watchdog::Kind::Total, std::chrono::minutes(2)}, "magick");
  if (!status || !status->success()) return 1;
  return numbers::parse_u32(trim(std::string_view(out).substr(0, out.find('\n')))).value_or(1);
}

// Which picture of the input an output of `out_format` gets, and what the
// user is told of the others.
struct Pick {
  std::optional<std::uint32_t> frame;
  std::string notice;
};

// Returns no frame and no notice when the whole input should be read.
ConvResult<Pick> picture_to_read(AppContext& app, const fs::path& magick, const std::optional<fs::path>& policy,
                                 const std::string& key, const fs::path& source, const std::string& out_format) {
  const std::string ext = lowered_extension(source);
  Pick pick;
  // The icons of an ICO file are one picture at several sizes, not frames.
  if (ext == "ico" && out_format != "ico") {
    std::ifstream in(source, std::ios::binary);
    // Room for the header and 256 directory entries; a shorter file shrinks the buffer to what was
    // read, and entries past 256 are not seen.
    std::vector<std::uint8_t> head(6 + 16 * 256);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto icons = ico_entries(head);
    // A single icon needs no pick and no notice.
    if (icons.size() > 1)
      if (auto best = largest_icon(icons)) {
        pick.frame = static_cast<std::uint32_t>(*best);
        pick.notice = "Only the largest of the " + std::to_string(icons.size()) + " icons (" +
                      std::to_string(icons[*best].width) + " x " + std::to_string(icons[*best].height) +
                      ") was kept.";
      }
    return pick;
  }
  // Outputs that hold several pictures, and inputs whose format cannot hold frames, skip the
  // count.
  if (holds_several_pictures(out_format) || !registry::has(ext, registry::Trait::MayHoldFrames)) return pick;
  std::string named = source.string();
  if (auto coder = raster_coder(ext)) named = std::string(*coder) + ":" + named;
  const auto count = frames_in(app, magick, policy, key, named);
  // Cancellation is checked after the identify run so a cancelled conversion stops before the main
  // run.
  if (conversion_cancelled()) return fail(ConversionError::cancelled());
  // Example: a 12-frame GIF to jpg gives frame 0 and "Only the first of the 12 frames was kept:
  // JPEG holds one picture."
  if (count > 1) {
    pick.frame = 0;
    pick.notice = "Only the first of the " + std::to_string(count) +
                  (ext == "gif" || ext == "webp" ? " frames" : " pages") + " was kept: " + upper_name(out_format) +
                  " holds one picture.";
  }
  return pick;
}

}  // namespace

ConvResult<std::string> convert_with_magick(AppContext& app, const fs::path& input, const fs::path& output,
                                            const MagickOptions& options, std::string* notice) {
  // Only existence is checked here; an unreadable file fails later in the run.
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) return fail(ConversionError::input_not_found(input.string()));

  ToolInfo magick = resolve_tool(app, "magick", "--version");
  if (!magick.available || !magick.path) return fail(ConversionError::tool_not_found(missing_tool_name(magick)));

  // Camera RAW: decoded to TIFF first, in a work folder removed on every exit.
  fs::path source = input;
  // The destructor removes the decode folder on every return path, success or failure.
  struct RawDir {
    fs::path path;
    ~RawDir() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } raw_dir;
  if (is_apple_raw(lowered_extension(input))) {
    auto tmp = private_temp_dir();
    if (!tmp) return fail(ConversionError::failed("failed to create temp dir: " + tmp.error()));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string base = "plexiwander_raw_" + std::to_string(::getpid()) + "_" + std::to_string(ms);
    fs::path dir = *tmp / base;
    // Two conversions in the same millisecond get distinct folders.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    // create_directories returns false without an error when the folder already exists; a counter
    // suffix is then tried until a new one is made.
    while (!fs::create_directories(dir, ec)) {
      if (ec) return fail(ConversionError::failed("failed to create temp dir: " + ec.message()));
      dir = *tmp / (base + "_" + std::to_string(++counter));
    }
    raw_dir.path = dir;
    // sips writes the TIFF that is then read in place of the RAW file.
    auto decoded = convert_with_sips(app, input, dir / "decoded.tiff");
    if (!decoded) return fail(std::move(decoded.error()));
    source = dir / "decoded.tiff";
  }

  // Names ImageMagick would read as more than a name reach it as plain
  // names in a private folder.
  PlainNames plain("pw-magick-", magick_reads_specially);
  auto plain_source = plain.input(source);
  if (!plain_source) return fail(std::move(plain_source.error()));
  source = *plain_source;
  auto target = plain.output(output);
  if (!target) return fail(std::move(target.error()));
  MagickOptions run_options = options;
  if (options.overlay) {
    auto plain_overlay = plain.input(*options.overlay, "marks");
    if (!plain_overlay) return fail(std::move(plain_overlay.error()));
    run_options.overlay = *plain_overlay;
  }

  // May be nullopt, in which case neither run sets MAGICK_CONFIGURE_PATH.
  const auto policy = ensure_magick_policy_dir();
  // The decoded, plain source is what gets read, but the original input path is the run key, and
  // the output format comes from the real output's extension.
  auto pick = picture_to_read(app, *magick.path, policy, input.string(), source, lowered_extension(output));
  if (!pick) return fail(std::move(pick.error()));

  auto args = build_magick_args(source, *target, run_options, pick->frame);
  if (!args) return fail(std::move(args.error()));

  Command cmd(magick.path->string(), std::move(*args));
  if (policy) cmd.setenv("MAGICK_CONFIGURE_PATH", policy->string());

  auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!run) {
    const std::string text = run.error().text();
    std::string ext;
    // Messages name the original input's extension, not the decoded TIFF's.
    if (auto e = extension_bytes(input); e && !e->empty() && is_valid_utf8(*e)) ext = *e;
    if (text.find("no decode delegate") != std::string::npos || text.find("no encode delegate") != std::string::npos ||
        text.find("delegate failed") != std::string::npos)
      return fail(ConversionError::failed(magick_delegate_message(ext)));
    // "... not allowed by the security policy `EPS'": the refused coder,
    // which may be the output's format rather than the input's.
    const std::string key = "not allowed by the security policy `";
    // The coder is the text between the backquote and the next apostrophe. Example "policy `EPS' @
    // ..." gives "the EPS format"; without a closing apostrophe the message says "this
    // conversion.".
    if (auto at = text.find(key); at != std::string::npos) {
      const auto start = at + key.size(), end = text.find('\'', start);
      const std::string coder = end == std::string::npos ? std::string() : text.substr(start, end - start);
      return fail(ConversionError::failed(
          "This system's ImageMagick security policy does not allow " +
          (coder.empty() ? std::string("this conversion.") : "the " + coder + " format.")));
    }
    // Any other failure, including cancellation, is returned unchanged.
    return fail(std::move(run.error()));
  }
  PW_TRY(plain.finish());
  // The notice is written only on success and may be empty.
  if (notice) *notice = pick->notice;
  return output.string();
}

}  // namespace pw
