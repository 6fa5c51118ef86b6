#pragma once
// What one tool call runs in: whose session and message it answers, which agent calls it, the
// folder it works in, and the signal that aborts it. Made only by `ToolContextBuilder`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/engine/cancel.h"

namespace orvexcode_tools_core::tool {

class ToolContextBuilder;

class ToolContext {
 public:
  std::string session_id;
  std::string message_id;
  std::string agent;
  std::filesystem::path directory;
  // The folder relative paths of the call start from; the working folder unless set otherwise.
  std::filesystem::path base_directory;
  // The identifier of the tool call being answered, and the provider and model that made it.
  std::optional<std::string> call_id;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  // Cancelled when the call is to stop: poll it, await it or race it (see cancel.h).
  orvex_engine::CancelToken abort;

 private:
  friend class ToolContextBuilder;
  ToolContext(std::string session, std::filesystem::path dir)
      : session_id(std::move(session)), directory(std::move(dir)), abort(orvex_engine::CancelToken::make()) {}
};

// Message "msg-001", agent "default", the base folder the working folder, the optional texts
// unset. Each context gets an abort signal of its own, not cancelled, that nobody else holds
// until the context is handed out.
class ToolContextBuilder {
 public:
  ToolContextBuilder(std::string_view session_id, std::filesystem::path directory);

  ToolContextBuilder&& message_id(std::string id) && { return set(&ToolContext::message_id, std::move(id)); }
  ToolContextBuilder&& agent(std::string name) && { return set(&ToolContext::agent, std::move(name)); }
  ToolContextBuilder&& base_directory(std::filesystem::path folder) && {
    base_set_ = true;
    return set(&ToolContext::base_directory, std::move(folder));
  }
  ToolContextBuilder&& call_id(std::string id) && { return set(&ToolContext::call_id, std::move(id)); }
  ToolContextBuilder&& provider_id(std::string id) && { return set(&ToolContext::provider_id, std::move(id)); }
  ToolContextBuilder&& model_id(std::string id) && { return set(&ToolContext::model_id, std::move(id)); }

  ToolContext build() &&;

 private:
  template <class Field, class V>
  ToolContextBuilder&& set(Field ToolContext::*field, V value) {
    context_.*field = std::move(value);
    return std::move(*this);
  }

  ToolContext context_;
  bool base_set_ = false;
};

}  // namespace orvexcode_tools_core::tool
