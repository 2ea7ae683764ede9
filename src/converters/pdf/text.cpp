// A PDF's text: PDFium, Ghostscript's txtwrite, OCR; HTML, DOCX and the
// pandoc routes.
#include <cctype>
#include <cstdio>

#include "converters/ocr/ocr.h"
#include "converters/documents/documents.h"
#include "converters/pdf/pdf.h"
#include "converters/pdf/pdf_internal.h"
#include "converters/pdf/pdfium.h"
#include "converters/pdf/zip_writer.h"
#include "converters/output.h"
#include "converters/progress.h"
#include "converters/runner/runner.h"
#include "core/text.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using pdf_detail::abs_text;
using pdf_detail::utf8_lossy;

namespace {

using text::is_unicode_space;

template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    auto cp = text::decode_utf8(s, i);
    // The callback receives the code point, its byte offset in `s` and its byte length; the loop
    // advances by that length.
    f(cp.value, i, cp.length);
    i += cp.length;
  }
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Text safe inside an XML element: escaped, and without the control
// characters XML 1.0 forbids (the form feeds between pages, for one).
std::string xml_text(std::string_view s) {
  std::string out;
  for_each_code_point(s, [&](char32_t cp, size_t at, size_t len) {
    // Tab is kept. Line feed and carriage return are dropped too, so callers must split lines
    // before escaping, as write_text_docx does with <w:br/>.
    if (cp < 0x20 && cp != '\t') return;
    if (cp == 0xFFFE || cp == 0xFFFF) return;
    if (cp == '&') out += "&amp;";
    else if (cp == '<') out += "&lt;";
    else if (cp == '>') out += "&gt;";
    else out.append(s.substr(at, len));
  });
  return out;
}

const std::string kNoText(kNoTextMessage);

// The OCR text of a PDF whose text layer is blank. Any OCR failure means no
// text, except a missing tool, which is named so the user knows what to get.
ConvResult<std::string> ocr_text_or_fail(AppContext& app, const fs::path& input) {
  auto ocr = ocr_pdf_to_text(app, input);
  // Only a missing tool is passed on with its name; any other OCR failure becomes the no-text
  // message below.
  if (!ocr && ocr.error().kind() == ConversionError::Kind::ToolNotFound)
    return fail(ConversionError::failed("no text found in this PDF, and its pages could not be read as images: " +
                                        ocr.error().detail() + " was not found"));
  if (!ocr || text_is_blank(ocr.value())) return fail(ConversionError::failed(kNoText));
  return std::move(ocr.value());
}

bool gs_has_device(const std::string& gs, std::string_view device) {
  // The device list of a binary does not change: asked once per binary.
  auto run = cached_probe(gs, {"-h"}, std::chrono::seconds(30));
  if (!run) return false;
  const std::string& out = run->out;
  // Accepts only a whole token. Example: "xwrite" inside "docxwrite" is rejected because an 'x'
  // precedes it. A token may start after space, newline or tab, and end before space, newline,
  // carriage return or the end of the text.
  for (size_t at = out.find(device); at != std::string::npos; at = out.find(device, at + 1)) {
    const bool starts = at == 0 || out[at - 1] == ' ' || out[at - 1] == '\n' || out[at - 1] == '\t';
    const size_t after = at + device.size();
    const bool ends = after == out.size() || out[after] == ' ' || out[after] == '\n' || out[after] == '\r';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

bool text_is_blank(std::string_view text) {
  bool blank = true;
  // The text goes through utf8_lossy before decoding. Empty text counts as blank.
  std::string clean = utf8_lossy(text);
  for_each_code_point(clean, [&](char32_t cp, size_t, size_t) {
    if (!is_unicode_space(cp) && !is_control(cp)) blank = false;
  });
  return blank;
}

bool html_text_is_blank(std::string_view html) {
  std::string rest;
  bool in_tag = false;
  for (char c : html) {
    // Strips anything between '<' and '>'. Entities such as "&nbsp;" are left as text and make the
    // page non-blank.
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) rest.push_back(c);
  }
  return text_is_blank(rest);
}

ConvResult<std::string> ocr_pdf_to_text(AppContext& app, const fs::path& input) {
  auto count = get_pdf_page_count(app, input);
  if (!count) return fail(count.error());
  auto work = unique_temp_dir("plexiwander_pdf_ocr");
  if (!work) return fail(work.error());
  std::string text;
  for (std::uint32_t p = 1; p <= count.value(); ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%04u", p);
    fs::path png = work->path() / (std::string(name) + ".png");
    fs::path txt = work->path() / (std::string(name) + ".txt");
    // Each page is rendered at 150 dpi into its own file in the work folder, and that image is
    // passed to OCR.
    PW_TRY(rasterize_page(app, input, p, 150, png));
    PW_TRY(ocr_to_document(app, png, txt, "txt", std::nullopt));
    std::string page = pdf_detail::read_text_or_empty(txt);
    while (!page.empty() && std::isspace(static_cast<unsigned char>(page.back()))) page.pop_back();
    // A page whose OCR produced no text file adds nothing, not even the separator.
    if (fs::exists(txt)) text += page + "\n\n";
    // Example: page 3 of 4 reports 0.1 + 0.8·3/4 = 0.7.
    emit_progress(app, {input.string(), 0.1 + 0.8 * p / count.value(), "reading the page"});
  }
  return text;
}

ConvResult<std::string> pdf_extract_text(AppContext& app, const fs::path& input, const fs::path& output) {
  PW_TRY(require_input(input));
  PW_TRY(refuse_output_over_input(input, output));
  auto finish = [&](const std::string& text) -> ConvResult<std::string> {
    auto w = pdf_detail::write_text_file(output, text);
    // The error from write_text_file is replaced by one built from the current errno.
    if (!w) return fail(ConversionError::failed("could not write " + output.string() + ": " + errno_text(errno)));
    return output.string();
  };
  if (pdfium::available(app)) {
    // Order: PDFium's text; if blank, OCR. If PDFium is missing or cannot read the file,
    // Ghostscript's txtwrite runs; if that is blank, OCR runs.
    if (auto text = pdfium::extract_text(app, input)) {
      if (!text_is_blank(text.value())) return finish(text.value());
      auto ocr = ocr_text_or_fail(app, input);
      if (!ocr) return fail(ocr.error());
      return finish(ocr.value());
    }
  }
  // Else Ghostscript and OCR find nothing in it and call it blank.
  PW_TRY(refuse_password_locked(app, input));
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  pdf_detail::GsFiles files;
  auto in = files.input(input);
  if (!in) return fail(in.error());
  auto out = files.output(output);
  if (!out) return fail(out.error());
  Command cmd(gs.value(), {"-sDEVICE=txtwrite", "-dNOPAUSE", "-dBATCH", "-dQUIET", gs_output_arg(out.value()),
                           in.value()});
  auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
  if (!run) return fail(run.error());
  PW_TRY(files.finish());
  // Blank Ghostscript output is left in place and then overwritten by finish with the OCR text.
  if (!text_is_blank(pdf_detail::read_text_or_empty(output))) {
    PW_TRY(require_written(output, "Ghostscript"));
    return output.string();
  }
  auto ocr = ocr_text_or_fail(app, input);
  if (!ocr) return fail(ocr.error());
  return finish(ocr.value());
}

ConvStatus write_text_docx(std::string_view text, const fs::path& output) {
  static constexpr std::string_view kContentTypes =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>";
  static constexpr std::string_view kRels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  // Each paragraph becomes one run, with its lines separated by breaks. Example: "a\nb" →
  // <w:t>a</w:t><w:br/><w:t>b</w:t>.
  for (const auto& p : text::text_paragraphs(utf8_lossy(text))) {
    doc += "<w:p><w:r>";
    size_t pos = 0;
    while (true) {
      size_t nl = p.find('\n', pos);
      std::string line = p.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // "preserve" keeps leading and trailing spaces that XML would otherwise fold.
      doc += "<w:t xml:space=\"preserve\">" + xml_text(line) + "</w:t>";
      if (nl == std::string::npos) break;
      doc += "<w:br/>";
      pos = nl + 1;
    }
    doc += "</w:r></w:p>";
  }
  doc += "<w:sectPr/></w:body></w:document>";

  pdf_detail::ZipWriter zip;
  // The package holds only the content types, the root relationship and the document body.
  PW_TRY(zip.open(abs_text(output)));
  PW_TRY(zip.add("[Content_Types].xml", kContentTypes));
  PW_TRY(zip.add("_rels/.rels", kRels));
  PW_TRY(zip.add("word/document.xml", doc));
  return zip.finish();
}

ConvResult<std::string> pdf_to_docx(AppContext& app, const fs::path& input, const fs::path& output) {
  PW_TRY(require_input(input));
  PW_TRY(refuse_output_over_input(input, output));
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  // Ghostscript's own DOCX device is preferred when the -h listing names it.
  if (gs_has_device(gs.value(), "docxwrite")) {
    pdf_detail::GsFiles files;
    auto in = files.input(input);
    if (!in) return fail(in.error());
    auto out = files.output(output);
    if (!out) return fail(out.error());
    Command cmd(gs.value(), {"-sDEVICE=docxwrite", "-dNOPAUSE", "-dBATCH", "-dQUIET", gs_output_arg(out.value()),
                             in.value()});
    auto run = run_streaming(cmd, app, input.string(), 0.1, 0.9);
    if (!run) return fail(run.error());
    PW_TRY(files.finish());
    PW_TRY(require_written(output, "Ghostscript"));
    return output.string();
  }
  // This Ghostscript has no DOCX writer: a plain DOCX of the PDF's text.
  auto work = unique_temp_dir("plexiwander_pdfdocx");
  if (!work) return fail(work.error());
  fs::path text_file = work->path() / "extracted.txt";
  // Goes through the full text route, including OCR for a blank text layer.
  auto extracted = pdf_extract_text(app, input, text_file);
  if (!extracted) return fail(extracted.error());
  PW_TRY(write_text_docx(pdf_detail::read_text_or_empty(text_file), output));
  return output.string();
}

namespace {

// The intermediate's name is the PDF's own, since pandoc titles a standalone
// page after its input's name when the document has no title.
fs::path intermediate_in(const TempDir& work, const fs::path& input, std::string_view ext) {
  // Example: "report.pdf" → "report.html". An empty stem or one starting with '.', as for
  // ".hidden.pdf", gives "document.html".
  std::string stem = input.stem().string();
  return work.path() / ((stem.empty() || stem.front() == '.' ? std::string("document") : stem) + "." +
                        std::string(ext));
}

}  // namespace

ConvResult<std::string> pdf_to_markup(AppContext& app, const fs::path& input, const fs::path& output,
                                      const std::optional<PandocOptions>& options,
                                      const std::optional<std::string>& custom_args) {
  PW_TRY(require_input(input));
  PW_TRY(refuse_output_over_input(input, output));
  auto work = unique_temp_dir("plexiwander_pdftxt");
  if (!work) return fail(work.error());
  fs::path text_file = work->path() / "extracted.txt";
  auto extracted = pdf_extract_text(app, input, text_file);
  if (!extracted) return fail(extracted.error());
  // As HTML, so pandoc keeps "# x" and "*star*" as the words they are.
  fs::path html = intermediate_in(*work, input, "html");
  // The extracted text is wrapped as HTML before pandoc sees it.
  PW_TRY(pdf_detail::write_text_file(html, text::text_to_html(pdf_detail::read_text_or_empty(text_file))));
  PW_TRY(convert_with_pandoc(app, html, output, options, custom_args));
  return output.string();
}

ConvResult<std::string> pdf_to_html(AppContext& app, const fs::path& input, const fs::path& output,
                                    const std::optional<PandocOptions>& options,
                                    const std::optional<std::string>& custom_args) {
  PW_TRY(require_input(input));
  PW_TRY(refuse_output_over_input(input, output));
  {
    // The block ends the work folder's lifetime before the output is read back.
    auto work = unique_temp_dir("plexiwander_pdfdocx");
    if (!work) return fail(work.error());
    fs::path docx = intermediate_in(*work, input, "docx");
    auto made = pdf_to_docx(app, input, docx);
    if (!made) return fail(made.error());
    PW_TRY(convert_with_pandoc(app, docx, output, options, custom_args));
  }
  // When pandoc's HTML has no visible text, the OCR text replaces it as plain HTML, written
  // directly without pandoc.
  if (html_text_is_blank(pdf_detail::read_text_or_empty(output))) {
    auto ocr = ocr_text_or_fail(app, input);
    if (!ocr) return fail(ocr.error());
    auto w = pdf_detail::write_text_file(output, text::text_to_html(ocr.value()));
    if (!w) return fail(ConversionError::failed("failed to write html: " + w.error().detail()));
  }
  return output.string();
}

}  // namespace pw
