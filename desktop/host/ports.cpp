#include "desktop/host/ports.h"

namespace orvex_host::ports {

Dispatched Port::dispatch(host::Host&, const orvex_wm_types::caller::Caller&, std::string_view, orvex_json::Value) {
  return std::nullopt;
}

bool Port::owns(std::string_view command) const {
  const std::string_view word = namespace_word();
  if (command.starts_with("wm.")) command.remove_prefix(3);
  return command.size() > word.size() && command.starts_with(word) && command[word.size()] == '.';
}

}  // namespace orvex_host::ports
