// The model catalogue of a Codex endpoint, read into model entries. The catalogue is outside data:
// any malformed entry or breached limit refuses the whole of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "libs/agent/provider/codex-client/error.h"
#include "libs/protocol/types/models-api/openai_compat.h"

namespace orvex_codex_client::models {

inline constexpr std::size_t kMaxCatalogBytes = 4'194'304;
inline constexpr std::size_t kMaxModels = 128;
inline constexpr std::size_t kMaxReasoningLevels = 16;
inline constexpr std::size_t kMaxSlugBytes = 1024;
inline constexpr std::size_t kMaxListEntries = 32;
// How long `CodexClient::models` waits for the catalogue.
inline constexpr std::chrono::seconds kDiscoveryLimit{30};

// The models that are listed and supported in the API, by priority (smallest first, none last,
// ties in catalogue order). `Json` when the catalogue or a kept entry does not decode, `invalid()`
// for every other fault.
std::expected<std::vector<models_api::openai_compat::OpenAIModel>, error::ApiError> parse(std::string_view bytes);

// `UnexpectedResponse` "invalid Codex model catalog".
error::ApiError invalid();

}  // namespace orvex_codex_client::models
