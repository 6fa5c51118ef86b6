// The final system prompt from the built-in template with about 60 KB of `wm` declarations, as a
// turn asks for it: a settings snapshot, the template built, its sections, the template rendered
// and the behaviour block appended. Goal: well under a millisecond.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "desktop/chat/prompt.h"
#include "desktop/chat/testing/fake_chat_core.h"

namespace {

namespace prompt = orvex_chat::chat::prompt;

// Declarations shaped like the generated ones: one namespace interface per package of commands.
const std::string& declarations() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; out.size() < 60 * 1024; ++i) {
      const std::string n = std::to_string(i);
      out += "interface Wm_" + n + " {\n";
      out += "  /** Lists the items of group " + n + ". */\n";
      out += "  list(args?: { tabId?: string; limit?: number }): Promise<unknown>;\n";
      out += "  open(args: { id: string; reason?: string }): Promise<{ ok: boolean }>;\n";
      out += "}\n";
    }
    out += "interface Wm { [group: string]: unknown }\ndeclare const wm: Wm;\n";
    return out;
  }();
  return text;
}

std::string generate() { return declarations(); }

void BM_SystemPromptBuiltIn(benchmark::State& state) {
  prompt::set_declarations(&generate);
  const auto core = orvex_testing::FakeChatCore::make();
  state.counters["declaration_bytes"] = static_cast<double>(prompt::declarations().size());
  state.counters["prompt_bytes"] = static_cast<double>(prompt::system_prompt(*core).size());
  for (auto _ : state) benchmark::DoNotOptimize(prompt::system_prompt(*core));
}

BENCHMARK(BM_SystemPromptBuiltIn)->Unit(benchmark::kMicrosecond);

}  // namespace
