#include "libs/ai/dudo-memory-runtime/documents.h"

#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace dudo_memory_runtime {

namespace {

// {"InitialDefault": null} and {"Additional": null} as the bare names.
void bare_role(orvex_json::Value& document) {
  auto* object = document.if_object();
  auto* pending = object != nullptr ? object->find("pending") : nullptr;
  auto* fields = pending != nullptr ? pending->if_object() : nullptr;
  auto* role = fields != nullptr ? fields->find("role") : nullptr;
  if (role == nullptr || !role->is_object()) return;
  const auto& members = role->as_object();
  if (members.size() != 1 || !members.begin()->second.is_null()) return;
  const std::string name = members.begin()->first;
  *role = orvex_json::Value(name);
}

template <class T>
std::optional<std::string> pretty_within_limit(const T& value) {
  std::string text = orvex_json::to_pretty_string(orvex_json::to_value(value));
  if (text.size() > kDocumentLimit) return std::nullopt;
  return text;
}

}  // namespace

std::expected<Selection, std::string> read_selection(std::string_view text) {
  auto value = orvex_json::read_keeping_duplicates(text);
  if (!value) return std::unexpected(value.error().to_string());
  bare_role(*value);
  auto selection = orvex_json::from_value<Selection>(std::move(*value));
  if (!selection) return std::unexpected(selection.error().to_string());
  return std::move(*selection);
}

std::expected<manage::AccountState, std::string> read_account(std::string_view text) {
  auto state = orvex_json::from_text<manage::AccountState>(text);
  if (!state) return std::unexpected(state.error().to_string());
  return std::move(*state);
}

std::optional<std::string> document_text(const Selection& selection) { return pretty_within_limit(selection); }
std::optional<std::string> document_text(const manage::AccountState& state) { return pretty_within_limit(state); }

}  // namespace dudo_memory_runtime
