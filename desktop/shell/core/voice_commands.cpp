#include "desktop/shell/core/voice_commands.h"

#include <array>
#include <utility>

#include "desktop/shell/core/core.h"
#include "desktop/speech/pronounce.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::voice_commands {
namespace {

namespace pronounce = orvex_speech::pronounce;
using orvex_host::host::DispatchResult;

constexpr auto kNames = std::to_array<std::string_view>({
    "voice.forgetPronunciation",
    "voice.lexicon",
    "voice.pronounce",
    "voice.pronunciation",
});
static_assert(orvex_text::strictly_sorted(kNames), "the voice commands stay in byte order");

DispatchResult run(orvex_host::host::Host& host, const std::string& name, orvex_json::Value args) {
  if (name == "voice.pronounce") return pronounce::record(host, std::move(args));
  if (name == "voice.forgetPronunciation") return pronounce::forget(host, std::move(args));
  if (name == "voice.pronunciation") return pronounce::diagnose(host, std::move(args));
  return pronounce::listing(host);
}

// Whether the diagnosis is asked for a voice by name, so that it needs not look for a program.
bool names_engine(const orvex_json::Value& args) {
  const orvex_json::Value* engine = args.find("engine");
  return engine != nullptr && engine->is_string();
}

}  // namespace

bool handles(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, std::string name,
                                                         orvex_json::Value args) {
  if (!handles(name)) co_return std::nullopt;
  // The listing and a diagnosis for a named voice only read the settings in memory and shape text:
  // on this worker. Recording and forgetting write the settings file, and a diagnosis without a
  // voice looks for the speech program on disk: on the blocking pool.
  if (name == "voice.lexicon" || (name == "voice.pronunciation" && names_engine(args))) {
    co_return run(*core, name, std::move(args));
  }
  auto work = [core = std::move(core), name = std::move(name), args = std::move(args)]() mutable -> DispatchResult {
    return run(*core, name, std::move(args));
  };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace orvex_desktop::voice_commands
