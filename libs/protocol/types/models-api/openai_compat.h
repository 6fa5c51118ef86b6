// The model list of OpenAI-compatible services: one entry per model, with its permission records
// and the inference options it declares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/protocol/types/models-api/inference_options.h"

namespace models_api::openai_compat {

struct OpenAIPermission {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  bool allow_create_engine = false;
  bool allow_sampling = false;
  bool allow_logprobs = false;
  bool allow_search_indices = false;
  bool allow_view = false;
  bool allow_fine_tuning = false;
  std::string organization;
  std::optional<std::string> group;
  bool is_blocking = false;

  static auto json_record() {
    using orvex_json::field;
    using S = OpenAIPermission;
    return orvex_json::record<S>(
        "OpenAIPermission", field("id", &S::id), field("object", &S::object), field("created", &S::created),
        field("allow_create_engine", &S::allow_create_engine), field("allow_sampling", &S::allow_sampling),
        field("allow_logprobs", &S::allow_logprobs), field("allow_search_indices", &S::allow_search_indices),
        field("allow_view", &S::allow_view), field("allow_fine_tuning", &S::allow_fine_tuning),
        field("organization", &S::organization), field("group", &S::group), field("is_blocking", &S::is_blocking));
  }
  friend bool operator==(const OpenAIPermission&, const OpenAIPermission&) = default;
};

// Read from a service's list; optional keys that are missing or null read as absent and are left
// out when written.
struct OpenAIModel {
  inference_options::InferenceOptions inference_options;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<bool> supports_streaming;
  std::optional<bool> supports_functions;
  std::optional<bool> supports_vision;
  std::optional<bool> supports_json_mode;
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string owned_by;
  std::optional<std::vector<OpenAIPermission>> permission;
  std::optional<std::string> root;
  std::optional<std::string> parent;

  static auto json_record() {
    using orvex_json::field;
    using S = OpenAIModel;
    return orvex_json::record<S>(
        "OpenAIModel", field("inference_options", &S::inference_options, orvex_json::defaulted),
        field("context_window", &S::context_window), field("max_output_tokens", &S::max_output_tokens),
        field("supports_streaming", &S::supports_streaming), field("supports_functions", &S::supports_functions),
        field("supports_vision", &S::supports_vision), field("supports_json_mode", &S::supports_json_mode),
        field("id", &S::id), field("object", &S::object), field("created", &S::created),
        field("owned_by", &S::owned_by), field("permission", &S::permission), field("root", &S::root),
        field("parent", &S::parent));
  }
  friend bool operator==(const OpenAIModel&, const OpenAIModel&) = default;
};

}  // namespace models_api::openai_compat
