/*
 * Shared steps for the PDF operations: input checks, refusing password-locked inputs and outputs
 * that would overwrite their input, finding Ghostscript, scoped temporary folders, and shaping
 * text for PostScript literals and gs arguments. Each check answers an empty status when it passes
 * and a ConversionError when it does not, so a caller can stop at the first failure. The
 * pdf_detail helpers handle whole-file text I/O and absolute paths, and gs_output_arg relies on
 * abs_text so gs always receives an absolute output name.
 */
#include <fstream>
#include <system_error>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdf_internal.h"
#include "converters/pdf/pdfium.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

namespace pdf_detail {

std::string abs_text(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  // When fs::absolute fails, the path comes back as given instead of failing the caller.
  return (ec ? p : a).string();
}

ConvStatus write_text_file(const fs::path& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // Each step runs only while the stream is still good, so a failed open, write or close all end
  // in the same failure carrying errno's text.
  if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (f) f.close();
  if (!f) return fail(ConversionError::failed("could not write " + path.string() + ": " + errno_text(errno)));
  return {};
}

std::string read_text_or_empty(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as empty text, the same as an empty file.
  if (!f) return {};
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Ghostscript turns pages to suit their text unless told not to, which would undo a page the user turned.
std::vector<std::string> pdfwrite_args() {
  return {"-sDEVICE=pdfwrite", "-dNOPAUSE", "-dBATCH", "-dQUIET", "-dAutoRotatePages=/None"};
}

}  // namespace pdf_detail

ConvStatus require_input(const fs::path& input) {
  switch (readable_kind(input)) {
    case ReadableKind::Missing: return fail(ConversionError::input_not_found(input.string()));
    case ReadableKind::Other: return fail(ConversionError::plain(not_regular_text(input.string())));
    // Readable files, and any kind besides Missing and Other, pass.
    default: return {};
  }
}

ConvStatus refuse_password_locked(AppContext& app, const fs::path& pdf) {
  // Without PDFium the check is skipped and every PDF passes.
  if (!pdfium::available(app)) return {};
  auto pages = pdfium::page_count(app, pdf);
  // A lock is recognised only by the word "password" in the page-count error's detail; any other
  // page-count failure passes.
  if (!pages && pages.error().detail().find("password") != std::string::npos)
    return fail(ConversionError::failed(std::string(kPasswordLockedPdf)));
  return {};
}

ConvStatus refuse_output_over_input(const fs::path& input, const fs::path& output) {
  if (same_file(input, output))
    return fail(ConversionError::failed("the output would replace the input: " + output.string()));
  return {};
}

ConvResult<std::string> resolve_gs_path(AppContext& app) {
  ToolInfo gs = resolve_tool(app, "gs", "--version");
  // A tool that is found but not available counts as missing, as does one with no path.
  if (!gs.available || !gs.path) return fail(ConversionError::tool_not_found("gs"));
  return gs.path->string();
}

ConvResult<TempDir> unique_temp_dir(const std::string& prefix) {
  auto dir = make_scoped_temp_dir(prefix + "_");
  if (!dir) return fail(ConversionError::failed("failed to create temp dir: " + dir.error()));
  return std::move(dir.value());
}

std::string escape_ps_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // For example, a(b)\c becomes a\(b\)\\c, so the text cannot close the literal early.
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string gs_output_arg(const fs::path& output) {
  // For example, out%d.pdf becomes -sOutputFile= followed by the absolute path ending in
  // out%%d.pdf.
  std::string path = pdf_detail::abs_text(output), out = "-sOutputFile=";
  for (char c : path) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::optional<std::uint32_t> parse_page_count(std::string_view text) {
  return numbers::parse_u32(pdf_detail::trim(text));
}

ConvStatus check_render_dpi(std::uint32_t dpi) {
  // 0 and 1201 fail; 1 and 1200 pass.
  if (dpi < 1 || dpi > kMaxRenderDpi)
    return fail(ConversionError::failed("dpi must be between 1 and " + std::to_string(kMaxRenderDpi) + ", not " +
                                        std::to_string(dpi)));
  return {};
}

std::string_view compression_preset(std::uint32_t compression) {
  // The bands are 0..40 screen, 41..70 ebook, 71..90 printer and 91 or above prepress, so 70 gives
  // ebook and 71 gives printer.
  if (compression < 41) return "screen";
  if (compression <= 70) return "ebook";
  if (compression <= 90) return "printer";
  return "prepress";
}

}  // namespace pw
