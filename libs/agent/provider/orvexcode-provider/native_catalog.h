// The model list of an OpenAI-compatible endpoint reached natively ("<base>/models"), read with
// every bound checked before anything is kept: the reply at most 1 MiB (its declared length
// first, then while reading), at most 1024 entries, each an "object": "model" with a unique id of
// 1 to 256 printable ASCII characters without spaces.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/engine/task.h"
#include "libs/protocol/types/models-api/openai_compat.h"

namespace orvexcode_provider::native_catalog {

inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxEntries = 1024;
inline constexpr std::size_t kMaxIdBytes = 256;

// `InvalidResponse` "Model catalog is malformed or too large".
error::ProviderError malformed();

// Reads the catalogue at `base_url` with `client`'s default headers, in native mode (watched for
// sleep and stalls). Failures: a base URL that is not a plain http(s) URL, or any reply that
// breaks a bound, is `malformed()`; no reply at all `InvalidResponse` "Model catalog request
// failed"; a status other than 200 `Api` "Model catalog access refused"; a body that breaks off
// `InvalidResponse` "Model catalog response interrupted". With `limit`, the whole transfer must
// end within it, else `InvalidResponse` "Model catalog request timed out". `source` replaces the
// system's clocks (tests).
orvex_engine::Task<std::expected<std::vector<models_api::openai_compat::OpenAIModel>, error::ProviderError>>
fetch_inner(const connectivity::Client& client, std::string_view base_url,
            std::optional<std::chrono::milliseconds> limit = std::nullopt,
            std::shared_ptr<const orvexcode_util::suspend_clock::Source> source = nullptr);

}  // namespace orvexcode_provider::native_catalog
