// The embedding models' tokenizer, read from their `tokenizer.json`: the sentencepiece Unigram
// family that the XLM-R models use.
//
// The pipeline the file describes, step by step:
// - normalizers: `Precompiled` (sentencepiece's character map: a double-array trie of byte
//   sequences with their replacement strings, applied by longest match from each position),
//   `Replace` (a literal or a regular expression), `Strip`, and `Sequence` of these;
// - pre-tokenizers: `Metaspace` (spaces become "▁", a "▁" is put before the text, and the text is
//   cut before each "▁") and `WhitespaceSplit`, alone or in a `Sequence`;
// - the `Unigram` model: the segmentation of highest total score (Viterbi), a character no piece
//   covers being an unknown of the lowest score minus 10, consecutive unknowns fused into one;
// - the post-processor's specials around the text (`TemplateProcessing`, `RobertaProcessing`,
//   `BertProcessing`), "<s> … </s>" for these models.
// A kind outside these fails the load; nothing is guessed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sb_embed::tokenizer {

// Texts are cut to this many tokens, the specials included.
inline constexpr std::size_t kMaxTokens = 512;

// One token of a text: its id and the text it stands for (for an unknown, the characters it
// covers).
struct Piece {
  std::int64_t id = 0;
  std::string text;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// Texts of one batch as the model takes them: ids padded to the longest text with the pad id, and
// the mask that is 1 on real tokens and 0 on padding; both [rows, columns], row-major.
struct Batch {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> mask;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
};

class Tokenizer {
 public:
  // The tokenizer a `tokenizer.json` text describes. Failures: "its tokenizer is not valid JSON:
  // …", "its tokenizer has no …", "its tokenizer uses <kind>, which this build does not read".
  static std::expected<Tokenizer, std::string> from_json(std::string_view text);
  static std::expected<Tokenizer, std::string> from_file(const std::filesystem::path& file);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // The pieces of a text without the specials and without cutting.
  std::vector<Piece> pieces(std::string_view text) const;
  // The ids of a text with the specials, cut to `max_tokens` (specials included; the closing
  // special stays).
  std::vector<std::int64_t> encode(std::string_view text, std::size_t max_tokens = kMaxTokens) const;
  // The texts' ids side by side, padded.
  Batch encode_batch(std::span<const std::string> texts, std::size_t max_tokens = kMaxTokens) const;

  std::int64_t pad_id() const noexcept;
  std::size_t vocabulary_size() const noexcept;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sb_embed::tokenizer
