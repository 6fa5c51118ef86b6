#include "desktop/chat/coverage.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvex_chat::chat::coverage {

namespace {

constexpr std::string_view kClosing = "</windowed>";

std::string noted_note(std::uint64_t start, const std::optional<Range>& lost) {
  std::string out = rolling::note(start);
  out.resize(out.size() - kClosing.size());
  if (!lost) {
    out.append(
        " Every message that left was noted first; the <observations> block carries those notes with their source "
        "ranges.</windowed>");
  } else {
    out.append(" Messages ").append(std::to_string(lost->start)).append(" to ");
    out.append(std::to_string(lost->end > 0 ? lost->end - 1 : 0));
    out.append(
        " left before the workbench noted them, because the conversation outgrew this window; read them before "
        "relying on anything they might have said.</windowed>");
  }
  return out;
}

// Where a window planned to start at `start` opens so that no result opens it without its call:
// back over the results to the call when the window still fits the budget from there, else on
// past them, as the plain window does. q[i] holds the estimated tokens of messages i..count.
std::uint64_t open_with_call(std::span<const Message> messages, std::uint64_t count, std::uint64_t start,
                             std::span<const std::uint64_t> q, std::uint64_t budget) {
  if (start >= count || !rolling::is_result(messages[start])) return start;
  std::uint64_t back = start;
  while (back > 0 && rolling::is_result(messages[back])) --back;
  if (q[back] <= budget) return back;
  std::uint64_t on = start;
  while (on < count && rolling::is_result(messages[on])) ++on;
  return on < count ? on : start;
}

}  // namespace

Planned plan(std::span<const Message> messages, std::uint64_t count, rolling::Limits window_limits,
             rolling::Limits coverage_limits, bool covered, std::uint64_t observed_upto) {
  count = std::min<std::uint64_t>(count, messages.size());
  Planned out;
  rolling::Window plain = rolling::plan(messages, count, window_limits);
  if (!covered) {
    out.window = std::move(plain);
    return out;
  }

  const std::uint64_t upto = std::min(count, observed_upto);
  // q[i]: the estimated tokens of messages i..count.
  std::vector<std::uint64_t> q(count + 1, 0);
  for (std::uint64_t i = count; i-- > 0;) q[i] = q[i + 1] + rolling::message_tokens(messages[i]);
  out.uncovered_tokens = q[upto];

  std::uint64_t start = plain.windowed;
  std::uint64_t budget = plain.budget;
  if (plain.windowed > upto) {
    budget = coverage_limits.limit > coverage_limits.reserved
                 ? std::min(coverage_limits.limit - coverage_limits.reserved, rolling::kMaxBudget)
                 : 1;
    const std::uint64_t t = count > rolling::kAlwaysKept ? count - rolling::kAlwaysKept : 0;
    std::uint64_t g = upto;
    if (upto < t) {
      while (g < t && q[g] > budget) ++g;
    }
    if (g > upto) {
      start = g;
    } else {
      const std::uint64_t r = upto / rolling::kStep * rolling::kStep;
      start = q[r] <= budget ? r : upto;
    }
    start = open_with_call(messages, count, start, q, budget);
    // Lost are the unobserved messages before the window's final start, and only those.
    if (start > upto) out.lost = Range{upto, start};
  }

  out.window = rolling::window_at(messages, count, start, budget, noted_note(start, out.lost));
  const std::uint64_t kept_from = std::max(upto, start);
  out.held_for_coverage = plain.windowed > kept_from ? plain.windowed - kept_from : 0;
  out.observer_backpressure = out.uncovered_tokens > kBackpressureTokens;
  return out;
}

}  // namespace orvex_chat::chat::coverage
