/*
 * Installs the package manager's privileged helper on a Debian-family system. setup_with checks
 * the os-release file, fetches a release manifest with curl, picks the .deb and its .minisig
 * through pick_asset and allowed_url, and downloads both into a scoped temporary folder while
 * reporting progress. The package bytes are verified in memory against the built-in minisign key,
 * then passed on standard input to the root process privileged_setup_command builds. A final brew
 * config run confirms the result, and failures return SETUP_-prefixed codes.
 */
#include "sidecar/install_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "setup_key.h"
#include "sidecar/brew.h"
#include "sidecar/brew_table.h"
#include "sidecar/brew_stream.h"
#include "sidecar/install_minisign.h"
#include "sidecar/tools.h"

#ifndef PW_SETUP_MANIFEST_URL
#define PW_SETUP_MANIFEST_URL ""
#endif

namespace fs = std::filesystem;

namespace pw::homebrew_setup {

using text::trim;

namespace {

// The largest package accepted: 64 << 20 = 67,108,864 bytes.
constexpr unsigned long long kMaxPackage = 64ull << 20;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string failed(std::string detail) { return "SETUP_FAILED: " + detail; }

// os-release values may be quoted.
std::string os_value(std::string_view text, std::string_view key) {
  // Returns the first KEY= line's value, trimmed, with one pair of matching outer quotes removed:
  // VERSION_ID="12.4" gives 12.4. 'ID=' never matches an 'ID_LIKE=' line, and an absent key gives
  // an empty string.
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!starts_with(line, std::string(key) + "=")) continue;
    std::string v = trim(line.substr(key.size() + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

std::optional<std::string> read_small_file(const fs::path& p, unsigned long long limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  // The limit is checked after each read of up to 64 KiB, so any file longer than limit is refused
  // and exactly limit bytes are accepted.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

std::string protocols(std::string_view manifest_url) {
  return starts_with(manifest_url, "file://") ? "=https,file" : "=https";
}

// Resolves an asset address against the manifest; nothing when not allowed.
std::optional<std::string> allowed_url(std::string_view url, std::string_view manifest_url) {
  if (starts_with(url, "https://")) return std::string(url);
  if (!starts_with(manifest_url, "file://")) return std::nullopt;
  if (starts_with(url, "file://")) return std::string(url);
  if (url.empty() || url.find('/') != std::string_view::npos || url.find(':') != std::string_view::npos ||
      url == "." || url == "..")
    return std::nullopt;
  auto slash = manifest_url.rfind('/');
  return std::string(manifest_url.substr(0, slash + 1)) + std::string(url);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Each byte becomes two lowercase digits, high nibble first, so 0xA7 gives 'a7' and the 32-byte
  // digest 64 characters, the form kSetupScript hands to sha256sum --check.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

bool root_owned_chain(const fs::path& file) {
  struct stat st {};
  // lstat judges the file and each folder themselves, not what a link points to; an absolute path
  // makes the walk end at the root.
  if (!file.is_absolute() || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (fs::path p = file;; p = p.parent_path()) {
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
      return false;
    // The parent of the root path is the root itself, so this is the only way out of the loop with
    // true.
    if (p == p.root_path()) return true;
  }
}

Command privileged_setup_command(std::string_view package, std::string_view signature,
                                 const fs::path& system_helper) {
  Command run;
  if (root_owned_chain(system_helper)) {
    // The installed helper checks the signature itself with its own key.
    run = Command(system_helper.string(), {"setup"});
    // The helper's input is a 4-byte big-endian signature length, the signature, then the package:
    // a 300-byte signature starts it with 00 00 01 2C.
    std::string input;
    uint32_t sig_len = static_cast<uint32_t>(signature.size());
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(static_cast<char>((sig_len >> shift) & 0xFF));
    input += signature;
    input += package;
    run.stdin_data = std::move(input);
  } else {
    // sh -c takes the word after the script as $0, so the SHA-256 becomes $1 and the size $2, the
    // values kSetupScript checks the bytes on standard input against.
    run = Command("/bin/sh", {"-c", std::string(kSetupScript), "plexiwander-setup", sha256_hex(package),
                              std::to_string(package.size())});
    run.stdin_data = std::string(package);
  }
  auto fake_pkexec = tool_override("pkexec");
  // tool_override answers only in builds with PW_TEST_HOOKS; env -i starts the command with an
  // empty environment apart from the fixed PATH.
  if (::geteuid() == 0 && !(fake_pkexec && fake_pkexec->path)) {
    // Already root: nothing of our environment reaches apt.
    run.args.insert(run.args.begin(), {"-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", run.program});
    run.program = "/usr/bin/env";
    return run;
  }
  // pkexec receives the original program as its first argument, followed by that program's
  // arguments.
  run.args.insert(run.args.begin(), run.program);
  run.program = fake_pkexec && fake_pkexec->path ? fake_pkexec->path->string() : "/usr/bin/pkexec";
  return run;
}

void progress(AppContext& app, std::string_view tool, std::string_view message, double value) {
  download::emit_install_progress(app, {std::string(tool), "installing", value, std::string(message)});
}

Config default_config(AppContext& app) {
  Config c;
  // An empty PW_SETUP_MANIFEST_URL, the default unless set at build time, selects the manifest in
  // the resources folder.
  c.manifest_url = PW_SETUP_MANIFEST_URL;
  if (c.manifest_url.empty()) c.manifest_url = "file://" + (app.resource_dir() / "setup" / "manifest.json").string();
  c.public_key = PW_SETUP_PUBLIC_KEY_TEXT;
  return c;
}

bool os_supported(std::string_view text) {
  std::string id = os_value(text, "ID");
  if (id == "debian") {
    std::string version = os_value(text, "VERSION_ID");
    // testing and unstable carry no version: they are newer than any release
    if (version.empty()) return true;
    // Only the part before the first dot counts: '12.4' gives 12 and is accepted, '11' is refused,
    // and a non-numeric major or one over nine digits is refused before stoul could throw.
    std::string major = version.substr(0, version.find('.'));
    if (major.empty() || major.find_first_not_of("0123456789") != std::string::npos || major.size() > 9) return false;
    return std::stoul(major) >= 12;
  }
  std::istringstream like(os_value(text, "ID_LIKE"));
  std::string word;
  while (like >> word)
    if (word == "debian") return true;
  return false;
}

std::optional<Asset> pick_asset(std::string_view manifest_json, std::string_view manifest_url) {
  auto j = nlohmann::json::parse(manifest_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto assets = j.find("assets");
  if (assets == j.end() || !assets->is_array()) return std::nullopt;
  auto url_of = [](const nlohmann::json& a) -> std::optional<std::string> {
    auto u = a.find("browser_download_url");
    if (u == a.end() || !u->is_string()) return std::nullopt;
    return u->get<std::string>();
  };
  // Only the first .deb entry with a string address is used; if that address is refused, the whole
  // pick fails rather than moving on.
  for (auto& a : *assets) {
    if (!a.is_object()) continue;
    auto name = a.find("name");
    if (name == a.end() || !name->is_string() || !ends_with(name->get<std::string>(), ".deb")) continue;
    auto url = url_of(a);
    if (!url) continue;
    Asset out;
    auto resolved = allowed_url(*url, manifest_url);
    if (!resolved) return std::nullopt;
    out.url = *resolved;
    auto size = a.find("size");
    // A size is kept only as a positive unsigned number; without it the download shows no
    // progress.
    if (size != a.end() && size->is_number_unsigned() && size->get<unsigned long long>() > 0)
      out.size = size->get<unsigned long long>();
    std::string sig_name = name->get<std::string>() + ".minisig";
    for (auto& s : *assets) {
      // The first entry named exactly NAME.minisig ends the search even when its address is
      // missing or refused, leaving signature_url empty so the pick fails.
      if (!s.is_object() || s.value("name", nlohmann::json()) != sig_name) continue;
      if (auto su = url_of(s))
        if (auto r = allowed_url(*su, manifest_url)) out.signature_url = *r;
      break;
    }
    if (out.signature_url.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

Result<void, std::string> setup(AppContext& app, std::string_view tool) {
  return setup_with(app, tool, default_config(app));
}

Result<void, std::string> setup_with(AppContext& app, std::string_view tool, const Config& config) {
  // The system.
  auto os = read_small_file(config.os_release, 1 << 16);
  // A missing, unreadable or over-64 KiB os-release file counts as unsupported.
  if (!os || !os_supported(*os)) return fail(std::string("SETUP_OLD_MACOS:"));

  // Who may install is polkit's to decide when pkexec asks (the
  // installation below):
  // an administrator's password serves users outside the sudo group too.

  progress(app, tool, "Getting ready…", 1);

  // The release manifest.
  if (!starts_with(config.manifest_url, "https://") && !starts_with(config.manifest_url, "file://"))
    return fail(failed("release lookup"));
  // Redirects may only go to https whatever the manifest's scheme; the captured output is the
  // manifest text pick_asset parses.
  auto lookup = run_capture(Command("/usr/bin/curl", {"-fsSL", "--max-time", "20", "--proto", protocols(config.manifest_url),
                                                      "--proto-redir", "=https", "-H",
                                                      "Accept: application/vnd.github+json", "--", config.manifest_url}),
                            std::chrono::seconds(30));
  if (!lookup) return fail(failed("release lookup"));
  auto asset = pick_asset(lookup->out, config.manifest_url);
  if (!asset) return fail(failed("release lookup"));

  // The download, into a folder of our own, with a time limit.
  auto made = make_scoped_temp_dir("pw-setup-");
  if (!made) return fail(failed(made.error()));
  std::optional<TempDir> dir;
  // Held in an optional so the folder and both downloads can be removed at a chosen point after
  // the installer ends.
  dir.emplace(std::move(made.value()));
  fs::path package = dir->path() / "plexiwander-setup.deb";
  fs::path signature = dir->path() / "plexiwander-setup.deb.minisig";
  std::string limit = std::to_string(config.download_limit.count());
  auto curl_to = [&](const fs::path& out, const std::string& url) {
    return Command("/usr/bin/curl", {"-fsSL", "--retry", "2", "--max-time", limit, "--proto",
                                     protocols(config.manifest_url), "--proto-redir", "=https", "-o", out.string(),
                                     "--", url});
  };
  {
    auto spawned = Child::spawn(curl_to(package, asset->url));
    if (!spawned) return fail(failed(spawned.error()));
    auto& curl = spawned.value();
    // The outer deadline is curl's own --max-time plus 30 seconds, so curl normally stops itself
    // first; past it the whole process group is killed.
    auto deadline = std::chrono::steady_clock::now() + config.download_limit + std::chrono::seconds(30);
    // Half-second slices: curl's output is dropped, the progress measured
    // from the file's length.
    auto discard = [](Stream, std::string_view) {};
    // Each pass waits in pump for at most half a second or until the deadline, and the loop ends
    // when pump returns true.
    while (!curl.pump(discard, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)))) {
      if (std::chrono::steady_clock::now() >= deadline) {
        curl.kill_group();
        (void)curl.wait();
        return fail(failed("download"));
      }
      if (asset->size) {
        struct stat st {};
        double length = ::stat(package.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
        // Progress fills 5 to 75: 16 MiB of a 64 MiB package gives 0.25 × 70 + 5 = 22.5, with the
        // ratio capped at 1.
        progress(app, tool, "Getting ready…", std::min(length / static_cast<double>(*asset->size), 1.0) * 70 + 5);
      }
    }
    auto status = curl.wait();
    if (!status) return fail(failed(status.error()));
    if (!status->success()) return fail(failed("download"));
    // The signature gets the same time limit through run_capture, without progress updates.
    auto sig_run = run_capture(curl_to(signature, asset->signature_url), config.download_limit + std::chrono::seconds(30));
    if (!sig_run || !sig_run->status.success()) return fail(failed("download"));
  }

  // The signature, over the bytes that go on to the installer: the
  // files are read once and never again, so a swapped file changes nothing.
  auto package_bytes = read_small_file(package, kMaxPackage);
  auto signature_text = read_small_file(signature, 1 << 16);
  auto key = minisign::parse_public_key(config.public_key);
  // An unreadable file, an oversize package, a bad key and a failed check all give the same
  // 'signature' failure.
  if (!package_bytes || !signature_text || !key || !minisign::verify(*key, *package_bytes, *signature_text))
    return fail(failed("signature"));

  // The installation as root, which starts only root-owned code: the
  // checked bytes go on standard input (nothing on disk can be swapped) to
  // the helper at its system path, or, before a package has put it there,
  // to a fixed script of the system's shell that checks them itself.
  progress(app, tool, "Waiting for your approval…", -1);
  Command install = privileged_setup_command(*package_bytes, *signature_text, config.system_helper);
  auto spawned = Child::spawn(install);
  if (!spawned) return fail(failed(spawned.error()));
  auto& child = spawned.value();
  // No time limit: the approval dialog waits for the user.
  std::string err_text;
  child.pump([&](Stream s, std::string_view d) {
    if (s == Stream::Err) err_text.append(d);
  });
  auto ended = child.wait();
  // The downloaded files go with the folder.
  dir.reset();
  if (!ended) return fail(failed(ended.error()));
  if (!ended->success()) {
    // pkexec: 126 when the approval dialog was dismissed, 127 when polkit
    // refused or nobody could approve.
    const bool through_pkexec = fs::path(install.program).filename() == "pkexec";
    if (through_pkexec && ended->exited && ended->code == 126) return fail(std::string("SETUP_CANCELLED:"));
    if (through_pkexec && ended->exited && ended->code == 127) return fail(std::string("SETUP_NOT_ADMIN:"));
    std::string err = trim(err_text);
    // With nothing on standard error, the failure text falls back to the exit description.
    if (err.empty()) err = "the installer ended with " + ended->describe();
    return fail(failed(err));
  }

  // brew, now that its helper is there.
  auto brew = package_manager::brew_binary(app);
  if (!brew) return fail(failed("brew missing after install"));
  progress(app, tool, "Finishing setup…", -1);
  // brew config checks that the installed brew runs; analytics and automatic updates are turned
  // off for this run.
  Command config_cmd(brew->string(), {"config"});
  config_cmd.setenv("HOMEBREW_NO_ANALYTICS", "1");
  config_cmd.setenv("HOMEBREW_NO_AUTO_UPDATE", "1");
  auto cfg = run_capture(config_cmd, std::chrono::minutes(2));
  if (!cfg) return fail(failed(cfg.error()));
  if (!cfg->status.success()) return fail(failed(trim(cfg->err)));
  return {};
}

}  // namespace pw::homebrew_setup
