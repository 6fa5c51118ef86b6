#include "desktop/telemetry/messages.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/telemetry/hooks.h"

namespace orvex_telemetry::perf::messages {
namespace {

std::uint64_t whole_micros(std::chrono::nanoseconds d) noexcept {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1000u;
}

std::chrono::nanoseconds elapsed(Instant from, Instant to) noexcept {
  return to > from ? std::chrono::duration_cast<std::chrono::nanoseconds>(to - from) : std::chrono::nanoseconds(0);
}

// Microseconds as milliseconds with two decimals, halves away from zero: 15 µs is 0.02.
orvex_json::Value two_decimals_ms(std::uint64_t micros) {
  const std::uint64_t hundredths = micros / 10 + (micros % 10 >= 5 ? 1 : 0);
  return orvex_json::Value(static_cast<double>(hundredths) / 100.0);
}

// The value at the nearest rank for q = percent / 100 of sorted values; 0 when empty.
std::uint64_t nearest_rank(const std::vector<std::uint64_t>& sorted, std::uint64_t percent) {
  const std::uint64_t n = sorted.size();
  if (n == 0) return 0;
  std::uint64_t rank = (n * percent + 99) / 100;  // ceil(n × q)
  rank = std::min(rank, n);
  return sorted[rank == 0 ? 0 : rank - 1];
}

}  // namespace

Inner::Inner(const orvex_clock::Clock& clock) : clock_(clock) {}

void Inner::took(std::string_view label, std::chrono::nanoseconds duration) {
  auto it = samples_.find(label);
  if (it == samples_.end()) it = samples_.emplace(std::string(label), Durations{}).first;
  Durations& d = it->second;
  const std::uint64_t micros = whole_micros(duration);
  if (d.micros.size() < kMaxDurations) {
    d.micros.push_back(micros);
  } else {
    d.micros[d.head] = micros;
    d.head = (d.head + 1) % kMaxDurations;
  }
  ++d.calls;
}

void Inner::sample(std::string_view label, std::optional<Instant> start, Instant end) {
  if (start) took(label, elapsed(*start, end));
}

Inner::Stamp& Inner::stamp(std::string_view message_id) {
  if (auto it = stamps_.find(message_id); it != stamps_.end()) return it->second;
  if (order_.size() >= kMaxMessages) {
    if (auto oldest = stamps_.find(order_.front()); oldest != stamps_.end()) stamps_.erase(oldest);
    order_.pop_front();
  }
  order_.emplace_back(message_id);
  return stamps_.emplace(std::string(message_id), Stamp{}).first->second;
}

void Inner::forget_order(std::string_view message_id, bool every) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (*it == message_id) {
      it = order_.erase(it);
      if (!every) return;
    } else {
      ++it;
    }
  }
}

void Inner::stage(std::string_view label, std::chrono::nanoseconds duration) {
  std::lock_guard lock(mu_);
  took(label, duration);
}

void Inner::recorded(std::string_view message_id, Instant sent, std::string_view sender,
                     std::string_view recipient) {
  const Instant now = clock_.steady_now();
  std::lock_guard lock(mu_);
  took(kLegStages[0], elapsed(sent, now));
  Stamp& s = stamp(message_id);
  s.sent = sent;
  s.recorded = now;
  s.sender = std::string(sender);
  s.recipient = std::string(recipient);
}

void Inner::handed(std::string_view message_id) {
  const Instant now = clock_.steady_now();
  std::lock_guard lock(mu_);
  if (auto it = stamps_.find(message_id); it != stamps_.end() && it->second.recorded) {
    took(kLegStages[1], elapsed(*it->second.recorded, now));
  }
  Stamp& s = stamp(message_id);
  s.handed = now;
  ++s.handed_count;
}

void Inner::notify_failed(std::string_view message_id) {
  std::lock_guard lock(mu_);
  ++notify_failed_;
  if (auto it = stamps_.find(message_id); it != stamps_.end()) {
    stamps_.erase(it);
    forget_order(message_id, true);
  }
}

void Inner::dequeued(std::string_view kind, const orvex_json::Value& payload) {
  const Instant now = clock_.steady_now();
  if (kind != "agentMessage") return;
  const orvex_json::Value* id_value = payload.find("id");
  const std::string* id = id_value != nullptr ? id_value->if_string() : nullptr;
  if (id == nullptr) return;

  Stamp s;
  {
    std::lock_guard lock(mu_);
    auto it = stamps_.find(*id);
    if (it == stamps_.end()) return;
    s = std::move(it->second);
    stamps_.erase(it);
    forget_order(*id, false);
    sample(kLegStages[2], s.handed, now);
    sample(kLegStages[3], s.sent, now);
  }
  if (!s.sender || !s.recipient) return;
  hooks::Delivery delivery{
      .message_id = *id,
      .sender = *s.sender,
      .recipient = *s.recipient,
      .send_recorded_ms = between(s.sent, s.recorded),
      .recorded_handed_ms = between(s.recorded, s.handed),
      .handed_dequeued_ms = between(s.handed, now),
      .send_dequeued_ms = between(s.sent, now),
      .deliveries = std::max<std::uint64_t>(s.handed_count, 1),
  };
  hooks::mail_delivered(delivery);
}

orvex_json::Value Inner::distributions(std::span<const std::string_view> labels, bool include_empty) const {
  struct Copied {
    std::vector<std::uint64_t> micros;
    std::uint64_t calls = 0;
  };
  std::vector<Copied> copied(labels.size());
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (auto it = samples_.find(labels[i]); it != samples_.end()) {
        copied[i].micros = it->second.micros;
        copied[i].calls = it->second.calls;
      }
    }
  }
  orvex_json::Object out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto& values = copied[i].micros;
    if (!include_empty && values.empty()) continue;
    std::sort(values.begin(), values.end());
    orvex_json::Object d;
    d.reserve(6);
    d.push_back("n", orvex_json::Value(static_cast<std::uint64_t>(values.size())));
    d.push_back("calls", orvex_json::Value(copied[i].calls));
    d.push_back("p50Ms", two_decimals_ms(nearest_rank(values, 50)));
    d.push_back("p95Ms", two_decimals_ms(nearest_rank(values, 95)));
    d.push_back("p99Ms", two_decimals_ms(nearest_rank(values, 99)));
    d.push_back("worstMs", two_decimals_ms(values.empty() ? 0 : values.back()));
    out.set(std::string(labels[i]), std::move(d));
  }
  return out;
}

orvex_json::Value Inner::report() const {
  std::uint64_t failed = 0;
  {
    std::lock_guard lock(mu_);
    failed = notify_failed_;
  }
  orvex_json::Object target;
  target.push_back("sendDequeuedP50Ms", orvex_json::Value(1));
  target.push_back("sendDequeuedP95Ms", orvex_json::Value(10));
  orvex_json::Object out;
  out.reserve(4);
  out.push_back("target", std::move(target));
  out.push_back("stages", distributions(kLegStages, true));
  out.push_back("sendStages", distributions(kSendStages, false));
  out.push_back("notifyFailed", orvex_json::Value(failed));
  return out;
}

Inner& inner() noexcept {
  static const orvex_clock::SystemClock system_clock;
  static Inner* const process_store = new Inner(system_clock);  // lives as long as the process
  return *process_store;
}

void stage(std::string_view label, std::chrono::nanoseconds duration) { inner().stage(label, duration); }
void recorded(std::string_view message_id, Instant sent, std::string_view sender, std::string_view recipient) {
  inner().recorded(message_id, sent, sender, recipient);
}
void handed(std::string_view message_id) { inner().handed(message_id); }
void notify_failed(std::string_view message_id) { inner().notify_failed(message_id); }
void dequeued(std::string_view kind, const orvex_json::Value& payload) { inner().dequeued(kind, payload); }
orvex_json::Value distributions(std::span<const std::string_view> labels, bool include_empty) {
  return inner().distributions(labels, include_empty);
}
orvex_json::Value report() { return inner().report(); }

std::string_view inbox_list_key(const orvex_wm_types::caller::Caller& caller) noexcept {
  using C = orvex_wm_types::caller::Caller;
  struct Key {
    std::string_view operator()(const C::Console&) const { return "inbox.list.by.console"; }
    std::string_view operator()(const C::System&) const { return "inbox.list.by.system"; }
    std::string_view operator()(const C::Package&) const { return "inbox.list.by.app"; }
    std::string_view operator()(const C::Agent&) const { return "inbox.list.by.agent"; }
    std::string_view operator()(const C::Task&) const { return "inbox.list.by.task"; }
    std::string_view operator()(const C::External&) const { return "inbox.list.by.external"; }
  };
  return std::visit(Key{}, caller.variant());
}

std::optional<double> between(std::optional<Instant> from, std::optional<Instant> to) noexcept {
  if (!from || !to) return std::nullopt;
  const auto ns = elapsed(*from, *to);
  const auto secs = ns.count() / 1'000'000'000;
  const auto nanos = ns.count() % 1'000'000'000;
  return (static_cast<double>(secs) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

}  // namespace orvex_telemetry::perf::messages
