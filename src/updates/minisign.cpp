/*
 * Decodes minisign key and signature files and checks a package's bytes against them. Both file
 * kinds arrive as base64 of the whole file, so decoding runs twice: once for the file, then again
 * for its key or signature lines. A key from decode_public_key is passed to verify_package, which
 * compares key ids, then checks the signature over the package, then the one over the trusted
 * comment. Failures come back as an error text, except that libsodium failing to start throws.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/hex.h"

namespace trovik::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, because the signed comment text begins right after it.
constexpr std::string_view kTrusted = "trusted comment: ";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's lines; a carriage return before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // These are views into the caller's text, which must outlive them. A final line feed adds no
  // empty last line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void init_sodium() {
  static std::once_flag once;
  // A throw leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  });
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Reads 64 bytes at sig without knowing their length, so callers check the size first.
bool ed25519_ok(const unsigned char* sig, std::string_view message, const PublicKey& key) {
  return crypto_sign_ed25519_verify_detached(sig, bytes(message), message.size(), key.key.data()) ==
         0;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return err("not base64");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_value(c);
    if (v < 0) return err("not base64");
    // At most 6 bits are pending before a character is added, so old bits shifted off the top have
    // already been written out.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // "TQ" gives 19 and 16, so acc is 1232: the upper 8 bits are 77, "M", and the low 4 are zero.
  // "TR" gives 1233 with a low bit set and is refused, so two spellings can't decode to the same
  // bytes.
  if ((acc & ((1u << bits) - 1)) != 0) return err("not base64");  // stray low bits
  return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  // The id is a little-endian number; minisign writes it without leading
  // zeros.
  uint64_t value = 0;
  // Starts at the last byte, so id[0] ends up lowest: 34 12 followed by zeros becomes 0x1234.
  for (size_t i = id.size(); i-- > 0;) value = value << 8 | id[i];
  return hex_number(value, 1, HexCase::upper);
}

Result<PublicKey> decode_public_key(std::string_view base64_file) {
  constexpr std::string_view kBad = "the update key is not a minisign public key";
  auto file = decode_base64(base64_file);
  if (!file) return err(std::string(kBad));
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return err(std::string(kBad));
  auto raw = decode_base64(lines[1]);
  // The key line holds 2 algorithm bytes, 8 of key id and 32 of key; the fixed offsets below rely
  // on this exact size.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) {
    return err(std::string(kBad));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<void> verify_package(const PublicKey& key, std::string_view package,
                            std::string_view base64_signature_file) {
  init_sodium();
  auto file = decode_base64(base64_signature_file);
  if (!file) return err("the signature is not base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return err("the signature is not a minisign signature");
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // With the sizes settled here, the reads at offsets 2 and 10 and both 64-byte signatures stay in
  // bounds.
  if (!sig || sig->size() != 2 + 8 + 64 || !global || global->size() != 64) {
    return err("the signature is not a minisign signature");
  }
  std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return err("the signature uses an unknown algorithm");
  }
  std::array<uint8_t, 8> id{};
  std::memcpy(id.data(), sig->data() + 2, 8);
  // Comparing ids first lets a package signed with a different key be reported with both ids
  // instead of as a plain mismatch.
  if (id != key.key_id) {
    return err("the package is signed with another key (" + key_id_text(id) + ", not " +
               key_id_text(key.key_id) + ")");
  }
  const auto* signature = bytes(*sig) + 10;

  bool good;
  if (algorithm == "ED") {
    // The full 64-byte length matters: BLAKE2b mixes the output length into the hash, so a shorter
    // one would not be a prefix of this.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes(package), package.size(), nullptr, 0);
    good = ed25519_ok(
        signature, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key);
  } else {
    good = ed25519_ok(signature, package, key);
  }
  if (!good) return err("the package does not match its signature");

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this package's signature. A 20-character comment makes 84
  // signed bytes.
  std::string signed_part = std::string(sig->data() + 10, 64) + std::string(comment);
  if (!ed25519_ok(bytes(*global), signed_part, key)) {
    return err("the signature's trusted comment does not match its global signature");
  }
  return {};
}

}  // namespace trovik::updates
