#include "desktop/chat/record.h"

#include <algorithm>
#include <utility>

#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_chat::chat::record {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The call with that id in the list, or nullptr; const when the list is.
template <class List>
auto find_call(List& calls, const Uuid& id) -> decltype(&calls.front()) {
  auto it = std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; });
  return it != calls.end() ? &*it : nullptr;
}

}  // namespace

void InMemory::append(Entry entry) {
  std::optional<Finished> released;  // an outcome replaced, freed after the lock
  std::lock_guard lock(mu_);
  std::visit(Overloaded{
                 [&](Said& said) {
                   for (Call& call : state_.calls) {
                     if (std::find(said.calls.begin(), said.calls.end(), call.id) != said.calls.end()) {
                       call.at = said.index;
                     }
                   }
                   state_.said.push_back(std::move(said));
                 },
                 [&](CallBegun& begun) { state_.calls.push_back(std::move(begun.call)); },
                 [&](CallFinished& done) {
                   Call* known = find_call(state_.cleared, done.call.id);
                   if (known == nullptr) known = find_call(state_.calls, done.call.id);
                   if (known == nullptr) {
                     state_.calls.push_back(std::move(done.call));
                     return;
                   }
                   released = std::exchange(known->finished, std::move(done.call.finished));
                 },
                 [&](Cleared&) {
                   state_.said.clear();
                   for (Call& call : state_.calls) state_.cleared.push_back(std::move(call));
                   state_.calls.clear();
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
  const Call* call = find_call(state_.cleared, id);
  if (call == nullptr) call = find_call(state_.calls, id);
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
