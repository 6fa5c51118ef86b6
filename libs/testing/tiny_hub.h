// The model hub as SourceBooks' default embedder reads it, holding a tiny model: the default
// model's repository and file, and a small tokenizer of the models' family for the tiny models'
// twenty rows (`make_tiny_models` with a vocabulary of 20).
#pragma once

#include <filesystem>
#include <string_view>

#include "libs/testing/files.h"

namespace orvex_testing {

inline constexpr std::string_view kTinyRepository = "Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q";
inline constexpr std::string_view kTinyModelFile = "model_optimized.onnx";
inline constexpr int kTinyVocabulary = 20;

inline constexpr std::string_view kTinyTokenizer = R"({
  "version": "1.0", "truncation": null, "padding": null,
  "normalizer": {"type": "Sequence", "normalizers": [
    {"type": "Strip", "strip_left": true, "strip_right": true},
    {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
  "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
               {"SpecialToken": {"id": "</s>", "type_id": 0}}],
    "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                       "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
  "model": {"type": "Unigram", "unk_id": 3, "vocab": [
    ["<s>", 0], ["<pad>", 0], ["</s>", 0], ["<unk>", 0], ["▁the", -2], ["▁cat", -3], ["▁sat", -3.5],
    ["▁on", -2.5], ["▁mat", -4], ["s", -3], ["▁a", -2.2], ["▁dog", -3.1], ["▁", -2.8], ["t", -4.5],
    ["h", -4.6], ["e", -4.1], ["c", -4.7], ["a", -4.2], ["o", -4.3], ["g", -4.4]]}
})";

// Puts `model` and the tokenizer where a hub rooted at `root` serves the default model's files.
inline void serve_tiny_model(const std::filesystem::path& root, const std::filesystem::path& model,
                             std::string_view repository = kTinyRepository, std::string_view file = kTinyModelFile) {
  const std::filesystem::path base = root / repository / "resolve" / "main";
  std::filesystem::create_directories((base / file).parent_path());
  std::filesystem::copy_file(model, base / file, std::filesystem::copy_options::overwrite_existing);
  write_file(base / "tokenizer.json", kTinyTokenizer);
}

}  // namespace orvex_testing
