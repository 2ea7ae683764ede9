#include "converters/pdf/commands.h"

#include "converters/output.h"
#include "converters/pdf/pdf_internal.h"

namespace fs = std::filesystem;

namespace pw::pdf_commands {

namespace {

bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

// The operation writes to a staged name beside the user's output, which
// takes its place only when the operation succeeded. The staged name is
// never an input, so the inputs are checked against the real output first.
template <class Write>
Answer<std::string> staged(const std::vector<std::string>& inputs, const std::string& output, Write&& write) {
  for (const auto& in : inputs)
    PW_TRY(require_input(in));
  for (const auto& in : inputs) PW_TRY(refuse_output_over_input(in, output));
  return write_output(pdf_detail::abs_text(output), std::forward<Write>(write));
}

}  // namespace

Answer<std::vector<std::uint8_t>> render_pdf_page(AppContext& app, const std::string& input_path,
                                                  std::uint32_t page, std::uint32_t dpi) {
  auto work = make_scoped_temp_dir("plexiwander_pdfpage_");
  if (!work) return fail(ConversionError::plain("failed to create temp dir: " + work.error()));
  fs::path png = work->path() / ("page" + std::to_string(page) + ".png");
  PW_TRY(pw::render_pdf_page(app, input_path, page, dpi, png));
  std::error_code ec;
  if (!fs::is_regular_file(png, ec))
    return fail(ConversionError::plain("failed to read rendered page: " + png.string() + " is missing"));
  std::string bytes = pdf_detail::read_text_or_empty(png);
  if (bytes.empty()) return fail(ConversionError::plain("failed to read rendered page: " + png.string() + " is empty"));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Answer<std::uint32_t> get_pdf_page_count(AppContext& app, const std::string& input_path) {
  return pw::get_pdf_page_count(app, input_path);
}

Answer<std::string> pdf_extract_text(AppContext& app, const std::string& input_path, const std::string& output_path) {
  return staged({input_path}, output_path,
                [&](const fs::path& out) { return pw::pdf_extract_text(app, input_path, out); });
}

Answer<std::string> pdf_merge(AppContext& app, const std::vector<std::string>& input_paths,
                              const std::string& output_path) {
  return staged(input_paths, output_path, [&](const fs::path& out) { return pw::pdf_merge(app, input_paths, out); });
}

Answer<std::string> pdf_split(AppContext& app, const std::string& input_path, std::uint32_t start,
                              std::uint32_t end, const std::string& output_path) {
  return staged({input_path}, output_path,
                [&](const fs::path& out) { return pw::pdf_split(app, input_path, start, end, out); });
}

Answer<std::string> pdf_reorder_pages(AppContext& app, const std::string& input_path, const std::string& output_path,
                                      const std::vector<std::uint32_t>& page_list, const PageRotations& rotations) {
  return staged({input_path}, output_path, [&](const fs::path& out) {
    return pw::pdf_reorder_pages(app, input_path, out, page_list, rotations);
  });
}

Answer<std::string> pdf_set_metadata(AppContext& app, const std::string& input_path, const std::string& output_path,
                                     const PdfMetadata& m) {
  // Ghostscript takes minutes over a title of a few megabytes.
  if (auto bad = out_of_bounds(m)) return fail(ConversionError::plain(*bad));
  if (!m.remove_all.value_or(false))
    return staged({input_path}, output_path, [&](const fs::path& out) {
      return pw::pdf_set_metadata(app, input_path, out, m.title, m.author, m.subject, m.keywords);
    });
  if (!has_text(m.title) && !has_text(m.author) && !has_text(m.subject) && !has_text(m.keywords))
    return staged({input_path}, output_path,
                  [&](const fs::path& out) { return pw::pdf_strip_metadata(app, input_path, out); });
  // Strip into a private copy, then write the new entries from it.
  auto work = make_scoped_temp_dir("plexiwander_pdfmeta_");
  if (!work) return fail(ConversionError::plain(work.error()));
  fs::path stripped = work->path() / "stripped.pdf";
  return staged({input_path}, output_path, [&](const fs::path& out) -> ConvResult<std::string> {
    PW_TRY(pw::pdf_strip_metadata(app, input_path, stripped));
    return pw::pdf_set_metadata(app, stripped, out, m.title, m.author, m.subject, m.keywords);
  });
}

Answer<std::string> compress_pdf(AppContext& app, const std::string& input_path, const std::string& output_path,
                                 const std::string& quality) {
  return staged({input_path}, output_path,
                [&](const fs::path& out) { return pw::compress_pdf_with_gs(app, input_path, out, quality); });
}

}  // namespace pw::pdf_commands
