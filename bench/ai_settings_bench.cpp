// Building the AI settings page's view ("ai.settings") from one settings snapshot: every provider
// row's status, every task row's resolution, the suggestions and the capabilities. Goal: at most
// 200 µs a view. Keys and the environment come from memory, so no file is read.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

#include "desktop/ai/settings_api.h"

namespace {

void BM_AiSettingsView(benchmark::State& state) {
  const std::map<std::string, std::string> env = {{"HOME", "/nonexistent"}, {"FAL_KEY", "fal-bench-key"}};
  orvex_provider::Sources sources;
  sources.env = [&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  sources.saved_keys = [] { return std::map<std::string, std::string>{{"openai", "sk-bench-openai-0123456789"}}; };
  sources.sign_ins = nullptr;

  orvex_settings::settings::Settings settings;
  settings.provider.provider_id = "openai";
  settings.provider.model_id = "gpt-5.2";
  settings.provider.demo = false;
  settings.ai.routes = {{"chat", "cheap", "openai", "gpt-4o-mini"},
                        {"image", "medium", "fal", "fal-ai/nano-banana-2"},
                        {"video", "cheap", "fal", "fal-ai/veo3.1/fast"},
                        {"embed", "medium", "openai", "text-embedding-3-small"}};
  for (auto _ : state) {
    orvex_json::Value view = orvex_ai::settings_api::view(settings, sources);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_AiSettingsView)->Unit(benchmark::kMicrosecond);

}  // namespace
