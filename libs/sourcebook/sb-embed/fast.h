// The on-device sentence-embedding model, by its name. The model is loaded on the first call that
// has texts to embed and kept for the life of the embedder: its files are fetched into the models
// folder when they are not there (model_files.h), ONNX Runtime is opened (libs/platform/onnx), and
// texts are tokenized (tokenizer.h), run in batches of 32, mean-pooled over their tokens and
// scaled to unit length.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "libs/platform/thread/poisoning_lock.h"
#include "libs/sourcebook/sb-embed/embedder.h"

namespace sb_embed::fast {

// What a model name selects: where the model hub keeps it and which file is the model.
struct ModelChoice {
  std::string_view name;
  std::string_view repository;
  std::string_view file;
  bool quantized;
};

// The known model names, exactly as ids write them (letter case counts).
std::span<const ModelChoice> model_choices();

// Texts are run through the model this many at a time.
inline constexpr std::size_t kBatchSize = 32;

class ModelEmbedder final : public Embedder {
 public:
  // A name of the model table; anything else is the unknown-embedder error naming the whole id.
  // Nothing is loaded or downloaded here.
  static std::expected<std::shared_ptr<ModelEmbedder>, EmbedError> create(std::string_view name,
                                                                          std::filesystem::path models_folder);

  std::string name() const override { return std::string(choice_->name); }
  // Blocks (a first call may download the model): call it from the blocking pool, never from an
  // engine worker. Calls run one at a time; a second first call waits for the first load.
  std::expected<std::vector<Vector>, EmbedError> embed(std::span<const std::string> texts) const override;

  const ModelChoice& choice() const noexcept { return *choice_; }
  const std::filesystem::path& models_folder() const noexcept { return models_folder_; }

 private:
  struct LoadedModel;
  ModelEmbedder(const ModelChoice& choice, std::filesystem::path models_folder);

  const ModelChoice* choice_;
  std::filesystem::path models_folder_;
  mutable orvex_thread::PoisoningLock slot_lock_;  // held for a whole load and a whole embedding call
  mutable std::shared_ptr<LoadedModel> slot_;      // empty until the first embedding call
};

}  // namespace sb_embed::fast
