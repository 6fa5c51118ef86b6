// The receiver of one model run's streamed text: the chat lanes hand one in when they ask for a
// model, and the task-engine provider feeds it the text of the winning request as it arrives.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "desktop/host/events.h"
#include "desktop/telemetry/latency.h"

namespace orvex_provider::model_runtime {

struct StreamSink {
  // Where "chat.stream" events go.
  std::shared_ptr<orvex_host::events::EventBus> bus;
  // Called with every delta.
  std::shared_ptr<const std::function<void(std::string_view)>> callback;
  // Marks the first token.
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline;
  // Whether deltas are also published as events; the providers show their notices only when set.
  bool emit = false;

  // Delivers one piece of streamed text: an empty one does nothing; otherwise the timeline is
  // marked "model.firstToken" (once), the callback called, and, with `emit`, "chat.stream"
  // published with the text.
  void delta(std::string_view text) const;
};

}  // namespace orvex_provider::model_runtime
