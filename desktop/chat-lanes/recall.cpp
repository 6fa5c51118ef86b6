#include "desktop/chat-lanes/recall.h"

#include <string>
#include <utility>

#include "desktop/chat-lanes/core.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/json/value.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::recall {

void Recalled::note(core::LanesCore& core, orvex_telemetry::latency::Timeline& timeline) const {
  if (text.empty()) return;
  orvex_json::Array looked_up;
  looked_up.reserve(subjects.size());
  for (const std::string& subject : subjects) looked_up.emplace_back(subject);
  const orvex_json::Value recalled =
      orvex_json::Object{{"subjects", std::move(looked_up)}, {"notes", notes}, {"tokens", tokens}};
  timeline.fact("recalled", recalled);
  core.trace("core", "recall", recalled);
  ORVEX_LOG_INFO("orvex_chat_lanes::recall", "memory: recalled {} note(s) about {} (~{} tokens)", notes,
                 orvex_text::join(subjects, ", "), tokens);
}

}  // namespace orvex_chat_lanes::recall
