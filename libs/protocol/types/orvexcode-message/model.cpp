#include "libs/protocol/types/orvexcode-message/model.h"

#include <fmt/format.h>

#include <string_view>

#include "libs/platform/json/write.h"

namespace orvexcode_message::model {

namespace {

std::string quoted(std::string_view text) {
  std::string out;
  orvex_json::write_string(out, text);
  return out;
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", quoted(*text)) : std::string("None");
}

// Floating-point fields show their shortest round-trip digits.
std::string number(double d) { return fmt::format("{}", d); }

}  // namespace

std::string debug_string(const ModalitySupport& m) {
  return fmt::format("ModalitySupport {{ text: {}, image: {}, audio: {}, video: {}, pdf: {} }}", m.text, m.image,
                     m.audio, m.video, m.pdf);
}

std::string debug_string(const ModelCapabilities& c) {
  return fmt::format(
      "ModelCapabilities {{ temperature: {}, reasoning: {}, attachment: {}, tool_call: {}, input: {}, output: {}, "
      "interleaved: {} }}",
      c.temperature, c.reasoning, c.attachment, c.tool_call, debug_string(c.input), debug_string(c.output),
      c.interleaved);
}

std::string debug_string(const ModelCost& c) {
  return fmt::format("ModelCost {{ input: {}, output: {}, cache_read: {}, cache_write: {} }}", number(c.input),
                     number(c.output), number(c.cache_read), number(c.cache_write));
}

std::string debug_string(const ModelLimit& l) {
  return fmt::format("ModelLimit {{ context: {}, output: {} }}", l.context, l.output);
}

std::string debug_string(ModelStatus s) {
  switch (s) {
    case ModelStatus::Alpha: return "Alpha";
    case ModelStatus::Beta: return "Beta";
    case ModelStatus::Deprecated: return "Deprecated";
    case ModelStatus::Active: return "Active";
  }
  return "Unknown";
}

std::string debug_string(const TokenizerInfo& t) {
  return fmt::format("TokenizerInfo {{ id: {}, chars_per_token: {} }}", optional_text(t.id), t.chars_per_token);
}

std::string debug_string(const ModelInfo& m) {
  return fmt::format(
      "ModelInfo {{ id: {}, provider_id: {}, name: {}, family: {}, capabilities: {}, cost: {}, limit: {}, "
      "status: {}, tokenizer: {} }}",
      quoted(m.id), quoted(m.provider_id), quoted(m.name), optional_text(m.family), debug_string(m.capabilities),
      debug_string(m.cost), debug_string(m.limit), debug_string(m.status), debug_string(m.tokenizer));
}

}  // namespace orvexcode_message::model
