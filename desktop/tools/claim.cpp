#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "desktop/tools/install.h"

namespace orvex_tools::install {
namespace {

// The keys of the claims held in this process.
struct Busy {
  std::mutex mu;
  std::set<std::string> keys;
};

Busy& busy() {
  static Busy* const held = new Busy();  // lives as long as the process, for every thread
  return *held;
}

}  // namespace

Result<Claim> Claim::take(const std::filesystem::path& tools_dir, std::string_view id) {
  std::string key = (tools_dir / id).string();
  Busy& held = busy();
  std::lock_guard lock(held.mu);
  if (!held.keys.insert(key).second) {
    return std::unexpected(ApiError("busy", std::string(id) + " is already being installed"));
  }
  return Claim(std::move(key));
}

Claim::Claim(Claim&& other) noexcept : key_(std::exchange(other.key_, std::string())) {}

Claim::~Claim() {
  if (key_.empty()) return;
  Busy& held = busy();
  std::lock_guard lock(held.mu);
  held.keys.erase(key_);
}

}  // namespace orvex_tools::install
