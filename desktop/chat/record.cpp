#include "desktop/chat/record.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_chat::chat::record {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::size_t InMemory::UuidHash::operator()(const Uuid& id) const noexcept {
  const Uuid::Bytes& bytes = id.bytes();
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, bytes.data(), sizeof high);
  std::memcpy(&low, bytes.data() + sizeof high, sizeof low);
  return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ull));
}

const Call* InMemory::known_call(const Uuid& id) const {
  if (const auto it = cleared_by_id_.find(id); it != cleared_by_id_.end()) return &state_.cleared[it->second];
  if (const auto it = calls_by_id_.find(id); it != calls_by_id_.end()) return &state_.calls[it->second.first];
  return nullptr;
}

Call* InMemory::known_call(const Uuid& id) { return const_cast<Call*>(std::as_const(*this).known_call(id)); }

void InMemory::append(Entry entry) {
  std::optional<Finished> released;  // an outcome replaced, freed after the lock
  std::lock_guard lock(mu_);
  const auto add_call = [&](Call call) {
    const std::size_t place = state_.calls.size();
    const auto [it, added] = calls_by_id_.try_emplace(call.id, Places{place, place});
    if (!added) next_same_id_[std::exchange(it->second.last, place)] = place;
    next_same_id_.push_back(std::string_view::npos);
    state_.calls.push_back(std::move(call));
  };
  std::visit(Overloaded{
                 [&](Said& said) {
                   for (const Uuid& id : said.calls) {
                     const auto it = calls_by_id_.find(id);
                     if (it == calls_by_id_.end()) continue;
                     for (std::size_t place = it->second.first; place != std::string_view::npos;
                          place = next_same_id_[place]) {
                       state_.calls[place].at = said.index;
                     }
                   }
                   state_.said.push_back(std::move(said));
                 },
                 [&](CallBegun& begun) { add_call(std::move(begun.call)); },
                 [&](CallFinished& done) {
                   Call* known = known_call(done.call.id);
                   if (known == nullptr) {
                     add_call(std::move(done.call));
                     return;
                   }
                   released = std::exchange(known->finished, std::move(done.call.finished));
                 },
                 [&](Cleared&) {
                   state_.said.clear();
                   const std::size_t base = state_.cleared.size();
                   for (const auto& [id, places] : calls_by_id_) cleared_by_id_.try_emplace(id, base + places.first);
                   for (Call& call : state_.calls) state_.cleared.push_back(std::move(call));
                   state_.calls.clear();
                   calls_by_id_.clear();
                   next_same_id_.clear();
                 },
             },
             entry);
}

std::uint64_t InMemory::len() const {
  std::lock_guard lock(mu_);
  return state_.said.size();
}

std::vector<Said> InMemory::messages(std::uint64_t from, std::uint64_t to) const {
  std::lock_guard lock(mu_);
  const std::uint64_t len = state_.said.size();
  from = std::min(from, len);
  to = std::min(to, len);
  if (from >= to) return {};
  return {state_.said.begin() + static_cast<std::ptrdiff_t>(from), state_.said.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::vector<Call> InMemory::calls(std::uint64_t from, std::uint64_t to) const {
  std::lock_guard lock(mu_);
  std::vector<Call> out;
  for (const Call& call : state_.calls) {
    if (call.at && *call.at >= from && *call.at < to) out.push_back(call);
  }
  return out;
}

std::vector<Call> InMemory::waiting_calls() const {
  std::lock_guard lock(mu_);
  std::vector<Call> out;
  for (const Call& call : state_.calls) {
    if (!call.at) out.push_back(call);
  }
  return out;
}

std::optional<Outcome> InMemory::call_result(const Uuid& id) const {
  std::lock_guard lock(mu_);
  const Call* call = known_call(id);
  if (call == nullptr || !call->finished) return std::nullopt;
  return call->finished->outcome;
}

InMemory::State InMemory::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

Held held_outcome(Outcome outcome) {
  if (const orvex_json::Value* value = outcome.value_if()) {
    std::string text;
    orvex_json::write_value(text, *value);
    const std::uint64_t full_len = text.size();
    if (text.size() <= kHeldBytes) return Held{std::move(outcome), false, full_len};
    std::string kept(orvex_text::prefix_on_char_boundary(text, kHeldBytes));
    return Held{Outcome::value(orvex_json::Value(std::move(kept))), true, full_len};
  }
  if (const std::string* error = outcome.failed_if()) {
    const std::uint64_t full_len = error->size();
    if (error->size() <= kHeldBytes) return Held{std::move(outcome), false, full_len};
    return Held{Outcome::failed(std::string(orvex_text::prefix_on_char_boundary(*error, kHeldBytes))), true, full_len};
  }
  return Held{std::move(outcome), false, 0};
}

}  // namespace orvex_chat::chat::record
