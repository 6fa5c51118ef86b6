#include "libs/ai/memory-pipeline/stage.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "libs/ai/memory-domain/events.h"
#include "libs/ai/memory-pipeline/prompts.h"
#include "libs/platform/engine/engine.h"
#include "libs/ai/memory-retrieval/pyfmt.h"
#include "libs/ai/memory-retrieval/tool_loop.h"
#include "libs/platform/text/white_space.h"

namespace memory_pipeline::stage {

namespace {

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kCharsPerToken = 4;

}  // namespace

void StageContext::emit(std::string_view name, orvex_json::Value payload) const {
  events->emit(name, memory_domain::events::payload(std::move(payload)));
}

void StageContext::emit_all(std::vector<std::pair<std::string, orvex_json::Value>> list) const {
  for (auto& [name, payload] : list) emit(name, std::move(payload));
}

orvex_engine::Task<StageResult<memory_domain::dag::fold::Folded>> StageContext::commit(
    memory_domain::dag::payload::Payload payload) const {
  auto target = ledger;
  auto folded = co_await orvex_engine::blocking(
      [target, payload = std::move(payload)]() mutable { return target->commit(std::move(payload)); });
  if (!folded) co_return std::unexpected(PipelineError::dag(std::move(folded.error())));
  co_return std::move(*folded);
}

void StageContext::emit_folded(const memory_domain::dag::fold::Folded& folded) const {
  for (const auto& event : folded.events) emit(event.type, event.payload);
}

std::uint64_t change_count(const orvex_json::Value& change, std::string_view key) {
  const orvex_json::Value* member = change.find(key);
  if (member == nullptr || !member->is_number()) return 0;
  return member->to_u64().value_or(0);
}

bool change_flag(const orvex_json::Value& change, std::string_view key) {
  const orvex_json::Value* member = change.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

orvex_json::Value finite_or_null(double value) {
  return std::isfinite(value) ? orvex_json::Value(value) : orvex_json::Value();
}

orvex_engine::Task<StageResult<std::string>> StageContext::exchange(
    std::string stage, std::string prompt, memory_domain::config::StageModel model, std::string schema_name,
    orvex_json::Value schema, orvex_json::Value input, std::optional<std::vector<std::string>> navigation) const {
  if (auto refused = config.require_inference()) {
    co_return std::unexpected(PipelineError::llm(memory_llm::LlmError::rejected(std::move(*refused))));
  }
  if (orvex_text::trim(model.model).empty()) {
    co_return std::unexpected(
        PipelineError::llm(memory_llm::LlmError::rejected("Choose a model for the " + stage + " stage")));
  }
  const std::optional<std::string_view> text = prompts::load(prompt);
  if (!text) co_return std::unexpected(PipelineError::missing_prompt(std::move(prompt)));

  std::string system(*text);
  if (navigation) {
    system += "\n\n";
    system += *prompts::load("navigation");
    system += "\n\n";
    system += prompts::navigation_run_note();
  }
  std::string content = "Input:\n";
  memory_retrieval::pyfmt::write_json(content, input, true, 2, 0);
  std::vector<memory_llm::ChatMessage> messages;  // built in place: a braced list would copy the input text
  messages.push_back({memory_llm::Role::User, std::move(content), {}, std::nullopt, std::nullopt});
  auto request = memory_llm::LlmRequest::make(stage, std::move(system), std::move(messages), model.model, model.effort);
  request.schema_name = std::move(schema_name);
  request.json_schema = std::move(schema);

  orvex_json::Object extra;
  memory_llm::LlmResponse response;
  if (!navigation) {
    auto answered = co_await llm->complete(request);
    if (!answered) co_return std::unexpected(PipelineError::llm(std::move(answered.error())));
    response = std::move(*answered);
  } else {
    const auto& retrieval = config.retrieval;
    const std::uint64_t max_chars =
        retrieval.max_loaded_tokens > kTop / kCharsPerToken ? kTop : retrieval.max_loaded_tokens * kCharsPerToken;
    memory_retrieval::navigation::WikiNavigator navigator(state, retrieval.max_steps, max_chars, *navigation);
    auto sink = events;
    auto on_step = [sink, stage](const memory_retrieval::navigation::NavStep& step) {
      sink->emit("retrieval.step", step_payload(stage, step));
    };
    auto looped = co_await memory_retrieval::tool_loop::run_tool_loop(request, llm, navigator, std::move(on_step));
    if (!looped) co_return std::unexpected(PipelineError::llm(std::move(looped.error())));
    orvex_json::Array trail;
    for (const auto& step : looped->trail) trail.push_back(orvex_json::to_value(step));
    extra.push_back("rounds", looped->rounds);
    extra.push_back("steps", static_cast<std::uint64_t>(looped->trail.size()));
    extra.push_back("loaded_chars", looped->loaded_chars);
    extra.push_back("stopped", orvex_json::to_value(looped->stop_reason));
    extra.push_back("trail", orvex_json::Value(std::move(trail)));
    response = std::move(looped->response);
  }

  // The payload takes what the call is done with; only the reply's text is kept for the caller.
  orvex_json::Object payload;
  payload.reserve(8 + extra.size());
  payload.push_back("stage", std::move(stage));
  payload.push_back("model", std::move(response.model));
  payload.push_back("effort", std::move(model.effort));
  payload.push_back("latency_ms", response.latency_ms);
  payload.push_back("usage", orvex_json::to_value(response.usage));
  payload.push_back("system", std::move(request.system));  // the request is done with
  payload.push_back("input", std::move(input));
  payload.push_back("output", response.text);
  for (auto& [key, value] : extra.members()) payload.push_back(std::move(key), std::move(value));
  emit("llm.call", orvex_json::Value(std::move(payload)));
  co_return std::move(response.text);
}

orvex_json::Object to_payload(orvex_json::Value value) { return memory_domain::events::payload(std::move(value)); }

orvex_json::Object step_payload(std::string_view stage, const memory_retrieval::navigation::NavStep& step) {
  orvex_json::Object out;
  out.push_back("stage", std::string(stage));
  orvex_json::Value members = orvex_json::to_value(step);
  if (auto* object = members.if_object()) {
    for (auto& [key, value] : object->members()) out.push_back(key, value);
  }
  return out;
}

std::vector<std::string> pinned_pages(const memory_domain::state::MemoryState& state,
                                      const memory_domain::config::MemoryConfig& config) {
  std::vector<std::string> kept;
  for (const std::string& slug : config.retrieval.pinned_pages) {
    if (state.wiki.pages.contains(slug)) kept.push_back(slug);
  }
  return kept;
}

WikiPayload wiki_payload(const memory_domain::state::MemoryState& state,
                         const memory_domain::config::MemoryConfig& config, std::string_view query, std::size_t k,
                         const memory_retrieval::base::Retriever& retriever, bool navigate) {
  WikiPayload out;
  if (!navigate) {
    const auto hits = retriever.retrieve(query, state, k);
    out.members.push_back("wiki_index", orvex_json::to_value(state.wiki.index()));
    orvex_json::Array pages;
    for (const auto& hit : hits.hits) {
      if (auto page = state.wiki.render_page(hit.slug, false)) pages.push_back(orvex_json::Value(std::move(*page)));
    }
    out.members.push_back("relevant_pages", orvex_json::Value(std::move(pages)));
    return out;
  }
  std::vector<std::string> slugs = pinned_pages(state, config);
  out.members.push_back("wiki_folders", state.wiki.render_folder_index("", false).value_or(""));
  orvex_json::Array pages;
  for (const auto& slug : slugs) {
    if (auto page = state.wiki.render_page(slug, false)) pages.push_back(orvex_json::Value(std::move(*page)));
  }
  out.members.push_back("pinned_pages", orvex_json::Value(std::move(pages)));
  out.slugs = std::move(slugs);
  return out;
}

orvex_json::Value strict_object(orvex_json::Value properties) {
  orvex_json::Array required;
  if (const auto* object = properties.if_object()) {
    for (const auto& [key, value] : object->members()) required.push_back(orvex_json::Value(key));
  }
  orvex_json::Object schema;
  schema.push_back("type", "object");
  schema.push_back("additionalProperties", false);
  schema.push_back("required", orvex_json::Value(std::move(required)));
  schema.push_back("properties", std::move(properties));
  return orvex_json::Value(std::move(schema));
}

orvex_json::Value nullable(orvex_json::Value schema) {
  auto* object = schema.if_object();
  if (object == nullptr) return schema;
  orvex_json::Value* type = object->find("type");
  orvex_json::Array pair;
  pair.push_back(type != nullptr ? std::move(*type) : orvex_json::Value());
  pair.push_back(orvex_json::Value("null"));
  object->set("type", orvex_json::Value(std::move(pair)));
  return schema;
}

std::optional<PipelineError> check_unit(std::string_view stage, std::string_view field, double value) {
  if (value >= 0 && value <= 1) return std::nullopt;
  return PipelineError::invalid_output(std::string(stage) + " returned invalid output: " + std::string(field) +
                                       " must be between 0 and 1, got " + number_text(value));
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exp_text = text.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  // The value is 0.<digits> times ten to the power of `point`.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace memory_pipeline::stage
