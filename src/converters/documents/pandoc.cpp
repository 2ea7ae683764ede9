// pandoc conversions, with the HTML-and-LibreOffice route for PDFs when no
// PDF engine is present or a searched one fails.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "converters/documents/documents.h"
#include "converters/documents/internal.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "sidecar/tools.h"

namespace fs = std::filesystem;

namespace pw {

using namespace documents;
using runner_detail::trim;

namespace {

// The engines pandoc itself knows; --pdf-engine may name no other program.
constexpr std::array<std::string_view, 11> kPdfEngines = {
    "pdflatex", "lualatex", "xelatex", "latexmk", "tectonic", "wkhtmltopdf",
    "weasyprint", "pagedjs-cli", "prince", "context", "pdfroff"};

bool is_set(const std::optional<std::string>& s) { return s && !trim(*s).empty(); }

bool is_pdf_output(const fs::path& output) { return extension_of(output) == "pdf"; }

ConversionError refused_option(std::string_view what, std::string_view why) {
  return ConversionError::failed("the pandoc option " + std::string(what) + " is not allowed: " + std::string(why));
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string map_track_changes(const std::string& value) {
  if (value == "all") return "all";
  if (value == "none" || value == "added") return "accept";
  if (value == "removed") return "reject";
  return value;
}

std::string map_font(const std::string& font) {
  if (font == "mono") return "Courier";
  if (font == "serif") return "Times New Roman";
  return "Helvetica";
}


// Citations read the bibliography files, which the sandbox forbids.
bool wants_citeproc(const PandocOptions* options, const std::vector<std::string>& custom) {
  if (options && options->citeproc.value_or(false)) return true;
  for (const auto& w : custom)
    if (w == "--citeproc" || w == "-C") return true;
  return false;
}

// Debian's pandoc reads the skeletons of these formats from its data folder,
// which the sandbox forbids.
bool needs_data_files(const fs::path& output) {
  std::string ext = extension_of(output);
  for (std::string_view f : {"docx", "odt", "pptx", "epub", "epub2", "epub3"})
    if (ext == f) return true;
  return false;
}

Command pandoc_command(const fs::path& pandoc, const fs::path& input, std::vector<std::string> args, bool sandbox) {
  Command cmd(pandoc.string());
  if (sandbox) cmd.arg("--sandbox");
  for (auto& a : args) cmd.arg(std::move(a));
  // Relative pictures and includes resolve against the document's folder.
  cmd.cwd = input.parent_path();
  return cmd;
}

}  // namespace

namespace documents {

bool is_known_pdf_engine(std::string_view engine) {
  return std::find(kPdfEngines.begin(), kPdfEngines.end(), engine) != kPdfEngines.end();
}

std::optional<std::string> pdf_engine_on_path(std::string_view name) {
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "";
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path folder = dir.empty() ? cwd : fs::path(dir);
    if (folder.is_relative()) folder = cwd / folder;
    fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace documents

std::optional<std::string> find_pdf_engine(bool prefer_font_engine) {
  std::array<std::string_view, 3> order = {"pdflatex", "xelatex", "wkhtmltopdf"};
  if (prefer_font_engine) order = {"xelatex", "pdflatex", "wkhtmltopdf"};
  for (std::string_view name : order)
    if (auto found = pdf_engine_on_path(name)) return found;
  return std::nullopt;
}

bool has_pandoc_pdf_engine(const PandocOptions* options) {
  if (options && is_set(options->pdf_engine)) return true;
  return find_pdf_engine(false).has_value();
}

ConvResult<std::vector<std::string>> build_args(const fs::path& input, const fs::path& output,
                                                const PandocOptions* options,
                                                const std::optional<std::string>& custom_args) {
  std::vector<std::string> args = {input.string(), "-o", output.string()};
  // Without a header pandoc writes RTF that no reader takes for a document,
  // and HTML without its charset, whose accents a browser then garbles.
  const bool whole_document = extension_of(output) == "rtf" || extension_of(output) == "html";
  if (whole_document && !(options && options->standalone.value_or(false))) args.push_back("--standalone");
  // pandoc writes Markdown under a ".txt" name; plain text is what is asked for.
  if (extension_of(output) == "txt") args.insert(args.end(), {"-t", "plain"});
  if (options) {
    const PandocOptions& o = *options;
    if (o.standalone.value_or(false)) args.push_back("--standalone");
    if (o.citeproc.value_or(false)) args.push_back("--citeproc");
    if (o.metadata) {
      std::istringstream lines(*o.metadata);
      for (std::string line; std::getline(lines, line);) {
        std::string t = trim(line);
        if (t.empty()) continue;
        if (auto key = file_named_by_key(t))
          return fail(refused_option("metadata " + *key, "pandoc would read the file it names"));
        args.push_back("--metadata=" + t);
      }
    }
    if (o.number_sections.value_or(false)) args.push_back("--number-sections");
    if (is_set(o.highlight_style)) {
      std::string style = trim(*o.highlight_style);
      if (!plain_style_name(style))
        return fail(refused_option("highlightStyle \"" + style + "\"", "a highlight style is named, never a file"));
      args.push_back("--highlight-style=" + style);
    }
    if (is_set(o.track_changes)) args.push_back("--track-changes=" + map_track_changes(trim(*o.track_changes)));
    if (o.page_size && !o.page_size->empty()) {
      if (!raw_template_text_safe(*o.page_size))
        return fail(refused_option("pageSize \"" + *o.page_size + "\"", "it would reach the document as TeX code"));
      args.push_back("-V");
      args.push_back("papersize=" + *o.page_size);
    }
    if (o.font_family && !o.font_family->empty()) {
      args.push_back("-V");
      args.push_back("mainfont=" + map_font(*o.font_family));
    }
    if (o.font_size) {
      int n = std::min(std::max<int>(*o.font_size, 10), 12);
      args.push_back("-V");
      args.push_back("fontsize=" + std::to_string(n) + "pt");
    }
  }
  if (is_pdf_output(output)) {
    if (options && is_set(options->pdf_engine)) {
      // By name from the lookup only: a path would run whatever is there.
      std::string engine = trim(*options->pdf_engine);
      if (!is_known_pdf_engine(engine))
        return fail(ConversionError::failed("the PDF engine \"" + engine + "\" is not one pandoc knows"));
      auto found = named_pdf_engine(engine);
      if (!found) return fail(found.error());
      args.push_back("--pdf-engine=" + *found);
    } else {
      bool font = options && options->font_family && !options->font_family->empty();
      auto engine = find_pdf_engine(font);
      if (!engine) return fail(ConversionError::tool_not_found("pdflatex (or xelatex/wkhtmltopdf)"));
      args.push_back("--pdf-engine=" + *engine);
    }
  }
  bool writer_named = false;
  if (custom_args) {
    auto vetted = vet_pandoc_args(split_words(*custom_args), output.parent_path());
    if (!vetted) return fail(vetted.error());
    for (auto& a : *vetted) {
      writer_named = writer_named || a == "-t" || a == "-w" || a == "--to" || a == "--write" ||
                     a.starts_with("--to=") || a.starts_with("--write=") ||
                     (a.size() > 2 && (a.starts_with("-t") || a.starts_with("-w")) && a[2] != '-');
      args.push_back(std::move(a));
    }
  }
  // Other Markdown readers know only pipe tables: pandoc's own simple,
  // multiline and grid tables read there as loose lines of text. A table a
  // pipe table cannot hold becomes HTML, which they show.
  const std::string ext = extension_of(output);
  if (!writer_named && (ext == "md" || ext == "markdown"))
    args.insert(args.begin() + 3, {"-t", "markdown-simple_tables-multiline_tables-grid_tables"});
  return args;
}

ConvStatus convert_to_pdf_via_html(AppContext& app, const fs::path& pandoc, const fs::path& input,
                                   const fs::path& output, const std::optional<PandocOptions>& options,
                                   const std::optional<std::string>& custom_args) {
  auto work = make_scoped_temp_dir("pw-pandoc-");
  if (!work) return fail(ConversionError::io("failed to create temp dir: " + work.error()));
  std::string stem = input.stem().string();
  fs::path html = work->path() / ((stem.empty() ? std::string("document") : stem) + ".html");

  PandocOptions copy = options.value_or(PandocOptions{});
  copy.standalone = true;
  auto args = build_args(input, html, &copy, custom_args);
  if (!args) return fail(args.error());
  bool sandbox = !wants_citeproc(&copy, *args);
  auto run = run_streaming(pandoc_command(pandoc, input, std::move(*args), sandbox), app, input.string(), 0.1, 0.5);
  if (!run) return fail(run.error());

  auto made = run_soffice(app, html, "pdf");
  if (!made) return fail(made.error());
  if (auto moved = move_file(made->file, output); !moved)
    return fail(ConversionError::io("failed to rename output: " + moved.error()));
  return {};
}

ConvStatus convert_with_pandoc(AppContext& app, const fs::path& input_arg, const fs::path& output_arg,
                               const std::optional<PandocOptions>& options,
                               const std::optional<std::string>& custom_args) {
  std::error_code ec;
  if (!fs::exists(input_arg, ec)) return fail(ConversionError::input_not_found(input_arg.string()));
  ToolInfo pandoc = resolve_tool(app, "pandoc", "--version");
  if (!pandoc.available || !pandoc.path) return fail(ConversionError::tool_not_found("pandoc"));
  fs::path input = fs::absolute(input_arg, ec);
  const fs::path output = fs::absolute(output_arg, ec);
  const PandocOptions* opts = options ? &*options : nullptr;
  const bool pdf = is_pdf_output(output);

  // pandoc's RTF reader drops the character after each \uN escape, the way
  // every RTF writer stores letters beyond ASCII ("Grüße aus Köln" came out
  // "Grüß aus Kön"): LibreOffice reads the RTF and pandoc its DOCX.
  std::optional<SofficeProduct> from_rtf;
  if (extension_of(input) == "rtf") {
    auto made = run_soffice(app, input, "docx");
    if (made) {
      from_rtf.emplace(std::move(*made));
      input = from_rtf->file;
    } else if (made.error().kind() != ConversionError::Kind::ToolNotFound) {
      return fail(made.error());
    }
  }

  if (pdf && !has_pandoc_pdf_engine(opts))
    return convert_to_pdf_via_html(app, *pandoc.path, input, output, options, custom_args);

  auto args = build_args(input, output, opts, custom_args);
  if (!args) return fail(args.error());
  // A PDF engine is a program of its own, which the sandbox would stop.
  bool sandbox = !pdf && !needs_data_files(output) && !wants_citeproc(opts, *args);
  auto run = run_streaming(pandoc_command(*pandoc.path, input, std::move(*args), sandbox), app, input.string(), 0.1,
                           0.9);
  if (run) {
    if (!fs::exists(output, ec)) return fail(ConversionError::failed("pandoc: the output file was not written"));
    return {};
  }
  if (!pdf || (opts && is_set(opts->pdf_engine))) return fail(run.error());
  std::fprintf(stderr, "pandoc pdf via LaTeX failed, retrying via html: %s\n", run.error().text().c_str());
  return convert_to_pdf_via_html(app, *pandoc.path, input, output, options, custom_args);
}

}  // namespace pw
