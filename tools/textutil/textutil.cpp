// textutil for Linux: "-convert FMT -output OUT IN" over txt, rtf, rtfd,
// doc, docx, odt, html, wordml and webarchive. Plain text to HTML, DOCX or
// ODT takes a quick route (our text-to-HTML step, then pandoc); everything
// else goes through LibreOffice with a private profile in a private folder.
// soffice stays in our process group, so ending our group ends it too.
#include <fcntl.h>
#include <plist/plist.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/office_profile.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "core/workfiles.h"

// environ is handed to every spawned child, so soffice and pandoc inherit our environment,
// including the LC_ALL that libreoffice() sets just before it runs soffice.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Printed to standard output for -h, -help and --help, and to standard error when -convert,
// -output or the input is missing.
const char* const kUsage =
    "textutil (Plexiwander) 1.0\n"
    "usage: textutil -convert FMT -output OUT IN\n"
    "  FMT: txt, rtf, rtfd, doc, docx, odt, html, wordml, webarchive\n";

// The work folder of this run: exit() skips the destructor that removes it.
fs::path g_work;

// An empty g_work means no work folder exists yet, so errors raised before main() makes one exit
// without touching the disk.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "textutil: %s\n", message.c_str());
  if (!g_work.empty()) {
    std::error_code ec;
    fs::remove_all(g_work, ec);
    pw::work::forget(g_work);
  }
  std::exit(1);
}

std::string lower(const std::string& s) { return pw::text::ascii_lower(s); }

// Reads the whole file as bytes. A file that cannot be opened ends the run, so callers never get
// an error value back.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any existing file. The stream is checked once, after the write, so a failed open and a
// failed write both end the run.
void write_all(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + p.string());
}

// Runs a program in our own process group, its output into `log`.
bool run(const std::vector<std::string>& argv, const fs::path& log) {
  // Standard input comes from /dev/null, so a child can never wait on the terminal. Standard
  // output is appended to `log`, which is created with mode 0600, and standard error is duplicated
  // onto it so both streams land in one file.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is run as a path, without any PATH search, so callers must pass a full program path,
  // such as the ones from soffice_path() or pw::find_on_path.
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  // waitpid is retried when a signal interrupts it. Only a normal exit with status 0 counts as
  // success, so a child killed by a signal returns false.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Prefers the fixed install location when it is executable and otherwise searches PATH. When
// neither is found the run ends, so callers always receive a usable path.
std::string soffice_path() {
  fs::path bundled = "/usr/lib/libreoffice/program/soffice";
  if (::access(bundled.c_str(), X_OK) == 0) return bundled;
  if (auto p = pw::find_on_path("soffice")) return p->string();
  die("LibreOffice (soffice) is not installed");
}

struct Target {
  std::string filter;  // soffice's --convert-to
  std::string ext;     // what it names the product
};

// Maps each output format to soffice's filter and to the extension soffice gives its product. rtfd
// gets plain RTF and webarchive gets HTML, both wrapped later in main(). wordml comes out with an
// .xml extension.
Target lo_target(const std::string& format) {
  if (format == "txt") return {"txt:Text (encoded):UTF8", "txt"};
  if (format == "rtf" || format == "rtfd") return {"rtf:Rich Text Format", "rtf"};
  if (format == "doc") return {"doc:MS Word 97", "doc"};
  if (format == "docx") return {"docx:MS Word 2007 XML", "docx"};
  if (format == "odt") return {"odt:writer8", "odt"};
  if (format == "html" || format == "webarchive") return {"html:HTML (StarWriter)", "html"};
  if (format == "wordml") return {"xml:MS Word 2003 XML", "xml"};
  die("unknown output format: " + format);
}

// Converts `input` (of kind `kind`) with LibreOffice; the product's path.
fs::path libreoffice(const fs::path& work, const fs::path& input, const std::string& kind, const std::string& format) {
  const Target t = lo_target(format);
  fs::path out = work / "out";
  fs::create_directories(out);
  // The profile lives under the work folder, so it is removed with that folder. A profile that
  // cannot be prepared ends the run with the helper's message.
  if (auto settled = pw::prepare_office_profile(work / "profile"); !settled) die(settled.error());
  std::vector<std::string> argv = {soffice_path(), "-env:UserInstallation=file://" + (work / "profile").string(),
                                   "--headless", "--invisible", "--nologo", "--norestore", "--nofirststartwizard",
                                   "--nolockcheck"};
  // The input filter is forced for text and HTML, so soffice reads them as UTF-8 text or as HTML
  // instead of guessing the type from their content.
  if (kind == "txt") argv.push_back("--infilter=Text (encoded):UTF8");
  if (kind == "html") argv.push_back("--infilter=HTML (StarWriter)");
  argv.insert(argv.end(), {"--convert-to", t.filter, "--outdir", out.string(), input.string()});
  fs::path log = work / "soffice.log";
  ::setenv("LC_ALL", pw::kOfficeLocale, 1);
  bool ok = run(argv, log);
  // The product's name is predicted from the input's stem and the target extension. For example,
  // report.html converted to docx is expected as out/report.docx.
  fs::path product = out / (input.stem().string() + "." + t.ext);
  std::error_code ec;
  // Both a zero exit status and the product file are required. The log's text, if there is any, is
  // appended to the error message.
  if (!ok || !fs::exists(product, ec)) {
    std::string text = fs::exists(log, ec) ? read_all(log) : "";
    die("LibreOffice could not convert " + input.string() + (text.empty() ? "" : ": " + text));
  }
  return product;
}

// The HTML of a web archive's main resource.
std::string webarchive_html(const fs::path& input) {
  std::string bytes = read_all(input);
  plist_t root = nullptr;
  // Binary plists are tried first, then XML ones. The root must be a dictionary holding
  // WebMainResource, which in turn holds WebResourceData as a data node.
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) die("not a web archive: " + input.string());
  plist_t main = plist_dict_get_item(root, "WebMainResource");
  plist_t data = main ? plist_dict_get_item(main, "WebResourceData") : nullptr;
  if (!data || plist_get_node_type(data) != PLIST_DATA) {
    // The plist is freed by hand because die() exits without unwinding.
    plist_free(root);
    die("web archive without a main resource: " + input.string());
  }
  char* buf = nullptr;
  uint64_t len = 0;
  plist_get_data_val(data, &buf, &len);
  // buf can be null when the data is empty. The string is built from the explicit length, so NUL
  // bytes inside the HTML are kept.
  std::string html(buf ? buf : "", len);
  std::free(buf);
  plist_free(root);
  return html;
}

std::string make_webarchive(const std::string& html, const fs::path& output) {
  plist_t main = plist_new_dict();
  plist_dict_set_item(main, "WebResourceData", plist_new_data(html.data(), html.size()));
  plist_dict_set_item(main, "WebResourceFrameName", plist_new_string(""));
  plist_dict_set_item(main, "WebResourceMIMEType", plist_new_string("text/html"));
  plist_dict_set_item(main, "WebResourceTextEncodingName", plist_new_string("UTF-8"));
  plist_dict_set_item(main, "WebResourceURL", plist_new_string(("file://" + output.string()).c_str()));
  plist_t root = plist_new_dict();
  // Ownership of `main` passes to `root`, so freeing `root` frees both dictionaries.
  plist_dict_set_item(root, "WebMainResource", main);
  char* buf = nullptr;
  uint32_t len = 0;
  plist_to_bin(root, &buf, &len);
  std::string out(buf ? buf : "", len);
  plist_to_bin_free(buf);
  plist_free(root);
  return out;
}

// Moves the finished file or folder onto `output`, replacing what was there
// (a folder only when it is an older rich-text bundle).
void place(const fs::path& product, const fs::path& output) {
  std::error_code ec;
  pw::StagedOutput staged(output);
  // A folder product, the rtfd bundle, is copied recursively. Any other product is copied byte for
  // byte into the staged path.
  if (fs::is_directory(product, ec)) fs::copy(product, staged.path(), fs::copy_options::recursive, ec);
  else pw::copy_file_bytes(product, staged.path(), true, ec);
  if (ec) {
    // die() leaves without destructors: the partial copy goes first.
    const std::string why = ec.message();
    fs::remove_all(staged.path(), ec);
    die("cannot write " + output.string() + ": " + why);
  }
  // symlink_status is used so that a symlink to a folder is not taken for a folder here. A real
  // folder is replaced only when it holds TXT.rtf or is empty; any other folder ends the run
  // untouched.
  if (fs::is_directory(fs::symlink_status(output, ec))) {
    if (!fs::exists(output / "TXT.rtf", ec) && !fs::is_empty(output, ec))
      die("refusing to replace the folder " + output.string());
    fs::remove_all(output, ec);
  }
  auto committed = staged.commit();
  if (!committed) die(committed.error());
}

// Returns the lowercased extension without its dot, folding aliases together. For example,
// Notes.HTM gives "html". A name without an extension gives an empty kind.
std::string input_kind(const fs::path& input) {
  std::string ext = lower(input.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  if (ext == "htm" || ext == "xhtml") return "html";
  if (ext == "xml") return "wordml";
  if (ext == "text") return "txt";
  return ext;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> format, output, input;
  // -convert and -output consume the next argument only when there is one. As the last argument
  // they fall through to "unknown option". A repeated option keeps its last value, and -convert is
  // lowercased.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "-help" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-convert" && i + 1 < argc) format = lower(argv[++i]);
    else if (a == "-output" && i + 1 < argc) output = argv[++i];
    else if (!a.empty() && a[0] == '-') die("unknown option " + a);
    else if (!input) input = a;
    else die("only one input file is supported");
  }
  // No work folder exists yet, so this plain return leaves nothing behind.
  if (!format || !output || !input) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  static const std::vector<std::string> formats = {"txt", "rtf", "rtfd", "doc", "docx", "odt", "html", "wordml",
                                                    "webarchive"};
  // The format is checked before any work folder is made.
  if (std::find(formats.begin(), formats.end(), *format) == formats.end()) die("unknown output format: " + *format);

  std::error_code ec;
  // Both paths are made absolute because soffice and pandoc are given them as arguments and the
  // web archive's URL is built from `out`.
  const fs::path in = fs::absolute(*input, ec);
  const fs::path out = fs::absolute(*output, ec);
  if (!fs::exists(in, ec)) die("no such file: " + in.string());
  auto made = pw::make_scoped_temp_dir("pw-textutil-");
  if (!made) die("cannot make a work folder: " + made.error());
  const fs::path work = made->path();
  g_work = work;

  // What LibreOffice reads: rich-text bundles and web archives are unwrapped.
  std::string kind = input_kind(in);
  fs::path source = in;
  // Any folder input is read as a rich-text bundle, whatever its extension, and its TXT.rtf is
  // what gets converted.
  if (kind == "rtfd" || fs::is_directory(in, ec)) {
    source = in / "TXT.rtf";
    if (!fs::exists(source, ec)) die("no TXT.rtf inside " + in.string());
    kind = "rtf";
  } else if (kind == "webarchive") {
    // A web archive is unwrapped into an HTML file in the work folder, and from then on it is
    // treated as HTML input.
    source = work / (in.stem().string() + ".html");
    write_all(source, webarchive_html(in));
    kind = "html";
  }

  // Setting this variable to any value sends every conversion through LibreOffice.
  const bool quick = std::getenv("PW_TEXTUTIL_LIBREOFFICE_ONLY") == nullptr;
  fs::path product;
  if (kind == "txt" && (*format == "html" || *format == "webarchive" || *format == "docx" || *format == "odt") &&
      quick) {
    fs::path html = work / (in.stem().string() + ".html");
    write_all(html, pw::text::text_to_html(read_all(source)));
    if (*format == "html" || *format == "webarchive") {
      product = html;
    } else if (auto pandoc = pw::find_on_path("pandoc")) {
      product = work / ("quick." + *format);
      // Our own HTML holds nothing to fetch; no sandbox, as Debian's pandoc
      // reads its DOCX and ODT skeletons from disk.
      if (!run({pandoc->string(), "-f", "html", "-o", product.string(), html.string()},
               work / "pandoc.log"))
        die("pandoc could not convert " + in.string() + ": " + read_all(work / "pandoc.log"));
    } else {
      source = html;
      kind = "html";
    }
  }
  if (product.empty()) {
    // HTML to HTML, and HTML to a web archive, need no conversion. The product is then the source
    // itself, which is either the input file or the unwrapped archive in the work folder.
    if (kind == "html" && *format == "html") product = source;
    else if (kind == "html" && *format == "webarchive") product = source;
    else product = libreoffice(work, source, kind, *format);
  }

  if (*format == "txt") {
    // LibreOffice starts its UTF-8 text with a byte-order mark, which plain
    // text does not carry: scripts and other tools read it as part of the
    // first line.
    std::string text = read_all(product);
    // The first three bytes are removed only when they are exactly the mark, so text without one
    // is placed unchanged.
    if (text.starts_with("\xEF\xBB\xBF")) {
      product = work / "plain.txt";
      write_all(product, text.substr(3));
    }
  } else if (*format == "webarchive") {
    fs::path archive = work / "out.webarchive";
    // Whatever the route, the HTML product is wrapped here, with `out` as its URL.
    write_all(archive, make_webarchive(read_all(product), out));
    product = archive;
  } else if (*format == "rtfd") {
    // The bundle is a folder whose only file is TXT.rtf. This is the same layout that main()
    // unwraps on input and that place() accepts for replacement.
    fs::path bundle = work / "bundle.rtfd";
    fs::create_directories(bundle);
    fs::copy_file(product, bundle / "TXT.rtf", ec);
    if (ec) die("cannot write the bundle: " + ec.message());
    product = bundle;
  }
  place(product, out);
  return 0;
}
