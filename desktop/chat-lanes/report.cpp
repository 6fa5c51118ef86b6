#include "desktop/chat-lanes/report.h"

#include <charconv>
#include <utility>

#include "desktop/chat-lanes/rows.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::report {

namespace {

using orvex_json::Value;

constexpr std::size_t kClipChars = 160;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The body without its fence: "```json" … "```", or "```" … "```".
std::string_view unfenced(std::string_view text) {
  constexpr std::string_view fence = "```";
  if (text.size() > 6 && text.starts_with("```json")) {
    if (text.size() > 9 && text.ends_with(fence)) return text.substr(7, text.size() - 10);
    return text;
  }
  if (text.size() > 5 && text.starts_with(fence) && text.ends_with(fence)) return text.substr(3, text.size() - 6);
  return text;
}

// An unsigned number: ASCII digits with an optional leading plus. Nothing when it does not read
// as one; a number too large for an index reads as the largest, which no array holds.
std::optional<std::size_t> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range) return static_cast<std::size_t>(-1);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

const Value* element(const Value& value, std::size_t index) {
  const auto* items = value.if_array();
  if (items == nullptr || index >= items->size()) return nullptr;
  return &(*items)[index];
}

bool counts(const Value& value) {
  if (value.is_null()) return false;
  if (value.is_bool()) return value.as_bool();
  if (const auto* s = value.if_string()) return !orvex_text::trim(*s).empty();
  return true;
}

bool blank(const std::optional<std::string>& text) { return !text || orvex_text::trim(*text).empty(); }

}  // namespace

std::string_view status_name(Status status) {
  switch (status) {
    case Status::done: return "done";
    case Status::partial: return "partial";
    case Status::failed: return "failed";
    case Status::blocked: return "blocked";
    case Status::cancelled: return "cancelled";
  }
  return "done";
}

std::expected<Report, std::string> Report::parse(std::string_view text) {
  const std::string_view body = orvex_text::trim(unfenced(orvex_text::trim(text)));
  auto report = orvex_json::from_text<Report>(body);
  if (!report) return std::unexpected("the report is not valid JSON: " + report.error().to_string());
  return std::move(*report);
}

Report Report::from_runtime_with(Status status, std::vector<Claim> claims, std::string text) {
  Report report;
  report.status = status;
  report.claims = std::move(claims);
  report.not_done.push_back(std::move(text));
  return report;
}

CheckedReport check(const Report& report, std::span<const Value> runs) {
  CheckedReport out;
  bool any_resolved = false;
  out.claims.reserve(report.claims.size());
  for (const Claim& claim : report.claims) {
    Checked checked{claim.text, claim.evidence, std::nullopt};
    if (claim.evidence) checked.value = resolve(*claim.evidence, runs);
    any_resolved = any_resolved || checked.verified();
    out.claims.push_back(std::move(checked));
  }
  out.not_done = report.not_done;
  out.question = report.question;
  out.status = report.status;
  const bool unproven = !any_resolved || !report.not_done.empty();
  if (report.status == Status::done && unproven) {
    out.status = Status::partial;
    out.downgraded = true;
  }
  return out;
}

namespace {

// `walk` and `resolve` without the copy: the value reached, inside the records.
const Value* walk_to(const Value& value, std::string_view path);

const Value* resolved_in(std::string_view evidence, std::span<const Value> runs) {
  std::string_view label = orvex_text::trim(evidence);
  if (!label.starts_with('r')) return nullptr;
  label.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < label.size() && is_digit(label[digits])) ++digits;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(label.data(), label.data() + digits, n);
  if (digits == 0 || ec != std::errc() || end != label.data() + digits) return nullptr;
  if (n < 1 || n > runs.size()) return nullptr;
  const Value& record = runs[n - 1];
  const Value* ok = record.find("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return nullptr;
  const Value* result = record.find("result");
  if (result == nullptr) return nullptr;
  const std::string_view path = label.substr(digits);
  if (const Value* value = walk_to(*result, path)) return value;
  constexpr std::string_view spelled = ".result";
  if (path.starts_with(spelled) &&
      (path.size() == spelled.size() || path[spelled.size()] == '.' || path[spelled.size()] == '[')) {
    return walk_to(*result, path.substr(spelled.size()));
  }
  return nullptr;
}

const Value* walk_to(const Value& value, std::string_view path) {
  const Value* at = &value;
  while (!path.empty()) {
    if (path.front() == '.') {
      const std::size_t stop = path.find_first_of(".[", 1);
      const std::string_view name = path.substr(1, stop == std::string_view::npos ? std::string_view::npos : stop - 1);
      path.remove_prefix(stop == std::string_view::npos ? path.size() : stop);
      const auto index = unsigned_number(name);
      at = index && at->is_array() ? element(*at, *index) : at->find(name);
    } else if (path.front() == '[') {
      const std::size_t close = path.find(']');
      if (close == std::string_view::npos) return nullptr;
      const auto index = unsigned_number(orvex_text::trim(path.substr(1, close - 1)));
      path.remove_prefix(close + 1);
      at = index ? element(*at, *index) : nullptr;
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  if (!counts(*at)) return nullptr;
  return at;
}

}  // namespace

std::optional<Value> resolve(std::string_view evidence, std::span<const Value> runs) {
  const Value* found = resolved_in(evidence, runs);
  if (found == nullptr) return std::nullopt;
  return *found;
}

bool resolves(std::string_view evidence, std::span<const Value> runs) { return resolved_in(evidence, runs) != nullptr; }

std::optional<Value> walk(const Value& value, std::string_view path) {
  const Value* found = walk_to(value, path);
  if (found == nullptr) return std::nullopt;
  return *found;
}

Value unwrap_run(Value record) {
  auto* fields = record.if_object();
  if (fields == nullptr) return record;
  Value* result = fields->find("result");
  if (result == nullptr) return record;
  auto* inner = result->if_object();
  if (inner == nullptr || !inner->contains("runId") || !inner->contains("result")) return record;
  std::optional<Value> logs;
  if (const Value* found = inner->find("logs"); found && found->is_array() && !found->as_array().empty()) logs = *found;
  Value unwrapped = std::move(*inner->find("result"));
  *result = std::move(unwrapped);
  if (logs) fields->set("logs", std::move(*logs));
  return record;
}

std::string render(std::string_view task_id, const CheckedReport& report) {
  std::string out = "<task-report id=\"";
  out += rows::tag_safe(task_id);
  out += "\" status=\"";
  out += rows::tag_safe(status_name(report.status));
  out += "\">\n";
  for (std::size_t i = 0; i < report.claims.size(); ++i) {
    const Checked& claim = report.claims[i];
    const std::string number = std::to_string(i + 1);
    if (claim.verified()) {
      out += "verified: ";
      rows::append_element_text(out, claim.text);
      out += "\n  evidence ";
      rows::append_element_text(out, *claim.evidence);
      out += " = ";
      rows::append_element_text(out, clip(orvex_json::to_string(*claim.value)));
      out += " · finding f" + number + "\n";
    } else {
      out += "unverified: ";
      rows::append_element_text(out, claim.text);
      out += "\n  finding f" + number + "\n";
    }
  }
  for (const std::string& item : report.not_done) {
    out += "not done: ";
    rows::append_element_text(out, item);
    out += '\n';
  }
  if (!blank(report.question)) {
    out += "question: ";
    rows::append_element_text(out, *report.question);
    out += '\n';
  }
  if (report.downgraded) {
    out += "note: reported as done, but ";
    out += report.not_done.empty() ? "nothing in it could be checked" : "something asked for was not done";
    out += ", so it is partial\n";
  }
  out += "</task-report>";
  return out;
}

std::string digest(const CheckedReport& report) {
  std::vector<std::string> lines;
  if (!blank(report.question)) lines.push_back("Asks: " + clip(orvex_text::trim(*report.question)));
  for (const Checked& claim : report.claims) {
    if (claim.verified()) lines.push_back(clip(orvex_text::trim(claim.text)));
  }
  for (const std::string& item : report.not_done) lines.push_back("Not done: " + clip(orvex_text::trim(item)));
  if (lines.empty()) return "Nothing in the report could be checked.";
  return orvex_text::join(lines, "\n");
}

std::string clip(std::string_view text) { return orvex_text::clip_chars(text, kClipChars); }

}  // namespace orvex_chat_lanes::lanes::report
