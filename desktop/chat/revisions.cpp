#include "desktop/chat/revisions.h"

#include <algorithm>
#include <chrono>

namespace orvex_chat::chat::revisions {

std::uint64_t wall_ms(const orvex_clock::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::int64_t wall_seconds(const orvex_clock::Clock& clock) {
  const auto since = std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::int64_t>(since);
}

Revs Revs::starting(std::uint64_t now_ms) {
  Revs revs;
  revs.latest = now_ms;
  revs.reset_at = now_ms;
  return revs;
}

std::uint64_t Revs::bump(std::uint64_t now_ms) {
  const std::uint64_t next = latest == kNoIndex ? latest : latest + 1;
  latest = std::max(next, now_ms);
  return latest;
}

void Revs::set(std::uint64_t index) {
  if (index == kNoIndex) return;
  if (per_message.size() <= index) per_message.resize(index + 1, latest);
  per_message[index] = latest;
}

void Revs::touch(std::uint64_t now_ms, std::uint64_t index) {
  bump(now_ms);
  set(index);
}

void Revs::touch(std::uint64_t now_ms, std::span<const std::uint64_t> indices) {
  bump(now_ms);
  for (std::uint64_t index : indices) set(index);
}

void Revs::touch(std::uint64_t now_ms, std::uint64_t index, std::span<const std::uint64_t> more) {
  bump(now_ms);
  set(index);
  for (std::uint64_t i : more) set(i);
}

void Revs::reset(std::uint64_t now_ms, std::uint64_t n) {
  reset_at = bump(now_ms);
  per_message.assign(n, latest);
}

}  // namespace orvex_chat::chat::revisions
