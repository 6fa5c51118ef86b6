// Speech text of any text: `speak` for both voices and the lexicon document parser, on the input
// made valid UTF-8 first (as every caller's text is). Nothing crashes or trips a sanitizer; the
// spoken text is valid UTF-8 with no white space at its ends and single spaces inside. An input
// that parses as a lexicon document also serves as the person's recorded entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/shared/text/speech/speak.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace {

namespace speech = orvex_desktop_text::speech;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_spoken(const std::string& text) {
  check(orvex_json::valid_utf8(text));
  check(orvex_text::trim(text) == text);
  check(text.find("  ") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = orvex_json::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto parsed = speech::lexicon::parse(text);
  std::vector<speech::lexicon::Entry> own;
  if (parsed) own = std::move(*parsed);
  const speech::lexicon::Lexicon lexicon = speech::lexicon::Lexicon::create(std::move(own));
  for (speech::Engine engine : {speech::Engine::cloud, speech::Engine::on_device}) {
    const speech::Spoken spoken = speech::speak(text, lexicon, engine);
    check_spoken(spoken.text);
    for (const speech::Applied& a : spoken.applied) check(orvex_json::valid_utf8(a.written) && orvex_json::valid_utf8(a.spoken));
  }
  return 0;
}
