#include "libs/testing/sentencepiece.h"

#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_testing {
namespace {

// Arguments: the folder, the JSON list of texts, the vocabulary size and the timing rounds.
constexpr std::string_view kScript = R"PY(
import base64, io, json, random, sys
import sentencepiece as spm
from sentencepiece import sentencepiece_model_pb2 as model_pb2

folder, texts_file, vocab_size, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
texts = json.load(open(texts_file, encoding="utf-8"))
rng = random.Random(7)
syllables = ["ka", "ri", "to", "mu", "sen", "dra", "pol", "vi", "an", "est", "gra", "phi", "que", "zu",
             "é", "ño", "über", "straße", "ça", "ñu", "ré", "ði", "fi", "flo", "wid", "th", "ful", "ca", "ff"]
words = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(400)]
lines = []
for _ in range(3000):
    line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
    if rng.random() < 0.3:
        line = line.capitalize() + "."
    lines.append(line)
lines += ["Ǆ ǅ ǆ rare"] * 1  # too rare to be covered
model = io.BytesIO()
spm.SentencePieceTrainer.train(sentence_iterator=iter(lines), model_writer=model, vocab_size=vocab_size,
                               model_type="unigram", normalization_rule_name="nmt_nfkc",
                               character_coverage=0.9995, unk_id=3, bos_id=0, eos_id=2, pad_id=1,
                               hard_vocab_limit=False, minloglevel=2)
proto = model_pb2.ModelProto()
proto.ParseFromString(model.getvalue())
processor = spm.SentencePieceProcessor(model_proto=model.getvalue())
vocab = [[p.piece, p.score] for p in proto.pieces]
special = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3}
tokenizer = {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [{"id": i, "content": c, "single_word": False, "lstrip": False, "rstrip": False,
                      "normalized": False, "special": True} for c, i in special.items()],
    "normalizer": {"type": "Sequence", "normalizers": [
        {"type": "Precompiled",
         "precompiled_charsmap": base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode()},
        {"type": "Strip", "strip_left": True, "strip_right": True},
        {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
    "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
    "post_processor": {"type": "TemplateProcessing",
        "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                   {"SpecialToken": {"id": "</s>", "type_id": 0}}],
        "pair": [],
        "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                           "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
    "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
    "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False},
}
with open(folder + "/tokenizer.json", "w", encoding="utf-8") as out:
    json.dump(tokenizer, out, ensure_ascii=False)
if rounds == 0:
    for text in texts:
        print(json.dumps([processor.encode(text, out_type=str), processor.encode(text)], ensure_ascii=False))
else:
    import time
    took = []
    for _ in range(rounds):
        start = time.perf_counter()
        processor.encode(texts, num_threads=1)
        took.append(time.perf_counter() - start)
    print("seconds", sorted(took)[len(took) // 2])
)PY";

}  // namespace

std::optional<SentencepieceRun> sentencepiece_oracle(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& texts, int vocabulary,
                                                     int rounds) {
  orvex_json::Array list;
  for (const std::string& text : texts) list.emplace_back(text);
  const std::filesystem::path texts_file = folder / "texts.json";
  write_file(texts_file, orvex_json::to_string(orvex_json::Value(std::move(list))));
  const std::optional<std::string> printed =
      run_capture(std::string(kSystemPython) + " -c " + shell_quoted(kScript) + " " + shell_quoted(folder.string()) +
                  " " + shell_quoted(texts_file.string()) + " " + std::to_string(vocabulary) + " " +
                  std::to_string(rounds));
  if (!printed) return std::nullopt;
  SentencepieceRun run;
  for (std::size_t at = 0, nl; (nl = printed->find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string_view line = std::string_view(*printed).substr(at, nl - at);
    if (line.starts_with("seconds ")) {
      run.encode_seconds = std::stod(std::string(line.substr(8)));
      continue;
    }
    auto read = orvex_json::read(line);
    if (!read || !read->is_array() || read->as_array().size() != 2) return std::nullopt;
    std::vector<std::string> pieces;
    for (const auto& piece : read->as_array()[0].as_array()) pieces.push_back(piece.as_string());
    std::vector<std::int64_t> ids;
    for (const auto& id : read->as_array()[1].as_array()) ids.push_back(id.to_i64().value_or(-1));
    run.pieces.push_back(std::move(pieces));
    run.ids.push_back(std::move(ids));
  }
  return run;
}

}  // namespace orvex_testing
