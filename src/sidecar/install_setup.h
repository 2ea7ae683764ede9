// Setting up the package manager when it is missing: on Linux, the signed
// package of brew's privileged helper, named by a release manifest,
// downloaded, checked and installed as root. Fails with "SETUP_…" codes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/process.h"
#include "core/result.h"
#include "sidecar/brew_table.h"

namespace pw::homebrew_setup {

struct Config {
  std::string manifest_url;  // https:// or file://
  std::string public_key;    // minisign public key (base64)
  std::filesystem::path os_release = "/etc/os-release";
  std::chrono::seconds download_limit{600};
  // Where an installed setup package keeps the privileged helper.
  std::filesystem::path system_helper = std::string(brew::kInstalledHelper);
};

// The build settings: the manifest address (by default the manifest in
// resources/setup) and the signing key.
Config default_config(AppContext& app);

Result<void, std::string> setup(AppContext& app, std::string_view tool);
Result<void, std::string> setup_with(AppContext& app, std::string_view tool, const Config& config);

void progress(AppContext& app, std::string_view tool, std::string_view message, double value);

// Debian 12 or later, or a derivative of Debian.
bool os_supported(std::string_view os_release_text);

// Run as root with the package on standard input: it reads exactly $2 bytes
// into a fresh folder of root's, installs them only when their SHA-256 is
// $1, and removes the folder. Only root-owned programs, by absolute path.
inline constexpr std::string_view kSetupScript =
    "set -eu\n"
    "umask 022\n"
    "dir=$(/bin/mktemp -d /var/tmp/plexiwander-setup.XXXXXX)\n"
    "trap '/bin/rm -rf -- \"$dir\"' EXIT\n"
    "deb=\"$dir/plexiwander-setup.deb\"\n"
    "/usr/bin/head -c \"$2\" > \"$deb\"\n"
    "if ! printf '%s  %s\\n' \"$1\" \"$deb\" | /usr/bin/sha256sum --check --status --strict -; then\n"
    "  echo 'E: the setup package is not the one whose signature was checked' >&2\n"
    "  exit 1\n"
    "fi\n"
    "DEBIAN_FRONTEND=noninteractive /usr/bin/apt-get install -y -q --no-install-recommends "
    "-o Dpkg::Use-Pty=0 \"$deb\"\n";

// The file and every folder above it belong to root, are writable by no
// one else and are no links: only such a file may be run as root.
bool root_owned_chain(const std::filesystem::path& file);

// How the checked package reaches root: through pkexec (or directly when we
// are root), to `system_helper` when root_owned_chain holds for it, else to
// the system shell running kSetupScript. Never a file the user can write.
Command privileged_setup_command(std::string_view package, std::string_view signature,
                                 const std::filesystem::path& system_helper);

struct Asset {
  std::string url;
  std::string signature_url;
  std::optional<unsigned long long> size;
};
// The first ".deb" asset with a download address, and its ".minisig".
// Addresses must be https; file:// and bare names (beside the manifest)
// only when the manifest itself was read from a file.
std::optional<Asset> pick_asset(std::string_view manifest_json, std::string_view manifest_url);

}  // namespace pw::homebrew_setup
