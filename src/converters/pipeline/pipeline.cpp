// convert_file_blocking: the checks, then the chosen engine's route.
//
// Every route writes to a staged name beside the planned output and the
// pipeline renames it into place only when the route succeeded, so a failed
// or cancelled run never leaves a partial file, and an existing file under
// the planned name stays intact until the new one is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "converters/active.h"
#include "converters/archive/archive.h"
#include "converters/background/background.h"
#include "converters/detect.h"
#include "converters/documents/documents.h"
#include "converters/embroidery/dst.h"
#include "converters/engine.h"
#include "converters/fit/fit.h"
#include "converters/formats.h"
#include "converters/magick/magick.h"
#include "converters/naming.h"
#include "converters/ocr/ocr.h"
#include "converters/output.h"
#include "converters/pathtext.h"
#include "core/text.h"
#include "converters/pdf/pdf.h"
#include "converters/pdf/unlocked.h"
#include "converters/registry.h"
#include "converters/signature.h"
#include "converters/pipeline/detail.h"
#include "converters/pipeline/input_check.h"
#include "converters/png/png_pass.h"
#include "converters/runner/runner.h"
#include "converters/sips/sips.h"
#include "converters/trace/image_tracer.h"
#include "converters/transcribe/transcribe.h"
#include "core/paths.h"
#include "core/workfiles.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using text::ascii_lower;

CutOutFile::~CutOutFile() {
  std::error_code ec;
  fs::remove(path_, ec);
  work::forget(path_);
}

ConvResult<std::unique_ptr<CutOutFile>> remove_background_to_temp(AppContext& app, const std::string& input,
                                                                  std::string_view output_format,
                                                                  std::string& staged_input) {
  if (!background_removal_available()) return fail(ConversionError::plain(background_removal_unavailable_text()));
  auto tmp = private_temp_dir();
  if (!tmp) return fail(ConversionError::plain("Could not stage the cut-out image: " + tmp.error()));
  std::string pattern = (*tmp / ".tmpXXXXXX.png").string();
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return fail(ConversionError::plain("Could not stage the cut-out image: " + errno_text(errno)));
  ::close(fd);
  work::note(pattern);
  auto handle = std::make_unique<CutOutFile>(fs::path(pattern));

  const bool white = registry::has(output_format, registry::Trait::Opaque);
  // The cut-out is the first tenth of the conversion's bar.
  WorkTick tick = work_tick(app, input, "converting", 0.0, 0.1);
  auto cut = remove_background(input, handle->path(), white, tick);
  // The handle deletes the file.
  if (!cut) return fail(conversion_cancelled() ? ConversionError::cancelled() : ConversionError::plain(cut.error()));
  staged_input = path_text(handle->path());
  return handle;
}

namespace {

using Clock = std::chrono::steady_clock;

// What one route made: none when the staged output is the result, which
// the route table then passes and commits; otherwise the path of what the
// route committed itself (the pages of a PDF as one ZIP).
using RouteResult = ConvResult<std::optional<std::string>>;

struct RouteContext {
  AppContext& app;
  const ConvertRequest& request;
  const std::string& input_format;
  const std::string& source;   // what the engine reads: the cut-out for the image engines
  const std::string& planned;  // the name the output gets
  StagedOutput& out;           // where the converter writes
  const UnlockedPdf& unlocked;  // the input as the tools read it
  std::string notice = {};     // told to the user with the result
};

const RouteResult staged_is_result = std::optional<std::string>();

RouteResult finish(const ConvStatus& status) {
  if (!status) return fail(status.error());
  return staged_is_result;
}

template <class T>
RouteResult finish(const ConvResult<T>& result) {
  if (!result) return fail(result.error());
  return staged_is_result;
}

RouteResult ffmpeg_route(RouteContext& c) {
  const auto& r = c.request;
  const std::string staged = c.out.path().string();
  if (r.output_format == "gif") {
    auto options = merge_gif_options(r.video_options, r.image_filters);
    return finish(convert_video_to_gif(c.app, r.input_path, staged, std::move(options)));
  }
  auto encoders = available_encoders(c.app);
  auto options = merge_ffmpeg_options(c.input_format, r.output_format, r.video_options, r.image_filters, encoders);
  const auto target = r.target_bytes && *r.target_bytes > 0 ? r.target_bytes : std::nullopt;
  if (target) options.allow_stream_copy = false;  // a copy keeps the source's size
  auto made = convert_with_ffmpeg(c.app, r.input_path, staged, std::move(options), target);
  if (!made) return fail(made.error());
  std::error_code ec;
  const auto size = fs::file_size(c.out.path(), ec);
  if (target && !ec && size > *target) c.notice = missed_target_notice(size);
  return staged_is_result;
}

RouteResult magick_route(RouteContext& c) {
  const auto& r = c.request;
  return finish(convert_with_magick(c.app, c.source, c.out.path(), magick_options(r), &c.notice));
}

// A picture libvips refuses to read (a TIFF of 64-bit samples) goes to the
// engine after it, which reads more kinds of file.
bool sips_could_not_read(const ConversionError& e) {
  constexpr std::string_view kLoadFailed = "Error: cannot read ";  // the stand-in's own line
  return e.kind() == ConversionError::Kind::Failed &&
         (e.detail().find(kLoadFailed) != std::string::npos || e.report().find(kLoadFailed) != std::string::npos);
}

RouteResult sips_route(RouteContext& c) {
  const auto& r = c.request;
  auto made = convert_with_sips(c.app, c.source, c.out.path(), sips_options(r), &c.notice);
  if (made || conversion_cancelled() || !sips_could_not_read(made.error())) return finish(made);
  auto again = convert_with_magick(c.app, c.source, c.out.path(), magick_options(r), &c.notice);
  // ImageMagick missing or refusing too: the first reader's words say more.
  return finish(again ? again : made);
}

// PDF pages as images: one page is the planned image, several a ZIP beside
// it, named through the collision rule and held like the output.
RouteResult raster_route(RouteContext& c) {
  const auto& r = c.request;
  const std::uint32_t dpi = pipeline_detail::raster_dpi(r);
  const std::string ext = ascii_lower(r.output_format);
  auto parent = parent_folder(c.planned);
  fs::path folder = parent && !parent->empty() ? *parent : fs::path(".");
  auto stem = file_stem_bytes(c.planned);
  std::string stem_text = stem ? *stem : std::string();
  fs::path zip_base = folder / (stem_text + "-" + ext + ".zip");
  auto zip_name = resolve_collision(zip_base, is_true(r.auto_overwrite));
  if (!zip_name) return fail(zip_name.error());
  auto zip_hold = reserve_output(*zip_name, zip_base, r.input_path);
  if (!zip_hold) return fail(zip_hold.error());
  StagedOutput zip_staged(zip_hold->path());

  auto made = pdf_to_images(c.app, r.input_path, c.out.path(), zip_staged.path(), ext, dpi);
  if (!made) return fail(made.error());
  if (fs::path(*made) != zip_staged.path()) return staged_is_result;
  // What the converter wrote must be the format that was asked for, or
  // nothing is kept.
  auto zip = commit_output(zip_staged, "zip");
  if (!zip) return fail(zip.error());
  return std::optional<std::string>(*zip);
}

RouteResult pdf_copy(RouteContext& c) {
  std::error_code ec;
  if (!copy_file_bytes(c.request.input_path, c.out.path(), true, ec))
    return fail(ConversionError::failed("failed to write output: " + ec.message()));
  return staged_is_result;
}

RouteResult ghostscript_route(RouteContext& c) {
  const auto& r = c.request;
  const std::string out = ascii_lower(r.output_format);
  if (out == "md" || out == "rst" || out == "tex")
    return finish(pdf_to_markup(c.app, r.input_path, c.out.path(), r.pandoc_options, r.pandoc_custom_args));
  if (out == "txt") return finish(pdf_extract_text(c.app, r.input_path, c.out.path()));
  if (out == "pdf") {
    if (r.pdf_image_options && r.pdf_image_options->compression) {
      auto preset = compression_preset(*r.pdf_image_options->compression);
      return finish(compress_pdf_with_gs(c.app, r.input_path, c.out.path(), preset));
    }
    return pdf_copy(c);
  }
  if (out == "html")
    return finish(pdf_to_html(c.app, r.input_path, c.out.path(), r.pandoc_options, r.pandoc_custom_args));
  if (registry::has(out, registry::Trait::PdfPagePicture)) return raster_route(c);
  return fail(ConversionError::unsupported(c.input_format, r.output_format));
}

RouteResult libreoffice_route(RouteContext& c) {
  const auto& r = c.request;
  if (r.output_format == "json") return finish(convert_sheets_to_json(c.app, r.input_path, c.out.path()));
  std::optional<std::string> orientation;
  if (r.pandoc_options) orientation = r.pandoc_options->page_orientation;
  return finish(convert_with_libreoffice(c.app, r.input_path, r.output_format, c.out.path(), orientation));
}

std::optional<std::string> transcription_language(AppContext& app, const ConvertRequest& r) {
  if (r.transcribe_lang && !runner_detail::trim(*r.transcribe_lang).empty()) return r.transcribe_lang;
  return saved_language(app);
}

RouteResult in_process_route(RouteContext& c) {
  const auto& r = c.request;
  const bool dst = c.input_format == "dst";
  const std::string stage = dst ? "rendering" : "extracting";
  emit_progress(c.app, {r.input_path, 0.3, stage});
  WorkTick tick = work_tick(c.app, r.input_path, stage, 0.3, 0.95);
  if (dst) return finish(dst::convert(r.input_path, c.out.path(), r.output_format, tick, &c.notice));
  return finish(convert_archive(r.input_path, c.out.path(), tick, &c.notice));
}

// calibre reads every e-book but writes no HTML page, and pandoc cannot open
// EPUBs whose pages sit beside the package folder (calibre's own books are
// laid out so): pandoc reads the EPUB calibre writes in a private folder.
ConvStatus pandoc_via_calibre_epub(RouteContext& c) {
  const auto& r = c.request;
  auto dir = make_scoped_temp_dir("pw-ebook-");
  if (!dir) return fail(ConversionError::io(dir.error()));
  const fs::path epub = dir->path() / "book.epub";
  PW_TRY(convert_with_calibre(c.app, r.input_path, epub));
  return convert_with_pandoc(c.app, epub, c.out.path(), r.pandoc_options, r.pandoc_custom_args, &c.notice);
}

RouteResult pandoc_route(RouteContext& c) {
  const auto& r = c.request;
  auto direct = convert_with_pandoc(c.app, r.input_path, c.out.path(), r.pandoc_options, r.pandoc_custom_args, &c.notice);
  if (direct || c.input_format != "epub" || conversion_cancelled() ||
      direct.error().kind() == ConversionError::Kind::ToolNotFound ||
      !resolve_tool(c.app, "ebook-convert", "--version").available)
    return finish(direct);
  if (pandoc_via_calibre_epub(c)) return staged_is_result;
  return finish(direct);  // the first failure says what was wrong with the book
}

RouteResult tracer_route(RouteContext& c) { return finish(convert_with_tracer(c.app, c.source, c.out.path())); }

RouteResult textutil_route(RouteContext& c) {
  return finish(convert_with_textutil(c.app, c.request.input_path, c.out.path(), c.request.output_format));
}

RouteResult calibre_route(RouteContext& c) {
  if (ascii_lower(c.request.output_format) == "html") return finish(pandoc_via_calibre_epub(c));
  return finish(convert_with_calibre(c.app, c.request.input_path, c.out.path()));
}


RouteResult tesseract_route(RouteContext& c) {
  const auto& r = c.request;
  // A picture tesseract cannot read is drawn as a PNG first, by the engine
  // that would make one of it, or it failed with "Error in pixRead".
  if (registry::has(c.input_format, registry::Trait::TesseractReads))
    return finish(ocr_to_document(c.app, r.input_path, c.out.path(), r.output_format, r.ocr_lang, true));
  auto work = make_scoped_temp_dir("plexiwander_ocr_");
  if (!work) return fail(ConversionError::failed("failed to create temp dir: " + work.error()));
  const fs::path picture = work->path() / "picture.png";
  const bool sips = choose_engine(c.app, c.input_format, "png", false) == ConversionEngine::sips;
  auto drawn = sips ? convert_with_sips(c.app, c.source, picture, SipsOptions{})
                    : convert_with_magick(c.app, c.source, picture, MagickOptions{});
  if (!drawn) return fail(drawn.error());
  return finish(ocr_to_document(c.app, picture, c.out.path(), r.output_format, r.ocr_lang, true));
}

RouteResult transcribe_route(RouteContext& c) {
  const auto& r = c.request;
  return finish(transcribe(c.app, r.input_path, c.out.path(), r.output_format, transcription_language(c.app, r)));
}

// Which outputs get the PNG pass after the engine ran.
enum class PngPass { never, always, unless_pdf_input };

// One row per engine: its route, whether it reads the cut-out (the staged
// input) rather than the request's input, the pass that follows it, and
// whether it refuses image filters and ImageMagick arguments it cannot apply.
struct EngineRoute {
  ConversionEngine engine;
  RouteResult (*run)(RouteContext&);
  bool reads_cut_out;
  PngPass png_pass;
  bool refuses_image_options = false;
};

constexpr EngineRoute kRoutes[] = {
    {ConversionEngine::ffmpeg, ffmpeg_route, false, PngPass::never},
    {ConversionEngine::pandoc, pandoc_route, false, PngPass::never},
    {ConversionEngine::imagemagick, magick_route, true, PngPass::unless_pdf_input},
    {ConversionEngine::sips, sips_route, true, PngPass::always},
    {ConversionEngine::tracer, tracer_route, true, PngPass::never, true},
    {ConversionEngine::ghostscript, ghostscript_route, false, PngPass::never, true},
    {ConversionEngine::qlmanage, raster_route, false, PngPass::never, true},
    {ConversionEngine::textutil, textutil_route, false, PngPass::never},
    {ConversionEngine::libreoffice, libreoffice_route, false, PngPass::never},
    {ConversionEngine::calibre, calibre_route, false, PngPass::never},
    {ConversionEngine::tesseract, tesseract_route, false, PngPass::never, true},
    {ConversionEngine::transcribe, transcribe_route, false, PngPass::never},
    {ConversionEngine::in_process, in_process_route, false, PngPass::never},
};

const EngineRoute* route_of(ConversionEngine engine) {
  for (const auto& row : kRoutes)
    if (row.engine == engine) return &row;
  return nullptr;
}

bool wants_png_pass(const EngineRoute& row, const RouteContext& c) {
  if (c.request.output_format != "png") return false;
  return row.png_pass == PngPass::always || (row.png_pass == PngPass::unless_pdf_input && c.input_format != "pdf");
}

// A failed PNG pass keeps the converter's file.
void png_pass(RouteContext& c) {
  auto r = compress_png(c.out.path(), c.request.quality.value_or(100));
  if (!r) std::fprintf(stderr, "png compress pass failed (keeping original): %s\n", r.error().text().c_str());
}

// Every route ends here: what the converter wrote must be the format that
// was asked for, or nothing is kept. A failure while the run's cancel flag
// is set is the cancel's doing, whatever the tool said as it was stopped.
ConvResult<std::string> run_route(const EngineRoute& row, RouteContext& c) {
  auto routed = row.run(c);
  if (!routed) return fail(conversion_cancelled() ? routed.error().as_cancelled() : routed.error());
  if (*routed) return **routed;
  if (wants_png_pass(row, c)) png_pass(c);
  // A PDF made from a locked one keeps its lock; other formats cannot hold one.
  if (c.request.output_format == "pdf") PW_TRY(c.unlocked.lock_again(c.out.path()));
  auto committed = commit_output(c.out, c.request.output_format);
  if (committed && c.request.output_format == "pdf") c.unlocked.pass_on(c.app, *committed);
  return committed;
}

// The input under a name whose extension says what it is: pandoc, calibre
// and LibreOffice go by the name, so a renamed file is handed to them under
// its real format's extension. A hard link in a hidden folder beside it
// costs nothing; where links fail, a copy in the private temporary folder.
struct NamedInput {
  std::optional<TempDir> folder;
  std::string path;
};

ConvResult<NamedInput> input_named_as(const std::string& input, const std::string& format) {
  if (format_from_extension(input) == format) return NamedInput{std::nullopt, input};
  auto stem = file_stem_bytes(input);
  const std::string name = (stem && !stem->empty() && !stem->starts_with('.') ? *stem : std::string("input")) +
                           "." + format;
  auto parent = parent_folder(input);
  std::string pattern = ((parent && !parent->empty() ? *parent : fs::path(".")) / ".plexiwander-in-XXXXXX").string();
  if (::mkdtemp(pattern.data())) {
    TempDir folder{fs::path(pattern)};
    fs::path link = folder.path() / name;
    if (::link(input.c_str(), link.c_str()) == 0) return NamedInput{std::move(folder), link.string()};
  }
  auto folder = make_scoped_temp_dir("pw-input-");
  if (!folder) return fail(ConversionError::failed("failed to create temp dir: " + folder.error()));
  fs::path copy = folder->path() / name;
  std::error_code ec;
  fs::copy_file(input, copy, ec);
  if (ec) return fail(ConversionError::io("could not stage the input: " + ec.message()));
  return NamedInput{std::move(folder.value()), copy.string()};
}


// Set and holding more than white space: arguments for a tool.
bool holds_words(const std::optional<std::string>& s) {
  return s && s->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}


}  // namespace

std::uint32_t pipeline_detail::raster_dpi(const ConvertRequest& r) {
  return r.pdf_image_options && r.pdf_image_options->density ? *r.pdf_image_options->density : 300;
}

ConvResult<ConversionResult> pipeline_detail::convert_file_held(AppContext& app, const ConvertRequest& r,
                                                               ReservedOutput& hold,
                                                               const std::optional<std::string>& known_format) {
  switch (readable_kind(r.input_path)) {
    case ReadableKind::Missing: return fail(ConversionError::input_not_found(r.input_path));
    case ReadableKind::Other: return fail(ConversionError::plain(not_regular_text(r.input_path)));
    default: break;
  }
  if (auto bad = out_of_bounds(r)) return fail(ConversionError::failed(*bad));

  // A PDF the page opened with its password is read decrypted, in a private folder.
  auto unlocked = UnlockedPdf::open(app, r.input_path);
  if (!unlocked) return fail(unlocked.error());
  const std::string& readable = unlocked->path();

  std::string input_format;
  if (known_format) {
    input_format = *known_format;
  } else {
    auto detected = detect_format_at(readable, r.input_path);
    if (!detected) return fail(ConversionError::plain(detected.error()));
    input_format = *detected;
  }
  if (auto valid = check_input_content(app, readable, input_format); !valid) return fail(valid.error());

  // No extractor for these is part of the application: told before anything
  // is unpacked, whatever output was asked.
  if (input_format == "7z" || input_format == "rar")
    return fail(ConversionError::tool_not_found("7-Zip CLI (required for " + input_format + " extraction)"));

  auto outputs = output_formats(input_format);
  if (std::find(outputs.begin(), outputs.end(), r.output_format) == outputs.end())
    return fail(ConversionError::unsupported(input_format, r.output_format));

  if (registry::renders_in_page(input_format, r.output_format)) return fail(ConversionError::renders_in_page());

  // Filters and ImageMagick arguments are ImageMagick's: a picture that
  // would go to sips goes to ImageMagick, as a crop does, and a route that
  // cannot apply them refuses them rather than dropping them unseen.
  const bool magick_options = holds_words(r.image_filters) || holds_words(r.image_magick_custom_args);
  const ConversionEngine engine =
      choose_engine(app, input_format, r.output_format, has_crop(r) || magick_options || r.overlay_path.has_value());
  const EngineRoute* route = route_of(engine);
  if (!route) return fail(ConversionError::unsupported(input_format, r.output_format));
  if (magick_options && route->refuses_image_options)
    return fail(ConversionError::failed("image filters and ImageMagick arguments cannot be applied when converting " +
                                        input_format + " to " + r.output_format));
  // Marks are drawn by ImageMagick alone, from a PNG file the page wrote.
  if (r.overlay_path) {
    if (engine != ConversionEngine::imagemagick)
      return fail(ConversionError::failed("marks cannot be drawn when converting " + input_format + " to " +
                                          r.output_format));
    auto png = match_file_signature(*r.overlay_path, "png");
    if (!png || *png != SignatureMatch::matches)
      return fail(ConversionError::failed("the marks to draw are not a PNG file: " + *r.overlay_path));
  }

  // A format the caller or the content knows better than the name (a PNG
  // saved as "x.jpg"): the routes read the input under a name that says it,
  // since the tools go by the name. Their events still name the request's
  // input: they belong to this conversion (converters/active.h).
  auto staged_named = input_named_as(readable, input_format);
  if (!staged_named) return fail(staged_named.error());
  const NamedInput& named = *staged_named;
  ConvertRequest routed_request = r;
  routed_request.input_path = named.path;

  // A cut-out is part of the run the user watches: "starting" comes first
  // (once the model is known to load), then its progress.
  std::string staged_input = named.path;
  std::unique_ptr<CutOutFile> cut_out;
  if (is_true(r.remove_bg)) {
    if (!background_removal_available()) return fail(ConversionError::plain(background_removal_unavailable_text()));
    emit_progress(app, {r.input_path, 0.0, "starting"});
    auto cut = remove_background_to_temp(app, named.path, r.output_format, staged_input);
    if (!cut) return fail(cut.error());
    cut_out = std::move(cut.value());
  } else {
    emit_progress(app, {r.input_path, 0.0, "starting"});
  }
  if (conversion_cancelled()) return fail(ConversionError::cancelled());

  auto planned = plan_output(r);
  if (!planned) return fail(planned.error());
  auto held = reserve_output(planned->path, planned->base, r.input_path);
  if (!held) return fail(held.error());
  hold = std::move(held.value());

  const auto started = Clock::now();
  // Named for the asked format, which the tools go by, whatever the chosen name ends in.
  StagedOutput out(hold.path(), r.output_format);
  const std::string& source = route->reads_cut_out ? staged_input : named.path;
  RouteContext context{app, routed_request, input_format, source, hold.path(), out, *unlocked};
  auto routed = run_route(*route, context);
  if (!routed) return fail(routed.error());

  emit_progress(app, {r.input_path, 1.0, "complete"});
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return ConversionResult{*routed, engine, static_cast<std::uint64_t>(elapsed.count()), context.notice};
}

ConvResult<ConversionResult> convert_file_blocking(AppContext& app, const ConvertRequest& request) {
  ConversionScope scope(app, request.input_path);
  ReservedOutput hold;
  return pipeline_detail::convert_file_held(app, request, hold, std::nullopt);
}

}  // namespace pw
