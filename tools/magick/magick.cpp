// magick: the stand-in for ImageMagick 7's single command, over Debian's
// ImageMagick 6 executables (always by absolute path):
//
//   magick [convert] ARGS... OUTPUT    -> /usr/bin/convert-im6.q16 ARGS...
//   magick identify ARGS...            -> /usr/bin/identify-im6.q16 ARGS...
//   magick --version | -version
//
// The environment (MAGICK_CONFIGURE_PATH with the caller's resource policy)
// is passed on unchanged. Debian's system policy refuses the PS, EPS and PDF
// coders and ImageMagick 6 lets a later "none" win over an earlier "allow",
// so such inputs are rasterised here with Ghostscript (-dSAFER), at the
// density given before them and only the page asked for, and ImageMagick
// reads the rendered pages. SVG and SVGZ inputs (also "x.svg.gz" and
// "svg:", "svgz:" or "msvg:" names) are rendered with librsvg
// (rsvg-convert) the same way: ImageMagick 6's own SVG reader draws unlike
// any browser (black outlines, no currentColor). librsvg loads no file
// outside the SVG's folder and nothing from the network; an SVG made a PDF
// with no other operation is written by librsvg as vectors. JPEG XL inputs,
// which this ImageMagick has no coder for, are decoded by our sips beside
// us (libvips) into a TIFF first. For the same reason, and because ImageMagick 6
// writes a PNG under any name it has no coder for (JPEG XL), outputs in
// those formats are written as a PNG first and handed to our sips, which
// writes JPEG XL with libvips and PDF and EPS itself. A security-policy
// refusal that still happens gets one plain sentence on standard error.
#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sidecar/standins.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kConvert = pw::standins::kImageMagickConvert;
constexpr const char* kIdentify = pw::standins::kImageMagickIdentify;
constexpr const char* kGhostscript = "/usr/bin/gs";
constexpr const char* kRsvg = "/usr/bin/rsvg-convert";

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Runs `argv` with the standard streams inherited, except standard error,
// which is forwarded line by line and also kept, and standard output when
// it is `quiet` (our own helpers' chatter). Returns the exit status (127
// when it could not start).
int run(const std::vector<std::string>& argv, std::string* err_out, bool quiet = false) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 127;
  pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ::dup2(fds[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (quiet && devnull >= 0) ::dup2(::open("/dev/null", O_WRONLY), 1);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    std::fprintf(stderr, "magick: cannot run %s: %s\n", a[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (::write(2, buf, static_cast<size_t>(n)) < 0) {
    }
    if (err_out) err_out->append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A file argument "PATH" or "PATH[N]" naming an existing PostScript-family,
// PDF or SVG file.
struct RenderedInput {
  fs::path path;
  std::optional<unsigned long> page;  // zero-based
  bool pdf = false;
  bool eps = false;
  bool svg = false;
  bool jxl = false;
};

std::optional<RenderedInput> rendered_input(const std::string& arg) {
  std::string p = arg;
  std::optional<unsigned long> page;
  if (!p.empty() && p.back() == ']') {
    auto open = p.rfind('[');
    if (open != std::string::npos && open + 2 <= p.size() - 1) {
      std::string digits = p.substr(open + 1, p.size() - open - 2);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
        page = std::stoul(digits);
        p = p.substr(0, open);
      }
    }
  }
  if (p.empty() || p[0] == '-') return std::nullopt;
  // An SVG named as one by its coder or as a gzipped file is still drawn by
  // librsvg, never by ImageMagick's own readers.
  bool named_svg = false;
  for (const char* coder : {"svg:", "svgz:", "msvg:"})
    if (lower(p.substr(0, std::strlen(coder))) == coder) {
      p.erase(0, std::strlen(coder));
      named_svg = true;
      break;
    }
  std::string ext = lower(fs::path(p).extension().string());
  bool pdf = !named_svg && (ext == ".pdf" || ext == ".ai");
  bool eps = !named_svg && (ext == ".eps" || ext == ".epsf" || ext == ".epsi");
  bool svg = named_svg || ext == ".svg" || ext == ".svgz" ||
             (ext == ".gz" && lower(fs::path(p).stem().extension().string()) == ".svg");
  bool jxl = !named_svg && ext == ".jxl";
  if (!pdf && !eps && !svg && !jxl && ext != ".ps") return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return RenderedInput{fs::absolute(p), page, pdf, eps, svg, jxl};
}

// Our sips, built beside this program.
fs::path sips_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "sips";
}

struct TempDir {
  fs::path path;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Makes the work folder on first use.
bool make_temp_dir(TempDir& tmp) {
  if (!tmp.path.empty()) return true;
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pw-magick-gs-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "magick: cannot create a temporary folder: %s\n", std::strerror(errno));
    return false;
  }
  tmp.path = tmpl;
  return true;
}

// "300" or "300x150" (pixels per inch) as rsvg-convert's zoom factors: an
// SVG user unit is 1/96 inch, and the DPI options would scale only
// physical units (cm, in, pt), not plain pixel sizes.
std::pair<std::string, std::string> svg_zoom(const std::string& density) {
  auto factor = [](std::string_view v) {
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (ec != std::errc() || !(d > 0) || d > 1e6) return std::string("1");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d / 96.0);
    return std::string(buf, r.ptr);
  };
  auto x = density.find_first_of("xX");
  std::string_view dx = std::string_view(density).substr(0, x);
  std::string_view dy = x == std::string::npos ? dx : std::string_view(density).substr(x + 1);
  return {factor(dx), factor(dy)};
}

// Renders an SVG with transparency; returns rsvg-convert's exit status.
int render_svg(const RenderedInput& in, const std::string& density, const fs::path& png) {
  auto [zx, zy] = svg_zoom(density);
  // Never --unlimited: its size limits guard against hostile files.
  return run({kRsvg, "--format", "png", "--x-zoom", zx, "--y-zoom", zy, "--output", png.string(), in.path.string()},
             nullptr);
}

// ImageMagick's SVG reader paints the canvas in the background colour
// (white unless asked otherwise); "none" keeps the transparency.
bool keeps_transparency(const std::string& background) {
  std::string b = lower(background);
  return b == "none" || b == "transparent";
}

// Rewrites PS/EPS/PDF/SVG inputs into the PNG pages Ghostscript or librsvg renders.
// Returns false (with a message printed) when rendering failed.
// `drawn_dpi` hears the density a drawing (SVG, PostScript, PDF) was drawn at.
bool rasterise_inputs(std::vector<std::string>& args, TempDir& tmp, std::optional<std::string>& drawn_dpi) {
  std::string density = "72";
  std::optional<std::string> svg_density;  // librsvg's own size unless given
  std::string background = "white";
  // Opaque pages on white, as ImageMagick's own colour device gives, unless
  // an alpha channel is asked for.
  bool alpha = false;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-alpha" && (lower(args[i + 1]) == "on" || lower(args[i + 1]) == "set" ||
                                lower(args[i + 1]) == "activate" || lower(args[i + 1]) == "background"))
      alpha = true;
  std::vector<std::string> out;
  int rendered = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-density" || a == "+density") && i + 1 < args.size()) {
      if (a == "-density") density = args[i + 1];
      svg_density = a == "-density" ? std::optional(args[i + 1]) : std::nullopt;
      out.push_back(a);
      out.push_back(args[++i]);
      continue;
    }
    if (a == "-background" && i + 1 < args.size()) background = args[i + 1];
    if (a == "+background") background = "white";
    // The last argument of convert is the output; never an input.
    std::optional<RenderedInput> in = i + 1 < args.size() ? rendered_input(a) : std::nullopt;
    if (!in) {
      out.push_back(a);
      continue;
    }
    if (!make_temp_dir(tmp)) return false;
    // "72" or "300x300": Ghostscript takes XxY or X.
    std::string res = density;
    fs::path folder = tmp.path / ("in" + std::to_string(rendered++));
    fs::create_directory(folder);
    if (in->jxl) {
      // TIFF keeps every depth and the orientation flag.
      const fs::path tiff = folder / "page.tiff";
      int rc = run({sips_path().string(), "-s", "format", "tiff", in->path.string(), "--out", tiff.string()}, nullptr,
                   true);
      std::error_code ec;
      if (rc != 0 || !fs::is_regular_file(tiff, ec)) {
        std::fprintf(stderr, "magick: could not decode the JPEG XL picture %s\n", in->path.c_str());
        return false;
      }
      out.push_back(tiff.string());
      continue;
    }
    if (in->svg) {
      const fs::path png = folder / "page.png";
      drawn_dpi = svg_density.value_or("96");
      int rc = render_svg(*in, *drawn_dpi, png);
      std::error_code ec;
      if (rc != 0 || !fs::is_regular_file(png, ec)) {
        std::fprintf(stderr, rc == 127 ? "magick: %s needs rsvg-convert (librsvg2-bin)\n"
                                       : "magick: librsvg could not render %s\n",
                     in->path.c_str());
        return false;
      }
      if (keeps_transparency(background)) {
        out.push_back(png.string());
      } else {
        out.insert(out.end(), {"(", png.string(), "-alpha", "remove", ")"});
      }
      continue;
    }
    std::vector<std::string> gs = {kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                                   alpha ? "-sDEVICE=pngalpha" : "-sDEVICE=png16m", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
                                   "-r" + res};
    if (in->eps) gs.push_back("-dEPSCrop");
    drawn_dpi = res;
    if (in->page) {
      gs.push_back("-dFirstPage=" + std::to_string(*in->page + 1));
      gs.push_back("-dLastPage=" + std::to_string(*in->page + 1));
    }
    gs.push_back("-sOutputFile=" + (folder / "page-%05d.png").string());
    gs.push_back("-f");
    gs.push_back(in->path.string());
    std::string err;
    int rc = run(gs, &err);
    std::vector<fs::path> pages;
    for (auto& e : fs::directory_iterator(folder)) pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    if (rc != 0 || pages.empty()) {
      if (pages.empty() && in->page)
        std::fprintf(stderr, "magick: %s has no page %lu\n", in->path.c_str(), *in->page + 1);
      else
        std::fprintf(stderr, "magick: Ghostscript could not render %s (exit %d)\n", in->path.c_str(), rc);
      return false;
    }
    for (auto& p : pages) out.push_back(p.string());
  }
  args = std::move(out);
  return true;
}

// "attempt to perform an operation not allowed by the security policy `PS'"
void explain_policy_refusal(const std::string& err) {
  const std::string key = "not allowed by the security policy `";
  auto at = err.find(key);
  if (at == std::string::npos) return;
  auto start = at + key.size();
  auto end = err.find('\'', start);
  std::string what = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::fprintf(stderr, "magick: this system's ImageMagick security policy refuses the %s format\n", what.c_str());
}

// ImageMagick says only "unable to write file" when the disk is full.
void explain_full_disk(const std::string& err, const std::string& output) {
  if (err.find("unable to write") == std::string::npos && err.find("unable to open image") == std::string::npos)
    return;
  std::string path = output;
  if (auto colon = path.find(':'); colon != std::string::npos && colon > 1 && path[0] != '/') path.erase(0, colon + 1);
  struct statvfs st {};
  fs::path folder = fs::path(path).parent_path();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) == 0 && st.f_bavail == 0)
    std::fprintf(stderr, "magick: cannot write %s: %s\n", path.c_str(), std::strerror(ENOSPC));
}

// The formats this ImageMagick cannot write, which our sips beside us does.
bool written_by_sips(const std::string& output) {
  std::string ext = lower(fs::path(output).extension().string());
  return ext == ".jxl" || ext == ".pdf" || ext == ".eps";
}

// The quality asked for, passed on to sips; the last "-quality" counts.
std::optional<std::string> quality_of(const std::vector<std::string>& args) {
  std::optional<std::string> q;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-quality") q = args[i + 1];
  return q;
}

// ImageMagick writes the picture into `tmp`, every page as a TIFF for a
// PDF and the first frame as a PNG for the rest; sips makes the output from
// it. A drawing rendered at `drawn_dpi` keeps its own size as a PDF or EPS
// page (an EPS page drawn at 300 dpi came out 300/72 times too big).
int convert_through_sips(std::vector<std::string> args, TempDir& tmp, const std::optional<std::string>& drawn_dpi) {
  const std::string output = args.back();
  if (!make_temp_dir(tmp)) return 1;
  const bool pages = lower(fs::path(output).extension().string()) == ".pdf";
  const std::string png = (tmp.path / (pages ? "pages.tiff" : "frame.png")).string();
  std::vector<std::string> cmd = {kConvert};
  cmd.insert(cmd.end(), args.begin(), args.end() - 1);
  if (pages)
    cmd.insert(cmd.end(), {"-depth", "8", "TIFF:" + png});
  else
    cmd.insert(cmd.end(), {"-delete", "1--1", "PNG32:" + png});
  std::string err;
  int rc = run(cmd, &err);
  if (rc != 0) {
    explain_policy_refusal(err);
    return rc;
  }
  std::vector<std::string> hand_over = {sips_path().string(), "-s", "format", lower(fs::path(output).extension().string().substr(1))};
  if (auto q = quality_of(args)) hand_over.insert(hand_over.end(), {"-s", "formatOptions", *q});
  if (drawn_dpi) {
    auto x = drawn_dpi->find_first_of("xX");
    hand_over.insert(hand_over.end(), {"-s", "dpiWidth", drawn_dpi->substr(0, x), "-s", "dpiHeight",
                                       x == std::string::npos ? *drawn_dpi : drawn_dpi->substr(x + 1)});
  }
  hand_over.insert(hand_over.end(), {png, "--out", output});
  return run(hand_over, nullptr);
}

// A lone SVG made a PDF with nothing else asked of it: librsvg writes it as
// vectors, on a page of the drawing's own size. Rendered to pixels first,
// the page came out at the render density's pixel count in points (an A4
// drawing asked for gigabytes and failed). Returns nullopt when the
// arguments ask for more than that.
std::optional<int> svg_to_pdf_directly(const std::vector<std::string>& args) {
  if (args.size() < 2 || lower(fs::path(args.back()).extension().string()) != ".pdf") return std::nullopt;
  std::optional<RenderedInput> svg;
  std::string background = "white";
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-limit" && i + 2 < args.size() - 1) {
      i += 2;
    } else if ((a == "-density" || a == "-quality") && i + 1 < args.size() - 1) {
      i += 1;
    } else if (a == "-background" && i + 1 < args.size() - 1) {
      background = args[++i];
    } else if (auto in = rendered_input(a); in && in->svg && !in->page && !svg) {
      svg = in;
    } else {
      return std::nullopt;
    }
  }
  if (!svg) return std::nullopt;
  std::vector<std::string> cmd = {kRsvg, "--format", "pdf", "--output", args.back()};
  if (!keeps_transparency(background)) cmd.insert(cmd.end(), {"--background-color", background});
  cmd.push_back(svg->path.string());
  int rc = run(cmd, nullptr);
  if (rc != 0)
    std::fprintf(stderr, rc == 127 ? "magick: %s needs rsvg-convert (librsvg2-bin)\n" : "magick: librsvg could not render %s\n",
                 svg->path.c_str());
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* program = kConvert;
  if (!args.empty() && (args[0] == "--version" || args[0] == "-version")) {
    return run({kConvert, "-version"}, nullptr);
  }
  if (!args.empty() && (args[0] == "identify" || args[0] == "convert")) {
    if (args[0] == "identify") program = kIdentify;
    args.erase(args.begin());
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: magick [convert|identify] ARGS... OUTPUT\n");
    return 1;
  }
  TempDir tmp;
  if (program == kIdentify) args.push_back("");  // so the last file counts as an input
  if (program == kConvert)
    if (auto rc = svg_to_pdf_directly(args)) return *rc;
  std::optional<std::string> drawn_dpi;
  if (!rasterise_inputs(args, tmp, drawn_dpi)) return 1;
  if (program == kIdentify) args.pop_back();
  if (program == kConvert && args.size() > 1 && written_by_sips(args.back()))
    return convert_through_sips(args, tmp, drawn_dpi);
  std::vector<std::string> cmd = {program};
  cmd.insert(cmd.end(), args.begin(), args.end());
  std::string err;
  int rc = run(cmd, &err);
  if (rc != 0) explain_policy_refusal(err);
  if (rc != 0 && program == kConvert) explain_full_disk(err, args.back());
  return rc;
}
