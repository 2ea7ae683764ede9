// brew over apt: install, upgrade, uninstall [--force], list --versions,
// outdated --json=v2, info --cask --json=v2 and config, for the packages
// of the fixed table. Changes go through the privileged helper (pkexec);
// apt's status descriptor becomes brew's progress lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/numbers.h"
#include "core/paths.h"
#include "core/process.h"
#include "sidecar/brew_table.h"

namespace fs = std::filesystem;
using pw::brew::Formula;

namespace {

// Bound for each read-only query of dpkg-query, apt-cache and apt-get --print-uris; the helper run
// in privileged gets no limit here.
constexpr auto kQueryTimeout = std::chrono::minutes(2);

int error(const std::string& text) {
  std::cerr << "Error: " << text << std::endl;
  return 1;
}

// Only builds with PW_TEST_HOOKS read PW_TOOL_OVERRIDE_DIR, and only an executable file of that
// name there is used. Otherwise, or with the variable unset or empty, the result is nullopt and
// the /usr/bin programs run.
std::optional<fs::path> test_override(const std::string& name) {
#ifdef PW_TEST_HOOKS
  const char* dir = std::getenv("PW_TOOL_OVERRIDE_DIR");
  if (!dir || !*dir) return std::nullopt;
  fs::path p = fs::path(dir) / name;
  if (::access(p.c_str(), X_OK) == 0) return p;
#endif
  (void)name;
  return std::nullopt;
}

std::string program(const std::string& name) {
  if (auto o = test_override(name)) return o->string();
  return "/usr/bin/" + name;
}

std::vector<std::string> debs_of(const Formula& f) {
  std::vector<std::string> out;
  for (auto d : f.debs)
    if (!d.empty()) out.emplace_back(d);
  return out;
}

// The installed version of the formula: all of its packages installed.
std::optional<std::string> installed_version(const Formula& f) {
  auto debs = debs_of(f);
  // dpkg-query prints one tab-separated line per package: name, dpkg status word and version.
  pw::Command cmd(program("dpkg-query"), {"-W", "-f", "${Package}\t${db:Status-Status}\t${Version}\n"});
  for (auto& d : debs) cmd.arg(d);
  auto r = pw::run_capture(cmd, kQueryTimeout);
  if (!r) return std::nullopt;
  std::map<std::string, std::string> installed;
  std::istringstream in(r->out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string pkg, status, version;
    if (!std::getline(fields, pkg, '\t') || !std::getline(fields, status, '\t') || !std::getline(fields, version))
      continue;
    // Only status 'installed' counts, and any ':' suffix on the name is cut off. Example:
    // 'libfoo\tinstalled\t1.2-3' gives installed[libfoo] = 1.2-3. A line missing a field is
    // skipped.
    if (status == "installed") installed[pkg.substr(0, pkg.find(':'))] = version;
  }
  // One missing package makes the whole formula not installed; the version reported is the first
  // package's.
  for (auto& d : debs)
    if (!installed.count(d)) return std::nullopt;
  return installed[debs[0]];
}

// apt's candidate version of the formula's first package.
std::optional<std::string> candidate_version(const Formula& f) {
  auto r = pw::run_capture(pw::Command(program("apt-cache"), {"policy", std::string(f.debs[0])}), kQueryTimeout);
  if (!r) return std::nullopt;
  std::istringstream in(r->out);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("Candidate:");
    if (at == std::string::npos) continue;
    // Example: '  Candidate: 1.2-3\r' gives '1.2-3' after skipping the ten characters of
    // 'Candidate:' and trimming spaces and the carriage return. '(none)' means apt has nothing to
    // install.
    std::string v = line.substr(at + 10);
    v.erase(0, v.find_first_not_of(' '));
    v.erase(v.find_last_not_of(" \r") + 1);
    if (v.empty() || v == "(none)") return std::nullopt;
    return v;
  }
  return std::nullopt;
}

fs::path prefix_bin() {
  auto data = pw::data_dir();
  return (data ? *data : fs::path("/nonexistent")) / "brew" / "bin";
}

fs::path link_target(std::string_view entry) {
  if (entry == "@magick") {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "magick";
  }
  return fs::path(std::string(entry));
}

int link_formula(const Formula& f) {
  fs::path bin = prefix_bin();
  std::error_code ec;
  fs::create_directories(bin, ec);
  int linked = 0;
  for (auto entry : f.links) {
    if (entry.empty()) continue;
    fs::path target = link_target(entry);
    if (!fs::exists(target, ec)) continue;
    fs::path link = bin / target.filename();
    // The symlink is made under a hidden name and then renamed over the link, so an existing link
    // is replaced in one step and is never missing in between. Example: target /usr/bin/x gives
    // .x.link, then x. Targets that do not exist are skipped and not counted.
    fs::path tmp = bin / ("." + target.filename().string() + ".link");
    fs::remove(tmp, ec);
    fs::create_symlink(target, tmp, ec);
    if (!ec) fs::rename(tmp, link, ec);
    if (!ec) ++linked;
  }
  return linked;
}

void unlink_formula(const Formula& f) {
  std::error_code ec;
  for (auto entry : f.links)
    if (!entry.empty()) fs::remove(prefix_bin() / link_target(entry).filename(), ec);
}

std::optional<fs::path> partial_path(const Formula& f, const std::string& version) {
  auto cache = pw::brew::download_cache();
  if (!cache) return std::nullopt;
  // Example: formula x at version 1.2-3 gives x--1.2-3.deb.incomplete in the download cache;
  // uninstall --force removes files with the 'x--' prefix.
  return *cache / (std::string(f.name) + "--" + version + ".deb.incomplete");
}

// "Need to get 1,234 kB of archives." or "Need to get 0 B/5,678 kB of archives."
std::optional<double> download_total(const std::string& line) {
  auto at = line.find("Need to get ");
  if (at == std::string::npos) return std::nullopt;
  std::string rest = line.substr(at + 12);
  // Example: 'Need to get 0 B/5,678 kB of archives.' keeps '5,678 kB of archives.', because the
  // slash comes before ' of '. Without a slash, the whole rest is used.
  if (auto slash = rest.find('/'); slash != std::string::npos && slash < rest.find(" of ")) {
    // already fetched / total: what is left to fetch counts
    rest = rest.substr(slash + 1);
  }
  std::string number;
  size_t i = 0;
  // Digits and dots are kept and commas dropped, so '5,678' gives 5678. The unit after the
  // following space is 'kB', so the total is 5,678,000 bytes. Units other than kB, MB or GB scale
  // by 1.
  for (; i < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[i])) || rest[i] == ',' || rest[i] == '.'); ++i)
    if (rest[i] != ',') number += rest[i];
  if (number.empty()) return std::nullopt;
  std::string unit = rest.substr(i + 1, rest.find(' ', i + 1) - i - 1);
  double scale = unit == "kB" ? 1e3 : unit == "MB" ? 1e6 : unit == "GB" ? 1e9 : 1;
  auto bytes = pw::numbers::parse_double(number);
  if (!bytes) return std::nullopt;
  return *bytes * scale;
}

// Per-run state fed by both helper streams: total_bytes and the first 'E: ' line come from the
// text stream, progress and the pouring step from the status lines. formula is held by reference
// and must outlive the transcript.
struct Transcript {
  Transcript(const Formula& f, std::string v, std::optional<fs::path> p)
      : formula(f), version(std::move(v)), partial(std::move(p)) {}
  const Formula& formula;
  std::string version;
  std::optional<fs::path> partial;
  std::optional<double> total_bytes;
  bool poured = false;
  std::string last_step;
  std::string apt_error;

  void status_line(const std::string& line) {
    // dlstatus:ID:PERCENT:TEXT, pmstatus:PKG:PERCENT:TEXT, pmerror:DEB:PERCENT:TEXT
    auto c1 = line.find(':'), c2 = line.find(':', c1 + 1), c3 = line.find(':', c2 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos || c3 == std::string::npos) return;
    // The text is everything after the third colon, so colons inside it survive. A line with fewer
    // than three colons is ignored, and an unparsable percent counts as 0.
    std::string kind = line.substr(0, c1), subject = line.substr(c1 + 1, c2 - c1 - 1);
    double percent = pw::numbers::parse_double(line.substr(c2 + 1, c3 - c2 - 1)).value_or(0);
    std::string text = line.substr(c3 + 1);
    if (kind == "dlstatus") {
      grow_partial(percent);
      // The bar is 72 marks at 100% and never fewer than one; 50% gives 36 marks.
      int marks = static_cast<int>(percent * 0.72);
      std::printf("%s %s%%\n", std::string(static_cast<size_t>(marks < 1 ? 1 : marks), '#').c_str(),
                  pw::numbers::fixed(percent, 1).c_str());
    } else if (kind == "pmstatus") {
      // The first package step that is not a removal marks the download as over: the partial file
      // is removed and the Pouring line is printed once. Removals never trigger it, so uninstall
      // prints no Pouring line.
      if (!poured && text.rfind("Removing", 0) != 0 && text.rfind("Removed", 0) != 0) {
        poured = true;
        drop_partial();
        std::printf("==> Pouring %s--%s.deb\n", std::string(formula.name).c_str(), version.c_str());
      }
      std::string step;
      if (text.rfind("Unpacking", 0) == 0) step = "==> Unpacking " + subject;
      else if (text.rfind("Configuring", 0) == 0) step = "==> Setting up " + subject;
      else if (text.rfind("Removing", 0) == 0) step = "==> Removing " + subject;
      if (!step.empty() && step != last_step) {
        last_step = step;
        std::printf("%s\n", step.c_str());
      }
    } else if (kind == "pmerror") {
      // Each pmerror replaces the previous one and also wins over an 'E: ' text line, which
      // text_line stores only while apt_error is empty.
      apt_error = subject + ": " + text;
    }
    std::fflush(stdout);
  }

  void text_line(const std::string& line) {
    if (auto t = download_total(line)) total_bytes = t;
    if (line.rfind("E: ", 0) == 0 && apt_error.empty()) apt_error = line.substr(3);
  }

  // The partial file's length follows apt's share of the download, so the
  // driver's heartbeat can measure it. It is there from the first download
  // line on, also while apt's total (read from the other stream) is unknown.
  void grow_partial(double percent) {
    if (!partial) return;
    std::error_code ec;
    fs::create_directories(partial->parent_path(), ec);
    // No O_TRUNC, so the file keeps its length until the total is known. Example: a total of
    // 5,678,000 bytes at 25% truncates it to 1,419,500 bytes; percents above 100 are capped.
    // Failures are ignored.
    int fd = ::open(partial->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (total_bytes && ::ftruncate(fd, static_cast<off_t>(*total_bytes * std::min(percent, 100.0) / 100)) != 0) {
    }
    ::close(fd);
  }
  void drop_partial() {
    if (partial) ::unlink(partial->c_str());
  }
};

bool helper_present() {
  if (test_override("brew-helper")) return true;
  struct stat st {};
  std::string path(pw::brew::kInstalledHelper);
  // The installed helper counts only as a regular file owned by root, and stat follows a symlink
  // to its target. A test override counts as present.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

// Runs the helper (through pkexec unless we are root) and turns its output
// into brew's lines. Returns the exit code to end with.
int privileged(const std::string& verb, Transcript& t) {
  pw::Command cmd;
  std::vector<std::string> args{verb, std::string(t.formula.name)};
  auto fake_helper = test_override("brew-helper");
  std::string helper = fake_helper ? fake_helper->string() : std::string(pw::brew::kInstalledHelper);
  if (!helper_present()) return error("brew's privileged helper is not installed (" + helper + ")");
  auto fake_pkexec = test_override("pkexec");
  // pkexec is used whenever a test pkexec exists, or when not root and the helper is the real one.
  // A test helper without a test pkexec, or running as root, starts the helper directly.
  if (fake_pkexec || (!fake_helper && ::geteuid() != 0)) {
    cmd.program = fake_pkexec ? fake_pkexec->string() : "/usr/bin/pkexec";
    cmd.args = {helper};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  } else {
    cmd.program = helper;
    cmd.args = args;
  }
  auto child = pw::Child::spawn(cmd);
  if (!child) return error("cannot start " + cmd.program + ": " + child.error());
  // Partial lines are kept per stream: index 0 for standard output, which carries apt's status
  // lines, and 1 for standard error, which carries apt's text. Each complete line, less a trailing
  // carriage return, goes to the matching Transcript method; the rest waits for more data.
  std::string pending[2];
  auto feed = [&](pw::Stream s, std::string_view data) {
    std::string& buf = pending[s == pw::Stream::Out ? 0 : 1];
    buf.append(data);
    size_t lf;
    while ((lf = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, lf);
      buf.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (s == pw::Stream::Out) t.status_line(line);
      else t.text_line(line);
    }
  };
  child->pump(feed);
  if (!pending[0].empty()) t.status_line(pending[0]);
  if (!pending[1].empty()) t.text_line(pending[1]);
  auto st = child->wait();
  t.drop_partial();
  if (!st) return error("cannot wait for " + cmd.program + ": " + st.error());
  if (st->success()) return 0;
  // pkexec exits 126 when the authentication dialog is dismissed and 127 when the user is not
  // authorized. These codes are read this way only when pkexec was the program.
  if (cmd.program.find("pkexec") != std::string::npos && st->exited && st->code == 126)
    return error("The administrator's approval was dismissed.");
  if (cmd.program.find("pkexec") != std::string::npos && st->exited && st->code == 127)
    return error("Not authorized to change the system's packages.");
  if (!t.apt_error.empty()) return error(t.apt_error);
  return error("apt-get failed (" + st->describe() + ")");
}

const Formula* formula_or_error(const std::string& name) {
  const Formula* f = pw::brew::formula_named(name);
  if (!f) error("No available formula with the name \"" + name + "\".");
  return f;
}

int cmd_install(const Formula& f, bool upgrade) {
  std::string name(f.name);
  auto installed = installed_version(f);
  auto candidate = candidate_version(f);
  if (upgrade && !installed) return error(name + " not installed");
  // Installed with no different candidate, or no candidate at all, ends here after refreshing the
  // links. Installing over an older installed version only warns and does not upgrade.
  if (installed && (!candidate || *candidate == *installed)) {
    link_formula(f);
    std::printf("Warning: %s %s already installed and up-to-date.\n", name.c_str(), installed->c_str());
    return 0;
  }
  if (!upgrade && installed) {
    link_formula(f);
    std::printf("Warning: %s %s is already installed.\n", name.c_str(), installed->c_str());
    return 0;
  }
  if (!candidate) return error("No available formula with the name \"" + name + "\".");
  if (upgrade) std::printf("==> Upgrading %s %s -> %s\n", name.c_str(), installed->c_str(), candidate->c_str());
  std::printf("==> Fetching %s\n", name.c_str());
  std::fflush(stdout);
  Transcript t(f, *candidate, partial_path(f, *candidate));
  if (int rc = privileged(upgrade ? "upgrade" : "install", t); rc != 0) return rc;
  // The version is read again after the helper, so the message shows what dpkg now holds rather
  // than the candidate.
  auto now = installed_version(f);
  if (!now) return error(name + " is not there after the installation");
  int linked = link_formula(f);
  std::printf("==> Linking %s (%d executable%s)\n", name.c_str(), linked, linked == 1 ? "" : "s");
  std::printf("\xF0\x9F\x8D\xBA  %s %s was successfully %s!\n", name.c_str(), now->c_str(),
              upgrade ? "upgraded" : "installed");
  return 0;
}

int cmd_uninstall(const Formula& f, bool force) {
  std::string name(f.name);
  // Neither apt nor the helper runs: only the links and the cache files starting with the name and
  // '--' are removed, whatever is installed.
  if (force) {
    // Forget our own state only: links and partial downloads.
    unlink_formula(f);
    if (auto cache = pw::brew::download_cache()) {
      std::error_code ec;
      for (auto& e : fs::directory_iterator(*cache, ec))
        if (e.path().filename().string().rfind(name + "--", 0) == 0) fs::remove(e.path(), ec);
    }
    std::printf("Uninstalling %s (links removed)\n", name.c_str());
    return 0;
  }
  auto installed = installed_version(f);
  if (!installed) return error("No such keg: " + name);
  std::printf("==> Uninstalling %s %s\n", name.c_str(), installed->c_str());
  std::fflush(stdout);
  Transcript t(f, *installed, std::nullopt);
  if (int rc = privileged("remove", t); rc != 0) return rc;
  unlink_formula(f);
  std::printf("Uninstalled %s %s\n", name.c_str(), installed->c_str());
  return 0;
}

int cmd_outdated() {
  nlohmann::json out = {{"formulae", nlohmann::json::array()}, {"casks", nlohmann::json::array()}};
  // Every table formula is queried. Only installed ones with a different candidate are listed,
  // under casks or formulae by their flag, with pinned always false.
  for (auto& f : pw::brew::kFormulae) {
    auto installed = installed_version(f);
    if (!installed) continue;
    auto candidate = candidate_version(f);
    if (!candidate || *candidate == *installed) continue;
    out[f.cask ? "casks" : "formulae"].push_back({{"name", std::string(f.name)},
                                                  {"installed_versions", {*installed}},
                                                  {"current_version", *candidate},
                                                  {"pinned", false}});
  }
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

int cmd_info_cask(const Formula& f) {
  if (!f.cask) return error("Cask '" + std::string(f.name) + "' is unavailable: No Cask with this name exists.");
  nlohmann::json cask = {{"token", std::string(f.name)}, {"name", {std::string(f.name)}}};
  if (auto v = candidate_version(f)) cask["version"] = *v;
  // --print-uris lists a quoted URL, file name, size and hash per download. The first line whose
  // file name starts with the first package name and '_' gives the url, with its quotes stripped.
  // With no match or a failed query, url is left out, just as version is when there is no
  // candidate.
  pw::Command uris(program("apt-get"), {"--print-uris", "-qq", "install"});
  for (auto& d : debs_of(f)) uris.arg(d);
  if (auto r = pw::run_capture(uris, kQueryTimeout)) {
    std::istringstream in(r->out);
    std::string line;
    std::string want = std::string(f.debs[0]) + "_";
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string url, file;
      if (!(fields >> url >> file) || file.rfind(want, 0) != 0) continue;
      if (url.size() >= 2 && url.front() == '\'' && url.back() == '\'') url = url.substr(1, url.size() - 2);
      cask["url"] = url;
      break;
    }
  }
  nlohmann::json out = {{"formulae", nlohmann::json::array()}, {"casks", {cask}}};
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

int cmd_config() {
  std::printf("HOMEBREW_VERSION: plexiwander-apt\n");
  std::printf("HOMEBREW_PREFIX: %s\n", prefix_bin().parent_path().c_str());
  auto cache = pw::brew::download_cache();
  std::printf("HOMEBREW_CACHE: %s\n", cache ? cache->c_str() : "(none)");
  auto fake = test_override("brew-helper");
  std::string helper = fake ? fake->string() : std::string(pw::brew::kInstalledHelper);
  if (!helper_present()) return error("brew's privileged helper is not installed (" + helper + ")");
  std::printf("Helper: %s\n", helper.c_str());
  return 0;
}

int usage() {
  return error("Unknown command. brew knows: install, upgrade, uninstall [--force], list --versions, "
               "outdated --json=v2, info --cask --json=v2, config");
}

}  // namespace

int main(int argc, char** argv) {
  // apt and dpkg translate what this reads ("Candidate:", "Need to get"),
  // and brew itself speaks English whatever the user's language.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::unsetenv("LANGUAGE");  // gettext prefers it to LC_ALL outside the plain C locale
  // Each verb accepts an exact argument count; anything else ends in usage with code 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "config" && args.size() == 1) return cmd_config();
  if (verb == "outdated" && args.size() == 2 && args[1] == "--json=v2") return cmd_outdated();
  if ((verb == "install" || verb == "upgrade") && args.size() == 2) {
    const Formula* f = formula_or_error(args[1]);
    return f ? cmd_install(*f, verb == "upgrade") : 1;
  }
  if (verb == "uninstall" && (args.size() == 2 || (args.size() == 3 && args[1] == "--force"))) {
    const Formula* f = formula_or_error(args.back());
    return f ? cmd_uninstall(*f, args.size() == 3) : 1;
  }
  if (verb == "list" && args.size() == 3 && args[1] == "--versions") {
    const Formula* f = formula_or_error(args[2]);
    if (!f) return 1;
    auto v = installed_version(*f);
    if (!v) return 1;
    std::printf("%s %s\n", args[2].c_str(), v->c_str());
    return 0;
  }
  if (verb == "info" && args.size() == 4 && args[1] == "--cask" && args[2] == "--json=v2") {
    const Formula* f = formula_or_error(args[3]);
    return f ? cmd_info_cask(*f) : 1;
  }
  return usage();
}
