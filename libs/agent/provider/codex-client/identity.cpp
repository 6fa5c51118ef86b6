#include "libs/agent/provider/codex-client/identity.h"

#include <utility>

#include "libs/platform/json/read.h"

namespace orvex_codex_client::identity {

using error::ApiError;
using orvex_json::Value;

ApiError invalid() { return ApiError{error::api::SseParse{"invalid native tool identity"}}; }

std::expected<std::optional<std::string_view>, ApiError> optional_text(const Value& value, std::string_view key) {
  const Value* found = value.find(key);
  if (found == nullptr) return std::nullopt;
  const std::string* text = found->if_string();
  if (text == nullptr) return std::unexpected(invalid());
  return std::string_view(*text);
}

namespace {

// Every key is a string when present.
bool texts(const Value& value, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (!optional_text(value, key)) return false;
  }
  return true;
}

bool is_function_call(const Value& item) {
  const Value* type = item.find("type");
  return type != nullptr && type->is_string() && type->as_string() == "function_call";
}

}  // namespace

std::expected<std::string, ApiError> NativeToolIdentity::accept(std::string_view event_type, std::string_view data) {
  const std::expected<Value, orvex_json::Error> parsed = orvex_json::read(data);
  if (!parsed) return std::unexpected(invalid());
  const Value& json = *parsed;

  std::string kind(event_type);
  if (kind == "message") {
    if (const Value* type = json.find("type"); type != nullptr && type->is_string()) kind = type->as_string();
  }

  if (kind == "response.done" || kind == "response.completed" || kind == "response.incomplete") {
    const Value* response = json.find("response");
    const Value* output = response != nullptr ? response->find("output") : nullptr;
    if (output != nullptr && output->is_array()) {
      const orvex_json::Array& items = output->as_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (auto checked = item(i, items[i], true); !checked) return std::unexpected(std::move(checked.error()));
      }
    }
  } else if (kind == "response.tool_call.created" || kind == "response.tool_call.done") {
    if (const Value* call = json.find("tool_call"); call != nullptr) {
      if (!texts(*call, {"id", "name", "arguments"})) return std::unexpected(invalid());
      if (const Value* function = call->find("function"); function != nullptr) {
        if (!texts(*function, {"name", "arguments"})) return std::unexpected(invalid());
      }
    }
  } else if (kind == "response.output_item.added" || kind == "response.output_item.done") {
    const Value* output_item = json.find("item");
    if (output_item == nullptr) return std::unexpected(invalid());
    if (is_function_call(*output_item)) {
      const Value* index = json.find("output_index");
      const std::optional<std::uint64_t> at = index != nullptr ? index->to_u64() : std::nullopt;
      if (!at) return std::unexpected(invalid());
      const bool done = kind == "response.output_item.done";
      if (auto checked = item(static_cast<std::size_t>(*at), *output_item, done); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
  }
  return kind;
}

std::expected<void, ApiError> NativeToolIdentity::item(std::size_t index, const Value& item, bool done) {
  if (!is_function_call(item)) return {};
  const auto call_id = optional_text(item, "call_id");
  const auto arguments = optional_text(item, "arguments");
  if (!call_id || !optional_text(item, "name") || !arguments) return std::unexpected(invalid());
  if (const Value* id = item.find("id"); id != nullptr) {
    if (!id->is_string() || id->as_string().empty() || id->as_string().size() > 256) return std::unexpected(invalid());
  }

  if (*call_id) {
    const std::string_view id = **call_id;
    if (const auto recorded = call_ids_.find(index); recorded != call_ids_.end() && recorded->second != id) {
      return std::unexpected(invalid());
    }
    if (const auto other = index_of_call_.find(std::string(id)); other != index_of_call_.end() && other->second != index) {
      return std::unexpected(invalid());
    }
    call_ids_.insert_or_assign(index, std::string(id));
    index_of_call_.insert_or_assign(std::string(id), index);
    if (!done) return {};
  } else {
    if (!done) return {};
    if (!call_ids_.contains(index)) return std::unexpected(invalid());
  }

  if (*arguments) {
    const std::string_view text = **arguments;
    if (const auto recorded = arguments_.find(index); recorded != arguments_.end() && recorded->second != text) {
      return std::unexpected(invalid());
    }
    arguments_.insert_or_assign(index, std::string(text));
  }
  return {};
}

}  // namespace orvex_codex_client::identity
