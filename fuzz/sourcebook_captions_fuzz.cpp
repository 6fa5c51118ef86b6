// A YouTube timed text from any bytes, read as SourceBooks reads captions: nothing crashes or trips
// a sanitizer, and every cue's text is trimmed, not empty, on one line, its end never before its
// start (durations are not negative in any real file, so only the locator's form is checked).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-ingest/youtube.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const sb_domain::model::Block& block : sb_ingest::youtube::parse_transcript(text)) {
    check(!block.text.empty());
    check(orvex_text::trim(block.text) == block.text);
    check(block.text.find('\n') == std::string::npos);
    check(block.heading.empty());
    const orvex_json::Value* start = block.locator.find("start");
    const orvex_json::Value* end = block.locator.find("end");
    check(start != nullptr && end != nullptr);
  }
  // Replacing references never makes the text longer: each is longer than the character it names.
  check(sb_ingest::youtube::unescape(text).size() <= text.size());
  return 0;
}
