// Build-time signing of the setup package: keys, signatures, the manifest.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/install_minisign.h"

namespace fs = std::filesystem;
using namespace pw::minisign;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string, which the key parsers
// reject.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes NAME.tmp and renames it over the target, so the target holds either its old text or all
// of the new; a secret file gets mode 0600 before any text is written.
bool spill(const fs::path& p, const std::string& text, bool secret = false) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    if (secret) ::chmod(tmp.c_str(), 0600);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

std::string header_for(const std::string& pub) {
  return "// Generated: the public key that signs the setup package.\n#pragma once\n"
         "#define PW_SETUP_PUBLIC_KEY_TEXT \"" + pub + "\"\n";
}

int usage() {
  std::fprintf(stderr,
               "usage: pw-minisign keygen HEADER SECRET | header PUBKEY HEADER | sign SECRET FILE [VERSION] | "
               "manifest OUT.json DEB\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string verb = argc > 1 ? argv[1] : "";
  // Each verb takes two operands (argc 4); only sign may add a third, the version.
  if (argc != 4 && !(verb == "sign" && argc == 5)) return usage();
  if (verb == "keygen") {
    fs::path secret = argv[3];
    std::optional<SecretKey> sk;
    // An existing usable secret key is reused, so running keygen again only rewrites the header; a
    // missing or unreadable one is replaced by a new key.
    if (fs::exists(secret)) sk = parse_secret_key(slurp(secret));
    if (!sk) {
      sk = generate_keypair().second;
      if (!spill(secret, encode_secret_key(*sk) + "\n", true)) return 1;
    }
    // The header defines PW_SETUP_PUBLIC_KEY_TEXT, the macro default_config reads as its public
    // key.
    return spill(argv[2], header_for(encode_public_key(public_of(*sk)))) ? 0 : 1;
  }
  if (verb == "header") {
    if (!parse_public_key(argv[2])) {
      std::fprintf(stderr, "pw-minisign: not a minisign public key\n");
      return 1;
    }
    return spill(argv[3], header_for(argv[2])) ? 0 : 1;
  }
  if (verb == "sign") {
    auto sk = parse_secret_key(slurp(argv[2]));
    if (!sk) {
      std::fprintf(stderr, "pw-minisign: no usable secret key at %s\n", argv[2]);
      return 1;
    }
    fs::path file = argv[3];
    // The signed comment is 'file:' and the file name, plus a tab, 'version:' and the version
    // argument when given.
    std::string comment = "file:" + file.filename().string();
    // An update package names its version under the signature, so an old
    // package cannot be offered as a new one.
    if (argc == 5) comment += "\tversion:" + std::string(argv[4]);
    return spill(file.string() + ".minisig", sign(*sk, slurp(file), comment)) ? 0 : 1;
  }
  if (verb == "manifest") {
    fs::path deb = argv[3];
    std::string name = deb.filename().string();
    nlohmann::json m = {{"name", "plexiwander-brew-helper"},
                        {"assets", nlohmann::json::array({
                                       {{"name", name}, {"browser_download_url", name}, {"size", fs::file_size(deb)}},
                                       {{"name", name + ".minisig"}, {"browser_download_url", name + ".minisig"}},
                                   })}};
    return spill(argv[2], m.dump(2) + "\n") ? 0 : 1;
  }
  return usage();
}
