// Texts turned into vectors for search: the interface every embedder implements, its error, and
// the choice of an embedder from its id ("hash", or the on-device runner's prefix and a model).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sb_embed {

using Vector = std::vector<float>;

// The word that names the on-device runner in embedder ids ("fastembed:<model>").
inline constexpr std::string_view kRunnerPrefix = "fastembed";

struct EmbedError {
  enum class Kind : std::uint8_t {
    UnknownEmbedder,  // `detail` is the whole id
    ModelFailed,      // `detail` says what failed
  };
  Kind kind = Kind::ModelFailed;
  std::string detail;

  static EmbedError unknown_embedder(std::string id) { return {Kind::UnknownEmbedder, std::move(id)}; }
  static EmbedError model_failed(std::string text) { return {Kind::ModelFailed, std::move(text)}; }
  // "unknown embedder '<id>' (use fastembed:<model> or hash)" or "the embedding model failed: …".
  std::string to_string() const;
  friend bool operator==(const EmbedError&, const EmbedError&) = default;
};

// Shared read-only between threads. `embed` blocks: call it from the blocking pool.
class Embedder {
 public:
  virtual ~Embedder() = default;
  // "hash", or the model name of the on-device model.
  virtual std::string name() const = 0;
  // One vector per text, in the same order.
  virtual std::expected<std::vector<Vector>, EmbedError> embed(std::span<const std::string> texts) const = 0;
};

// The embedder an id names: exactly "hash" for the hash embedder of 256 dimensions, the runner
// prefix, ":" and one of the known model names for the on-device model kept in `models_folder`.
std::expected<std::shared_ptr<Embedder>, EmbedError> make_embedder(std::string_view id,
                                                                  const std::filesystem::path& models_folder);

}  // namespace sb_embed
