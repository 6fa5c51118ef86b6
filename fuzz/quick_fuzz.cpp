// Quick-action recognition on arbitrary run texts: nothing crashes, and whatever is recognised is
// a call of the table whose script, read back, is recognised as the same call (when it is short
// enough to be a run). What runs is only
// ever that script, never the text the model wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/quick.h"

namespace {

namespace quick = orvex_chat_lanes::lanes::quick;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quick::json_args(text);
  const auto call = quick::parse(text);
  if (!call) return 0;
  bool listed = false;
  for (const quick::Entry& entry : quick::table()) listed = listed || entry.name == call->name;
  check(listed);
  // A script longer than a run may be is not recognised again; any other is, as the same call.
  const std::string script = call->script();
  if (script.size() > 400) return 0;
  const auto again = quick::parse(script);
  check(again.has_value() && *again == *call);
  return 0;
}
