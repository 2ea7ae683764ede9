// Signatures in minisign's format (Ed25519 over the file, or over its
// BLAKE2b-512 hash for "ED"), checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw::minisign {

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};
struct SecretKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 64> key{};
};

// The base64 line of a minisign public key ("RW…"), alone or inside a
// key file (its comment line is skipped).
std::optional<PublicKey> parse_public_key(std::string_view text);
std::string encode_public_key(const PublicKey& pk);

// Checks a ".minisig" file's text against `message`: the key id, the
// signature and the signature over the trusted comment, which it answers.
Result<std::string, std::string> verify(const PublicKey& pk, std::string_view message,
                                        std::string_view signature_file);

// Signing, for the build and the tests. The secret key file is our own
// format: one base64 line of "Ed", the id and the 64-byte key.
std::pair<PublicKey, SecretKey> generate_keypair();
std::string encode_secret_key(const SecretKey& sk);
std::optional<SecretKey> parse_secret_key(std::string_view text);
PublicKey public_of(const SecretKey& sk);
std::string sign(const SecretKey& sk, std::string_view message, std::string_view trusted_comment);

}  // namespace pw::minisign
