#include "desktop/provider/deadlines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvex_provider::progress {

namespace {

using orvexcode_message::inference::ReasoningEffort;

// `d` times `n`, saturating at the largest duration.
Duration times(Duration d, std::int64_t n) {
  if (d.count() > std::numeric_limits<Duration::rep>::max() / n) return Duration::max();
  return d * n;
}

}  // namespace

Duration scaled(Duration d, double factor) {
  const double nanos = std::chrono::duration<double>(d).count() * factor * 1e9;
  if (!(nanos < static_cast<double>(std::numeric_limits<Duration::rep>::max()))) return Duration::max();
  return Duration(static_cast<Duration::rep>(nanos));
}

std::string_view effort_label(bool reasoning, std::optional<ReasoningEffort> effort) {
  if (!reasoning) return "none";
  switch (effort.value_or(ReasoningEffort::Medium)) {
    case ReasoningEffort::Low:
      return "low";
    case ReasoningEffort::High:
      return "high";
    case ReasoningEffort::Medium:
      break;
  }
  return "medium";
}

EffortDeadlines EffortDeadlines::from(const orvex_settings::model_deadlines::ModelDeadlines& settings) {
  const auto clamped = settings.clamped();
  using std::chrono::milliseconds;
  return EffortDeadlines{milliseconds(clamped.none_ms), milliseconds(clamped.low_ms), milliseconds(clamped.medium_ms),
                         milliseconds(clamped.high_ms)};
}

Duration EffortDeadlines::cap(std::string_view label) const {
  if (label == "low") return low;
  if (label == "medium") return medium;
  if (label == "high") return high;
  return none;
}

std::string progress_key(std::string_view model_id, std::string_view lane, std::string_view label) {
  std::string key(model_id);
  key.push_back('|');
  key.append(lane);
  key.push_back('|');
  key.append(label);
  return key;
}

std::shared_ptr<FirstProgress> FirstProgress::global() {
  static const std::shared_ptr<FirstProgress> instance = std::make_shared<FirstProgress>();
  return instance;
}

void FirstProgress::record(std::string_view key, Duration first_progress) {
  const auto ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(first_progress).count(), 0));
  std::lock_guard lock(mu_);
  auto it = samples_.find(key);
  if (it == samples_.end()) it = samples_.emplace(std::string(key), std::deque<std::uint64_t>{}).first;
  it->second.push_back(ms);
  while (it->second.size() > kMaxSamples) it->second.pop_front();
}

std::optional<Duration> FirstProgress::p95(std::string_view key) const {
  std::vector<std::uint64_t> sorted;
  {
    std::lock_guard lock(mu_);
    const auto it = samples_.find(key);
    if (it == samples_.end() || it->second.size() < kMinSamples) return std::nullopt;
    sorted.assign(it->second.begin(), it->second.end());
  }
  std::sort(sorted.begin(), sorted.end());
  const auto n = static_cast<double>(sorted.size());
  const auto rank = static_cast<std::int64_t>(std::ceil(n * 0.95)) - 1;
  const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(rank, 0, std::ssize(sorted) - 1));
  return std::chrono::milliseconds(sorted[index]);
}

Plan Plan::make(std::string key, Duration cap, const FirstProgress& samples) {
  const std::optional<Duration> p95 = samples.p95(key);
  const Duration learned = p95 ? times(*p95, 3) : Duration::zero();
  Plan plan;
  plan.key = std::move(key);
  plan.cap = cap;
  plan.first_deadline = std::max(cap, learned);
  plan.ceiling = std::max(plan.first_deadline, times(cap, 2));
  plan.idle_limit = std::max<Duration>(times(cap, 4), std::chrono::seconds(30));
  return plan;
}

Duration Plan::after(Duration deadline) const {
  return std::min(scaled(deadline, 1.5), ceiling);
}

std::shared_ptr<StallBoard> StallBoard::global() {
  static const std::shared_ptr<StallBoard> instance = std::make_shared<StallBoard>();
  return instance;
}

Stalled StallBoard::stall(const std::shared_ptr<StallBoard>& board, std::string_view key) {
  {
    std::lock_guard lock(board->mu_);
    auto it = board->counts_.find(key);
    if (it == board->counts_.end()) it = board->counts_.emplace(std::string(key), 0).first;
    ++it->second;
  }
  return Stalled(std::string(key), board);
}

std::uint64_t StallBoard::count(std::string_view key) const {
  std::lock_guard lock(mu_);
  const auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

void StallBoard::release(const std::string& key) {
  std::lock_guard lock(mu_);
  const auto it = counts_.find(key);
  if (it == counts_.end()) return;
  if (it->second <= 1) {
    counts_.erase(it);
  } else {
    --it->second;
  }
}

Stalled::~Stalled() {
  if (board_) board_->release(key_);
}

}  // namespace orvex_provider::progress
