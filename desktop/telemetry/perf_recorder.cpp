#include "desktop/telemetry/perf_recorder.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "libs/platform/log/log.h"

namespace orvex_telemetry::perf {
namespace {

using Steady = std::chrono::steady_clock;

// The process-start instant as steady-clock ticks; kUnset until the first write wins.
constexpr Steady::rep kUnset = std::numeric_limits<Steady::rep>::min();
std::atomic<Steady::rep> process_start{kUnset};

Steady::rep start_ticks() noexcept {
  Steady::rep start = process_start.load(std::memory_order_acquire);
  if (start != kUnset) return start;
  Steady::rep now = Steady::now().time_since_epoch().count();
  if (process_start.compare_exchange_strong(start, now, std::memory_order_acq_rel)) return now;
  return start;  // another thread won; `start` holds its value
}

std::uint64_t whole_ms(std::chrono::nanoseconds d) noexcept {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1'000'000u;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A ring of at most N values that grows to N and then overwrites its oldest one.
template <class T, std::size_t N>
class Ring {
 public:
  void push(T value) {
    if (items_.size() < N) {
      items_.push_back(std::move(value));
    } else {
      items_[head_] = std::move(value);
      head_ = (head_ + 1) % N;
    }
  }
  std::size_t size() const noexcept { return items_.size(); }
  // Calls f on each value, oldest first.
  template <class F>
  void each(F&& f) const {
    for (std::size_t i = head_; i < items_.size(); ++i) f(items_[i]);
    for (std::size_t i = 0; i < head_; ++i) f(items_[i]);
  }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;  // the oldest value once full
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct SlowPrefix {
  std::string_view prefix;
  std::chrono::nanoseconds after;
};

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr SlowPrefix kSlowPrefixes[] = {
    {"cmd.window.", milliseconds(250)},     {"cmd.workspace.", milliseconds(250)},
    {"cmd.terminal.", milliseconds(250)},   {"cmd.system.viewport", milliseconds(250)},
    {"cmd.system.state", milliseconds(250)}, {"ui.window.", milliseconds(250)},
    {"ui.frame.", milliseconds(250)},       {"window.", milliseconds(750)},
    {"workspace.", milliseconds(750)},      {"isolate.", seconds(3)},
    {"pty.", std::chrono::nanoseconds::max()},
};
constexpr std::chrono::nanoseconds kDefaultSlow = seconds(5);

}  // namespace

void process_started() noexcept { (void)start_ticks(); }

std::uint64_t since_start() noexcept {
  const Steady::rep start = start_ticks();
  const Steady::rep now = Steady::now().time_since_epoch().count();
  return whole_ms(std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::duration(now - start)));
}

std::chrono::nanoseconds slow_after(std::string_view name) noexcept {
  for (const auto& rule : kSlowPrefixes) {
    if (name.starts_with(rule.prefix)) return rule.after;
  }
  return kDefaultSlow;
}

orvex_json::Value SlowOp::to_json() const {
  orvex_json::Object o;
  o.reserve(3);
  o.push_back("op", orvex_json::Value(op));
  o.push_back("ms", orvex_json::Value(ms));
  o.push_back("atMs", orvex_json::Value(at_ms));
  return o;
}

struct Recorder::Inner {
  struct OpStats {
    Ring<std::uint64_t, kSamplesPerOp> samples;
    std::shared_ptr<const std::string> name;
    std::uint64_t calls = 0;
    std::uint64_t total_ms = 0;
  };
  struct Slow {
    std::shared_ptr<const std::string> name;
    std::uint64_t ms = 0;
    std::uint64_t at_ms = 0;
  };

  std::unordered_map<std::string, OpStats, NameHash, std::equal_to<>> ops;
  std::uint64_t refused = 0;
  Ring<RecentOp, kRecentOps> recent;
  Ring<Slow, kSlowOps> slow;
};

Recorder::Recorder() : inner_(std::make_unique<Inner>()) { inner_->ops.reserve(kMaxOpNames); }
Recorder::~Recorder() = default;

void Recorder::record(std::string_view name, std::chrono::nanoseconds duration) {
  const std::uint64_t ms = whole_ms(duration);
  const bool slow = duration >= slow_after(name);
  {
    std::lock_guard lock(mu_);
    Inner& in = *inner_;
    auto it = in.ops.find(name);
    if (it == in.ops.end()) {
      if (in.ops.size() >= kMaxOpNames) {
        ++in.refused;
        return;
      }
      it = in.ops.emplace(std::string(name), Inner::OpStats{}).first;
      it->second.name = std::make_shared<const std::string>(name);
    }
    Inner::OpStats& op = it->second;
    op.samples.push(ms);
    ++op.calls;
    op.total_ms = saturating_add(op.total_ms, ms);
    // Read under the lock so that the recent list is ordered by its end times.
    const std::uint64_t at_ms = since_start();
    in.recent.push(RecentOp{op.name, at_ms, ms});
    if (slow) in.slow.push(Inner::Slow{op.name, ms, at_ms});
  }
  if (slow) ORVEX_LOG_INFO("orvex_telemetry::perf", "perf: {} took {}ms", name, ms);
}

std::vector<std::pair<std::string, std::vector<std::uint64_t>>> Recorder::op_samples() const {
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(inner_->ops.size());
    for (const auto& [name, op] : inner_->ops) {
      std::vector<std::uint64_t> samples;
      samples.reserve(op.samples.size());
      op.samples.each([&](std::uint64_t v) { samples.push_back(v); });
      out.emplace_back(name, std::move(samples));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<OpTotals> Recorder::op_totals(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = inner_->ops.find(name);
  if (it == inner_->ops.end()) return std::nullopt;
  return OpTotals{it->second.calls, it->second.total_ms};
}

std::vector<RecentOp> Recorder::recent() const {
  std::vector<RecentOp> out;
  std::lock_guard lock(mu_);
  out.reserve(inner_->recent.size());
  inner_->recent.each([&](const RecentOp& r) { out.push_back(r); });
  return out;
}

std::vector<SlowOp> Recorder::slow() const {
  std::vector<Inner::Slow> copied;
  {
    std::lock_guard lock(mu_);
    copied.reserve(inner_->slow.size());
    inner_->slow.each([&](const Inner::Slow& s) { copied.push_back(s); });
  }
  std::vector<SlowOp> out;
  out.reserve(copied.size());
  for (const auto& s : copied) out.push_back(SlowOp{*s.name, s.ms, s.at_ms});
  return out;
}

std::uint64_t Recorder::refused() const {
  std::lock_guard lock(mu_);
  return inner_->refused;
}

Recorder& recorder() noexcept {
  static Recorder* const process_recorder = new Recorder();  // lives as long as the process
  return *process_recorder;
}

void record(std::string_view name, std::chrono::nanoseconds duration) { recorder().record(name, duration); }

}  // namespace orvex_telemetry::perf
