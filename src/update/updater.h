// The self-update engine: asks the feed for a newer release, downloads its
// package, checks the minisign signature and installs it beside the running
// copy by switching the `current` link. No GTK here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pw::update {

inline constexpr std::string_view kFeedPath = "/api/updater/{{target}}/{{arch}}/{{current_version}}";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};
// "1.2.3", "v1.2.3-beta.1+build"; nullopt when malformed.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

struct Config {
  std::string endpoint_base;   // "https://host[:port]"
  std::string public_key;      // minisign public key line
  std::string current_version;
  std::string target = "linux";
  std::string arch;            // processor architecture of this build
  std::filesystem::path install_root;  // holds the copies and the `current` link
  std::filesystem::path launcher;      // relative to `current`
  std::string ca_file;         // extra trusted CA (tests only; empty: system store)
  bool package_managed = false;  // installed by a package manager, which updates it
  // The most a package may unpack to, all its files together.
  std::uint64_t max_unpacked_bytes = std::uint64_t(4) << 30;
};

// Beside the executable's resources in every installed copy (see
// cmake/install.cmake); the updater's own copies have none.
inline constexpr std::string_view kPackageManagedMark = "resources/package-managed";
// The build's settings; install root and launcher derived from the
// executable's folder (<root>/<copy>/), package_managed from its mark.
Config default_config(const std::filesystem::path& executable_dir);

struct Release {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as the feed wrote it (RFC 3339)
  std::string url;
  std::string signature;
};

// The feed address with the placeholders filled in; "invalid endpoint URL"
// unless it is https with a host.
Result<std::string, std::string> feed_url(const Config& cfg);

// "2024-05-01T10:20:30.5+02:00" -> "2024-05-01 10:20:30.5 +02:00:00".
std::optional<std::string> format_pub_date(std::string_view rfc3339);

// Asks the feed; nullopt when it offers nothing newer than the running version.
Result<std::optional<Release>, std::string> check(const Config& cfg);

// Called for every received part: the announced total (nullopt when none)
// and the part's length.
using ChunkFn = std::function<void(std::optional<std::uint64_t> total, std::size_t length)>;

// Streams `url` into `dest`.
Result<void, std::string> download(const Config& cfg, const std::string& url, const std::filesystem::path& dest,
                                   const ChunkFn& on_chunk);

// Checks `package` against the configured key and the release's signature,
// unpacks it into a new copy beside the current one (at most
// `max_unpacked_bytes`), switches `current` and removes the copies earlier
// updates made, except the one this process runs from.
// The signature's trusted comment must name the offered version and the
// package's file name ("file:<name>\tversion:<version>", as
// `pw_minisign_tool sign SECRET FILE VERSION` writes it), and that version
// must be newer than the running one. Nothing in the install root changes
// unless all of this holds.
Result<std::filesystem::path, std::string> install(const Config& cfg, const Release& release,
                                                   const std::filesystem::path& package);

// Download + verify + install, in a private temporary folder.
Result<void, std::string> download_and_install(const Config& cfg, const Release& release, const ChunkFn& on_chunk,
                                               const std::function<void()>& on_finished);

// The argument vector that starts the installed copy.
std::vector<std::string> relaunch_argv(const Config& cfg);

// What a later start (login, for one) should run: the launcher that
// `current` names once this install has one, so a self-update is picked
// up; else `running`, the executable of this process.
std::filesystem::path launch_program(const Config& cfg, const std::filesystem::path& running);

}  // namespace pw::update
