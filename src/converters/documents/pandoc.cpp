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


// The TeX engines pandoc runs read any file a document's raw TeX names
// and, with shell escape, run programs: both are limited to the job.
bool is_tex_engine(std::string_view engine) {
  std::string name = fs::path(engine).filename().string();
  return name == "pdflatex" || name == "xelatex" || name == "lualatex" || name == "latexmk" || name == "context";
}

std::optional<std::string> engine_of(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.starts_with("--pdf-engine=")) return a.substr(13);
  return std::nullopt;
}

// One pandoc run under --sandbox, with what it needs handed over (see
// pandoc_sandbox.cpp); what it left out is added to `notice`.
ConvStatus run_pandoc(AppContext& app, const fs::path& pandoc, const fs::path& input, const fs::path& output,
                      std::vector<std::string> args, double start, double end, std::string* notice) {
  auto box = prepare_pandoc_sandbox(app, pandoc, input, output, args);
  if (!box) return fail(box.error());
  Command cmd(pandoc.string());
  cmd.arg("--sandbox");
  for (auto& a : box->args) cmd.arg(a);
  if (auto engine = engine_of(args)) {
    const fs::path job = box->folder.path();
    // pandoc's own work folder for the engine, under the job's.
    cmd.setenv("TMPDIR", job.string());
    if (is_tex_engine(*engine)) {
      cmd.setenv("openin_any", "p");
      cmd.setenv("openout_any", "p");
      cmd.setenv("shell_escape", "f");
      args.push_back("--pdf-engine-opt=-no-shell-escape");
    } else if (fs::path(*engine).filename() == "wkhtmltopdf") {
      for (const std::string& o : {std::string("--disable-local-file-access"), std::string("--allow"), job.string()})
        args.push_back("--pdf-engine-opt=" + o);
    } else if (fs::path(*engine).filename() == "tectonic") {
      args.push_back("--pdf-engine-opt=--untrusted");
    }
  }
  for (auto& a : args) cmd.arg(std::move(a));
  for (auto& a : box->last_args) cmd.arg(a);
  // Without the data files' folder, relative names resolve against the
  // document's folder as they did before the sandbox.
  cmd.cwd = box->cwd.value_or(input.parent_path());
  auto run = run_streaming(cmd, app, input.string(), start, end);
  if (!run) return fail(run.error());
  if (notice && !box->left_out.empty()) {
    if (!notice->empty()) *notice += " ";
    *notice += left_out_notice(box->left_out);
  }
  return {};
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
                                   const std::optional<std::string>& custom_args, std::string* notice) {
  auto work = make_scoped_temp_dir("pw-pandoc-");
  if (!work) return fail(ConversionError::io("failed to create temp dir: " + work.error()));
  std::string stem = input.stem().string();
  fs::path html = work->path() / ((stem.empty() ? std::string("document") : stem) + ".html");

  PandocOptions copy = options.value_or(PandocOptions{});
  copy.standalone = true;
  auto args = build_args(input, html, &copy, custom_args);
  if (!args) return fail(args.error());
  // Pictures inside the page: LibreOffice loads none a page only links to.
  args->push_back("--self-contained");
  PW_TRY(run_pandoc(app, pandoc, input, html, std::move(*args), 0.1, 0.5, notice));

  auto made = run_soffice(app, html, "pdf");
  if (!made) return fail(made.error());
  if (auto moved = move_file(made->file, output); !moved)
    return fail(ConversionError::io("failed to rename output: " + moved.error()));
  return {};
}

ConvStatus convert_with_pandoc(AppContext& app, const fs::path& input_arg, const fs::path& output_arg,
                               const std::optional<PandocOptions>& options,
                               const std::optional<std::string>& custom_args, std::string* notice) {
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
    return convert_to_pdf_via_html(app, *pandoc.path, input, output, options, custom_args, notice);

  auto args = build_args(input, output, opts, custom_args);
  if (!args) return fail(args.error());
  std::string said;
  auto run = run_pandoc(app, *pandoc.path, input, output, std::move(*args), 0.1, 0.9, &said);
  if (run) {
    if (notice && !said.empty()) *notice += (notice->empty() ? "" : " ") + said;
    if (!fs::exists(output, ec)) return fail(ConversionError::failed("pandoc: the output file was not written"));
    return {};
  }
  if (!pdf || (opts && is_set(opts->pdf_engine))) return fail(run.error());
  std::fprintf(stderr, "pandoc pdf via LaTeX failed, retrying via html: %s\n", run.error().text().c_str());
  return convert_to_pdf_via_html(app, *pandoc.path, input, output, options, custom_args, notice);
}

}  // namespace pw
