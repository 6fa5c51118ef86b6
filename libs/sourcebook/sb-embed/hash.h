// A model-free bag-of-words embedder: each word's SHA-256 picks a component, the counts are
// scaled to unit length. The same text gives the same vector on every machine.
#pragma once

#include <cstddef>

#include "libs/sourcebook/sb-embed/embedder.h"

namespace sb_embed::hash {

inline constexpr std::size_t kDimension = 256;

class HashEmbedder final : public Embedder {
 public:
  explicit HashEmbedder(std::size_t dimension = kDimension) : dimension_(dimension == 0 ? 1 : dimension) {}
  std::string name() const override { return "hash"; }
  std::expected<std::vector<Vector>, EmbedError> embed(std::span<const std::string> texts) const override;
  // The vector of one text.
  Vector embed_one(std::string_view text) const;
  std::size_t dimension() const noexcept { return dimension_; }

 private:
  std::size_t dimension_;
};

}  // namespace sb_embed::hash
