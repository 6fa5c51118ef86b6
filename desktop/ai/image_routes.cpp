#include "desktop/ai/image_routes.h"

#include <array>
#include <string>
#include <string_view>

#include "desktop/ai/router.h"

namespace orvex_ai::image {

namespace {

constexpr std::array<std::string_view, 4> kOpenAiModels = {"gpt-image-1-mini", "gpt-image-1", "gpt-image-1.5",
                                                           "gpt-image-2"};
constexpr std::array<std::string_view, 5> kFalModels = {
    "fal-ai/flux-2-pro", "fal-ai/nano-banana-2", "fal-ai/nano-banana-pro", "fal-ai/nano-banana", "fal-ai/qwen-image"};
// The suggested models for cheap, medium and expensive.
constexpr std::array<std::string_view, 3> kOpenAiSuggested = {"gpt-image-1-mini", "gpt-image-1.5", "gpt-image-2"};
constexpr std::array<std::string_view, 3> kFalSuggested = {"fal-ai/flux-2-pro", "fal-ai/nano-banana-2",
                                                           "fal-ai/nano-banana-pro"};

template <std::size_t N>
orvex_json::Value choice(std::string_view id, const std::array<std::string_view, N>& models) {
  orvex_json::Array listed;
  for (std::string_view model : models) listed.emplace_back(model);
  orvex_json::Object out;
  out.push_back("id", id);
  out.push_back("models", std::move(listed));
  out.push_back("customModels", false);
  return out;
}

}  // namespace

orvex_json::Array route_choices() {
  orvex_json::Array out;
  out.push_back(choice("openai", kOpenAiModels));
  out.push_back(choice("fal", kFalModels));
  return out;
}

std::vector<orvex_settings::ai::AiRoute> suggested(const orvex_settings::settings::Settings& settings,
                                                   const orvex_provider::Sources& sources) {
  std::string_view provider;
  const std::array<std::string_view, 3>* models = nullptr;
  if (providers::key_for("openai", sources)) {
    provider = "openai";
    models = &kOpenAiSuggested;
  } else if (providers::key_for("fal", sources)) {
    provider = "fal";
    models = &kFalSuggested;
  } else {
    return {};
  }
  std::vector<orvex_settings::ai::AiRoute> out;
  const std::array<task::Tier, 3> tiers = {task::Tier::Cheap, task::Tier::Medium, task::Tier::Expensive};
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (router::stored_route(settings, "image", tiers[i].name()) != nullptr) continue;
    out.push_back({"image", std::string(tiers[i].name()), std::string(provider), std::string((*models)[i])});
  }
  return out;
}

}  // namespace orvex_ai::image
