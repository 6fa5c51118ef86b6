#include "desktop/ai/embed.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "desktop/ai/audit.h"
#include "desktop/ai/image.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::embed {

using error::AiErrorCode;
using orvex_json::Value;
using task::Task;
using task::Tier;

namespace {

struct EmbedRequest {
  std::string tier;
  std::vector<std::string> texts;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<EmbedRequest>("EmbedRequest", field("tier", &EmbedRequest::tier),
                                            field("texts", &EmbedRequest::texts));
  }
};

// A vector's number as the shortest text that reads back to the same 32-bit float.
Value float_value(float x) {
  if (!std::isfinite(x)) return Value();
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, x);
  return Value::number_unchecked(std::string(text, written.ptr));
}

AiError invalid(std::string message) { return {AiErrorCode::invalid_input, std::move(message), std::nullopt}; }

// The call after its start; `tier` is set once the request was checked.
orvex_engine::Task<AiResult<Value>> call(Value request, std::shared_ptr<orvex_host::host::Host> host, bool permitted,
                                         std::optional<Tier>& tier) {
  if (!permitted) co_return std::unexpected(AiError::not_permitted(Task::Embed));
  std::expected<Checked, AiError> checked = check(request);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  tier = checked->tier;
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host->settings().get();
  std::expected<router::Route, AiError> route = router::resolve(*settings, Task::Embed, checked->tier);
  if (!route) co_return std::unexpected(std::move(route.error()));
  std::expected<std::shared_ptr<EmbeddingModel>, std::string> model = builder(*host)->build(*route);
  if (!model) co_return std::unexpected(error::from_provider_text(Task::Embed, checked->tier, model.error()));
  const orvex_provider::embedding::model::Limits limits = (*model)->limits();
  std::vector<std::vector<float>> vectors;
  vectors.reserve(checked->texts.size());
  for (const auto& [begin, end] : batches(checked->texts, limits.max_texts, limits.max_characters)) {
    // Each text goes to the model once, so the batch takes it over.
    std::vector<std::string> some(std::make_move_iterator(checked->texts.begin() + static_cast<std::ptrdiff_t>(begin)),
                                  std::make_move_iterator(checked->texts.begin() + static_cast<std::ptrdiff_t>(end)));
    std::expected<orvex_provider::embedding::model::Embeddings, orvexcode_provider::error::ProviderError> answer =
        co_await (*model)->embed(std::move(some));
    if (!answer) co_return std::unexpected(error::from_provider(Task::Embed, checked->tier, answer.error()));
    if (answer->vectors.size() != end - begin) {
      co_return std::unexpected(malformed(checked->tier, "asked for " + std::to_string(end - begin) +
                                                             " vectors, got " + std::to_string(answer->vectors.size())));
    }
    for (std::vector<float>& vector : answer->vectors) vectors.push_back(std::move(vector));
  }
  if (vectors.empty() || vectors.front().empty()) {
    co_return std::unexpected(malformed(checked->tier, "the vectors are empty or differ in length"));
  }
  const std::size_t dims = vectors.front().size();
  for (const std::vector<float>& vector : vectors) {
    if (vector.size() != dims) co_return std::unexpected(malformed(checked->tier, "the vectors are empty or differ in length"));
  }
  orvex_json::Array rows;
  rows.reserve(vectors.size());
  for (const std::vector<float>& vector : vectors) {
    orvex_json::Array row;
    row.reserve(dims);
    for (const float x : vector) row.push_back(float_value(x));
    rows.emplace_back(std::move(row));
  }
  orvex_json::Object out;
  out.push_back("vectors", Value(std::move(rows)));
  out.push_back("dims", Value(static_cast<std::uint64_t>(dims)));
  co_return Value(std::move(out));
}

}  // namespace

std::expected<std::shared_ptr<EmbeddingModel>, std::string> Registry::build(const router::Route& route) {
  std::optional<std::string_view> base;
  if (route.base_url) base = *route.base_url;
  return orvex_provider::embedding::embedding_model_for(route.provider_id, route.model_id, base);
}

std::shared_ptr<EmbedderBuilder> builder(orvex_host::host::Host& host) {
  const auto* held = orvex_host::host::state<std::shared_ptr<EmbedderBuilder>>(host);
  if (held != nullptr && *held != nullptr) return *held;
  return std::make_shared<Registry>();
}

std::expected<Checked, AiError> check(const Value& request) {
  std::expected<EmbedRequest, orvex_json::Error> read = orvex_json::from_value<EmbedRequest>(request);
  if (!read) return std::unexpected(invalid("embed: " + read.error().to_string()));
  const std::optional<Tier> tier = Tier::parse(read->tier);
  if (!tier || *tier == Tier::Default) {
    return std::unexpected(
        invalid("embed: tier must be cheap, medium or expensive, not " + orvex_json::quoted(read->tier)));
  }
  if (read->texts.empty()) return std::unexpected(invalid("embed: texts must not be empty"));
  if (read->texts.size() > kTextsMax) return std::unexpected(invalid("embed: at most 2048 texts in one call"));
  std::size_t total = 0;
  for (std::size_t i = 0; i < read->texts.size(); ++i) {
    const std::string& text = read->texts[i];
    if (orvex_text::trim(text).empty()) {
      return std::unexpected(invalid("embed: texts[" + std::to_string(i) + "] is empty"));
    }
    const std::size_t characters = orvex_json::utf8_length(text);
    if (characters > kTextCharactersMax) {
      return std::unexpected(invalid("embed: texts[" + std::to_string(i) + "] is over 32000 characters; split it"));
    }
    total += characters;
  }
  if (total > kCharactersMax) return std::unexpected(invalid("embed: the texts are over 2000000 characters together"));
  return Checked{*tier, std::move(read->texts)};
}

std::vector<std::pair<std::size_t, std::size_t>> batches(const std::vector<std::string>& texts, std::size_t most_texts,
                                                         std::size_t most_characters) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t per_call = std::max<std::size_t>(most_texts, 1);
  std::size_t start = 0;
  std::size_t sum = 0;
  for (std::size_t j = 0; j < texts.size(); ++j) {
    const std::size_t characters = orvex_json::utf8_length(texts[j]);
    if (j - start >= per_call || (j > start && sum + characters > most_characters)) {
      out.emplace_back(start, j);
      start = j;
      sum = 0;
    }
    sum += characters;
  }
  if (start < texts.size()) out.emplace_back(start, texts.size());
  return out;
}

AiError malformed(Tier tier, std::string_view detail) {
  ORVEX_LOG_WARN(kLogTarget, "[orvex-ai] embed {} answered badly: {}", tier.name(), detail);
  return {AiErrorCode::provider_error,
          "The provider for " + std::string(tier.name()) +
              " embed failed to answer. Try again; if it keeps failing, use Test in Settings \u25B8 AI.",
          std::nullopt};
}

orvex_engine::Task<AiResult<Value>> run(std::string caller, Value request, std::shared_ptr<orvex_host::host::Host> host,
                                        bool permitted, std::shared_ptr<const orvex_clock::Clock> clock) {
  if (!clock) clock = image::system_clock();
  const orvex_clock::SteadyTime started = clock->steady_now();
  std::optional<Tier> tier;
  AiResult<Value> result = co_await call(std::move(request), host, permitted, tier);
  audit::record(*host, caller, Task::Embed, tier, clock->steady_now() - started,
                result ? std::string_view("ok") : error::code_name(result.error().code));
  co_return result;
}

}  // namespace orvex_ai::embed
