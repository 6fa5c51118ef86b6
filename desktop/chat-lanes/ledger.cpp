#include "desktop/chat-lanes/ledger.h"

#include <algorithm>
#include <charconv>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::ledger {
namespace {

using orvex_json::Value;

constexpr std::size_t kLineChars = 80;
constexpr std::size_t kStringChars = 40;
constexpr std::size_t kObjectKeys = 4;
constexpr std::size_t kShownCalls = 3;
constexpr std::size_t kShownIdentifiers = 3;
constexpr std::size_t kShownReferences = 3;
constexpr std::size_t kListed = 60;
constexpr std::size_t kListedAfterSummary = 59;

// The plain forms of the first `n` values, joined by ", ".
std::string plain_list(std::span<const Value> values, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < std::min(n, values.size()); ++i) {
    if (i > 0) out += ", ";
    out += plain(values[i]);
  }
  return out;
}

std::string result_outcome(const Value& result) {
  if (const std::vector<Value> refs = orvex_wm_types::receipt::references(result, kShownReferences); !refs.empty()) {
    return plain_list(refs, refs.size());
  }
  if (result.is_null()) return "null";
  if (result.is_string()) return "\"" + checkpoint::clip(result.as_string(), kStringChars) + "\"";
  if (result.is_array()) return "array[" + std::to_string(result.as_array().size()) + "]";
  if (result.is_object()) {
    const orvex_json::Object& members = result.as_object();
    std::string out = "object{";
    std::size_t i = 0;
    for (const auto& [key, value] : members) {
      if (i == kObjectKeys) break;
      if (i++ > 0) out += ", ";
      out += key;
    }
    if (members.size() > kObjectKeys) out += ", …";
    out += "}";
    return out;
  }
  return orvex_json::to_string(result);
}

std::string call_item(const Value& call) {
  const Value* command = call.find("command");
  std::string out = command != nullptr && command->is_string() ? command->as_string() : "?";
  const Value* ok = call.find("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) out += " failed";
  if (const Value* ids = call.find("identifiers"); ids != nullptr && ids->is_array() && !ids->as_array().empty()) {
    out += " → ";
    out += plain_list(ids->as_array(), kShownIdentifiers);
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> run_number(std::string_view label) {
  label = orvex_text::trim(label);
  if (!label.starts_with('r')) return std::nullopt;
  const char* begin = label.data() + 1;
  const char* end = label.data() + label.size();
  std::uint64_t n = 0;
  const auto [stop, ec] = std::from_chars(begin, end, n);
  // from_chars also takes a leading minus sign; only digits count here.
  if (ec != std::errc() || stop == begin || *begin == '-') return std::nullopt;
  return n;
}

bool Entry::ok() const {
  if (record == nullptr) return false;
  const Value* ok = record->find("ok");
  return ok != nullptr && ok->is_bool() && ok->as_bool();
}

std::string Entry::first_line() const {
  return checkpoint::clip(orvex_text::first_filled_line(script), kLineChars);
}

std::string Entry::outcome() const {
  if (record == nullptr) return "no result";
  if (!ok()) {
    const Value* error = record->find("error");
    return error != nullptr && error->is_string() ? checkpoint::clip(error->as_string(), kLineChars) : "failed";
  }
  const Value* result = record->find("result");
  return checkpoint::clip(result_outcome(result != nullptr ? *result : Value()), kLineChars);
}

std::string Entry::claim() const { return "ran `" + first_line() + "` → " + outcome(); }

std::string Entry::line() const {
  std::string out = "r";
  std::string number = std::to_string(run);
  if (number.size() < 3) number.resize(3, ' ');
  out += number;
  out += ok() ? " ok    " : " error ";
  out += first_line();
  out += " → ";
  out += outcome();
  if (!calls.empty()) {
    std::string items;
    for (std::size_t i = 0; i < std::min(kShownCalls, calls.size()); ++i) {
      if (i > 0) items += "; ";
      items += call_item(calls[i]);
    }
    if (calls.size() > kShownCalls) items += "; " + std::to_string(calls.size() - kShownCalls) + " more";
    out += " [";
    out += checkpoint::clip(items, kLineChars);
    out += "]";
  }
  if (job) {
    out += "  wm.jobs.result(\"";
    out += *job;
    out += "\")";
  }
  return out;
}

std::vector<Entry> entries(std::span<const registry::Step> steps) {
  std::vector<Entry> out;
  for (const registry::Step& step : steps) {
    if (!step.run) continue;
    const std::optional<std::uint64_t> n = run_number(step.run->label);
    if (!n) continue;
    Entry entry{.script = step.run->source, .run = *n};
    if (step.run->run_id) entry.job = *step.run->run_id;
    if (step.result) {
      entry.record = &*step.result;
      if (const Value* calls = step.result->find("calls"); calls != nullptr && calls->is_array()) {
        entry.calls = calls->as_array();
      }
    }
    out.push_back(entry);
  }
  return out;
}

std::string plain(const Value& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_object()) {
    std::string out;
    bool first = true;
    for (const auto& [key, member] : value.as_object()) {
      if (!first) out += "/";
      first = false;
      out += plain(member);
    }
    return out;
  }
  return orvex_json::to_string(value);
}

std::string render(std::span<const Entry> entries, std::uint64_t bound) {
  std::vector<const Entry*> kept;
  for (const Entry& entry : entries) {
    if (entry.run <= bound) kept.push_back(&entry);
  }
  if (kept.empty()) return {};
  std::string out = "<ledger>\n";
  std::size_t first_listed = 0;
  if (kept.size() > kListed) {
    first_listed = kept.size() - kListedAfterSummary;
    const auto errors = std::count_if(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first_listed),
                                      [](const Entry* e) { return !e->ok(); });
    out += "r" + std::to_string(kept.front()->run) + "–r" + std::to_string(kept[first_listed - 1]->run) + ": " +
           std::to_string(first_listed) + " runs, " + std::to_string(errors) +
           " error(s); read any of them with wm.jobs.result, or list them with wm.jobs.list\n";
  }
  for (std::size_t i = first_listed; i < kept.size(); ++i) {
    out += kept[i]->line();
    out += "\n";
  }
  out += "</ledger>";
  return out;
}

}  // namespace orvex_chat_lanes::lanes::ledger
