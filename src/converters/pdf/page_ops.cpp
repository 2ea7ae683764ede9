// Page count, merge, split, reorder and rotate, document information,
// compression and packing into object streams.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <cstdio>
#include <exception>

#include "converters/pdf/pdf.h"
#include "converters/pdf/pdf_internal.h"
#include "converters/pdf/unlocked.h"
#include "converters/output.h"
#include "converters/runner/runner.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using pdf_detail::abs_text;
using pdf_detail::pdfwrite_args;
using pdf_detail::utf8_lossy;

namespace {

// A gs pdfwrite run into `output`, which gs must really have written.
ConvResult<std::string> run_gs_pdfwrite(AppContext& app, const std::string& gs, std::vector<std::string> options,
                                        const fs::path& output, const std::vector<std::string>& inputs,
                                        const std::string& key) {
  // gs is given the name that files hands out, not output itself. files.finish runs only after a
  // successful run, and the written check looks at output.
  pdf_detail::GsFiles files;
  Command cmd(gs, pdfwrite_args());
  for (auto& o : options) cmd.arg(std::move(o));
  auto out = files.output(output);
  if (!out) return fail(out.error());
  cmd.arg(gs_output_arg(out.value()));
  for (const auto& in : inputs) {
    // Each input is checked for a password lock before it is added, so one locked input stops the
    // whole run before gs starts.
    PW_TRY(refuse_password_locked(app, in));
    auto readable = files.input(in);
    if (!readable) return fail(readable.error());
    cmd.arg(readable.value());
  }
  auto run = run_streaming(cmd, app, key, 0.1, 0.9);
  if (!run) return fail(run.error());
  PW_TRY(files.finish());
  // gs can exit successfully and still leave no file; this catches that case.
  PW_TRY(require_written(output, "Ghostscript"));
  return output.string();
}

ConvStatus check_pages_exist(AppContext& app, const fs::path& input, const std::vector<std::uint32_t>& pages) {
  // The first bad page stops the check. For example, with 5 pages, page 0 or page 6 fails.
  auto count = get_pdf_page_count(app, input);
  if (!count) return fail(count.error());
  for (auto p : pages) {
    if (p == 0 || p > count.value())
      return fail(ConversionError::failed("page " + std::to_string(p) + " is not in this PDF: it has " +
                                          std::to_string(count.value()) + " pages"));
  }
  return {};
}

bool is_ascii(std::string_view s) {
  // Any byte at or above 0x80, such as any byte of a multibyte UTF-8 sequence, makes the whole
  // value non-ASCII.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// "<FEFF...>": the value as UTF-16BE with a byte-order mark, in hex.
std::string utf16be_hex(std::string_view utf8) {
  std::string s = utf8_lossy(utf8), out = "<FEFF";
  char buf[5];
  auto put = [&](unsigned u) {
    // Values below 0x10000 fit in four hex digits. buf holds those four digits plus the
    // terminator, and sizeof buf keeps snprintf within it.
    std::snprintf(buf, sizeof buf, "%04X", u);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    auto decoded = text::decode_utf8(s, i);
    char32_t cp = decoded.value;
    i += decoded.length;
    // Code points above 0xFFFF become a surrogate pair. For example, U+1F600 minus 0x10000 is
    // 0xF600; 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600 & 0x3FF is 0x200, giving DE00. U+00E9
    // is written as 00E9.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out + ">";
}

std::string docinfo_value(const std::string& v) {
  // For example, A (draft) becomes (A \(draft\)), while any non-ASCII value becomes <FEFF...>.
  return is_ascii(v) ? "(" + escape_ps_string(v) + ")" : utf16be_hex(v);
}

}  // namespace

ConvResult<std::uint32_t> get_pdf_page_count(AppContext& app, const fs::path& input) {
  PW_TRY(require_input(input));
  // The absolute path serves both as the tools' argument and as the key of each run.
  const std::string in = abs_text(input);
  ToolInfo qpdf = resolve_tool(app, "qpdf", "--version");
  if (qpdf.path) {
    // "--" ends qpdf's options, so an input whose name starts with "-" is still read as a file.
    auto run = run_captured(Command(qpdf.path->string(), {"--show-npages", "--", in}), app, in, "qpdf");
    if (!run) return fail(ConversionError::failed("failed to get page count: " + run.error()));
    // A qpdf run that fails, or that prints something other than a number, falls through to
    // Ghostscript. Only a qpdf that cannot be run at all fails here.
    if (run->status.success())
      if (auto n = parse_page_count(utf8_lossy(run->out))) return *n;
  }
  // The lock check comes only on the Ghostscript path, since gs reads a locked file as no pages
  // and still succeeds.
  PW_TRY(refuse_password_locked(app, input));
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  pdf_detail::GsFiles files;
  auto readable = files.input(input);
  if (!readable) return fail(readable.error());
  const std::string& gs_in = readable.value();
  // -dSAFER limits file reads, so the input is permitted by name. The name is escaped into the
  // PostScript literal so parentheses or backslashes in it cannot end the string, and the printed
  // count is trimmed and parsed.
  Command cmd(gs.value(), {"-q", "-dNODISPLAY", "-dBATCH", "-dSAFER", "--permit-file-read=" + gs_in, "-c",
                           "(" + escape_ps_string(gs_in) + ") (r) file runpdfbegin pdfpagecount = quit"});
  auto run = run_captured(cmd, app, in, "gs");
  if (!run) return fail(ConversionError::failed("failed to get page count: " + run.error()));
  std::string out = utf8_lossy(run->out);
  if (auto n = parse_page_count(out)) return *n;
  return fail(ConversionError::failed("unexpected page count output: " + out));
}

ConvResult<std::string> pdf_merge(AppContext& app, const std::vector<std::string>& inputs, const fs::path& output) {
  // An empty list fails before any tool lookup.
  if (inputs.empty()) return fail(ConversionError::failed("pdf_merge requires at least one input"));
  for (const auto& in : inputs) PW_TRY(require_input(in));
  // Every input is compared with the output, not just the first.
  for (const auto& in : inputs) PW_TRY(refuse_output_over_input(in, output));
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  // The first input's path is the key of the run.
  return run_gs_pdfwrite(app, gs.value(), {}, output, inputs, inputs.front());
}

ConvResult<std::string> pdf_split(AppContext& app, const fs::path& input, std::uint32_t start, std::uint32_t end,
                                  const fs::path& output) {
  PW_TRY(require_input(input));
  // The range text appears only in messages; for example, start 3 and end 7 read "3..=7".
  const std::string range = std::to_string(start) + "..=" + std::to_string(end);
  // Start 0, or a start past the end, fails before any tool lookup. start == end gives one page.
  if (start < 1 || start > end) return fail(ConversionError::failed("invalid page range " + range));
  PW_TRY(refuse_output_over_input(input, output));
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  // gs quietly writes fewer (or blank) pages for a range past the end.
  auto count = get_pdf_page_count(app, input);
  if (!count) return fail(count.error());
  // For example, a 10-page PDF asked for 8..=12 fails here instead of giving a short file.
  if (end > count.value())
    return fail(ConversionError::failed("invalid page range " + range + ": this PDF has " +
                                        std::to_string(count.value()) + " pages"));
  return run_gs_pdfwrite(app, gs.value(), {"-dFirstPage=" + std::to_string(start), "-dLastPage=" + std::to_string(end)},
                         output, {input.string()}, input.string());
}

std::vector<std::string> qpdf_reorder_args(const std::string& input, const std::string& output,
                                           const std::vector<std::uint32_t>& page_list,
                                           const PageRotations& rotations) {
  std::string joined;
  for (auto p : page_list) {
    if (!joined.empty()) joined += ",";
    joined += std::to_string(p);
  }
  // "." takes the pages from the same input. For page_list {3,1} and rotations {3: 90}, the result
  // is input --pages . 3,1 -- --rotate=+90:1 output.
  std::vector<std::string> args = {input, "--pages", ".", joined, "--"};
  for (size_t i = 0; i < page_list.size(); ++i) {
    // Rotations are looked up by source page but applied at the output position i + 1, so a page
    // listed twice is turned at both places.
    auto it = rotations.find(page_list[i]);
    if (it != rotations.end() && it->second != 0)
      args.push_back("--rotate=+" + std::to_string(it->second) + ":" + std::to_string(i + 1));
  }
  args.push_back(output);
  return args;
}

ConvResult<std::string> pdf_reorder_with_qpdf(AppContext& app, const fs::path& qpdf, const fs::path& input,
                                              const fs::path& output, const std::vector<std::uint32_t>& page_list,
                                              const PageRotations& rotations) {
  Command cmd(qpdf.string(), qpdf_reorder_args(abs_text(input), abs_text(output), page_list, rotations));
  auto run = run_captured(cmd, app, input.string(), "qpdf");
  if (!run) return fail(ConversionError::failed("failed to run qpdf: " + run.error()));
  // 3: success with warnings.
  if (!run->status.exited || (run->status.code != 0 && run->status.code != 3))
    return fail(ConversionError::failed("qpdf failed: " + utf8_lossy(run->err)));
  PW_TRY(require_written(output, "qpdf"));
  return output.string();
}

ConvResult<std::string> pdf_reorder_pages(AppContext& app, const fs::path& input, const fs::path& output,
                                          const std::vector<std::uint32_t>& page_list,
                                          const PageRotations& rotations) {
  PW_TRY(require_input(input));
  if (page_list.empty()) return fail(ConversionError::failed("page_list cannot be empty"));
  PW_TRY(refuse_output_over_input(input, output));
  bool rotates = false;
  // Only nonzero degrees count, matching which rotations qpdf_reorder_args turns into flags.
  for (const auto& [page, degrees] : rotations) rotates = rotates || degrees != 0;
  ToolInfo qpdf = resolve_tool(app, "qpdf", "--version");
  // qpdf is used whenever it is available. Without it a rotation cannot be applied, so the request
  // fails instead of dropping the turn.
  if (qpdf.available && qpdf.path) return pdf_reorder_with_qpdf(app, *qpdf.path, input, output, page_list, rotations);
  if (rotates) return fail(ConversionError::tool_not_found("qpdf"));

  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  // Pages are checked up front on the gs path, as pdf_split does for its range.
  PW_TRY(check_pages_exist(app, input, page_list));
  auto work = unique_temp_dir("plexiwander_reorder");
  if (!work) return fail(work.error());
  std::vector<std::string> page_files;
  pdf_detail::GsFiles files;
  auto readable = files.input(input);
  if (!readable) return fail(readable.error());
  for (size_t i = 0; i < page_list.size(); ++i) {
    char name[32];
    // Files are named by list position, page_0000.pdf onward, so a repeated page gets its own
    // file, and page_files keeps list order for the merge.
    std::snprintf(name, sizeof name, "page_%04zu.pdf", i);
    fs::path file = work->path() / name;
    const std::string page = std::to_string(page_list[i]);
    Command cmd(gs.value(), pdfwrite_args());
    cmd.arg("-dFirstPage=" + page).arg("-dLastPage=" + page).arg(gs_output_arg(file)).arg(readable.value());
    auto run = run_captured(cmd, app, input.string(), "gs");
    if (!run) return fail(ConversionError::failed("failed to extract page " + page + ": " + run.error()));
    if (!run->status.success())
      return fail(ConversionError::failed("gs failed extracting page " + page + ": " + utf8_lossy(run->err)));
    page_files.push_back(file.string());
  }
  // work stays alive through the merge, so the page files exist until pdf_merge returns.
  return pdf_merge(app, page_files, output);
}

std::string build_docinfo_pdfmark(const std::optional<std::string>& title, const std::optional<std::string>& author,
                                  const std::optional<std::string>& subject,
                                  const std::optional<std::string>& keywords) {
  // Absent fields are left out. Title Q1 alone gives "[ /Title (Q1) /DOCINFO pdfmark", and no
  // fields at all give "[ /DOCINFO pdfmark".
  std::string mark = "[ ";
  if (title) mark += "/Title " + docinfo_value(*title) + " ";
  if (author) mark += "/Author " + docinfo_value(*author) + " ";
  if (subject) mark += "/Subject " + docinfo_value(*subject) + " ";
  if (keywords) mark += "/Keywords " + docinfo_value(*keywords) + " ";
  return mark + "/DOCINFO pdfmark\n";
}

ConvResult<std::string> pdf_set_metadata(AppContext& app, const fs::path& input, const fs::path& output,
                                         const std::optional<std::string>& title,
                                         const std::optional<std::string>& author,
                                         const std::optional<std::string>& subject,
                                         const std::optional<std::string>& keywords) {
  PW_TRY(require_input(input));
  PW_TRY(refuse_output_over_input(input, output));
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  auto work = unique_temp_dir("plexiwander_pdfmark");
  if (!work) return fail(work.error());
  fs::path mark = work->path() / "metadata.ps";
  auto written = pdf_detail::write_text_file(mark, build_docinfo_pdfmark(title, author, subject, keywords));
  // A write failure keeps its detail but is reported as an I/O error.
  if (!written) return fail(ConversionError::io(written.error().detail()));
  // The marks come after the input: marks read before it lose to the
  // input's own document information.
  return run_gs_pdfwrite(app, gs.value(), {}, output, {input.string(), mark.string()}, input.string());
}

ConvResult<std::string> pdf_strip_metadata(AppContext& app, const fs::path& input, const fs::path& output) {
  PW_TRY(require_input(input));
  PW_TRY(refuse_output_over_input(input, output));
  // Any libqpdf exception, from opening, editing or writing, becomes a Failed error carrying its
  // message.
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(abs_text(input).c_str());
    // The document information hangs from the trailer and the XMP stream from the root, so both
    // are removed.
    pdf.getTrailer().removeKey("/Info");
    pdf.getRoot().removeKey("/Metadata");
    QPDFWriter writer(pdf, abs_text(output).c_str());
    writer.write();
  } catch (const std::exception& e) {
    return fail(ConversionError::failed(std::string("qpdf failed: ") + e.what()));
  }
  PW_TRY(require_written(output, "qpdf"));
  return output.string();
}

ConvResult<std::uint64_t> pdf_pack_objects(AppContext& app, const fs::path& pdf) {
  PW_TRY(require_input(pdf));
  // The size check, the staged copy and the password lookup all use this absolute path.
  const fs::path path = abs_text(pdf);
  std::error_code ec;
  const std::uint64_t before = fs::file_size(path, ec);
  if (ec) return fail(ConversionError::io("could not read " + path.string() + ": " + ec.message()));
  // qpdf writes to staged.path(); the original is replaced only by commit below.
  StagedOutput staged(path);
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    // A file qpdf would have to mend is left as its writer made it.
    doc.setAttemptRecovery(false);
    // A PDF with no remembered password is opened with an empty one.
    doc.processFile(path.c_str(), remembered_pdf_password(app, path).value_or("").c_str());
    // Encryption is kept by default: the same keys, the same password.
    QPDFWriter writer(doc, staged.path().c_str());
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    // On any warning the staged copy is never committed, and the size before is the answer.
    if (doc.anyWarnings()) return before;
  } catch (const std::exception& e) {
    return fail(ConversionError::failed(std::string("qpdf failed: ") + e.what()));
  }
  const std::uint64_t after = fs::file_size(staged.path(), ec);
  // For example, with before 1000000 and after 1000000 the original stays and the answer is
  // 1000000. An error reading the staged size also keeps the original.
  if (ec || after >= before) return before;
  if (auto moved = staged.commit(); !moved)
    return fail(ConversionError::io("could not replace " + path.string() + ": " + moved.error()));
  return after;
}

ConvResult<std::string> compress_pdf_with_gs(AppContext& app, const fs::path& input, const fs::path& output,
                                             std::string_view preset) {
  PW_TRY(require_input(input));
  bool known = false;
  // The preset must match one of kCompressPresets exactly, so "Screen" fails.
  for (auto p : kCompressPresets) known = known || p == preset;
  if (!known)
    return fail(ConversionError::failed("invalid quality preset '" + std::string(preset) +
                                        "': must be screen, ebook, printer, or prepress"));
  PW_TRY(refuse_output_over_input(input, output));
  auto gs = resolve_gs_path(app);
  if (!gs) return fail(gs.error());
  return run_gs_pdfwrite(app, gs.value(),
                         {"-dCompatibilityLevel=1.4", "-dPDFSETTINGS=/" + std::string(preset)}, output,
                         {input.string()}, input.string());
}

}  // namespace pw
