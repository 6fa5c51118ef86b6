#include "libs/sourcebook/sb-embed/fast.h"

#include <array>

namespace sb_embed::fast {
namespace {

constexpr std::array<ModelChoice, 4> kModels{{
    {"paraphrase-multilingual-MiniLM-L12-v2", "Xenova/paraphrase-multilingual-MiniLM-L12-v2", "onnx/model.onnx", false},
    {"paraphrase-multilingual-MiniLM-L12-v2-q", "Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q",
     "model_optimized.onnx", true},
    {"sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2", "Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q",
     "model_optimized.onnx", true},
    {"intfloat/multilingual-e5-small", "intfloat/multilingual-e5-small", "onnx/model.onnx", false},
}};

}  // namespace

// The loaded model and its tokenizer; the runner that fills it is not part of this build yet.
struct ModelEmbedder::LoadedModel {};

std::span<const ModelChoice> model_choices() { return kModels; }

ModelEmbedder::ModelEmbedder(const ModelChoice& choice, std::filesystem::path models_folder)
    : choice_(&choice), models_folder_(std::move(models_folder)) {}

std::expected<std::shared_ptr<ModelEmbedder>, EmbedError> ModelEmbedder::create(std::string_view name,
                                                                                 std::filesystem::path models_folder) {
  for (const ModelChoice& choice : kModels) {
    if (choice.name == name) return std::shared_ptr<ModelEmbedder>(new ModelEmbedder(choice, std::move(models_folder)));
  }
  return std::unexpected(EmbedError::unknown_embedder(std::string(kRunnerPrefix) + ":" + std::string(name)));
}

std::expected<std::vector<Vector>, EmbedError> ModelEmbedder::embed(std::span<const std::string> texts) const {
  if (texts.empty()) return std::vector<Vector>();
  std::lock_guard lock(slot_mu_);
  // Loading fills the slot once the runner is built in; until then every call with texts fails
  // and the slot stays empty.
  return std::unexpected(EmbedError::model_failed("the on-device embedding runner is not part of this build yet"));
}

}  // namespace sb_embed::fast
