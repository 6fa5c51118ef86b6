// The embedding model's tokenizer on arbitrary tokenizer.json files (downloaded from the model
// hub) and character maps: nothing crashes or reads out of bounds, and every encoding keeps its
// specials within the 512-token cut.
//
// The first byte chooses: 0, the rest is a character map put into a small tokenizer; otherwise
// the rest is a whole tokenizer.json.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/text/base64.h"
#include "libs/sourcebook/sb-embed/tokenizer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(const sb_embed::tokenizer::Tokenizer& tokenizer, std::string_view extra) {
  const std::vector<std::string> texts{"", " ", "Hello  wörld\tﬁne", std::string(extra.substr(0, 64)),
                                       "\xff\xfe broken \xc3"};
  for (const std::string& text : texts) {
    check(tokenizer.encode(text).size() <= sb_embed::tokenizer::kMaxTokens);
    (void)tokenizer.pieces(text);
  }
  const auto batch = tokenizer.encode_batch(texts);
  check(batch.ids.size() == static_cast<std::size_t>(batch.rows * batch.columns));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string json;
  if (data[0] == 0) {
    json = R"({"normalizer": {"type": "Precompiled", "precompiled_charsmap": ")" + orvex_text::base64_encode(rest) +
           R"("}, "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "add_prefix_space": true},
              "model": {"type": "Unigram", "unk_id": 0, "vocab": [["<unk>", 0], ["▁", -1], ["a", -2], ["▁a", -1.5]]}})";
  } else {
    json = std::string(rest);
  }
  auto tokenizer = sb_embed::tokenizer::Tokenizer::from_json(json);
  if (tokenizer) exercise(*tokenizer, rest);
  return 0;
}
