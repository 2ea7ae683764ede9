// The package-manager driver: installs, upgrades and removes the outside
// tools through brew (our stand-in over apt, see tools/brew), and answers
// the tools screen's questions about it. Every call blocks while brew runs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/process.h"
#include "core/result.h"

namespace pw::package_manager {

enum class PackageManager { Brew, Winget, Apt, Dnf, Pacman, Zypper };
std::string_view to_string(PackageManager kind);  // "brew", "winget", …

// What users read: the tools arrive as Debian packages, through APT (the
// brew stand-in drives it).
inline constexpr std::string_view kDisplayName = "APT";
inline constexpr std::string_view kInstallUrl = "https://wiki.debian.org/Apt";

std::optional<PackageManager> detect(AppContext& app);
// The brew stand-in beside the executable once its privileged helper is
// installed, else a brew on PATH; the test override is honoured.
std::optional<std::filesystem::path> brew_binary(AppContext& app);
// The helper that the setup package installs (root-owned), or the test
// override's.
bool helper_installed();

std::optional<std::string_view> package_name(PackageManager kind, std::string_view tool);
Command build_command(AppContext& app, std::string_view verb, std::string_view package);

Result<void, std::string> install(AppContext& app, std::string_view tool);
Result<void, std::string> upgrade(AppContext& app, std::string_view tool);
Result<void, std::string> uninstall(AppContext& app, std::string_view tool);
Result<void, std::string> finish_install(AppContext& app, std::string_view tool, Result<void, std::string> result);

bool manages_package(AppContext& app, PackageManager kind, std::string_view package);
std::map<std::string, std::string> outdated_packages(AppContext& app, PackageManager kind);
// Parses `brew outdated --json=v2`.
std::map<std::string, std::string> parse_outdated(std::string_view json_text);

std::optional<unsigned long long> cask_download_size(AppContext& app, std::string_view tool);
// The last "content-length" header of a response chain; 0 gives nothing.
std::optional<unsigned long long> content_length(std::string_view headers);

void cleanup_stale_brew_locks(std::string_view package);
// Linux has no first-launch quarantine: nothing to clear.
void clear_first_launch_prompt(std::string_view tool);

// The sentence for a package helper that is not set up.
std::string homebrew_required_text();

}  // namespace pw::package_manager
