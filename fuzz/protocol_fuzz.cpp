// The reply readers on arbitrary bytes: nothing crashes, and a reply pushed in chunks (cut where
// the input says) gives the same elements, the same held-back text and the same speech as the same
// reply pushed at once. The elements streamed plus a parse of what is held back are the whole
// reply's parse, except where a wait is closed by "</wait>" (streaming holds a wait like a container).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/protocol/protocol.h"
#include "desktop/shared/protocol/tests/speech.h"
#include "libs/platform/json/utf8.h"

namespace {

using namespace orvex_desktop_protocol::protocol;

void check(bool ok) {
  if (!ok) std::abort();
}

using testing::speech_of;

bool holds_wait_closing(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("</wait") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t span = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const Reply reply = parse(text);
  (void)reply.shown();
  (void)reply.stray();
  (void)reply.tasks();

  Streaming whole;
  const std::vector<Element> events = whole.push(text);
  SpokenStream whole_spoken;
  const std::vector<Spoken> whole_items = whole_spoken.push_spoken(text);

  if (!holds_wait_closing(text)) {
    std::vector<Element> joined = events;
    for (Element& e : parse(whole.buffer()).elements) joined.push_back(std::move(e));
    check(joined == reply.elements);
  }

  Streaming chunked;
  SpokenStream chunked_spoken;
  std::vector<Element> got;
  std::vector<Spoken> items;
  for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
    const std::size_t len = 1 + static_cast<unsigned char>(text[k % text.size()]) % span;
    const std::string_view chunk = text.substr(at, len);
    at += chunk.size();
    for (Element& e : chunked.push(chunk)) got.push_back(std::move(e));
    for (Spoken& s : chunked_spoken.push_spoken(chunk)) items.push_back(std::move(s));
  }
  check(got == events);
  check(chunked.buffer() == whole.buffer());
  // Phrases of a say that holds a model token are cleaned phrase by phrase, so only the persona
  // switches are compared then.
  const bool personas_only = has_model_tokens(text);
  check(speech_of(items, personas_only) == speech_of(whole_items, personas_only));
  return 0;
}
