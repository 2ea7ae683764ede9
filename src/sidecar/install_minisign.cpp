/*
 * Reads and writes minisign-format keys and signatures with libsodium's Ed25519, BLAKE2b and
 * base64 routines. Public keys decode to 42 bytes ('Ed', an 8-byte key id, a 32-byte key), local
 * secret keys to 74 ('Ed', id, 64-byte key), and signatures to 74 ('Ed' or 'ED', id, 64-byte
 * signature). In a signature file a second signature, over the file signature followed by the
 * comment text, binds the comment line. sign writes the four-line layout that verify reads, always
 * in the hashed 'ED' form.
 */
#include "sidecar/install_minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/text.h"

namespace pw::minisign {

namespace {

bool sodium_ready() {
  // A function-local static runs sodium_init once, even across threads, and keeps the result, so a
  // failed start is not retried.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string to_base64(const unsigned char* data, size_t n) {
  // The encoded length counts a terminating NUL, so strlen trims one byte: 42 bytes give 57, cut
  // back to 56 characters.
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so text.size() bytes suffice; no characters
  // are ignored, so callers trim spaces and line ends first.
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

using text::trim;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Splits on LF and drops one trailing CR per line; a final newline adds no empty line and empty
  // text gives none, while blank lines inside are kept.
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    out.push_back(std::string(text.substr(pos, lf - pos)));
    if (!out.back().empty() && out.back().back() == '\r') out.back().pop_back();
    pos = lf + 1;
  }
  return out;
}

std::array<unsigned char, 64> blake2b512(std::string_view message) {
  std::array<unsigned char, 64> h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  return h;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  for (auto& raw : lines_of(text)) {
    std::string line = trim(raw);
    // The first line that is neither blank nor a comment decides: if it is not a 42-byte 'Ed' key,
    // the parse fails instead of trying later lines.
    if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
    auto bin = from_base64(line);
    if (!bin || bin->size() != 42 || (*bin)[0] != 'E' || (*bin)[1] != 'd') return std::nullopt;
    PublicKey pk;
    std::memcpy(pk.id.data(), bin->data() + 2, 8);
    std::memcpy(pk.key.data(), bin->data() + 10, 32);
    return pk;
  }
  return std::nullopt;
}

std::string encode_public_key(const PublicKey& pk) {
  unsigned char raw[42] = {'E', 'd'};
  std::memcpy(raw + 2, pk.id.data(), 8);
  std::memcpy(raw + 10, pk.key.data(), 32);
  return to_base64(raw, sizeof raw);
}

Result<std::string, std::string> verify(const PublicKey& pk, std::string_view message,
                                        std::string_view signature_file) {
  if (!sodium_ready()) return fail(std::string("libsodium could not start"));
  auto lines = lines_of(signature_file);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrustedPrefix, 0) != 0)
    return fail(std::string("not a minisign signature"));
  auto sig = from_base64(trim(lines[1]));
  if (!sig || sig->size() != 74) return fail(std::string("malformed signature"));
  // 'ED' means the BLAKE2b-512 digest of the message was signed, 'Ed' that the raw message was.
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail(std::string("unknown signature algorithm"));
  // The key id is compared before any cryptography, so a file from another key fails with its own
  // message.
  if (std::memcmp(sig->data() + 2, pk.id.data(), 8) != 0) return fail(std::string("signed with another key"));
  const unsigned char* sig64 = sig->data() + 10;
  int rc;
  if (prehashed) {
    auto h = blake2b512(message);
    rc = crypto_sign_verify_detached(sig64, h.data(), h.size(), pk.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig64, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     pk.key.data());
  }
  if (rc != 0) return fail(std::string("signature does not match"));
  auto global = from_base64(trim(lines[3]));
  if (!global || global->size() != 64) return fail(std::string("malformed trusted comment signature"));
  std::string comment = lines[2].substr(kTrustedPrefix.size());
  // The second signature covers the 64 raw signature bytes followed by the comment text, so
  // neither the comment nor the file signature can be exchanged alone.
  std::vector<unsigned char> signed_part(sig64, sig64 + 64);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), pk.key.data()) != 0)
    return fail(std::string("trusted comment signature does not match"));
  return comment;
}

std::pair<PublicKey, SecretKey> generate_keypair() {
  sodium_ready();
  PublicKey pk;
  SecretKey sk;
  crypto_sign_keypair(pk.key.data(), sk.key.data());
  // Both halves share these 8 random bytes, so signatures name the key that checks them.
  randombytes_buf(pk.id.data(), pk.id.size());
  sk.id = pk.id;
  return {pk, sk};
}

std::string encode_secret_key(const SecretKey& sk) {
  unsigned char raw[74] = {'E', 'd'};
  std::memcpy(raw + 2, sk.id.data(), 8);
  std::memcpy(raw + 10, sk.key.data(), 64);
  std::string s = to_base64(raw, sizeof raw);
  // Only the local buffer is wiped; the returned base64 string still holds the key.
  sodium_memzero(raw, sizeof raw);
  return s;
}

std::optional<SecretKey> parse_secret_key(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // The whole text is trimmed, so a key file ending in a newline decodes.
  auto bin = from_base64(trim(text));
  if (!bin || bin->size() != 74 || (*bin)[0] != 'E' || (*bin)[1] != 'd') return std::nullopt;
  SecretKey sk;
  std::memcpy(sk.id.data(), bin->data() + 2, 8);
  std::memcpy(sk.key.data(), bin->data() + 10, 64);
  sodium_memzero(bin->data(), bin->size());
  return sk;
}

PublicKey public_of(const SecretKey& sk) {
  PublicKey pk;
  pk.id = sk.id;
  crypto_sign_ed25519_sk_to_pk(pk.key.data(), sk.key.data());
  return pk;
}

std::string sign(const SecretKey& sk, std::string_view message, std::string_view trusted_comment) {
  sodium_ready();
  auto h = blake2b512(message);
  unsigned char sig[74] = {'E', 'D'};
  std::memcpy(sig + 2, sk.id.data(), 8);
  crypto_sign_detached(sig + 10, nullptr, h.data(), h.size(), sk.key.data());
  std::vector<unsigned char> signed_part(sig + 10, sig + 74);
  signed_part.insert(signed_part.end(), trusted_comment.begin(), trusted_comment.end());
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, signed_part.data(), signed_part.size(), sk.key.data());
  // Four newline-terminated lines, in the order verify reads them back.
  return "untrusted comment: signature from plexiwander secret key\n" + to_base64(sig, sizeof sig) + "\n" +
         std::string(kTrustedPrefix) + std::string(trusted_comment) + "\n" + to_base64(global, sizeof global) + "\n";
}

}  // namespace pw::minisign
