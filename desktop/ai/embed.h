// Embeddings for packages: up to 2048 texts turned into vectors by the embed route of a tier,
// sent in batches within the model's limits, one after another, and answered in the order of the
// texts as {"vectors", "dims"}. Every call leaves one audit record.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ai/router.h"
#include "desktop/ai/services.h"
#include "desktop/provider/embeddings.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::embed {

inline constexpr std::string_view kLogTarget = "orvex_ai::embed";
inline constexpr std::size_t kTextsMax = 2048;
inline constexpr std::size_t kTextCharactersMax = 32'000;
inline constexpr std::size_t kCharactersMax = 2'000'000;

using EmbeddingModel = orvex_provider::embedding::model::EmbeddingModel;

// Makes the embedding model an embed route runs on.
class EmbedderBuilder {
 public:
  virtual ~EmbedderBuilder() = default;
  virtual std::expected<std::shared_ptr<EmbeddingModel>, std::string> build(const router::Route& route) = 0;
};

// The provider connections' embedding models.
class Registry final : public EmbedderBuilder {
 public:
  std::expected<std::shared_ptr<EmbeddingModel>, std::string> build(const router::Route& route) override;
};

// The builder the host holds among its typed state (as `std::shared_ptr<EmbedderBuilder>`), else a
// new `Registry`.
std::shared_ptr<EmbedderBuilder> builder(orvex_host::host::Host& host);

struct Checked {
  task::Tier tier;
  std::vector<std::string> texts;
};
std::expected<Checked, AiError> check(const orvex_json::Value& request);

// Index ranges [start, end) over the texts, in order, each within `most_texts` texts and
// `most_characters` characters unless a single text is longer.
std::vector<std::pair<std::size_t, std::size_t>> batches(const std::vector<std::string>& texts, std::size_t most_texts,
                                                         std::size_t most_characters);

// The provider's answer did not fit the request: the detail goes to the log only.
AiError malformed(task::Tier tier, std::string_view detail);

// {"vectors", "dims"}.
orvex_engine::Task<AiResult<orvex_json::Value>> run(std::string caller, orvex_json::Value request,
                                                    std::shared_ptr<orvex_host::host::Host> host, bool permitted,
                                                    std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

}  // namespace orvex_ai::embed
