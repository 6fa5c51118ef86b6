// What the system knows of one model: its names, what it can do, its prices, its limits, its
// release status and tokenizer facts for estimates. Plain data with a readable debug form
// ("ModelLimit { context: 200000, output: 8192 }"); no JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvexcode_message::model {

// Kinds of input a model accepts, or of output it produces.
struct ModalitySupport {
  bool text = false;
  bool image = false;
  bool audio = false;
  bool video = false;
  bool pdf = false;
  friend bool operator==(const ModalitySupport&, const ModalitySupport&) = default;
};

struct ModelCapabilities {
  bool temperature = false;  // takes a temperature setting
  bool reasoning = false;
  bool attachment = false;
  bool tool_call = false;
  ModalitySupport input;
  ModalitySupport output;
  bool interleaved = false;  // interleaves reasoning with the answer
  friend bool operator==(const ModelCapabilities&, const ModelCapabilities&) = default;
};

// Prices per million tokens.
struct ModelCost {
  double input = 0;
  double output = 0;
  double cache_read = 0;
  double cache_write = 0;
  friend bool operator==(const ModelCost&, const ModelCost&) = default;
};

// Token limits; 0 when not known.
struct ModelLimit {
  std::uint32_t context = 0;
  std::uint32_t output = 0;
  friend bool operator==(const ModelLimit&, const ModelLimit&) = default;
};

enum class ModelStatus : std::uint8_t { Alpha, Beta, Deprecated, Active };

struct TokenizerInfo {
  std::optional<std::string> id;
  float chars_per_token = 0;  // average characters per token
  friend bool operator==(const TokenizerInfo&, const TokenizerInfo&) = default;
};

struct ModelInfo {
  std::string id;           // as the provider names the model
  std::string provider_id;  // the provider that serves it
  std::string name;         // display name
  std::optional<std::string> family;
  ModelCapabilities capabilities;
  ModelCost cost;
  ModelLimit limit;
  ModelStatus status = ModelStatus::Active;
  TokenizerInfo tokenizer;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// The debug form: the type's name, then its fields in order as "name: value", texts quoted,
// absent optionals as "None".
std::string debug_string(const ModalitySupport& m);
std::string debug_string(const ModelCapabilities& c);
std::string debug_string(const ModelCost& c);
std::string debug_string(const ModelLimit& l);
std::string debug_string(ModelStatus s);
std::string debug_string(const TokenizerInfo& t);
std::string debug_string(const ModelInfo& m);

}  // namespace orvexcode_message::model
