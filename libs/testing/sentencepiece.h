// sentencepiece itself, as the oracle of the embedding models' tokenizer: Debian's
// python3-sentencepiece trains a small Unigram model with the nmt_nfkc rules on a generated corpus
// of syllable words, writes that model's tokenizer.json as the public models lay theirs out
// (the precompiled character map, Strip, Replace, Metaspace, the Unigram pieces and scores, the
// "<s> … </s>" template), and encodes texts with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex_testing {

struct SentencepieceRun {
  // encode(text, out_type=str) and encode(text) of each text; empty when timed.
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::vector<std::int64_t>> ids;
  // With rounds: the best time of encoding all texts at once (sentencepiece's C++ core).
  double encode_seconds = 0;
};

// Trains a model of `vocabulary` pieces, writes `<folder>/tokenizer.json`, and encodes `texts`
// (or, with `rounds` > 0, times their encoding that many times). None when python3 or its
// sentencepiece module did not run.
std::optional<SentencepieceRun> sentencepiece_oracle(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& texts, int vocabulary = 400,
                                                     int rounds = 0);

}  // namespace orvex_testing
