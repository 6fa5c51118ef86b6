#include "desktop/memory-engine/tools.h"

#include "desktop/memory-engine/sourcebooks_boot.h"
#include "desktop/memory-engine/wires.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_memory_engine::tools {

memory_host::tools::Scope scope_of(const orvex_desktop_permissions::provenance::Origin& origin, bool public_mode) {
  const wires::Reader reader = wires::reader_of(origin);
  if (const auto* viewers = std::get_if<wires::Viewers>(&reader)) return {viewers->handles, true};
  if (std::holds_alternative<wires::Outside>(reader)) return {std::vector<std::string>{}, true};
  return {std::nullopt, public_mode};
}

std::optional<std::string> scope_text(const memory_host::tools::Scope& scope) {
  if (memory_host::tools::is_host(scope)) return std::nullopt;
  orvex_json::Value viewers;
  if (scope.viewers) {
    orvex_json::Array handles;
    for (const std::string& handle : *scope.viewers) handles.emplace_back(handle);
    viewers = orvex_json::Value(std::move(handles));
  }
  return orvex_json::to_string(
      orvex_json::Value(orvex_json::Object{{"viewers", std::move(viewers)}, {"publicMode", scope.scoped}}));
}

memory_host::tools::Scope scope_from_text(const std::optional<std::string>& text) {
  if (!text) return {};
  // A text that does not read as a scope keeps the task to what an outside request may see.
  const memory_host::tools::Scope closed{std::vector<std::string>{}, true};
  const auto read = orvex_json::read(*text);
  if (!read || !read->is_object()) return closed;
  memory_host::tools::Scope scope;
  const orvex_json::Value* viewers = read->find("viewers");
  if (viewers == nullptr) return closed;
  if (viewers->is_array()) {
    std::vector<std::string> handles;
    for (const orvex_json::Value& handle : viewers->as_array()) {
      if (!handle.is_string()) return closed;
      handles.push_back(handle.as_string());
    }
    scope.viewers = std::move(handles);
  } else if (!viewers->is_null()) {
    return closed;
  }
  const orvex_json::Value* public_mode = read->find("publicMode");
  if (public_mode == nullptr || !public_mode->is_bool()) return closed;
  scope.scoped = public_mode->as_bool();
  return scope;
}

orvex_json::Value opening(const memory_service::memory::Memory& memory, const std::string& conversation,
                          const memory_host::tools::Scope& scope) {
  std::optional<memory_host::tools::Books> books;
  if (const auto library = sourcebooks::library()) books = memory_host::tools::Books{library->chosen_names()};
  return memory_host::tools::opening_with(memory, conversation, scope, books);
}

}  // namespace orvex_memory_engine::tools
