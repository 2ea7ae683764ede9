// What a sandboxed pandoc may read besides its input. pandoc's --sandbox
// lets readers and writers open only the files named on its command line,
// which also shuts out the data files its writers build DOCX, ODT, PPTX and
// EPUB from and every picture a document names. The data files are handed
// over on the command line; the pictures (and citation files, which
// citeproc reads as a filter, outside the sandbox) are found first, checked
// against the file scope, copied into a private folder and handed to the run
// by a Lua filter of ours through pandoc's media bag. What lies outside the
// scope is left out and named in the conversion's notice. A last filter
// puts the metadata's own file names back once citeproc has read the copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "converters/documents/documents.h"
#include "converters/documents/internal.h"
#include "converters/runner/runner.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace pw::documents {

namespace {

// A picture or citation file bigger than this is left out.
constexpr std::uint64_t kMaxNamedFileBytes = std::uint64_t(64) << 20;

// Meta keys whose values name files pandoc or citeproc would read.
constexpr std::array<std::string_view, 3> kCitationKeys = {"bibliography", "csl", "citation-abbreviations"};
// The EPUB writer reads these itself, which the sandbox refuses (the run
// would fail): they are left out of an EPUB.
constexpr std::array<std::string_view, 4> kEpubFileKeys = {"cover-image", "epub-cover-image", "css", "stylesheet"};

// A Lua string literal holding exactly `bytes`.
std::string lua_string(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
        c == '_' || c == '-' || c == ' ') {
      out.push_back(char(c));
    } else {
      // Always three digits: Lua reads up to three, so a short \37 before a 2 would read as \372.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03u", unsigned(c));
      out += escape;
    }
  }
  return out + "\"";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = 0, lo = 0;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_digit(s[i + 1])) >= 0 && (lo = hex_digit(s[i + 2])) >= 0) {
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "https:", "data:", "file:": a URL's scheme, lower-cased; empty for a path.
std::string scheme_of(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};  // "C:" is no scheme here either
  for (std::size_t i = 0; i < colon; ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                             c == '-' || c == '.'));
    if (!ok) return {};
  }
  return ascii_lower(s.substr(0, colon));
}

// The picture types writers embed, by their first bytes.
std::optional<std::string> picture_type(std::string_view head) {
  auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("BM")) return "image/bmp";
  if (starts("II*\0") || starts("MM\0*")) return "image/tiff";
  if (starts("%PDF-")) return "application/pdf";
  // SVG: markup that starts as XML does and holds an <svg element.
  std::string lowered = ascii_lower(head.substr(0, 4096));
  auto first = lowered.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (first != std::string::npos && lowered[first] == '<' && lowered.find("<svg") != std::string::npos)
    return "image/svg+xml";
  return std::nullopt;
}

// The bytes of a regular file of at most `max` bytes, read without
// blocking on a FIFO; none otherwise.
std::optional<std::string> read_regular(const fs::path& p, std::uint64_t max) {
  if (readable_kind(p) != ReadableKind::Regular) return std::nullopt;
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= max) {
    std::string data;
    char buf[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) data.append(buf, std::size_t(n));
    if (n == 0 && data.size() <= max) out = std::move(data);
  }
  ::close(fd);
  return out;
}

std::optional<std::string> base64_decoded(std::string_view s) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : s) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
          : c == '+' || c == '-' ? 62 : c == '/' || c == '_' ? 63 : -1;
    if (c == '=' || c == ' ' || c == '\n' || c == '\r') continue;
    if (v < 0) return std::nullopt;
    value = (value << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((value >> bits) & 0xff));
    }
  }
  return out;
}

// One line of the discovery filter's report: "kind\tvalue", the value's
// control characters and "%" written as %XX.
struct Named {
  std::string kind;  // "image" or the meta key
  std::string value;
};

constexpr std::string_view kDiscoverFilter = R"lua(
local out = assert(io.open(REPORT, "wb"))
local function put(kind, s)
  out:write(kind, "\t", (s:gsub("[%c%%]", function(c) return string.format("%%%02X", c:byte()) end)), "\n")
  out:flush()
end
function Image(el) put("image", el.src) end
local function each(v, f)
  if type(v) == "table" and #v > 0 and (type(v[1]) == "string" or (type(v[1]) == "table" and v[1].t == nil)) then
    for _, item in ipairs(v) do f(pandoc.utils.stringify(item)) end
  else
    f(pandoc.utils.stringify(v))
  end
end
function Meta(m)
  for _, key in ipairs(KEYS) do
    if m[key] ~= nil then each(m[key], function(s) put(key, s) end) end
  end
end
)lua";

// Where the vet filter keeps the citation keys as the document wrote them,
// for the restore filter.
constexpr std::string_view kKeptMetaKey = "plexiwander-kept-citation-files";

// Hands the admitted pictures over through the media bag; a picture that
// is neither there already (a DOCX or EPUB input's own) nor admitted
// becomes its description. Meta keys are set to the admitted copies or
// dropped, the citation keys' own values kept aside first.
constexpr std::string_view kVetFilter = R"lua(
function Image(el)
  if pandoc.mediabag.lookup(el.src) then return nil end
  local a = ALLOWED[el.src]
  if not a then return el.caption end
  local f = io.open(a[1], "rb")
  if not f then return el.caption end
  local data = f:read("a")
  f:close()
  pandoc.mediabag.insert(el.src, a[2], data)
  return nil
end
function Meta(m)
  local kept = {}
  for _, key in ipairs(CITATION_KEYS) do kept[key] = m[key] end
  m[KEPT] = pandoc.MetaMap(kept)
  for key, files in pairs(META) do
    if #files == 0 then m[key] = nil
    elseif #files == 1 then m[key] = pandoc.MetaString(files[1])
    else
      local list = {}
      for i, f in ipairs(files) do list[i] = pandoc.MetaString(f) end
      m[key] = pandoc.MetaList(list)
    end
  end
  return m
end
)lua";

// Run after citeproc: the metadata names the files the document named, not
// our copies, which writers would otherwise put in the output (DOCX and
// PPTX properties, ODT meta, Markdown front matter).
constexpr std::string_view kRestoreFilter = R"lua(
function Meta(m)
  local kept = m[KEPT]
  if kept == nil then return nil end
  for _, key in ipairs(CITATION_KEYS) do m[key] = kept[key] end
  m[KEPT] = nil
  return m
end
)lua";

bool write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out.flush());
}

// The folder whose "data" holds pandoc's data files (docx/, odt/, epub.css
// ...): beside the executable's prefix, as Debian installs it.
std::optional<fs::path> pandoc_share(const fs::path& pandoc) {
  std::error_code ec;
  fs::path real = fs::canonical(pandoc, ec);
  std::vector<fs::path> candidates;
  if (!ec) candidates.push_back(real.parent_path().parent_path() / "share" / "pandoc");
  candidates.push_back("/usr/share/pandoc");
  for (const auto& c : candidates)
    if (fs::is_directory(c / "data" / "docx", ec)) return c;
  return std::nullopt;
}

// Options that change what the reader sees, for the discovery run.
std::vector<std::string> reader_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_next = a == "-f" || a == "-r" || a == "--from" || a == "--read" || a == "-M" ||
                            a == "--metadata" || a == "--default-image-extension" || a == "--track-changes";
    if (takes_next && i + 1 < args.size()) {
      out.push_back(a);
      out.push_back(args[++i]);
    } else if (a.starts_with("--from=") || a.starts_with("--read=") || a.starts_with("--metadata=") ||
               a.starts_with("--default-image-extension=") || a.starts_with("--track-changes=") ||
               (a.size() > 2 && (a.starts_with("-f") || a.starts_with("-r") || a.starts_with("-M")) && a[2] != '-')) {
      out.push_back(a);
    }
  }
  return out;
}

// The writer's data files, named relative to the run's folder, where
// pandoc looks for them ("data/data/docx/…") inside its sandbox.
void hand_over_data_files(PandocSandbox& box, const fs::path& pandoc, const std::string& ext, bool epub) {
  auto share = pandoc_share(pandoc);
  if (!share) return;
  const fs::path work = box.folder.path();
  std::error_code ec;
  fs::create_directory_symlink(*share, work / "data", ec);
  if (ec) return;
  box.cwd = work;
  auto hand_over = [&](const std::string& sub) {
    for (fs::recursive_directory_iterator it(*share / "data" / sub, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec))
        box.args.push_back("--epub-embed-font=data/" + fs::relative(it->path(), *share).string());
  };
  if (ext == "docx" || ext == "odt" || ext == "pptx") {
    hand_over(ext);
    hand_over("translations");
  } else if (epub) {
    // The one file EPUB needs; the EPUB writer has no use for a reference document.
    box.args.push_back("--reference-doc=data/data/epub.css");
  }
}

// What the document names: its pictures and the files its metadata names,
// as a sandboxed reading of it with our discovery filter reports them.
ConvResult<std::vector<Named>> named_files(AppContext& app, const fs::path& pandoc, const fs::path& input,
                                           const fs::path& work, const std::vector<std::string>& args, bool epub) {
  const fs::path report = work / "named.txt";
  std::string keys = "KEYS = {";
  for (auto k : kCitationKeys) keys += lua_string(k) + ",";
  if (epub)
    for (auto k : kEpubFileKeys) keys += lua_string(k) + ",";
  keys += "}\n";
  const fs::path discover = work / "discover.lua";
  if (!write_text(discover, "REPORT = " + lua_string(report.string()) + "\n" + keys + std::string(kDiscoverFilter)))
    return fail(ConversionError::io("could not write " + discover.string()));
  Command find(pandoc.string(), {"--sandbox", input.string()});
  for (auto& a : reader_args(args)) find.arg(a);
  find.arg("--lua-filter=" + discover.string()).arg("-t").arg("plain").arg("-o").arg((work / "plain.txt").string());
  find.cwd = work;
  auto found = run_streaming(find, app, input.string(), 0.1, 0.2);
  if (!found) return fail(found.error());

  std::vector<Named> named;
  std::ifstream in(report, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    named.push_back({line.substr(0, tab), percent_decoded(line.substr(tab + 1))});
  }
  return named;
}

// The named files the scope admits, copied into the run's folder: pictures
// by their name in the document, the metadata's files by their key.
struct Admitted {
  std::map<std::string, std::pair<fs::path, std::string>> pictures;  // src -> copy, type
  std::map<std::string, std::vector<std::string>> meta;              // key -> copies
};

// Reads what names stand for, within the scope and the size limits, and
// notes what it leaves out.
class Admission {
 public:
  Admission(AppContext& app, const fs::path& base, std::vector<std::string>& left_out)
      : app_(app), base_(base), left_out_(left_out) {}

  void leave_out(const std::string& what) {
    if (std::find(left_out_.begin(), left_out_.end(), what) == left_out_.end()) left_out_.push_back(what);
  }

  // The bytes a name stands for when the scope admits it.
  std::optional<std::string> bytes(const std::string& value) {
    const std::string scheme = scheme_of(value);
    if (scheme == "data") {
      auto comma = value.find(',');
      if (comma == std::string::npos) return std::nullopt;
      std::string_view head = std::string_view(value).substr(0, comma);
      std::string payload = percent_decoded(std::string_view(value).substr(comma + 1));
      if (head.ends_with(";base64")) return base64_decoded(payload);
      return payload;
    }
    std::string path_text;
    if (scheme == "file") {
      std::string_view rest = std::string_view(value).substr(5);
      if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        rest = rest.substr(std::min(rest.find('/'), rest.size()));  // the host
      }
      path_text = percent_decoded(rest);
    } else if (!scheme.empty()) {
      leave_out(value);  // on the web: never fetched
      return std::nullopt;
    } else {
      path_text = value;
    }
    std::error_code ec;
    fs::path p = fs::path(path_text).is_absolute() ? fs::path(path_text) : base_ / path_text;
    if (!fs::exists(p, ec) && scheme.empty()) p = fs::path(percent_decoded(path_text)).is_absolute()
                                                      ? fs::path(percent_decoded(path_text))
                                                      : base_ / percent_decoded(path_text);
    fs::path real = fs::canonical(p, ec);
    if (ec) return std::nullopt;  // missing: pandoc names it itself
    if (!app_.fs_scope_allows(real)) {
      leave_out(value);
      return std::nullopt;
    }
    auto bytes = read_regular(real, kMaxNamedFileBytes);
    if (!bytes || copied_bytes_ + bytes->size() > 4 * kMaxNamedFileBytes) {
      leave_out(value);
      return std::nullopt;
    }
    copied_bytes_ += bytes->size();
    return bytes;
  }

 private:
  AppContext& app_;
  const fs::path base_;
  std::vector<std::string>& left_out_;
  std::uint64_t copied_bytes_ = 0;
};

Admitted admit_named(AppContext& app, const std::vector<Named>& named, const fs::path& input, const fs::path& work,
                     std::vector<std::string>& left_out) {
  fs::create_directories(work / "files");
  Admission admission(app, input.parent_path(), left_out);
  Admitted admitted;
  int n = 0;
  auto keep_copy = [&](const std::string& bytes) {
    fs::path copy = work / "files" / std::to_string(++n);
    return write_text(copy, bytes) ? std::optional<fs::path>(copy) : std::nullopt;
  };

  for (const auto& [kind, value] : named) {
    if (kind == "image") {
      if (admitted.pictures.count(value)) continue;
      auto bytes = admission.bytes(value);
      if (!bytes) continue;
      auto type = picture_type(*bytes);
      if (!type) {
        admission.leave_out(value);  // not a picture
        continue;
      }
      if (auto copy = keep_copy(*bytes)) admitted.pictures[value] = {*copy, *type};
    } else if (std::find(kEpubFileKeys.begin(), kEpubFileKeys.end(), kind) != kEpubFileKeys.end()) {
      admitted.meta[kind];
      admission.leave_out(value);
    } else {
      auto& files = admitted.meta[kind];
      if (auto bytes = admission.bytes(value)) {
        // citeproc tells the format by the name's extension.
        std::string ext_of_value = fs::path(value).extension().string();
        fs::path copy = work / "files" / (std::to_string(++n) + ext_of_value);
        if (write_text(copy, *bytes)) files.push_back(copy.string());
      }
    }
  }
  return admitted;
}

// The names both filters share.
std::string filter_names() {
  std::string lua = "KEPT = " + lua_string(kKeptMetaKey) + "\nCITATION_KEYS = {";
  for (auto k : kCitationKeys) lua += lua_string(k) + ",";
  return lua + "}\n";
}

// The filter that hands the admitted copies to the run, with their table.
ConvResult<fs::path> write_vet_filter(const fs::path& work, const Admitted& admitted) {
  std::string lua = filter_names() + "ALLOWED = {\n";
  for (const auto& [src, file] : admitted.pictures)
    lua += "  [" + lua_string(src) + "] = {" + lua_string(file.first.string()) + ", " + lua_string(file.second) + "},\n";
  lua += "}\nMETA = {\n";
  for (const auto& [key, files] : admitted.meta) {
    lua += "  [" + lua_string(key) + "] = {";
    for (const auto& f : files) lua += lua_string(f) + ",";
    lua += "},\n";
  }
  lua += "}\n";
  const fs::path vet = work / "vet.lua";
  if (!write_text(vet, lua + std::string(kVetFilter))) return fail(ConversionError::io("could not write " + vet.string()));
  return vet;
}

ConvResult<fs::path> write_restore_filter(const fs::path& work) {
  const fs::path restore = work / "restore.lua";
  if (!write_text(restore, filter_names() + std::string(kRestoreFilter)))
    return fail(ConversionError::io("could not write " + restore.string()));
  return restore;
}

}  // namespace

bool writer_embeds_files(std::string_view output_ext, const std::vector<std::string>& args) {
  for (std::string_view f : {"docx", "odt", "pptx", "epub", "epub2", "epub3", "rtf", "fb2", "ipynb", "pdf"})
    if (output_ext == f) return true;
  for (const auto& a : args)
    if (a == "--self-contained" || a == "--embed-resources" || a == "--citeproc" || a == "-C") return true;
  return false;
}

ConvResult<PandocSandbox> prepare_pandoc_sandbox(AppContext& app, const fs::path& pandoc, const fs::path& input,
                                                 const fs::path& output, const std::vector<std::string>& args) {
  auto made = make_scoped_temp_dir("pw-pandoc-");
  if (!made) return fail(ConversionError::io("failed to create temp dir: " + made.error()));
  PandocSandbox box{std::move(made.value()), {}, {}, {}, {}};
  const fs::path work = box.folder.path();
  const std::string ext = extension_of(output);
  const bool epub = ext == "epub" || ext == "epub2" || ext == "epub3";

  hand_over_data_files(box, pandoc, ext, epub);
  if (!writer_embeds_files(ext, args)) return box;
  auto named = named_files(app, pandoc, input, work, args, epub);
  if (!named) return fail(named.error());
  auto vet = write_vet_filter(work, admit_named(app, *named, input, work, box.left_out));
  if (!vet) return fail(vet.error());
  auto restore = write_restore_filter(work);
  if (!restore) return fail(restore.error());
  // First of all filters: citeproc, a filter too, then reads only our copies.
  box.args.insert(box.args.begin(), "--lua-filter=" + vet->string());
  box.last_args.push_back("--lua-filter=" + restore->string());
  return box;
}

std::string left_out_notice(const std::vector<std::string>& left_out) {
  if (left_out.empty()) return {};
  std::string out = "Left out: files the document names outside the folders Plexiwander may read, on the web or not "
                    "pictures: ";
  for (std::size_t i = 0; i < left_out.size(); ++i) out += (i ? ", " : "") + text::utf8_lossy(left_out[i]);
  return out;
}

}  // namespace pw::documents
