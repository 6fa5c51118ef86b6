#include "desktop/diagnostics/trace_labels.h"

#include "libs/platform/log/log.h"

namespace orvex_diagnostics::trace {
namespace {

constexpr std::string_view kLogTarget = "orvex_diagnostics::trace";

}  // namespace

std::string_view Labels::intern(std::string_view text) {
  std::size_t names = 0;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mu_);
    if (auto found = names_.find(text); found != names_.end()) return *found;
    if (names_.size() < kMaxNames && text.size() <= kMaxBytes - bytes_) {
      bytes_ += text.size();
      return *names_.emplace(text).first;
    }
    if (warned_) return kOther;
    warned_ = true;
    names = names_.size();
    bytes = bytes_;
  }
  ORVEX_LOG_WARN(kLogTarget,
                 "trace labels: {} names ({} bytes) are kept for the life of the process; new labels are traced "
                 "as \"{}\" from now on",
                 names, bytes, kOther);
  return kOther;
}

std::size_t Labels::size() const {
  std::lock_guard lock(mu_);
  return names_.size();
}

}  // namespace orvex_diagnostics::trace
