#include "desktop/diagnostics/mail.h"

#include <cmath>
#include <string>

#include "desktop/diagnostics/records.h"
#include "libs/platform/json/number.h"
#include "libs/platform/log/log.h"

namespace orvex_diagnostics::mail {
namespace {

constexpr std::string_view kTarget = "orvex_diagnostics::mail";
constexpr std::size_t kCapacity = 500;

orvex_json::Value leg(const std::optional<double>& ms) {
  if (!ms) return orvex_json::Value();
  return orvex_json::Value(std::round(*ms * 100.0) / 100.0);
}

orvex_json::Value record(const orvex_clock::Clock& clock, std::string_view id, std::string_view sender,
                         std::string_view recipient, std::string_view outcome, orvex_json::Value reason,
                         std::uint64_t attempt, const Stages& stages) {
  orvex_json::Object out;
  out.reserve(8);
  out.push_back("at", records::stamp(clock));
  out.push_back("id", id);
  out.push_back("from", sender);
  out.push_back("to", recipient);
  out.push_back("outcome", outcome);
  out.push_back("reason", std::move(reason));
  out.push_back("attempt", attempt);
  out.push_back("stagesMs", stages.to_json());
  return orvex_json::Value(std::move(out));
}

std::string_view text_or_empty(const orvex_json::Value& payload, std::string_view key) {
  const std::string* text = payload.string_at(key);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

}  // namespace

orvex_json::Value Stages::to_json() const {
  return orvex_json::Object{{"sendRecorded", leg(send_recorded)},
                            {"recordedHanded", leg(recorded_handed)},
                            {"handedDequeued", leg(handed_dequeued)},
                            {"sendDequeued", leg(send_dequeued)}};
}

ring::Ring& ring() {
  static ring::Ring* const the = new ring::Ring("mail.jsonl", kCapacity);
  return *the;
}

bool delivered(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view id, std::string_view sender,
               std::string_view recipient, const Stages& stages, std::uint64_t attempt) {
  if (!stages.send_dequeued || !(*stages.send_dequeued >= kSlowAfterMs)) return false;
  ORVEX_LOG_INFO(kTarget, "mail: {} from {} to {} took {}ms to reach its isolate", id, sender, recipient,
                 orvex_json::plain_double(*stages.send_dequeued));
  into.push(record(clock, id, sender, recipient, "slow", orvex_json::Value(), attempt, stages));
  return true;
}

bool delivered(std::string_view id, std::string_view sender, std::string_view recipient, const Stages& stages,
               std::uint64_t attempt) {
  return delivered(ring(), records::system_clock(), id, sender, recipient, stages, attempt);
}

void failed(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view id, std::string_view sender,
            std::string_view recipient, std::string_view outcome, std::string_view reason, std::uint64_t attempt) {
  into.push(record(clock, id, sender, recipient, outcome, orvex_json::Value(ring::clip(reason, kReasonBytes)), attempt,
                   Stages{}));
}

void failed(std::string_view id, std::string_view sender, std::string_view recipient, std::string_view outcome,
            std::string_view reason, std::uint64_t attempt) {
  failed(ring(), records::system_clock(), id, sender, recipient, outcome, reason, attempt);
}

void settled_unsuccessfully(ring::Ring& into, const orvex_clock::Clock& clock, const orvex_json::Value& payload,
                            std::string_view outcome) {
  std::string reason(text_or_empty(payload, "reason"));
  if (reason.empty()) reason = "settled " + std::string(outcome);
  std::uint64_t attempt = 0;
  if (const orvex_json::Value* attempts = payload.find("attempts")) {
    attempt = attempts->to_u64().value_or(0);
  }
  failed(into, clock, text_or_empty(payload, "id"), text_or_empty(payload, "sender"),
         text_or_empty(payload, "recipient"), outcome, reason, attempt);
}

void settled_unsuccessfully(const orvex_json::Value& payload, std::string_view outcome) {
  settled_unsuccessfully(ring(), records::system_clock(), payload, outcome);
}

std::vector<orvex_json::Value> recent(std::size_t n) { return ring().recent(n); }

orvex_json::Value report(const ring::Ring& from, const orvex_json::Value& args) {
  const std::size_t limit = records::limit_of(args, 50, kCapacity);
  orvex_json::Array records;
  for (orvex_json::Value& one : from.recent(limit)) records.push_back(std::move(one));
  orvex_json::Object out;
  out.push_back("slowAfterMs", orvex_json::Value::number_unchecked("100.0"));
  out.push_back("records", std::move(records));
  out.push_back("file", from.path_json());
  out.push_back("note",
                "Deliveries slower than slowAfterMs from send to the recipient's isolate, and every failed one. "
                "Addresses, stage timings and reasons only: never a subject or a body.");
  return orvex_json::Value(std::move(out));
}

orvex_json::Value report(const orvex_json::Value& args) { return report(ring(), args); }

}  // namespace orvex_diagnostics::mail
