#include "libs/sourcebook/sb-embed/embedder.h"

#include "libs/sourcebook/sb-embed/fast.h"
#include "libs/sourcebook/sb-embed/hash.h"

namespace sb_embed {

std::string EmbedError::to_string() const {
  switch (kind) {
    case Kind::UnknownEmbedder:
      return "unknown embedder '" + detail + "' (use " + std::string(kRunnerPrefix) + ":<model> or hash)";
    case Kind::ModelFailed: return "the embedding model failed: " + detail;
  }
  return detail;
}

std::expected<std::shared_ptr<Embedder>, EmbedError> make_embedder(std::string_view id,
                                                                  const std::filesystem::path& models_folder) {
  if (id == "hash") return std::make_shared<hash::HashEmbedder>(hash::kDimension);
  if (id.size() > kRunnerPrefix.size() && id.starts_with(kRunnerPrefix) && id[kRunnerPrefix.size()] == ':') {
    auto model = fast::ModelEmbedder::create(id.substr(kRunnerPrefix.size() + 1), models_folder);
    if (!model) return std::unexpected(model.error());
    return std::shared_ptr<Embedder>(std::move(*model));
  }
  return std::unexpected(EmbedError::unknown_embedder(std::string(id)));
}

}  // namespace sb_embed
