// Turning provider settings into a running task-engine model: `build` makes the real model of one
// connection, `provider_thinking` the main model, which falls back to the demo model (demo.h)
// when the main provider is in demo mode, not ready, or cannot be built. The receiver of streamed
// text (`StreamSink`) is handed in by the chat lanes and passed on to the model.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/provider/deadlines.h"
#include "desktop/provider/orvexcode.h"
#include "desktop/provider/orvexcode_provider.h"
#include "desktop/provider/stream_sink.h"
#include "desktop/settings/provider.h"
#include "libs/execution/rurodi-model/provider.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_provider::model_runtime {

// What a lane sets on the model it asks for.
struct LaneOptions {
  std::string lane = "main";             // "main", "fast" or "task"
  progress::EffortDeadlines deadlines{};  // from ModelDeadlines, clamped
};

// The real model for one connection, with the lane's name and deadlines, the effort and the
// observer set on it; the attachments and the observer are handed over unchanged. Errors: "this
// workbench does not know the provider" (no profile of that id), "no model chosen", or
// `OrvexcodeProvider::create`'s text as it stands. May block (creating the provider reads local
// sign-in state): callers run it where blocking is allowed.
std::expected<std::shared_ptr<rurodi_model::model::ModelProvider>, std::string> build(
    const orvex_settings::provider::ProviderSettings& connection, std::optional<StreamSink> sink,
    std::vector<orvexcode::Attachment> attachments, orvexcode::RequestObserver observer,
    std::optional<orvexcode::ReasoningEffort> effort, LaneOptions lane, const orvexcode::BuildSources& from = {});

// The main model of the settings' current snapshot, on the lane "main" with the settings' model
// deadlines. Never fails: in demo mode it is the demo model with the sink, silently; a provider
// that is not ready gives the demo model with the sink and the line "[orvex-desktop] <id> is
// configured but not usable (<status message>); this turn runs in demo mode"; one whose model
// cannot be built gives the demo model without a sink (the sink went into the failed build) and
// "[orvex-desktop] <id> is not usable (<error>); running in demo mode". Lines go to standard
// error, masked. May block (building reads local sign-in state): callers run it where blocking
// is allowed.
std::shared_ptr<rurodi_model::model::ModelProvider> provider_thinking(
    orvex_host::host::Host& host, std::optional<StreamSink> sink, std::vector<orvexcode::Attachment> attachments,
    orvexcode::RequestObserver observer, std::optional<orvexcode::ReasoningEffort> effort,
    const orvexcode::BuildSources& from = {});

}  // namespace orvex_provider::model_runtime
