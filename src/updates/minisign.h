// Minisign signatures over update packages, checked with libsodium's
// Ed25519 and BLAKE2b-512.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace trovik::updates {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Standard base64 with or without its "=" padding; nothing else is allowed
// (no blanks, no line breaks).
Result<std::string> decode_base64(std::string_view text);

// The key from the base64 text of a whole minisign public-key file (its
// comment line, then the key line).
Result<PublicKey> decode_public_key(std::string_view base64_file);

// Checks the package against the base64 text of a whole minisign signature
// file: the key id, the signature over the package (plain "Ed", or "ED" over
// its BLAKE2b-512 hash) and the global signature over that signature and the
// trusted comment.
Result<void> verify_package(const PublicKey& key, std::string_view package,
                            std::string_view base64_signature_file);

// A key id as minisign prints it: upper-case hex, last byte first, without
// leading zeros.
std::string key_id_text(const std::array<uint8_t, 8>& id);

}  // namespace trovik::updates
