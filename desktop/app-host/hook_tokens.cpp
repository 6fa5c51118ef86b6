#include "desktop/app-host/hook_tokens.h"

#include <array>
#include <cstddef>

#include "libs/platform/hash/random.h"

namespace orvex_app_host {

namespace hook_tokens {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLength = 32;

// One character of the alphabet, uniformly: bytes at or above the largest multiple of the
// alphabet's size are drawn again.
char uniform_character() {
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  for (;;) {
    std::array<std::byte, 16> bytes;
    orvex_hash::random_bytes(bytes);
    for (std::byte b : bytes) {
      const auto value = static_cast<unsigned>(b);
      if (value < kLimit) return kAlphabet[value % kAlphabet.size()];
    }
  }
}

}  // namespace

std::string Registry::mint(std::string_view package) {
  std::string token(kLength, '\0');
  for (char& c : token) c = uniform_character();
  std::lock_guard lock(mu_);
  auto entry = live_.find(package);
  if (entry == live_.end()) entry = live_.emplace(std::string(package), std::set<std::string>{}).first;
  entry->second.insert(token);
  return token;
}

bool Registry::matches(std::string_view package, std::string_view token) const {
  std::lock_guard lock(mu_);
  const auto entry = live_.find(package);
  if (entry == live_.end()) return false;
  bool found = false;
  for (const std::string& live : entry->second) found = orvex_hash::equal_in_constant_time(live, token) || found;
  return found;
}

bool Registry::holds(std::string_view package) const {
  std::lock_guard lock(mu_);
  return live_.contains(package);
}

void Registry::forget(std::string_view package, std::string_view token) {
  std::lock_guard lock(mu_);
  const auto entry = live_.find(package);
  if (entry == live_.end()) return;
  if (const auto held = entry->second.find(std::string(token)); held != entry->second.end()) {
    entry->second.erase(held);
  }
  if (entry->second.empty()) live_.erase(entry);
}

}  // namespace hook_tokens

namespace hooks {

namespace {
constexpr std::string_view kPrefix = "/hooks/";
}

std::string path_for(std::string_view package) { return std::string(kPrefix) + std::string(package); }

std::optional<std::string_view> app_of_path(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view name = path.substr(kPrefix.size());
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return name;
}

}  // namespace hooks

}  // namespace orvex_app_host
