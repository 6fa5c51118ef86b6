#include "desktop/shared/model/event.h"

namespace orvex_desktop_model {

std::string_view WmEvent::name() const {
  return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::kName; }, event);
}

void WmEvent::write(std::string& out) const {
  orvex_json::TextSink sink(out);
  std::visit(
      [&](const auto& e) {
        sink.begin_object();
        sink.key("event");
        sink.string(std::decay_t<decltype(e)>::kName);
        orvex_json::encode_members(sink, e);
        sink.end_object();
      },
      event);
}

std::string WmEvent::to_json() const {
  std::string out;
  write(out);
  return out;
}

}  // namespace orvex_desktop_model
