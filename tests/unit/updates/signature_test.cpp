#include <gtest/gtest.h>

#include <string>

#include "updates/keys.h"
#include "updates/minisign.h"

namespace trovik::updates {
namespace {

using test::key_file;

TEST(Base64, StrictStandardAlphabet) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  const Case cases[] = {
      {"", true, ""},       {"TQ==", true, "M"},   {"TQ", true, "M"},
      {"TWE=", true, "Ma"}, {"TWFu", true, "Man"}, {"TR==", false, ""},  // stray bits
      {"T", false, ""},     {"TW E=", false, ""},  {"TWE=\n", false, ""},
      {"TW-u", false, ""},  {"TW=u", false, ""},   {"////", true, "\xff\xff\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_base64(c.text);
    ASSERT_EQ(decoded.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*decoded, c.bytes);
    }
  }
}

TEST(PublicKey, DecodesTheBase64OfTheKeyFile) {
  std::string b64 = key_file("a.pub.b64");
  std::string file = key_file("a.pub");
  // The base64 of the whole key file, whose length follows the key id's
  // (minisign drops its leading zeros): 152 characters for most keys.
  EXPECT_EQ(b64.size(), (file.size() + 2) / 3 * 4);
  auto key = decode_public_key(b64);
  ASSERT_TRUE(key.ok()) << key.error();
  // minisign names the key id on the file's comment line.
  EXPECT_NE(file.find("minisign public key " + key_id_text(key->key_id)), std::string::npos);
}

// minisign drops leading zeros, so one key in sixteen has a shorter id.
TEST(PublicKey, KeyIdsAreWrittenAsMinisignWritesThem) {
  using Id = std::array<uint8_t, 8>;
  const std::pair<Id, const char*> cases[] = {
      {{0xC5, 0x5F, 0xD3, 0x66, 0x13, 0x74, 0x4A, 0x0C}, "C4A741366D35FC5"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "EFCDAB8967452301"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(key_id_text(id), text);
}

TEST(PublicKey, RefusesWhatIsNoKey) {
  const std::string file = key_file("a.pub");
  const std::string key_line = file.substr(file.find('\n') + 1);
  const std::string cases[] = {
      "",
      "not base64!",
      key_file("a.pub.b64").substr(4),                 // cut: not the file any more
      "dW50cnVzdGVkIGNvbW1lbnQ6IG5vIGtleSBsaW5lCg==",  // "untrusted comment: no key line\n"
      key_line,                                        // the key line alone is not the file
      key_file("package.ed.minisig.b64"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto key = decode_public_key(text);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), "the update key is not a minisign public key");
  }
}

std::string flip_one_byte(std::string bytes) {
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  return bytes;
}

// Signatures made by minisign for this run, checked by our verifier.
TEST(Verifier, AcceptsWhatMinisignAcceptsAndRefusesTheRest) {
  auto key = decode_public_key(key_file("a.pub.b64"));
  ASSERT_TRUE(key.ok()) << key.error();
  const std::string package = key_file("package");
  auto key_b = decode_public_key(key_file("b.pub.b64"));
  ASSERT_TRUE(key_b.ok());
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"pre-hashed (ED)", package, key_file("package.ed.minisig.b64"), ""},
      {"plain (Ed)", package, key_file("package.legacy.minisig.b64"), ""},
      {"one byte of the package flipped", flip_one_byte(package),
       key_file("package.ed.minisig.b64"), "the package does not match its signature"},
      {"the trusted comment edited", package, key_file("package.comment.minisig.b64"),
       "the signature's trusted comment does not match its global signature"},
      {"another key's signature", package, key_file("package.b.minisig.b64"),
       "the package is signed with another key (" + key_id_text(key_b->key_id) + ", not " +
           key_id_text(key->key_id) + ")"},
      {"a signature that is not base64", package, "%%% not base64 %%%",
       "the signature is not base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_package(*key, c.package, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.ok()) << verified.error();
    } else {
      ASSERT_FALSE(verified.ok());
      EXPECT_EQ(verified.error(), c.error);
    }
  }
}

TEST(Verifier, AFlippedByteInThePlainFormIsRefusedToo) {
  auto key = decode_public_key(key_file("a.pub.b64"));
  ASSERT_TRUE(key.ok());
  auto verified = verify_package(*key, flip_one_byte(key_file("package")),
                                 key_file("package.legacy.minisig.b64"));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), "the package does not match its signature");
}

TEST(Verifier, RefusesBrokenSignatureFiles) {
  auto key = decode_public_key(key_file("a.pub.b64"));
  ASSERT_TRUE(key.ok());
  const std::string sig = key_file("package.ed.minisig");
  auto b64 = [](const std::string& text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
      acc = (acc << 8) | static_cast<unsigned char>(ch);
      bits += 8;
      while (bits >= 6) out += kAlphabet[(acc >> (bits -= 6)) & 63];
    }
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    return out;
  };
  size_t second = sig.find('\n') + 1;
  std::string unknown_algorithm = sig;
  // "ED" → "Ex" changes the algorithm bytes, which the base64 line carries.
  std::string line = sig.substr(second, sig.find('\n', second) - second);
  std::string raw = *decode_base64(line);
  raw[1] = 'x';
  unknown_algorithm.replace(second, line.size(), b64(raw));
  const std::pair<std::string, std::string> cases[] = {
      {b64(sig.substr(0, sig.rfind("trusted comment"))),
       "the signature is not a minisign signature"},
      {b64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
       "the signature is not a minisign signature"},
      {b64(unknown_algorithm), "the signature uses an unknown algorithm"},
  };
  for (const auto& [signature, error] : cases) {
    auto verified = verify_package(*key, key_file("package"), signature);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), error);
  }
}

}  // namespace
}  // namespace trovik::updates
