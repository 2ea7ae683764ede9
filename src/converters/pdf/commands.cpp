/*
 * Runs the PDF commands on the user's paths: each checks its inputs, writes through write_output
 * to a staged name, and commits only on success. staged checks that every input exists before
 * comparing any with the output. staged_from also reads a locked PDF through an UnlockedPdf copy
 * and, when the result is a PDF, locks the result again inside the write and calls pass_on with
 * the committed path. Rendering a page and counting pages read through the unlocked copy as well,
 * but write nothing under the user's output.
 */
#include "converters/pdf/commands.h"

#include "converters/output.h"
#include "converters/pdf/pdf_internal.h"
#include "converters/pdf/unlocked.h"

namespace fs = std::filesystem;

namespace pw::pdf_commands {

namespace {

// None and the empty string both count as no text.
bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

// The operation writes to a staged name beside the user's output, which
// takes its place only when the operation succeeded. The staged name is
// never an input, so the inputs are checked against the real output first.
template <class Write>
Answer<std::string> staged(const std::vector<std::string>& inputs, const std::string& output, Write&& write) {
  // All inputs are checked to exist before any is compared with the output, so a missing file is
  // reported ahead of an overlap.
  for (const auto& in : inputs)
    PW_TRY(require_input(in));
  for (const auto& in : inputs) PW_TRY(refuse_output_over_input(in, output));
  return write_output(pdf_detail::abs_text(output), std::forward<Write>(write));
}

enum class Makes { pdf, other };

// One input, read as the tools can read it: a PDF made from a locked one is
// locked as it was and opens with the same password for the next step.
template <class Write>
Answer<std::string> staged_from(AppContext& app, const std::string& input, const std::string& output, Makes makes,
                                Write&& write) {
  PW_TRY(require_input(input));
  // The unlocked copy is opened before staging, so a failure here stages nothing.
  auto readable = UnlockedPdf::open(app, input);
  if (!readable) return fail(readable.error());
  auto made = staged({input}, output, [&](const fs::path& out) -> ConvStatus {
    // The tool reads the unlocked copy's path, never the user's input itself.
    PW_TRY(write(readable->path(), out));
    // lock_again runs inside the write, so if it fails the staged file is not committed.
    if (makes == Makes::pdf) return readable->lock_again(out);
    return {};
  });
  // pass_on runs only after a PDF was committed, and is handed the final path rather than the
  // staged one.
  if (made && makes == Makes::pdf) readable->pass_on(app, *made);
  return made;
}

}  // namespace

Answer<std::vector<std::uint8_t>> render_pdf_page(AppContext& app, const std::string& input_path,
                                                  std::uint32_t page, std::uint32_t dpi) {
  auto work = make_scoped_temp_dir("plexiwander_pdfpage_");
  if (!work) return fail(ConversionError::plain("failed to create temp dir: " + work.error()));
  // The page is rendered into a private temporary folder, named after its page number, and read
  // back as bytes.
  fs::path png = work->path() / ("page" + std::to_string(page) + ".png");
  auto readable = UnlockedPdf::open(app, input_path);
  if (!readable) return fail(readable.error());
  PW_TRY(pw::render_pdf_page(app, readable->path(), page, dpi, png));
  std::error_code ec;
  if (!fs::is_regular_file(png, ec))
    return fail(ConversionError::plain("failed to read rendered page: " + png.string() + " is missing"));
  // An empty read fails the same way as a missing file, so a caller never gets zero bytes back.
  std::string bytes = pdf_detail::read_text_or_empty(png);
  if (bytes.empty()) return fail(ConversionError::plain("failed to read rendered page: " + png.string() + " is empty"));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Answer<std::uint32_t> get_pdf_page_count(AppContext& app, const std::string& input_path) {
  auto readable = UnlockedPdf::open(app, input_path);
  if (!readable) return fail(readable.error());
  return pw::get_pdf_page_count(app, readable->path());
}

Answer<std::string> pdf_extract_text(AppContext& app, const std::string& input_path, const std::string& output_path) {
  return staged_from(app, input_path, output_path, Makes::other,
                     [&](const std::string& in, const fs::path& out) { return pw::pdf_extract_text(app, in, out); });
}

Answer<std::string> pdf_merge(AppContext& app, const std::vector<std::string>& input_paths,
                              const std::string& output_path) {
  // Merge hands the tool the user's input paths as they are; no unlocked copy is made and the
  // result is not locked.
  return staged(input_paths, output_path, [&](const fs::path& out) { return pw::pdf_merge(app, input_paths, out); });
}

Answer<std::string> pdf_split(AppContext& app, const std::string& input_path, std::uint32_t start,
                              std::uint32_t end, const std::string& output_path) {
  return staged_from(app, input_path, output_path, Makes::pdf, [&](const std::string& in, const fs::path& out) {
    return pw::pdf_split(app, in, start, end, out);
  });
}

Answer<std::string> pdf_reorder_pages(AppContext& app, const std::string& input_path, const std::string& output_path,
                                      const std::vector<std::uint32_t>& page_list, const PageRotations& rotations) {
  return staged_from(app, input_path, output_path, Makes::pdf, [&](const std::string& in, const fs::path& out) {
    return pw::pdf_reorder_pages(app, in, out, page_list, rotations);
  });
}

Answer<std::string> pdf_set_metadata(AppContext& app, const std::string& input_path, const std::string& output_path,
                                     const PdfMetadata& m) {
  // Ghostscript takes minutes over a title of a few megabytes.
  if (auto bad = out_of_bounds(m)) return fail(ConversionError::plain(*bad));
  // Three routes: without remove_all the given fields are written from the input directly;
  // remove_all with no non-empty field only strips; remove_all with fields strips first, then
  // writes.
  if (!m.remove_all.value_or(false))
    return staged_from(app, input_path, output_path, Makes::pdf, [&](const std::string& in, const fs::path& out) {
      return pw::pdf_set_metadata(app, in, out, m.title, m.author, m.subject, m.keywords);
    });
  if (!has_text(m.title) && !has_text(m.author) && !has_text(m.subject) && !has_text(m.keywords))
    return staged_from(app, input_path, output_path, Makes::pdf,
                       [&](const std::string& in, const fs::path& out) { return pw::pdf_strip_metadata(app, in, out); });
  // Strip into a private copy, then write the new entries from it.
  auto work = make_scoped_temp_dir("plexiwander_pdfmeta_");
  if (!work) return fail(ConversionError::plain(work.error()));
  // The stripped copy lives in the scoped folder, which lasts until this function returns, after
  // the write below has run.
  fs::path stripped = work->path() / "stripped.pdf";
  return staged_from(app, input_path, output_path, Makes::pdf,
                     [&](const std::string& in, const fs::path& out) -> ConvResult<std::string> {
    // The strip reads the unlocked copy; only the final write's output is locked again and
    // committed.
    PW_TRY(pw::pdf_strip_metadata(app, in, stripped));
    return pw::pdf_set_metadata(app, stripped, out, m.title, m.author, m.subject, m.keywords);
  });
}

Answer<std::string> compress_pdf(AppContext& app, const std::string& input_path, const std::string& output_path,
                                 const std::string& quality) {
  // The quality text is passed on to Ghostscript's compression unchanged.
  return staged_from(app, input_path, output_path, Makes::pdf, [&](const std::string& in, const fs::path& out) {
    return pw::compress_pdf_with_gs(app, in, out, quality);
  });
}

}  // namespace pw::pdf_commands
