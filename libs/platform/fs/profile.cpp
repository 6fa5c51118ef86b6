#include "libs/platform/fs/profile.h"

#include <cstdlib>

#include "libs/platform/json/utf8.h"

namespace orvex_fs {

std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !orvex_json::valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

std::filesystem::path per_user_folder() {
  const auto home = env_text("HOME");
  return (home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path(".")) / ".orvex-desktop";
}

std::optional<std::filesystem::path> named_or_home_folder(const char* name) {
  if (const auto named = env_text(name); named && !named->empty()) return std::filesystem::path(*named);
  if (const auto home = env_text("HOME")) return std::filesystem::path(*home) / ".orvex-desktop";
  return std::nullopt;
}

std::optional<WriteGate::Pass> WriteGate::enter() {
  lock_.lock_shared();
  if (closed()) {
    lock_.unlock_shared();
    return std::nullopt;
  }
  return Pass(*this);
}

void WriteGate::close() {
  lock_.lock();
  closed_.store(true, std::memory_order_release);
  lock_.unlock();
}

WriteGate& profile_writes() {
  static WriteGate* const the = new WriteGate();  // never destroyed: writers may run to the end
  return *the;
}

}  // namespace orvex_fs
