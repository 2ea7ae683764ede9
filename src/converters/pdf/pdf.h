// PDF operations: page count, merge, split, reorder and rotate, document
// information, compression (Ghostscript, qpdf, libqpdf); page rendering
// (QuickLook, PDFium, Ghostscript); text, HTML and DOCX exports.
//
// Every operation checks its input first, refuses an output that is the
// input itself and fails when the tool did not really produce it. It writes
// only to the path it is handed: the PDF commands and the pipeline stage that
// (converters/output.h). Paths given to tools are made absolute, and
// Ghostscript output names have every "%" doubled.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/error.h"
#include "converters/request.h"
#include "core/app.h"
#include "core/paths.h"

namespace pw {

// ---- shared steps ----

// InputNotFound carrying the path as given when its metadata cannot be read.
ConvStatus require_input(const std::filesystem::path& input);
inline constexpr std::string_view kPasswordLockedPdf =
    "this PDF is locked with a password, so it cannot be read. Remove the password, then convert it again";
// Failed kPasswordLockedPdf when the PDF opens only with a password. No tool
// here is given one, and Ghostscript reads such a file as no pages and still
// succeeds: a compressed copy would be blank, a merge would drop it.
ConvStatus refuse_password_locked(AppContext& app, const std::filesystem::path& pdf);
// Failed "the output would replace the input: {}" when both name the same file.
ConvStatus refuse_output_over_input(const std::filesystem::path& input, const std::filesystem::path& output);
// The gs executable ("--version"), or ToolNotFound "gs".
ConvResult<std::string> resolve_gs_path(AppContext& app);
// A fresh folder "{prefix}_XXXXXX" in the private temporary folder, removed
// when the handle goes; Failed "failed to create temp dir: {}".
ConvResult<TempDir> unique_temp_dir(const std::string& prefix);
// Backslash escapes for a PostScript string literal: \n \r \( \) and \\.
std::string escape_ps_string(std::string_view text);
// "-sOutputFile=" + the path with every "%" doubled, so gs writes exactly
// that file (a "%d" is no page pattern, "%pipe%" no command).
std::string gs_output_arg(const std::filesystem::path& output);
// An unsigned 32-bit decimal with an optional leading "+", after trimming.
std::optional<std::uint32_t> parse_page_count(std::string_view text);

// ---- page operations ----

using PageRotations = std::map<std::uint32_t, std::uint32_t>;  // page -> clockwise degrees

// qpdf --show-npages when qpdf is found, else Ghostscript's pdfpagecount.
ConvResult<std::uint32_t> get_pdf_page_count(AppContext& app, const std::filesystem::path& input);
ConvResult<std::string> pdf_merge(AppContext& app, const std::vector<std::string>& inputs,
                                  const std::filesystem::path& output);
// Pages start..=end (1-based); a range beyond the document fails.
ConvResult<std::string> pdf_split(AppContext& app, const std::filesystem::path& input, std::uint32_t start,
                                  std::uint32_t end, const std::filesystem::path& output);
// The output's pages in `page_list` order; rotations need qpdf.
ConvResult<std::string> pdf_reorder_pages(AppContext& app, const std::filesystem::path& input,
                                          const std::filesystem::path& output,
                                          const std::vector<std::uint32_t>& page_list,
                                          const PageRotations& rotations);
ConvResult<std::string> pdf_reorder_with_qpdf(AppContext& app, const std::filesystem::path& qpdf,
                                              const std::filesystem::path& input, const std::filesystem::path& output,
                                              const std::vector<std::uint32_t>& page_list,
                                              const PageRotations& rotations);
// The qpdf arguments of a reorder, between the program and nothing else.
std::vector<std::string> qpdf_reorder_args(const std::string& input, const std::string& output,
                                           const std::vector<std::uint32_t>& page_list,
                                           const PageRotations& rotations);
// Document information through a pdfmark run of Ghostscript.
ConvResult<std::string> pdf_set_metadata(AppContext& app, const std::filesystem::path& input,
                                         const std::filesystem::path& output,
                                         const std::optional<std::string>& title,
                                         const std::optional<std::string>& author,
                                         const std::optional<std::string>& subject,
                                         const std::optional<std::string>& keywords);
// The pdfmark program: ASCII values as escaped literals, anything else as a
// UTF-16BE hex string with a byte-order mark.
std::string build_docinfo_pdfmark(const std::optional<std::string>& title, const std::optional<std::string>& author,
                                  const std::optional<std::string>& subject,
                                  const std::optional<std::string>& keywords);
// Removes the document information and the XMP metadata (libqpdf, in process).
ConvResult<std::string> pdf_strip_metadata(AppContext& app, const std::filesystem::path& input,
                                           const std::filesystem::path& output);
// Rewrites the PDF at `pdf` in place with its objects packed into object
// streams (libqpdf, in process), opened with the password remembered for it
// and locked as it was; answers its size after. A copy qpdf warned about, or
// one no smaller, is dropped and the file stays as it was.
ConvResult<std::uint64_t> pdf_pack_objects(AppContext& app, const std::filesystem::path& pdf);
// Ghostscript's presets, the smallest first; the page offers the same names.
inline constexpr std::array<std::string_view, 4> kCompressPresets = {"screen", "ebook", "printer", "prepress"};
// preset: one of kCompressPresets.
ConvResult<std::string> compress_pdf_with_gs(AppContext& app, const std::filesystem::path& input,
                                             const std::filesystem::path& output, std::string_view preset);
// The pipeline's preset for a compression value 0..100.
std::string_view compression_preset(std::uint32_t compression);

// ---- rendering ----

// Largest resolution and page size in pixels that rendering accepts.
inline constexpr std::uint32_t kMaxRenderDpi = 1200;
inline constexpr std::uint64_t kMaxRenderPixels = 100'000'000;
// Failed "dpi must be between 1 and 1200, not {}" outside that band.
ConvStatus check_render_dpi(std::uint32_t dpi);

// One page as PNG: QuickLook (page 1, dpi <= 300), then PDFium, then gs.
ConvResult<std::string> render_pdf_page(AppContext& app, const std::filesystem::path& input, std::uint32_t page,
                                        std::uint32_t dpi, const std::filesystem::path& output);
// One page as PNG, JPEG or TIFF by the output's extension.
ConvStatus rasterize_page(AppContext& app, const std::filesystem::path& input, std::uint32_t page,
                          std::uint32_t dpi, const std::filesystem::path& output);
// png16m, jpeg or tiff24nc by extension (ASCII case-insensitive).
std::optional<std::string_view> gs_device_for_raster(std::string_view ext);
// The pages listed (from 1) as a ZIP at `zip_path` of page-0001.ext ..., rendered one at a time; a cancel of the
// current conversion stops it between two pages.
ConvStatus pdf_pages_to_zip(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& zip_path,
                            std::string_view format, std::uint32_t dpi, const std::vector<std::uint32_t>& pages);
// One page: `output`. Several: a ZIP at `zip_path` of page-0001.ext ...
ConvResult<std::string> pdf_to_images(AppContext& app, const std::filesystem::path& input,
                                      const std::filesystem::path& output, const std::filesystem::path& zip_path,
                                      std::string_view format, std::uint32_t dpi);

// ---- text ----

// Nothing but Unicode white space and control characters.
bool text_is_blank(std::string_view text);
// text_is_blank of the text with every tag removed (entities stay letters).
bool html_text_is_blank(std::string_view html);

// The text of every page read by tesseract from PDFium renders, with
// "reading the page" progress.
ConvResult<std::string> ocr_pdf_to_text(AppContext& app, const std::filesystem::path& input);
// Writes the PDF's text (PDFium, else Ghostscript's txtwrite, else OCR) to
// `output` and answers the output path.
ConvResult<std::string> pdf_extract_text(AppContext& app, const std::filesystem::path& input,
                                         const std::filesystem::path& output);
// Ghostscript's docxwrite when this gs has it; otherwise a plain DOCX made
// from the PDF's text, one paragraph per blank-line-separated block.
ConvResult<std::string> pdf_to_docx(AppContext& app, const std::filesystem::path& input,
                                    const std::filesystem::path& output);
// Writes `text` as a minimal DOCX (paragraphs split at blank lines).
ConvStatus write_text_docx(std::string_view text, const std::filesystem::path& output);

// Conversion routes of a PDF input. "md", "rst", "tex": the extracted text
// goes to pandoc as HTML. "html": through DOCX and pandoc, with OCR when the
// page holds no text.
ConvResult<std::string> pdf_to_markup(AppContext& app, const std::filesystem::path& input,
                                      const std::filesystem::path& output,
                                      const std::optional<PandocOptions>& options,
                                      const std::optional<std::string>& custom_args);
ConvResult<std::string> pdf_to_html(AppContext& app, const std::filesystem::path& input,
                                    const std::filesystem::path& output, const std::optional<PandocOptions>& options,
                                    const std::optional<std::string>& custom_args);

// The message for a PDF without readable text.
inline constexpr std::string_view kNoTextMessage =
    "no text found in this PDF. We also read the pages as images, so it is likely blank, or handwriting we "
    "cannot make out.";

}  // namespace pw
