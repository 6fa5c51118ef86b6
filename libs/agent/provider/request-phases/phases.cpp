#include "libs/agent/provider/request-phases/phases.h"

namespace orvex_request_phases {

std::vector<Phase> Phases::taken() const {
  std::lock_guard lock(state_->mu);
  return state_->list;
}

void Phases::append(Phase phase) const {
  std::lock_guard lock(state_->mu);
  state_->list.push_back(std::move(phase));
}

const orvex_engine::TaskLocal<Phases>& current() {
  static const orvex_engine::TaskLocal<Phases> slot;
  return slot;
}

void mark(std::string_view name, Instant started, Attributes attributes) {
  const Instant finished = std::chrono::steady_clock::now();
  const Phases* phases = current().get();
  if (phases == nullptr) return;
  phases->append(Phase{name, started, finished, std::move(attributes)});
}

}  // namespace orvex_request_phases
