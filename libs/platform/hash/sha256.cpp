#include "libs/platform/hash/sha256.h"

#include "libs/platform/hash/hex.h"

#include <cstdlib>

#include <openssl/evp.h>

namespace orvex_hash {
namespace {

// OpenSSL without SHA-256 (or out of memory for a digest context) is a broken installation, not
// an outcome callers can act on.
[[noreturn]] void broken() { std::abort(); }

std::string hex_of(const unsigned char* digest, unsigned size) {
  return to_hex(std::span<const std::uint8_t>(digest, size));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) broken();
  return hex_of(digest, size);
}

std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes) {
  // Many short inputs in a row (a digest per word): the digest is fetched once and each thread
  // keeps one context, so a call costs the hashing alone.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Ctx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Ctx local;
  if (md == nullptr || local.ctx == nullptr) broken();
  std::array<std::uint8_t, 32> digest{};
  unsigned size = 0;
  if (EVP_DigestInit_ex2(local.ctx, md, nullptr) != 1 || EVP_DigestUpdate(local.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(local.ctx, digest.data(), &size) != 1 || size != 32) {
    broken();
  }
  return digest;
}

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Context() {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) broken();
  }
  ~Context() { EVP_MD_CTX_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (!context_) context_ = std::make_unique<Context>();
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) broken();
}

std::string Sha256::hex_digest() {
  if (!context_) context_ = std::make_unique<Context>();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest, &size) != 1) broken();
  context_ = std::make_unique<Context>();
  return hex_of(digest, size);
}

}  // namespace orvex_hash
