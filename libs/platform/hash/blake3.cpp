#include "libs/platform/hash/blake3.h"

#include <blake3.h>

#include <string>

namespace orvex_hash {

struct Blake3::State {
  blake3_hasher hasher;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
Blake3::Blake3(std::unique_ptr<State> state) : state_(std::move(state)) {}

Blake3 Blake3::keyed(const Blake3Key& key) {
  auto state = std::make_unique<State>();
  blake3_hasher_init_keyed(&state->hasher, key.data());
  return Blake3(std::move(state));
}

Blake3 Blake3::derive_key(std::string_view context) {
  auto state = std::make_unique<State>();
  blake3_hasher_init_derive_key_raw(&state->hasher, context.data(), context.size());
  return Blake3(std::move(state));
}

Blake3::Blake3(const Blake3& other) : state_(std::make_unique<State>(*other.state_)) {}
Blake3& Blake3::operator=(const Blake3& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;
Blake3::~Blake3() = default;

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
  return *this;
}
Blake3& Blake3::update(std::string_view bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
  return *this;
}

Blake3Digest Blake3::finalize() const {
  Blake3Digest out;
  blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
  return out;
}

std::vector<std::uint8_t> Blake3::finalize(std::size_t length) const {
  std::vector<std::uint8_t> out(length);
  blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
  return out;
}

// One-shot digests hash on the stack: a hasher's state is about 2 KiB, and a heap block of that
// size per call (an id, a node's content) makes the allocator sweep its free lists each time.
Blake3Digest blake3(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Blake3Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}
Blake3Digest blake3(std::string_view bytes) {
  return blake3(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orvex_hash
