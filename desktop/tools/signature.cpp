#include "desktop/tools/signature.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "libs/platform/text/base64.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_tools::signature {
namespace {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kUntrustedComment = "untrusted comment:";
constexpr std::string_view kTrustedComment = "trusted comment: ";
constexpr std::string_view kRefused = "the tool registry's signature does not check out: ";
constexpr std::string_view kNoKey =
    "no tools registry key is pinned in this build, so a downloaded registry cannot be believed";

constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
constexpr std::size_t kDigestSize = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
static_assert(kKeySize == 32 && kSignatureSize == 64 && kDigestSize == 64);

using KeyId = std::array<unsigned char, kKeyIdSize>;

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, kKeySize> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is of the document's BLAKE2b-512 digest
  KeyId key_id{};
  std::array<unsigned char, kSignatureSize> signature{};
  std::string trusted_comment;
  std::array<unsigned char, kSignatureSize> global_signature{};
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The bytes of one Base64 line, which must be `size` bytes long.
std::expected<std::string, std::string> decode_line(std::string_view line, std::string_view what, std::size_t size) {
  auto bytes = orvex_text::base64_decode(line);
  if (!bytes) return std::unexpected(fmt::format("the {} is not base64 ({})", what, bytes.error().to_string()));
  if (bytes->size() != size)
    return std::unexpected(fmt::format("the {} is {} bytes long, not {}", what, bytes->size(), size));
  return std::move(*bytes);
}

template <std::size_t N>
void copy_to(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

// A key id as minisign names it in its comments: the 8 bytes as one little-endian number, in
// upper-case hexadecimal without leading zeros.
std::string key_id_text(const KeyId& id) {
  std::uint64_t value = 0;
  for (std::size_t i = kKeyIdSize; i-- > 0;) value = value << 8 | id[i];
  return fmt::format("{:X}", value);
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (!lines[0].starts_with(kUntrustedComment))
    return std::unexpected("the text does not start with an untrusted comment");
  if (lines.size() < 2) return std::unexpected("the key line is missing after the untrusted comment");
  auto bytes = decode_line(lines[1], "key line", kAlgorithmSize + kKeyIdSize + kKeySize);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view view = *bytes;
  if (view.substr(0, kAlgorithmSize) != "Ed") return std::unexpected("the key is not an Ed25519 key");
  PublicKey key;
  copy_to(key.id, view.substr(kAlgorithmSize, kKeyIdSize));
  copy_to(key.key, view.substr(kAlgorithmSize + kKeyIdSize));
  return key;
}

std::expected<Signature, std::string> decode_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (!lines[0].starts_with(kUntrustedComment))
    return std::unexpected("the text does not start with an untrusted comment");
  if (lines.size() < 2) return std::unexpected("the signature line is missing after the untrusted comment");
  auto bytes = decode_line(lines[1], "signature line", kAlgorithmSize + kKeyIdSize + kSignatureSize);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view view = *bytes;
  Signature sig;
  const std::string_view algorithm = view.substr(0, kAlgorithmSize);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected("the signature is not an Ed25519 signature");
  }
  copy_to(sig.key_id, view.substr(kAlgorithmSize, kKeyIdSize));
  copy_to(sig.signature, view.substr(kAlgorithmSize + kKeyIdSize));
  if (lines.size() < 3) return std::unexpected("the trusted comment is missing after the signature line");
  if (!lines[2].starts_with(kTrustedComment)) return std::unexpected("the third line is not a trusted comment");
  sig.trusted_comment = lines[2].substr(kTrustedComment.size());
  if (lines.size() < 4) return std::unexpected("the global signature is missing after the trusted comment");
  auto global = decode_line(lines[3], "global signature", kSignatureSize);
  if (!global) return std::unexpected(std::move(global.error()));
  copy_to(sig.global_signature, *global);
  return sig;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ed25519_verifies(const std::array<unsigned char, kSignatureSize>& signature, std::string_view message,
                      const std::array<unsigned char, kKeySize>& key) {
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

std::optional<std::string> check(std::string_view document, const Signature& sig, const PublicKey& key) {
  if (!sodium_ready()) return "the signature library could not be started";
  if (sig.key_id != key.id)
    return fmt::format("the signature was made with key {}, not with this key {}", key_id_text(sig.key_id),
                       key_id_text(key.id));
  std::string digest;
  std::string_view signed_bytes = document;
  if (sig.prehashed) {
    digest.resize(kDigestSize);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(document.data()), document.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (!ed25519_verifies(sig.signature, signed_bytes, key.key)) return "the signature does not match the document";
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (!ed25519_verifies(sig.global_signature, global_message, key.key))
    return "the trusted comment does not match its signature";
  return std::nullopt;
}

ApiError refused(std::string_view detail) { return ApiError(kSignatureInvalid, fmt::format("{}{}", kRefused, detail)); }

}  // namespace

std::expected<std::string, std::string> unwrap_text(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.starts_with(kUntrustedComment)) return std::string(trimmed);
  auto decoded = orvex_text::base64_decode(trimmed);
  if (!decoded)
    return std::unexpected(fmt::format("neither minisign text nor base64 ({})", decoded.error().to_string()));
  if (!orvex_json::valid_utf8(*decoded)) return std::unexpected("the base64 does not decode to text");
  return std::move(*decoded);
}

Result<void> verify(std::string_view document, std::string_view signature, std::string_view public_key) {
  auto key_text = unwrap_text(public_key);
  if (!key_text) return std::unexpected(refused("public key: " + key_text.error()));
  auto key = decode_public_key(*key_text);
  if (!key) return std::unexpected(refused("public key: " + key.error()));
  auto sig_text = unwrap_text(signature);
  if (!sig_text) return std::unexpected(refused("signature: " + sig_text.error()));
  auto sig = decode_signature(*sig_text);
  if (!sig) return std::unexpected(refused("signature: " + sig.error()));
  if (auto failure = check(document, *sig, *key)) return std::unexpected(refused(*failure));
  return {};
}

Result<void> verify_any(std::string_view document, std::string_view signature,
                        const std::vector<std::string>& public_keys) {
  if (public_keys.empty()) return std::unexpected(ApiError(kSignatureInvalid, kNoKey));
  Result<void> last;
  for (const std::string& key : public_keys) {
    last = verify(document, signature, key);
    if (last) return last;
  }
  return last;
}

}  // namespace orvex_tools::signature
