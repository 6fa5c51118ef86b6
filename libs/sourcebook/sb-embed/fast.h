// The on-device sentence-embedding model, by its name. The model is loaded on the first call that
// has texts to embed and kept for the life of the embedder.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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

class ModelEmbedder final : public Embedder {
 public:
  // A name of the model table; anything else is the unknown-embedder error naming the whole id.
  // Nothing is loaded or downloaded here.
  static std::expected<std::shared_ptr<ModelEmbedder>, EmbedError> create(std::string_view name,
                                                                          std::filesystem::path models_folder);

  std::string name() const override { return std::string(choice_->name); }
  std::expected<std::vector<Vector>, EmbedError> embed(std::span<const std::string> texts) const override;

  const ModelChoice& choice() const noexcept { return *choice_; }
  const std::filesystem::path& models_folder() const noexcept { return models_folder_; }

 private:
  struct LoadedModel;
  ModelEmbedder(const ModelChoice& choice, std::filesystem::path models_folder);

  const ModelChoice* choice_;
  std::filesystem::path models_folder_;
  mutable std::mutex slot_mu_;                   // held for a whole load and a whole embedding call
  mutable std::shared_ptr<LoadedModel> slot_;    // empty until the first embedding call
};

}  // namespace sb_embed::fast
