// The body of one call to the Responses API and the records it is made of: input items, content
// items, tool declarations, the tool choice and the reasoning block.
//
// Every record is plain data; its JSON form comes from its record description, so keys are
// written in the order the wire format gives them, with no white space, and an absent optional
// field is left out (never written as null). Only writing exists: a request is never read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/http/client.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/inference.h"

namespace orvex_codex_client::requests {

// One part of a message: "input_text" and "output_text" carry "text", "input_image" carries
// "image_url" (an image URL or a data URL).
struct ContentItem {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> image_url;

  static ContentItem input_text(std::string text);
  static ContentItem output_text(std::string text);
  static ContentItem input_image(std::string image_url);

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ContentItem>("ContentItem", field("type", &ContentItem::type),
                                           field("text", &ContentItem::text),
                                           field("image_url", &ContentItem::image_url));
  }
  friend bool operator==(const ContentItem&, const ContentItem&) = default;
};

// One input item. Three shapes are in use: a message ("type" "message" with "role" and
// "content"), an earlier tool call of the assistant ("function_call" with "call_id", "name" and
// "arguments", the arguments as one JSON text) and a tool result ("function_call_output" with
// "call_id" and "output"). The two call shapes have no constructor: callers fill the fields.
struct ConversationItem {
  std::string type;
  std::optional<std::string> role;
  std::optional<std::vector<ContentItem>> content;
  std::optional<std::string> call_id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  std::optional<std::string> output;

  // A user message with one "input_text" part.
  static ConversationItem user_message(std::string text);
  // An assistant message with one "output_text" part.
  static ConversationItem assistant_message(std::string text);
  // A user message with the given parts, unchanged (a turn that holds images).
  static ConversationItem user_parts(std::vector<ContentItem> parts);

  static auto json_record() {
    using orvex_json::field;
    using C = ConversationItem;
    return orvex_json::record<C>("ConversationItem", field("type", &C::type), field("role", &C::role),
                                 field("content", &C::content), field("call_id", &C::call_id),
                                 field("name", &C::name), field("arguments", &C::arguments),
                                 field("output", &C::output));
  }
  friend bool operator==(const ConversationItem&, const ConversationItem&) = default;
};

// One tool declaration. "strict" has three states: absent, false, true.
struct Tool {
  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<bool> strict;
  std::optional<orvex_json::Value> parameters;

  // A "function" tool. The schema goes through the strict rewrite first: "parameters" is the
  // schema after it and "strict" says whether it was made strict (false: left untouched).
  static Tool function_with_params(std::string name, std::string description, orvex_json::Value parameters);
  // The same for a tool offered in a model call's options.
  static Tool function_with_params(const orvexcode_message::inference::ToolDefinition& definition);

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Tool>("Tool", field("type", &Tool::type), field("name", &Tool::name),
                                    field("description", &Tool::description), field("strict", &Tool::strict),
                                    field("parameters", &Tool::parameters));
  }
  friend bool operator==(const Tool&, const Tool&) = default;
};

// The function a tool choice names.
struct ToolChoiceFunction {
  std::string name;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolChoiceFunction>("ToolChoiceFunction", field("name", &ToolChoiceFunction::name));
  }
  friend bool operator==(const ToolChoiceFunction&, const ToolChoiceFunction&) = default;
};

namespace tool_choice {
// The mode form: each alternative holds its own text and is written as that bare string.
struct Auto {
  std::string text = "auto";
  friend bool operator==(const Auto&, const Auto&) = default;
};
struct None {
  std::string text = "none";
  friend bool operator==(const None&, const None&) = default;
};
struct Required {
  std::string text = "required";
  friend bool operator==(const Required&, const Required&) = default;
};
using Mode = std::variant<Auto, None, Required>;

// The function form: {"type":...,"function":{"name":...}}.
struct Function {
  std::string type = "function";
  ToolChoiceFunction function;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Function>("ToolChoice", field("type", &Function::type),
                                        field("function", &Function::function));
  }
  friend bool operator==(const Function&, const Function&) = default;
};
}  // namespace tool_choice

using ToolChoice = std::variant<tool_choice::Mode, tool_choice::Function>;

// The reasoning block: only the effort, no summary.
struct ReasoningConfig {
  std::string effort;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ReasoningConfig>("ReasoningConfig", field("effort", &ReasoningConfig::effort));
  }
  friend bool operator==(const ReasoningConfig&, const ReasoningConfig&) = default;
};

// The JSON body of one Responses call. The default is model "codex", no input, "store" false,
// "stream" true and every optional field absent.
struct ResponsesApiRequest {
  std::string model = "codex";
  std::vector<ConversationItem> input;
  std::optional<std::string> instructions;
  // The "text" block (the structured-output format), passed through untouched.
  std::optional<orvex_json::Value> text_format;
  // Written as an empty array when present but empty.
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  // Written as null when the number is not finite.
  std::optional<double> temperature;
  std::optional<ReasoningConfig> reasoning;
  std::optional<std::uint32_t> max_output_tokens;
  bool store = false;
  bool stream = true;
  std::optional<std::string> previous_response_id;
  // Passed through untouched.
  std::optional<orvex_json::Value> metadata;
  std::optional<std::string> prompt_cache_key;

  // The default request for `model` whose input is one user message holding `text` (an empty
  // text still gives the item and its part).
  static ResponsesApiRequest text(std::string model, std::string text);

  // The request with "tools" set to `tools`, replacing any earlier list.
  ResponsesApiRequest with_tools(std::vector<Tool> tools) &&;
  ResponsesApiRequest with_tools(std::vector<Tool> tools) const&;

  // The request with "reasoning" holding `effort`, replacing any earlier block.
  ResponsesApiRequest with_reasoning_effort(std::string effort) &&;
  ResponsesApiRequest with_reasoning_effort(std::string effort) const&;
  // The same with the name of a reasoning level ("low", "medium", "high").
  ResponsesApiRequest with_reasoning_effort(orvexcode_message::inference::ReasoningEffort effort) &&;
  ResponsesApiRequest with_reasoning_effort(orvexcode_message::inference::ReasoningEffort effort) const&;

  static auto json_record() {
    using orvex_json::field;
    using R = ResponsesApiRequest;
    return orvex_json::record<R>(
        "ResponsesApiRequest", field("model", &R::model), field("input", &R::input),
        field("instructions", &R::instructions), field("text", &R::text_format), field("tools", &R::tools),
        field("tool_choice", &R::tool_choice), field("temperature", &R::temperature),
        field("reasoning", &R::reasoning), field("max_output_tokens", &R::max_output_tokens),
        field("store", &R::store), field("stream", &R::stream),
        field("previous_response_id", &R::previous_response_id), field("metadata", &R::metadata),
        field("prompt_cache_key", &R::prompt_cache_key));
  }
  friend bool operator==(const ResponsesApiRequest&, const ResponsesApiRequest&) = default;
};

// The compact JSON text of a request: the body of the POST.
std::string to_json(const ResponsesApiRequest& request);

// What travels beside a request to the streaming call and is not part of its body: extra
// headers, the conversation id and a time limit. A default-made value has all three empty.
struct ResponsesOptions {
  std::vector<orvex_http::Header> extra_headers{};
  std::optional<std::string> conversation_id{};
  std::optional<std::chrono::milliseconds> timeout{};
};

}  // namespace orvex_codex_client::requests

// A tool choice is written as the bare text of its mode, or as the function form's object.
template <>
struct orvex_json::Codec<orvex_codex_client::requests::ToolChoice> {
  static std::string_view expecting() { return "a tool choice"; }
  template <class Sink>
  static void encode(Sink& s, const orvex_codex_client::requests::ToolChoice& choice) {
    namespace tc = orvex_codex_client::requests::tool_choice;
    if (const auto* mode = std::get_if<tc::Mode>(&choice)) {
      s.string(std::visit([](const auto& m) -> std::string_view { return m.text; }, *mode));
    } else {
      Codec<tc::Function>::encode(s, std::get<tc::Function>(choice));
    }
  }
};
