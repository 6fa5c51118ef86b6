// The stream-json output of the Claude command-line program from any bytes, cut into lines as the
// child's reader cuts its output, each line handed to the translator until it says the turn is over
// or failed (as the adapter reads). Nothing crashes; a line that does not decode makes nothing;
// every text is UTF-8 and text opens and closes in order; only the result line ends the turn, with
// the finish as its last item and the turn counted once, and only a failure gives an error, as
// the last item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/stream_items.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli_format.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli_translate.h"

namespace {

namespace claude_cli = orvexcode_provider::claude_cli;
namespace item = orvexcode_message::stream::stream_chunk;
using fuzz_stream::check;
using Step = claude_cli::Translator::Step;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::vector<std::string_view> lines =
      fuzz_stream::body_lines(std::string_view(reinterpret_cast<const char*>(bytes), size));
  auto usage = std::make_shared<claude_cli::Locked<claude_cli::AccumulatedUsage>>();
  claude_cli::Translator translator(usage);
  fuzz_stream::BlockOrder order;
  std::vector<orvexcode_provider::StreamItem> out;
  for (std::string_view line : lines) {
    out.clear();
    const Step step = translator.line(line, out);
    if (!claude_cli::decode_line(line)) check(step == Step::more && out.empty());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool last = i + 1 == out.size();
      if (!out[i]) {
        check(step == Step::failed && last && !out[i].error().to_string().empty());
        continue;
      }
      fuzz_stream::check_texts(*out[i]);
      order.see(*out[i]);
      if (std::holds_alternative<item::Finish>(*out[i])) check(step == Step::done && last);
    }
    if (step == Step::failed) {
      check(!out.empty() && !out.back());
      break;
    }
    if (step == Step::done) {
      check(!out.empty() && out.back() && std::holds_alternative<item::Finish>(*out.back()));
      check(usage->get().num_turns == 1 && !order.text_open());
      break;
    }
  }
  if (translator.captured_session_id()) check(orvex_json::valid_utf8(*translator.captured_session_id()));
  return 0;
}
