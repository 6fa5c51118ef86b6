#include "desktop/chat-lanes/inspect.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/ledger.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::inspect {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kCompactChars = 400;

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value texts(const std::vector<std::string>& items) {
  Array out;
  out.reserve(items.size());
  for (const std::string& item : items) out.emplace_back(item);
  return Value(std::move(out));
}

// The number, from 1, of the first step that ran the run the evidence names.
Value step_of(const std::optional<std::string>& evidence, std::span<const registry::Step> steps) {
  if (!evidence) return Value();
  const std::optional<std::uint64_t> run = ledger::run_number(*evidence);
  if (!run) return Value();
  const std::string label = "r" + std::to_string(*run);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].run && steps[i].run->label == label) return Value(static_cast<std::uint64_t>(i + 1));
  }
  return Value();
}

// The step in the light form or in the full trace's form: the same keys in the same order, less
// the request and the cached tokens and with the run's timing and the note in the light form.
Value step_json(const registry::Step& step, bool light) {
  Object out;
  out.reserve(11);
  out.push_back("startedMs", step.started_ms);
  out.push_back("atMs", step.replied_ms);
  out.push_back("modelMs", step.replied_ms > step.started_ms ? step.replied_ms - step.started_ms : 0);
  if (!light) out.push_back("request", step.request);
  out.push_back("reply", step.reply);
  if (step.run) {
    Object run{{"id", step.run->label}, {"source", step.run->source}, {"runId", text_or_null(step.run->run_id)}};
    if (light) {
      run.push_back("startedMs", step.run->started_ms ? Value(*step.run->started_ms) : Value());
      run.push_back("ms", step.run->ms ? Value(*step.run->ms) : Value());
    }
    out.push_back("run", std::move(run));
  } else {
    out.push_back("run", Value());
  }
  out.push_back("result", step.result ? *step.result : Value());
  out.push_back("loaded", texts(step.loaded));
  out.push_back("inputTokens", step.input_tokens);
  if (!light) out.push_back("cachedInputTokens", step.cached_input_tokens);
  out.push_back("outputTokens", step.output_tokens);
  if (light) out.push_back("note", step.note.empty() ? Value() : Value(step.note));
  return Value(std::move(out));
}

}  // namespace

Value light_step(const registry::Step& step) { return step_json(step, true); }

Value full_step(const registry::Step& step) { return step_json(step, false); }

Value report_claims(const report::CheckedReport& report, std::span<const registry::Step> steps) {
  Array claims;
  claims.reserve(report.claims.size());
  for (const report::Checked& claim : report.claims) {
    claims.emplace_back(Object{{"text", claim.text},
                               {"verified", claim.verified()},
                               {"evidence", text_or_null(claim.evidence)},
                               {"value", claim.value ? Value(compact(*claim.value)) : Value()},
                               {"step", step_of(claim.evidence, steps)}});
  }
  const bool asks = report.question && !orvex_text::trim(*report.question).empty();
  return Value(Object{{"status", report::status_name(report.status)},
                      {"claims", std::move(claims)},
                      {"notDone", texts(report.not_done)},
                      {"question", asks ? Value(*report.question) : Value()}});
}

std::string compact(const Value& value) {
  std::string text = orvex_json::to_string(value);
  if (orvex_json::utf8_length(text) <= kCompactChars) return text;
  return orvex_text::clip_chars(text, kCompactChars - 1);
}

}  // namespace orvex_chat_lanes::lanes::inspect
