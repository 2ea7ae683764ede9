// PDF pages to PNG, JPEG and TIFF: QuickLook, PDFium, Ghostscript.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <numeric>

#include "converters/active.h"
#include "converters/pdf/pdf.h"
#include "converters/pdf/pdf_internal.h"
#include "converters/pdf/pdfium.h"
#include "converters/pdf/zip_writer.h"
#include "converters/output.h"
#include "converters/runner/runner.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using pdf_detail::abs_text;

namespace {

// Only A–Z change; other bytes, including UTF-8, pass through.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Example: "Scan.TIF" → "tif"; a name with no extension gives "".
std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return lower_ascii(ext);
}

// Names the extension used inside the archive for a Ghostscript device; png16m and any other
// device give "png".
std::string_view zip_extension(std::string_view device) {
  if (device == "jpeg") return "jpg";
  if (device == "tiff24nc") return "tif";
  return "png";
}

// One page through a Ghostscript raster device into `output`.
ConvStatus gs_render(AppContext& app, const fs::path& input, std::uint32_t page, std::uint32_t dpi,
                     std::string_view device, const fs::path& output) {
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  // Page 0 is rendered as page 1, and it is also the number used in the past-the-end message
  // below.
  const std::string p = std::to_string(page == 0 ? 1 : page);
  pdf_detail::GsFiles files;
  auto in = files.input(input);
  if (!in) return fail(in.error());
  auto out = files.output(output);
  if (!out) return fail(out.error());
  // The same page is given as both first and last page, so exactly one page is rendered.
  Command cmd(gs.value(), {"-sDEVICE=" + std::string(device), "-dNOPAUSE", "-dBATCH", "-dQUIET",
                           "-dFirstPage=" + p, "-dLastPage=" + p, "-r" + std::to_string(dpi),
                           gs_output_arg(out.value()), in.value()});
  auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!run) return fail(run.error());
  // Runs after Ghostscript exits and before the output file is checked.
  PW_TRY(files.finish());
  auto written = require_written(output, "Ghostscript");
  if (!written) {
    // gs says nothing and exits 0 for a page past the end.
    auto count = get_pdf_page_count(app, input);
    // The page count is fetched only after a missing output, to tell a page past the end apart
    // from other silent failures.
    if (count && std::stoul(p) > count.value())
      return fail(ConversionError::failed("page " + p + " is not in this PDF: it has " +
                                          std::to_string(count.value()) + " pages"));
    return written;
  }
  return {};
}

// Ghostscript would meet the same full disk, and say less about it.
bool disk_full(const ConversionError& e) { return e.text().find("No space left on device") != std::string::npos; }

ConvStatus pdfium_png(AppContext& app, const fs::path& input, std::uint32_t page, std::uint32_t dpi,
                      const fs::path& output) {
  return pdfium::render_page_png(app, input, page, dpi, output);
}

// The page through PDFium into a private PNG, then sips into `output`.
ConvStatus pdfium_via_sips(AppContext& app, const fs::path& input, std::uint32_t page, std::uint32_t dpi,
                           std::string_view format, const fs::path& output) {
  // The intermediate PNG lives in a private folder, never beside the user's files.
  auto work = unique_temp_dir("plexiwander_pdfpage");
  if (!work) return fail(work.error());
  fs::path png = work->path() / "page.png";
  PW_TRY(pdfium::render_page_png(app, input, page, dpi, png));
  ToolInfo sips = resolve_tool(app, "sips", "-h");
  if (!sips.available || !sips.path) return fail(ConversionError::tool_not_found(missing_tool_name(sips)));
  // "png" → png; "tif" or "tiff" → tiff; anything else, e.g. "jpg" or an unknown extension, →
  // jpeg.
  const std::string token = format == "png" ? "png" : (format == "tif" || format == "tiff") ? "tiff" : "jpeg";
  Command cmd(sips.path->string(), {"-s", "format", token, png.string(), "--out", abs_text(output)});
  auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!run) return fail(run.error());
  return require_written(output, "sips");
}

// The QuickLook thumbnail of page 1, or nothing (every failure is silent).
bool quicklook_thumbnail(AppContext& app, const fs::path& input, std::uint32_t dpi, const fs::path& output) {
  ToolInfo ql = resolve_tool(app, "qlmanage", "-h");
  if (!ql.available || !ql.path) return false;
  auto work = unique_temp_dir("plexiwander_ql");
  if (!work) return false;
  // Example: 150 dpi → 1650 pixels; 20 dpi → 220, raised to 320; 300 dpi → 3300, capped at 2000.
  const std::uint32_t size = std::clamp<std::uint32_t>(dpi * 11, 320, 2000);
  Command cmd(ql.path->string(), {"-t", "-s", std::to_string(size), "-o", work->path().string(), abs_text(input)});
  if (!run_streaming(cmd, app, input.string(), 0.1, 0.8)) return false;
  // qlmanage names its thumbnail after the whole input name, e.g. "a.pdf" → "a.pdf.png".
  fs::path thumb = work->path() / (input.filename().string() + ".png");
  std::error_code ec;
  if (!fs::is_regular_file(thumb, ec)) return false;
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);
  return move_file(thumb, output).ok();
}

}  // namespace

std::optional<std::string_view> gs_device_for_raster(std::string_view ext) {
  // Case-insensitive: "PNG" and "png" give the same device.
  const std::string e = lower_ascii(ext);
  if (e == "png") return "png16m";
  if (e == "jpg" || e == "jpeg") return "jpeg";
  if (e == "tif" || e == "tiff") return "tiff24nc";
  return std::nullopt;
}

ConvResult<std::string> render_pdf_page(AppContext& app, const fs::path& input, std::uint32_t page,
                                        std::uint32_t dpi, const fs::path& output) {
  PW_TRY(require_input(input));
  PW_TRY(check_render_dpi(dpi));
  PW_TRY(refuse_output_over_input(input, output));
  // QuickLook is tried only for page 1 at 300 dpi or less. When it yields nothing, PDFium and then
  // Ghostscript follow.
  if (page == 1 && dpi <= 300 && quicklook_thumbnail(app, input, dpi, output)) return output.string();
  if (pdfium::available(app)) {
    auto r = pdfium_png(app, input, page, dpi, output);
    if (r) return output.string();
    // A full disk stops here, since falling back would fail the same way.
    if (disk_full(r.error())) return fail(r.error());
    std::cerr << "[pdf] pdfium render failed, falling back to Ghostscript: " << r.error().text() << "\n";
  }
  PW_TRY(gs_render(app, input, page, dpi, "png16m", output));
  return output.string();
}

ConvStatus rasterize_page(AppContext& app, const fs::path& input, std::uint32_t page, std::uint32_t dpi,
                          const fs::path& output) {
  PW_TRY(check_render_dpi(dpi));
  PW_TRY(refuse_output_over_input(input, output));
  std::string format = extension_of(output);
  // With no extension the page is written as PNG. An unknown extension goes to sips as jpeg, or to
  // Ghostscript as png16m.
  if (format.empty()) format = "png";
  if (pdfium::available(app)) {
    auto r = format == "png" ? pdfium_png(app, input, page, dpi, output)
                             : pdfium_via_sips(app, input, page, dpi, format, output);
    if (r) return {};
    if (disk_full(r.error())) return fail(r.error());
    std::cerr << "[pdf] pdfium rasterize failed, falling back to Ghostscript: " << r.error().text() << "\n";
  }
  // The input is checked only on the Ghostscript path, after PDFium was unavailable or failed.
  PW_TRY(require_input(input));
  return gs_render(app, input, page, dpi, gs_device_for_raster(format).value_or("png16m"), output);
}

ConvStatus pdf_pages_to_zip(AppContext& app, const fs::path& input, const fs::path& zip_path, std::string_view format,
                            std::uint32_t dpi, const std::vector<std::uint32_t>& pages) {
  auto device = gs_device_for_raster(format);
  if (!device) return fail(ConversionError::unsupported("pdf", std::string(format)));
  PW_TRY(refuse_output_over_input(input, zip_path));
  auto work = unique_temp_dir("plexiwander_pdf2img");
  if (!work) return fail(work.error());
  pdf_detail::ZipWriter zip;
  PW_TRY(zip.open(abs_text(zip_path)));
  // Each page goes into the archive as soon as it is rendered, so the work
  // folder holds one page at a time.
  for (std::uint32_t p : pages) {
    // PDFium renders in this process, where no kill reaches it.
    if (conversion_cancelled()) return fail(ConversionError::cancelled());
    // Example: page 7 as JPEG → "page-0007.jpg"; a page above 9999 just gets more digits.
    char name[32];
    std::snprintf(name, sizeof name, "page-%04u.%s", p, std::string(zip_extension(*device)).c_str());
    fs::path file = work->path() / name;
    PW_TRY(rasterize_page(app, input, p, dpi, file));
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return fail(ConversionError::io("cannot read " + file.string()));
    // read_text_or_empty gives empty when the file cannot be read, so an unreadable page goes in
    // as an empty entry.
    PW_TRY(zip.add(name, pdf_detail::read_text_or_empty(file)));
    fs::remove(file, ec);
  }
  return zip.finish();
}

ConvResult<std::string> pdf_to_images(AppContext& app, const fs::path& input, const fs::path& output,
                                      const fs::path& zip_path, std::string_view format, std::uint32_t dpi) {
  PW_TRY(require_input(input));
  if (!gs_device_for_raster(format)) return fail(ConversionError::unsupported("pdf", std::string(format)));
  PW_TRY(check_render_dpi(dpi));
  auto count = get_pdf_page_count(app, input);
  if (!count) return fail(count.error());
  // A document of at most one page goes straight to `output` as one image, without a ZIP.
  if (count.value() <= 1) {
    PW_TRY(rasterize_page(app, input, 1, dpi, output));
    return output.string();
  }
  std::vector<std::uint32_t> pages(count.value());
  // Pages are numbered 1 to count.
  std::iota(pages.begin(), pages.end(), 1u);
  PW_TRY(pdf_pages_to_zip(app, input, zip_path, format, dpi, pages));
  return zip_path.string();
}

}  // namespace pw
