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
#include "core/result.h"

namespace pw::homebrew_setup {

struct Config {
  std::string manifest_url;  // https:// or file://
  std::string public_key;    // minisign public key (base64)
  std::filesystem::path os_release = "/etc/os-release";
  std::chrono::seconds download_limit{600};
};

// The build settings: the manifest address (by default the manifest in
// resources/setup) and the signing key.
Config default_config(AppContext& app);

Result<void, std::string> setup(AppContext& app, std::string_view tool);
Result<void, std::string> setup_with(AppContext& app, std::string_view tool, const Config& config);

void progress(AppContext& app, std::string_view tool, std::string_view message, double value);

// Debian 12 or later, or a derivative of Debian.
bool os_supported(std::string_view os_release_text);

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
