#include "desktop/provider/stream_sink.h"

#include <string>

#include "desktop/shared/model/event.h"

namespace orvex_provider::model_runtime {

void StreamSink::delta(std::string_view text) const {
  if (text.empty()) return;
  if (timeline) timeline->mark_once("model.firstToken");
  if (callback && *callback) (*callback)(text);
  if (emit && bus) bus->emit(orvex_desktop_model::events::ChatStream{std::string(text)});
}

}  // namespace orvex_provider::model_runtime
