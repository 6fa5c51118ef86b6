#include "desktop/chat/jobs.h"

#include "libs/platform/json/quote.h"

namespace orvex_chat::jobs {

std::string retrieval_hint(std::string_view id) {
  std::string hint = "the full result is durable: read it with wm.jobs.result(";
  orvex_json::append_quoted(hint, id);
  hint.append(") at any time, before or after the wake, as often as you like.");
  return hint;
}

}  // namespace orvex_chat::jobs
