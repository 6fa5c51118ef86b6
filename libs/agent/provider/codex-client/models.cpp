#include "libs/agent/provider/codex-client/models.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_codex_client {

namespace {

using models_api::openai_compat::OpenAIModel;

struct Catalog {
  std::vector<orvex_json::Value> models;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Catalog>("Catalog", field("models", &Catalog::models));
  }
};

struct Effort {
  std::string effort;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Effort>("Effort", field("effort", &Effort::effort));
  }
};

// A model the catalogue lists for the API.
struct Entry {
  std::string slug;
  std::optional<std::int32_t> priority;
  std::vector<Effort> supported_reasoning_levels;
  std::optional<std::uint32_t> context_window;
  std::optional<std::vector<std::string>> input_modalities;
  std::optional<std::vector<std::string>> additional_speed_tiers;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Entry>(
        "Entry", field("slug", &Entry::slug), field("priority", &Entry::priority),
        field("supported_reasoning_levels", &Entry::supported_reasoning_levels, orvex_json::defaulted),
        field("context_window", &Entry::context_window), field("input_modalities", &Entry::input_modalities),
        field("additional_speed_tiers", &Entry::additional_speed_tiers));
  }
};

enum class Loose : std::uint8_t { kept, skipped, invalid };

// The checks made before an element is read as an entry: whether it is listed for the API.
Loose loose_check(const orvex_json::Value& model) {
  const orvex_json::Object* object = model.if_object();
  if (object == nullptr) return Loose::invalid;
  const orvex_json::Value* visibility = object->find("visibility");
  if (visibility == nullptr || !visibility->is_string() || visibility->as_string().empty()) return Loose::invalid;
  const orvex_json::Value* supported = object->find("supported_in_api");
  if (supported == nullptr || !supported->is_bool()) return Loose::invalid;
  if (visibility->as_string() != "list" || !supported->as_bool()) return Loose::skipped;
  for (std::string_view key : {"input_modalities", "additional_speed_tiers", "priority"}) {
    const orvex_json::Value* value = object->find(key);
    if (value != nullptr && value->is_null()) return Loose::invalid;
  }
  return Loose::kept;
}

bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > models::kMaxSlugBytes) return false;
  return std::ranges::all_of(slug, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte != 0x7f;
  });
}

bool contains(const std::optional<std::vector<std::string>>& list, std::string_view word) {
  return list && std::ranges::find(*list, word) != list->end();
}

OpenAIModel model_of(Entry entry, models_api::inference_options::InferenceOptions options) {
  OpenAIModel model;
  model.id = entry.slug;
  model.object = "model";
  model.created = 0;
  model.owned_by = "openai";
  model.root = std::move(entry.slug);
  if (entry.context_window && *entry.context_window != 0) model.context_window = *entry.context_window;
  model.supports_functions = true;
  if (entry.input_modalities) model.supports_vision = contains(entry.input_modalities, "image");
  model.inference_options = std::move(options);
  return model;
}

}  // namespace

namespace models {

error::ApiError invalid() { return error::ApiError{error::api::UnexpectedResponse{"invalid Codex model catalog"}}; }

std::expected<std::vector<OpenAIModel>, error::ApiError> parse(std::string_view bytes) {
  if (bytes.size() > kMaxCatalogBytes) return std::unexpected(invalid());
  auto catalog = orvex_json::from_text<Catalog>(bytes);
  if (!catalog) return std::unexpected(error::ApiError{error::api::Json{catalog.error().to_string()}});
  if (catalog->models.size() > kMaxModels) return std::unexpected(invalid());

  struct Kept {
    std::int32_t priority;
    OpenAIModel model;
  };
  std::vector<Kept> kept;
  for (orvex_json::Value& element : catalog->models) {
    switch (loose_check(element)) {
      case Loose::invalid:
        return std::unexpected(invalid());
      case Loose::skipped:
        continue;
      case Loose::kept:
        break;
    }
    auto entry = orvex_json::from_value<Entry>(std::move(element));
    if (!entry) return std::unexpected(error::ApiError{error::api::Json{entry.error().to_string()}});
    if (entry->supported_reasoning_levels.size() > kMaxReasoningLevels) return std::unexpected(invalid());
    if (!valid_slug(entry->slug)) return std::unexpected(invalid());
    if (std::ranges::any_of(kept, [&](const Kept& k) { return k.model.id == entry->slug; }))
      return std::unexpected(invalid());
    for (const auto* list : {&entry->input_modalities, &entry->additional_speed_tiers}) {
      if (*list && (*list)->size() > kMaxListEntries) return std::unexpected(invalid());
    }
    models_api::inference_options::InferenceOptions options;
    if (contains(entry->additional_speed_tiers, "fast")) options.service_tiers = {"priority"};
    for (Effort& level : entry->supported_reasoning_levels)
      options.reasoning_efforts.push_back(std::move(level.effort));
    if (!options.validate()) return std::unexpected(invalid());
    const std::int32_t priority = entry->priority.value_or(std::numeric_limits<std::int32_t>::max());
    kept.push_back({priority, model_of(std::move(*entry), std::move(options))});
  }

  std::ranges::stable_sort(kept, {}, &Kept::priority);
  std::vector<OpenAIModel> out;
  out.reserve(kept.size());
  for (Kept& k : kept) out.push_back(std::move(k.model));
  return out;
}

}  // namespace models

orvex_engine::Task<std::expected<std::vector<OpenAIModel>, error::ApiError>> CodexClient::models(
    std::chrono::milliseconds limit) const {
  auto auth = co_await current_auth();
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  const provider::Provider chosen = provider_for_auth(*auth);
  std::string path = "models";
  if (chosen.name == "chatgpt" || auth->chatgpt() != nullptr)
    path += "?client_version=" + std::string(provider::kClientVersion);
  // The limit covers the request's own credential step (a token refresh) as well.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto body = co_await get_bounded(std::move(path), models::kMaxCatalogBytes, deadline);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return models::parse(*body);
}

}  // namespace orvex_codex_client
