// estimate_output_bytes: what a conversion request will write, told before it runs.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <vips/vips.h>

#include "converters/active.h"
#include "converters/detect.h"
#include "converters/engine.h"
#include "converters/formats.h"
#include "converters/pdf/pdf.h"
#include "converters/pipeline/detail.h"
#include "converters/pipeline/input_check.h"
#include "converters/pipeline/pipeline.h"
#include "converters/registry.h"
#include "converters/vips/start.h"
#include "core/paths.h"
#include "core/text.h"

namespace pw {

namespace {

// Pictures up to this many pixels are converted whole for their estimate; a larger one is told from a part of
// it of about kSamplePixels and a corner of kCornerSide square, which says what the file holds besides pixels.
constexpr double kWholePixels = 2'500'000;
constexpr double kSamplePixels = 1'000'000;
constexpr int kCornerSide = 32;
// A PDF of up to this many pages is converted whole for its estimate; a longer one has this many pages spread
// through it rendered, and their archive scaled by the page count.
constexpr std::uint32_t kSamplePages = 6;
// The end record of a ZIP archive, written once whatever it holds.
constexpr double kZipEnd = 22;

// The run an estimate of `input_path` is: its cancel leaves the file's conversions be.
std::string estimate_key(const std::string& input_path) { return "estimate:" + input_path; }

// The bytes the pipeline writes for `r` into `folder`: the conversion itself, told nothing.
ConvResult<std::uint64_t> trial_bytes(AppContext& app, ConvertRequest r, const std::string& input_format,
                                      const std::filesystem::path& folder) {
  r.output_dir = folder.string();
  r.output_path.reset();
  r.auto_overwrite = true;
  ReservedOutput hold;
  auto done = pipeline_detail::convert_file_held(app, r, hold, input_format);
  if (!done) return fail(done.error());
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(done->output_path, ec);
  if (ec) return fail(ConversionError::io(ec));
  return static_cast<std::uint64_t>(bytes);
}

// A part of `whole` written as a file of its format beside the trials; false when libvips cannot.
bool write_part(VipsImage* whole, const std::filesystem::path& to, int left, int top, int width, int height) {
  VipsImage* part = nullptr;
  bool ok = vips_crop(whole, &part, left, top, width, height, nullptr) == 0;
  // Written near losslessly, so the trial encodes what the picture holds, not a copy's own loss.
  if (ok) ok = vips_image_write_to_file(part, (to.string() + "[Q=98]").c_str(), nullptr) == 0;
  if (part) g_object_unref(part);
  if (!ok) vips_error_clear();
  return ok;
}

// A picture output's size: the conversion run on the picture itself, or for a large one on a middle part and a
// corner, scaled by their areas. Crops, resizes, marks and cut-outs take the whole run (or, a cut-out, none).
ConvResult<std::optional<std::uint64_t>> estimate_picture_output(AppContext& app, const ConvertRequest& r,
                                                                 const std::string& input_format) {
  if (is_true(r.remove_bg) || (r.target_bytes && *r.target_bytes > 0)) return std::optional<std::uint64_t>();
  auto dir = make_scoped_temp_dir("pw-estimate-");
  if (!dir) return fail(ConversionError::io(dir.error()));
  const auto& folder = dir->path();
  auto whole = [&]() -> ConvResult<std::optional<std::uint64_t>> {
    auto bytes = trial_bytes(app, r, input_format, folder / "whole");
    if (!bytes) return fail(bytes.error());
    return std::optional<std::uint64_t>(*bytes);
  };
  std::error_code ec;
  for (const char* sub : {"whole", "part", "corner"}) std::filesystem::create_directory(folder / sub, ec);

  VipsImage* picture = vips_started() ? vips_image_new_from_file(r.input_path.c_str(), "access", VIPS_ACCESS_RANDOM, nullptr) : nullptr;
  if (!picture) {
    vips_error_clear();
    return whole();
  }
  std::unique_ptr<VipsImage, void (*)(VipsImage*)> held(picture, [](VipsImage* i) { g_object_unref(i); });
  const int width = vips_image_get_width(picture), height = vips_image_get_height(picture);
  const double pixels = static_cast<double>(width) * height;
  const bool edited = has_crop(r) || r.width || r.height || r.overlay_path;
  if (pixels <= kWholePixels || edited || width < 4 * kCornerSide || height < 4 * kCornerSide) return whole();

  const double scale = std::sqrt(kSamplePixels / pixels);
  const int part_w = std::max(kCornerSide * 2, static_cast<int>(width * scale));
  const int part_h = std::max(kCornerSide * 2, static_cast<int>(height * scale));
  const std::string ext = "." + input_format;
  const auto part_file = folder / ("part" + ext);
  const auto corner_file = folder / ("corner" + ext);
  if (!write_part(picture, part_file, (width - part_w) / 2, (height - part_h) / 2, part_w, part_h) ||
      !write_part(picture, corner_file, 0, 0, kCornerSide, kCornerSide))
    return whole();
  ConvertRequest on_part = r;
  on_part.input_path = part_file.string();
  ConvertRequest on_corner = r;
  on_corner.input_path = corner_file.string();
  auto part = trial_bytes(app, on_part, input_format, folder / "part");
  if (!part) return fail(part.error());
  auto corner = trial_bytes(app, on_corner, input_format, folder / "corner");
  if (!corner) return fail(corner.error());
  const double corner_px = static_cast<double>(kCornerSide) * kCornerSide;
  const double per_pixel = std::max(0.0, static_cast<double>(*part) - static_cast<double>(*corner)) /
                           (static_cast<double>(part_w) * part_h - corner_px);
  return std::optional<std::uint64_t>(
      static_cast<std::uint64_t>(std::llround(static_cast<double>(*corner) + per_pixel * (pixels - corner_px))));
}

// A PDF's pages made pictures: one picture, or an archive of one a page. The conversion itself up to kSamplePages
// pages; a longer PDF has pages spread through it rendered into an archive as the conversion writes it, each
// entry's share scaled by the page count.
ConvResult<std::optional<std::uint64_t>> estimate_pdf_pages(AppContext& app, const ConvertRequest& r) {
  auto count = get_pdf_page_count(app, r.input_path);
  if (!count) return fail(count.error());
  auto dir = make_scoped_temp_dir("pw-estimate-");
  if (!dir) return fail(ConversionError::io(dir.error()));
  const auto& folder = dir->path();
  if (*count <= kSamplePages) {
    std::error_code ec;
    std::filesystem::create_directory(folder / "whole", ec);
    auto bytes = trial_bytes(app, r, "pdf", folder / "whole");
    if (!bytes) return fail(bytes.error());
    return std::optional<std::uint64_t>(*bytes);
  }
  // The sample renders as the Ghostscript route does; another engine's pages are not told from it.
  if (choose_engine(app, "pdf", r.output_format, false) != ConversionEngine::ghostscript)
    return std::optional<std::uint64_t>();
  std::vector<std::uint32_t> pages;
  // The middle page of each of kSamplePages equal stretches: a title page or an index alone is no share.
  for (std::uint32_t i = 0; i < kSamplePages; ++i)
    pages.push_back(1 + static_cast<std::uint32_t>((2ull * i + 1) * *count / (2ull * kSamplePages)));
  const auto zip = folder / "pages.zip";
  PW_TRY(pdf_pages_to_zip(app, r.input_path, zip, text::ascii_lower(r.output_format), pipeline_detail::raster_dpi(r), pages));
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(zip, ec);
  if (ec) return fail(ConversionError::io(ec));
  const double per_page = std::max(0.0, static_cast<double>(bytes) - kZipEnd) / kSamplePages;
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(std::llround(kZipEnd + per_page * *count)));
}

}  // namespace

bool cancel_estimates(AppContext& app, const std::string& input_path) {
  return cancel_conversions(app, estimate_key(input_path));
}

ConvResult<std::optional<std::uint64_t>> estimate_output_bytes(AppContext& app, const ConvertRequest& r) {
  switch (readable_kind(r.input_path)) {
    case ReadableKind::Missing: return fail(ConversionError::input_not_found(r.input_path));
    case ReadableKind::Other: return fail(ConversionError::plain(not_regular_text(r.input_path)));
    default: break;
  }
  if (auto bad = out_of_bounds(r)) return fail(ConversionError::failed(*bad));
  auto detected = detect_format_at(r.input_path, r.input_path);
  if (!detected) return fail(ConversionError::plain(detected.error()));
  const std::string& input_format = *detected;
  if (auto valid = check_input_content(app, r.input_path, input_format); !valid) return fail(valid.error());
  auto outputs = output_formats(input_format);
  if (std::find(outputs.begin(), outputs.end(), r.output_format) == outputs.end())
    return fail(ConversionError::unsupported(input_format, r.output_format));
  const bool pdf_pages = input_format == "pdf" && registry::has(r.output_format, registry::Trait::PdfPagePicture);
  const bool video = !pdf_pages && choose_engine(app, input_format, r.output_format, false) == ConversionEngine::ffmpeg;
  // A picture made another picture: the trial runs are no conversion of the file either.
  if (!pdf_pages && !video &&
      (!registry::has(input_format, registry::Trait::Picture) || !registry::has(r.output_format, registry::Trait::Picture) ||
       r.output_format == "svg" || r.output_format == "pdf"))
    return std::optional<std::uint64_t>();

  // Its trial runs are no conversion of the file: their progress shows
  // nowhere, and cancelling the file's conversion leaves them be; a failure
  // once the estimate was stopped is the stop.
  ConversionScope scope(app, estimate_key(r.input_path), false);
  auto told = [&]() -> ConvResult<std::optional<std::uint64_t>> {
    if (pdf_pages) return estimate_pdf_pages(app, r);
    if (!video) return estimate_picture_output(app, r, input_format);
    if (r.output_format == "gif")
      return estimate_gif_output(app, r.input_path, merge_gif_options(r.video_options, r.image_filters));
    auto options = merge_ffmpeg_options(input_format, r.output_format, r.video_options, r.image_filters,
                                        available_encoders(app));
    const auto target = r.target_bytes && *r.target_bytes > 0 ? r.target_bytes : std::nullopt;
    if (target) options.allow_stream_copy = false;
    return estimate_ffmpeg_output(app, r.input_path, r.output_format, std::move(options), target);
  }();
  if (!told && conversion_cancelled()) return fail(told.error().as_cancelled());
  return told;
}

}  // namespace pw
