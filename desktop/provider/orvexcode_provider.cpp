#include "desktop/provider/orvexcode_provider.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "desktop/provider/codex_catalog.h"
#include "desktop/shared/model/event.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/execution/rurodi-provider/entry.h"
#include "libs/execution/rurodi-provider/strict.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::orvexcode {

namespace {

namespace conv = orvexcode_message::conversation;
namespace rm = rurodi_model::model;
using orvex_json::Object;
using orvex_json::Value;
using orvexcode_message::inference::ToolDefinition;

constexpr std::string_view kExecuteTypescript = "execute_typescript";

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

bool blank(std::string_view text) {
  return orvex_text::trim(text).empty();
}

// The task engine's conversation in the provider-neutral form; assistant turns without content
// or calls are left out.
std::vector<conv::Message> converted(const std::vector<rm::Message>& conversation) {
  std::vector<conv::Message> out;
  out.reserve(conversation.size());
  for (const rm::Message& message : conversation) {
    if (const auto* user = std::get_if<rm::UserMessage>(&message)) {
      out.push_back(conv::Message::user(user->content));
    } else if (const auto* assistant = std::get_if<rm::AssistantMessage>(&message)) {
      conv::Message turn{conv::Role::Assistant, {}, std::nullopt};
      if (assistant->content && !blank(*assistant->content)) {
        turn.content.emplace_back(conv::content_part::Text{*assistant->content});
      }
      for (const rm::ToolCall& call : assistant->tool_calls) {
        turn.content.emplace_back(conv::content_part::ToolUse{call.id, call.name, call.arguments});
      }
      if (!turn.content.empty()) out.push_back(std::move(turn));
    } else {
      const auto& tool = std::get<rm::ToolMessage>(message);
      out.push_back(conv::Message{
          conv::Role::Tool,
          {conv::content_part::ToolResult{tool.tool_call_id, orvex_json::to_string(tool.content), std::nullopt}},
          std::nullopt});
    }
  }
  return out;
}

void attach(std::vector<conv::Message>& conversation, const std::vector<Attachment>& attachments) {
  if (attachments.empty()) return;
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (it->role != conv::Role::User) continue;
    for (const Attachment& image : attachments) {
      it->content.emplace_back(
          conv::content_part::Image{conv::image_source::Base64{image.media_type, image.data}});
    }
    return;
  }
  fmt::print(stderr, "[orvex-desktop] an image was queued with nothing to attach it to\n");
}

std::string system_prompt(std::string system, std::string_view task_prompt, const std::vector<std::string>& tools) {
  if (tools.empty()) return system;
  std::string out = rurodi_provider::provider::task_protocol_prompt(system, task_prompt);
  out.append(
      "\n\n## How to finish, in this workbench\n\nThis transport cannot enforce a response format, so the "
      "typed-return instruction above does not apply here. Finish by calling the `complete_task` tool with your "
      "answer in `result`. Do not reply with prose or JSON as your final message: nothing reads it, and the task "
      "will be asked again.");
  out.append(
      "\n\n## The `wm` API\n\nThese declarations are generated from the running dispatch table, so they cannot be "
      "out of date. Anything not declared here does not exist.\n\n```typescript\n");
  out.append(WM_DECLARATIONS.text());
  out.append("\n```\n");
  return out;
}

ToolDefinition execute_typescript() {
  return ToolDefinition{
      std::string(kExecuteTypescript),
      "Run TypeScript against the `wm` API declared in the system prompt. Use this for anything that touches the "
      "workbench: windows, browsers, terminals, screenshots.",
      Object{
          {"type", "object"},
          {"properties",
           Object{{"source", Object{{"type", "string"}, {"description", "TypeScript to run against the `wm` API."}}}}},
          {"required", orvex_json::Array{"source"}},
          {"additionalProperties", false},
      }};
}

// The enabled tools' strict definitions, and "execute_typescript" when enabled and not among them.
std::vector<ToolDefinition> tool_definitions(const std::vector<std::string>& enabled) {
  std::vector<ToolDefinition> out;
  for (const Value& schema : rurodi_provider::provider::builtin_tool_schemas(enabled, {})) {
    const Value* function = schema.find("function");
    if (function == nullptr) continue;
    const Value* name = function->find("name");
    const Value* parameters = function->find("parameters");
    if (name == nullptr || !name->is_string() || parameters == nullptr) continue;
    if (!rurodi_provider::provider::schema_is_strict_compatible(*parameters)) {
      fmt::print(stderr,
                 "[orvex-desktop] not offering `{}`: its arguments cannot be expressed under strict function "
                 "calling, which this provider requires\n",
                 name->as_string());
      continue;
    }
    const Value* description = function->find("description");
    out.push_back(ToolDefinition{name->as_string(),
                                 description != nullptr && description->is_string()
                                     ? description->as_string()
                                     : std::string("See the task context for this tool's contract."),
                                 *parameters});
  }
  const bool wanted = std::find(enabled.begin(), enabled.end(), kExecuteTypescript) != enabled.end();
  const bool offered =
      std::any_of(out.begin(), out.end(), [](const ToolDefinition& tool) { return tool.name == kExecuteTypescript; });
  if (wanted && !offered) out.push_back(execute_typescript());
  return out;
}

Value request_record(std::string_view model_id, const orvexcode_provider::GenerateOptions& options,
                     const std::vector<conv::Message>& conversation) {
  orvex_json::Array tools;
  for (const ToolDefinition& tool : options.tools) {
    tools.emplace_back(Object{{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}});
  }
  return Object{
      {"model", model_id},
      {"system", options.system ? Value(*options.system) : Value(nullptr)},
      {"tools", std::move(tools)},
      {"messages", orvex_json::to_value(conversation)},
      {"note", "Everything that decides what the model sees. The transport framing is added below this by the "
               "provider SDK."},
  };
}

}  // namespace

OrvexcodeProvider::OrvexcodeProvider(orvexcode_provider::SharedLanguageModel model, std::string model_id,
                                     std::optional<model_runtime::StreamSink> sink, std::vector<Attachment> attachments)
    : model_(std::move(model)),
      model_id_(std::move(model_id)),
      attachments_(std::move(attachments)),
      sink_(std::move(sink)),
      board_(progress::StallBoard::global()),
      samples_(progress::FirstProgress::global()),
      clock_(&system_clock()) {}

std::expected<std::shared_ptr<OrvexcodeProvider>, std::string> OrvexcodeProvider::create(
    std::string_view provider_id, std::string_view model_id, std::optional<std::string> api_key,
    std::optional<std::string> base_url, std::optional<model_runtime::StreamSink> sink,
    std::vector<Attachment> attachments, const BuildSources& from) {
  std::expected<std::string, std::string> resolved = codex_catalog::resolve_for(provider_id, model_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto model = build(provider_id, orvexcode_provider::registry::get_model_info(*resolved, provider_id),
                     std::move(api_key), std::move(base_url), from);
  if (!model) return std::unexpected(std::move(model.error()));
  std::shared_ptr<OrvexcodeProvider> made = over(std::move(*model), std::move(*resolved), std::move(sink),
                                                 std::move(attachments));
  made->sources_ = from.sources;
  return made;
}

std::shared_ptr<OrvexcodeProvider> OrvexcodeProvider::over(orvexcode_provider::SharedLanguageModel model,
                                                           std::string model_id,
                                                           std::optional<model_runtime::StreamSink> sink,
                                                           std::vector<Attachment> attachments) {
  return std::shared_ptr<OrvexcodeProvider>(
      new OrvexcodeProvider(std::move(model), std::move(model_id), std::move(sink), std::move(attachments)));
}

std::string OrvexcodeProvider::mask(std::string_view text) const { return redact(text, sources_); }

void OrvexcodeProvider::notice(std::string text) const {
  if (!sink_ || !sink_->emit || !sink_->bus) return;
  sink_->bus->emit(orvex_desktop_model::events::ChatNotice{std::move(text)});
}

orvex_engine::Task<rm::Generated> OrvexcodeProvider::generate(rm::CallValue, std::string system_prompt_text,
                                                              std::string task_prompt,
                                                              std::vector<rm::Message> conversation,
                                                              std::vector<std::string> tools) {
  std::shared_ptr<const OrvexcodeProvider> self = shared_from_this();

  std::vector<conv::Message> messages = converted(conversation);
  attach(messages, attachments_);

  orvexcode_provider::GenerateOptions options;
  options.temperature = 0.6f;
  options.top_p = 0.95f;
  options.presence_penalty = 0.0f;
  options.max_tokens = 8192;
  options.reasoning_effort = effort_.value_or(ReasoningEffort::Medium);
  options.system = system_prompt(std::move(system_prompt_text), task_prompt, tools);
  options.tools = tool_definitions(tools);

  if (observer_) (*observer_)("request", request_record(model_id_, options, messages));

  const std::string_view label = progress::effort_label(model_->model_info().capabilities.reasoning, effort_);
  auto plan = std::make_shared<progress::Plan>(
      progress::Plan::make(progress::progress_key(model_id_, lane_, label), deadlines_.cap(label), *samples_));

  auto attempt_once = [self, plan, messages = std::move(messages), options = std::move(options)] {
    return self->attempt(messages, options, *plan);
  };
  retry::NoticeHook hook = [self](const retry::Notice& notice, const Value& record) {
    self->notice(notice.sentence());
    if (self->observer_) (*self->observer_)("retry", record);
  };
  // Every argument is copied into the loop's task; the attempts and the hook hold the provider.
  return retry::run(policy_, *clock_, std::move(attempt_once), std::move(hook), sources_);
}

}  // namespace orvex_provider::orvexcode
