#include "desktop/tools/signature.h"

#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"
#include "libs/testing/minisign.h"

namespace orvex_tools::signature {
namespace {

namespace fs = std::filesystem;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// "ok", or the error as tests print it.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error().debug_string(); }

std::string refusal(std::string_view detail) {
  return ApiError("signature_invalid", "the tool registry's signature does not check out: " + std::string(detail))
      .debug_string();
}

constexpr std::string_view kNoKey =
    "no tools registry key is pinned in this build, so a downloaded registry cannot be believed";

std::string base64(std::string_view bytes) { return orvex_text::base64_encode(bytes); }

std::string unbase64(std::string_view text) {
  auto bytes = orvex_text::base64_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or("");
}

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Replaces line `index` of a minisign text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  auto lines = lines_of(text);
  lines.at(index) = line;
  return joined(lines);
}

// Replaces `size` bytes at `offset` of the Base64 payload on line `index` of a minisign text.
std::string with_payload_bytes(const std::string& text, std::size_t index, std::size_t offset, std::string_view bytes) {
  std::string payload = unbase64(lines_of(text).at(index));
  payload.replace(offset, bytes.size(), bytes);
  return with_line(text, index, base64(payload));
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
  return bytes;
}

// The minisign text with one bit changed in byte `offset` of the Base64 payload on line `index`.
std::string with_payload_flipped(const std::string& text, std::size_t index, std::size_t offset) {
  return with_line(text, index, base64(flipped(unbase64(lines_of(text).at(index)), offset)));
}

using KeyPair = orvex_testing::MinisignKey;

// Keys and signatures made by the real minisign program in a folder of the test's own.
class SignatureTest : public testing::Test {
 protected:
  KeyPair key(const std::string& name) { return minisign_.key(name); }
  std::string sign(const KeyPair& key, std::string_view document, bool legacy = false,
                   const std::string& trusted_comment = "") {
    return minisign_.sign(key, document, legacy, trusted_comment);
  }

  orvex_testing::TempDir dir_{"orvex-signature"};
  orvex_testing::Minisign minisign_{dir_.path()};
};

// Signatures of both algorithms, over text and over arbitrary bytes, given as the files' text or
// as the Base64 of it, with white space around.
TEST_F(SignatureTest, AcceptsWhatMinisignSignedInEitherFormAndAlgorithm) {
  const KeyPair signer = key("signer");
  const std::string binary = orvex_testing::random_bytes(70000, 5) + std::string("\0\xff", 2);
  struct Case {
    const char* name;
    std::string document;
    bool legacy;
    std::string trusted_comment;
    bool key_as_base64;
    bool signature_as_base64;
    const char* around;  // white space put before and after both texts
  } cases[] = {
      {"prehashed text", R"({"serial":1})", false, "", false, false, ""},
      {"legacy text", R"({"serial":1})", true, "", false, false, ""},
      {"prehashed bytes", binary, false, "serial 7", false, false, ""},
      {"legacy bytes", binary, true, "serial 7", false, false, ""},
      {"empty document", "", false, "", false, false, ""},
      {"signature as base64", "tools", false, "", false, true, ""},
      {"legacy signature as base64", "tools", true, "", false, true, ""},
      {"both as base64", "tools", false, "", true, true, ""},
      {"white space around", "tools", false, "", false, false, "\n \t\r\n"},
      {"white space around base64", "tools", true, "", true, true, "  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signature = sign(signer, c.document, c.legacy, c.trusted_comment);
    const std::string key_text = c.key_as_base64 ? base64(signer.public_key) : signer.public_key;
    const std::string sig_text = c.signature_as_base64 ? base64(signature) : signature;
    const std::string around = c.around;
    EXPECT_EQ(outcome(verify(c.document, around + sig_text + around, around + key_text + around)), "ok");
  }
}

// Each way a document, its signature or the key can fail to match, with the part that failed.
TEST_F(SignatureTest, RefusesNamingThePartThatFailed) {
  const KeyPair signer = key("signer");
  const KeyPair other = key("other");
  const std::string document = R"({"serial":3,"tools":{}})";
  const std::string prehashed = sign(signer, document, false, "serial 3");
  const std::string legacy = sign(signer, document, true, "serial 3");
  // The other key's Ed25519 key under the signer's id: the id check passes, the signature check must not.
  const std::string impostor =
      with_payload_bytes(other.public_key, 1, 2, unbase64(lines_of(signer.public_key)[1]).substr(2, 8));
  // The signer's Ed25519 key under another id.
  const std::string renamed_key = with_payload_bytes(signer.public_key, 1, 2, "\x01\x02\x03\x04\x05\x06\x07\x08");
  const std::string key_line = lines_of(signer.public_key)[1];
  const std::string sig_line = lines_of(prehashed)[1];
  struct Case {
    const char* name;
    std::string document;
    std::string signature;
    std::string key;
    std::string detail;
  } cases[] = {
      {"a byte of the document changed", flipped(document, 10), prehashed, signer.public_key,
       "the signature does not match the document"},
      {"a byte of the document changed, legacy", flipped(document, 10), legacy, signer.public_key,
       "the signature does not match the document"},
      {"a byte added to the document", document + " ", prehashed, signer.public_key,
       "the signature does not match the document"},
      {"another key under the signer's id", document, prehashed, impostor, "the signature does not match the document"},
      {"another key", document, prehashed, other.public_key,
       "the signature was made with key " + signer.id() + ", not with this key " + other.id()},
      {"the signer's key under another id", document, legacy, renamed_key,
       "the signature was made with key " + signer.id() + ", not with this key 807060504030201"},
      {"a byte of the signature changed", document, with_payload_flipped(prehashed, 1, 40), signer.public_key,
       "the signature does not match the document"},
      {"a legacy signature read as prehashed", document, with_payload_bytes(legacy, 1, 0, "ED"), signer.public_key,
       "the signature does not match the document"},
      {"a prehashed signature read as legacy", document, with_payload_bytes(prehashed, 1, 0, "Ed"), signer.public_key,
       "the signature does not match the document"},
      {"the trusted comment edited", document, with_line(prehashed, 2, "trusted comment: serial 4"), signer.public_key,
       "the trusted comment does not match its signature"},
      {"the trusted comment edited, legacy", document, with_line(legacy, 2, "trusted comment: serial 3 "),
       signer.public_key, "the trusted comment does not match its signature"},
      {"the global signature changed", document, with_payload_flipped(prehashed, 3, 0), signer.public_key,
       "the trusted comment does not match its signature"},
      {"the key as its bare base64 line", document, prehashed, key_line,
       "public key: the base64 does not decode to text"},
      {"the key neither text nor base64", document, prehashed, "not a key",
       "public key: neither minisign text nor base64 (invalid length 9)"},
      {"the key without a comment", document, prehashed, base64(key_line + "\n"),
       "public key: the text does not start with an untrusted comment"},
      {"the key line missing", document, prehashed, "untrusted comment: a key",
       "public key: the key line is missing after the untrusted comment"},
      {"the key line not base64", document, prehashed,
       with_line(signer.public_key, 1, key_line.substr(0, 20) + "*" + key_line.substr(21)),
       "public key: the key line is not base64 (invalid byte 0x2a at offset 20)"},
      {"the key too short", document, prehashed, with_line(signer.public_key, 1, key_line.substr(0, 52)),
       "public key: the key line is 39 bytes long, not 42"},
      {"not an Ed25519 key", document, prehashed, with_payload_bytes(signer.public_key, 1, 0, "Ex"),
       "public key: the key is not an Ed25519 key"},
      {"the signature neither text nor base64", document, "-----", signer.public_key,
       "signature: neither minisign text nor base64 (invalid length 5)"},
      {"the signature line missing", document, lines_of(prehashed)[0], signer.public_key,
       "signature: the signature line is missing after the untrusted comment"},
      {"the signature line not base64", document,
       with_line(prehashed, 1, sig_line.substr(0, 50) + " " + sig_line.substr(51)), signer.public_key,
       "signature: the signature line is not base64 (invalid byte 0x20 at offset 50)"},
      {"the signature too long", document, with_line(prehashed, 1, base64(unbase64(sig_line) + "x")), signer.public_key,
       "signature: the signature line is 75 bytes long, not 74"},
      {"not an Ed25519 signature", document, with_payload_bytes(prehashed, 1, 0, "Ee"), signer.public_key,
       "signature: the signature is not an Ed25519 signature"},
      {"the trusted comment missing", document, lines_of(prehashed)[0] + "\n" + sig_line, signer.public_key,
       "signature: the trusted comment is missing after the signature line"},
      {"the trusted comment's label misspelt", document, with_line(prehashed, 2, "trusted comment:serial 3"),
       signer.public_key, "signature: the third line is not a trusted comment"},
      {"the global signature missing", document, joined({lines_of(prehashed)[0], sig_line, lines_of(prehashed)[2]}),
       signer.public_key, "signature: the global signature is missing after the trusted comment"},
      {"the global signature too short", document, with_line(prehashed, 3, base64(std::string(48, 'g'))),
       signer.public_key, "signature: the global signature is 48 bytes long, not 64"},
      {"the signature is the key", document, signer.public_key, signer.public_key,
       "signature: the signature line is 42 bytes long, not 74"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(verify(c.document, c.signature, c.key)), refusal(c.detail));
  }
}

TEST_F(SignatureTest, VerifyAnyBelievesTheFirstKeyThatVerifiesAndOtherwiseReportsTheLast) {
  const KeyPair first = key("first");
  const KeyPair second = key("second");
  const KeyPair stranger = key("stranger");
  const std::string document = R"({"serial":9})";
  const std::string by_second = sign(second, document);
  const std::string by_stranger = sign(stranger, document, true);

  EXPECT_EQ(outcome(verify_any(document, by_second, {first.public_key, second.public_key})), "ok");
  EXPECT_EQ(outcome(verify_any(document, base64(by_second), {second.public_key, "not a key"})), "ok");
  EXPECT_EQ(outcome(verify_any(document, by_stranger, {first.public_key, second.public_key})),
            refusal("the signature was made with key " + stranger.id() + ", not with this key " + second.id()));
  // A broken key pinned before a good one does not stop the search; one pinned last is what is reported.
  EXPECT_EQ(outcome(verify_any(document, by_second, {"not a key", second.public_key})), "ok");
  EXPECT_EQ(outcome(verify_any(document, by_stranger, {second.public_key, "not a key"})),
            refusal("public key: neither minisign text nor base64 (invalid length 9)"));

  for (const std::string& signature : {by_second, std::string("garbage")})
    EXPECT_EQ(outcome(verify_any(document, signature, {})), ApiError("signature_invalid", kNoKey).debug_string());
}

TEST(UnwrapText, TakesMinisignTextOrTheBase64OfIt) {
  const std::string text = "untrusted comment: k\nRWQ=\n";
  struct Case {
    const char* name;
    std::string input;
    std::expected<std::string, std::string> want;
  } cases[] = {
      {"minisign text, trimmed", "\n\u00a0 " + text + "\t\n", "untrusted comment: k\nRWQ="},
      {"the comment label alone", "untrusted comment:", "untrusted comment:"},
      {"the decoded text kept whole", "  " + base64(" " + text) + "\n", " " + text},
      {"a label without its colon", "untrusted comment",
       std::unexpected("neither minisign text nor base64 (invalid length 17)")},
      {"base64 broken over lines", base64(text).insert(8, "\n"),
       std::unexpected("neither minisign text nor base64 (invalid length 37)")},
      {"base64 of bytes that are not UTF-8", base64("untrusted comment: \xc3\x28"),
       std::unexpected("the base64 does not decode to text")},
      {"base64 of a character cut short", base64("untrusted comment: \xe2\x82"),
       std::unexpected("the base64 does not decode to text")},
      {"nothing", " \n ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = unwrap_text(c.input);
    EXPECT_EQ(got.has_value(), c.want.has_value());
    EXPECT_EQ(got.has_value() ? *got : got.error(), c.want.has_value() ? *c.want : c.want.error());
  }
}

// Public test vectors through the same library calls the check makes: Ed25519 (RFC 8032,
// section 7.1, tests 1 and 2) and BLAKE2b-512 (RFC 7693, appendix A), then the same signatures
// carried in minisign texts.
TEST(SignatureVectors, Ed25519AndBlake2bMatchThePublishedVectors) {
  ASSERT_GE(sodium_init(), 0);
  struct Vector {
    const char* name;
    std::string seed;
    std::string public_key;
    std::string message;
    std::string signature;
  } vectors[] = {
      {"RFC 8032 test 1", unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
       unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
       unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f05"
             "95bbe24655141438e7a100b")},
      {"RFC 8032 test 2", unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"),
       unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), unhex("72"),
       unhex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb"
             "4302aeeb00d291612bb0c00")},
  };
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const std::string key_id = "\x10\x32\x54\x76\x98\xba\xdc\xfe";
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    std::string public_key(crypto_sign_PUBLICKEYBYTES, '\0');
    std::string secret_key(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                             reinterpret_cast<unsigned char*>(secret_key.data()), u(v.seed));
    EXPECT_EQ(public_key, v.public_key);
    EXPECT_EQ(crypto_sign_verify_detached(u(v.signature), u(v.message), v.message.size(), u(v.public_key)), 0);

    // The vector's signature as a legacy minisign signature of the message; only the global
    // signature is made here, with the vector's key.
    const std::string comment = "vector";
    const std::string global_message = v.signature + comment;
    std::string global(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr, u(global_message),
                         global_message.size(), u(secret_key));
    const std::string key_text = "untrusted comment: vector key\n" + base64("Ed" + key_id + v.public_key) + "\n";
    auto signature_text = [&](const std::string& sig) {
      return "untrusted comment: vector\n" + base64("Ed" + key_id + sig) + "\ntrusted comment: " + comment + "\n" +
             base64(global) + "\n";
    };
    EXPECT_EQ(outcome(verify(v.message, signature_text(v.signature), key_text)), "ok");
    EXPECT_EQ(outcome(verify(v.message + "x", signature_text(v.signature), key_text)),
              refusal("the signature does not match the document"));
    EXPECT_EQ(outcome(verify(v.message, signature_text(flipped(v.signature, 63)), key_text)),
              refusal("the signature does not match the document"));
  }

  const std::string abc_digest = unhex(
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
      "18d38aa8dbf1925ab92386edd4009923");
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), u(std::string("abc")), 3, nullptr,
                     0);
  EXPECT_EQ(digest, abc_digest);

  // A prehashed signature of "abc" is an Ed25519 signature of that digest.
  std::string secret_key(crypto_sign_SECRETKEYBYTES, '\0');
  std::string public_key(crypto_sign_PUBLICKEYBYTES, '\0');
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                           reinterpret_cast<unsigned char*>(secret_key.data()), u(vectors[0].seed));
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, u(abc_digest), abc_digest.size(),
                       u(secret_key));
  const std::string global_message = sig + "abc";
  std::string global(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr, u(global_message),
                       global_message.size(), u(secret_key));
  const std::string key_text = "untrusted comment: vector key\n" + base64("Ed" + key_id + public_key);
  const std::string signature_text =
      "untrusted comment: abc\n" + base64("ED" + key_id + sig) + "\ntrusted comment: abc\n" + base64(global);
  EXPECT_EQ(outcome(verify("abc", signature_text, key_text)), "ok");
  EXPECT_EQ(outcome(verify("abd", signature_text, key_text)), refusal("the signature does not match the document"));
}

}  // namespace
}  // namespace orvex_tools::signature
