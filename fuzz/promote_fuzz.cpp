// Promotion asks read from arbitrary run scripts: nothing crashes, every ask holds three trimmed,
// non-blank texts, and its canonical script reads back as the same ask. Only that script is shown
// to the person, never the text the model wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/chat-lanes/promote.h"
#include "libs/platform/text/white_space.h"

namespace {

namespace promote = orvex_chat_lanes::lanes::promote;

void check(bool ok) {
  if (!ok) std::abort();
}

bool trimmed_and_filled(std::string_view text) { return !text.empty() && orvex_text::trim(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ask = promote::parse(text);
  if (!ask) return 0;
  check(trimmed_and_filled(ask->task) && trimmed_and_filled(ask->finding) && trimmed_and_filled(ask->to));
  check(promote::parse(ask->script()) == ask);
  return 0;
}
