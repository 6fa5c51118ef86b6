#include "desktop/provider/demo.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::model_runtime {

namespace {

namespace model = rurodi_model::model;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kCompleteTask = "complete_task";
constexpr std::string_view kExecuteTypescript = "execute_typescript";
constexpr std::string_view kIdRun = "\"id\":\"";

model::ModelResponse answer(std::optional<std::string> text, std::vector<model::ToolCall> calls = {}) {
  return model::ModelResponse{.tool_calls = std::move(calls), .content = std::move(text)};
}

model::ToolCall call(std::string_view id, std::string_view name, Object arguments) {
  return model::ToolCall{std::string(id), std::string(name), Value(std::move(arguments))};
}

// The tool results of the conversation, newest first.
std::vector<const model::ToolMessage*> results_newest_first(const std::vector<model::Message>& conversation) {
  std::vector<const model::ToolMessage*> results;
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (const auto* result = std::get_if<model::ToolMessage>(&*it)) results.push_back(result);
  }
  return results;
}

// The open todo's id in a failed "complete_task" result: the text after the first `"id":"` of its
// "error" text, up to the next double quote.
std::optional<std::string> open_todo_id(const model::ToolMessage& result) {
  if (result.name != kCompleteTask) return std::nullopt;
  const Value* error = result.content.find("error");
  if (error == nullptr || !error->is_string()) return std::nullopt;
  const std::string_view text = error->as_string();
  const std::size_t run = text.find(kIdRun);
  if (run == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(run + kIdRun.size());
  return std::string(rest.substr(0, rest.find('"')));
}

bool offered(const std::vector<std::string>& tools, std::string_view name) {
  return std::ranges::find(tools, name) != tools.end();
}

bool user_says(const std::vector<model::Message>& conversation, std::string_view needle) {
  return std::ranges::any_of(conversation, [&](const model::Message& message) {
    const auto* user = std::get_if<model::UserMessage>(&message);
    return user != nullptr && user->content.find(needle) != std::string::npos;
  });
}

bool assistant_says(const std::vector<model::Message>& conversation, std::string_view needle) {
  return std::ranges::any_of(conversation, [&](const model::Message& message) {
    const auto* assistant = std::get_if<model::AssistantMessage>(&message);
    return assistant != nullptr && assistant->content && assistant->content->find(needle) != std::string::npos;
  });
}

model::Generated task_turn(const std::vector<model::Message>& conversation, const std::vector<std::string>& tools) {
  const std::vector<const model::ToolMessage*> results = results_newest_first(conversation);
  for (const model::ToolMessage* result : results) {
    if (std::optional<std::string> todo = open_todo_id(*result)) {
      Object arguments{{"todo_id", std::move(*todo)}, {"summary", "demo mode"}};
      return answer(std::nullopt, {call("demo-todo", "complete_todo", std::move(arguments))});
    }
  }
  for (const model::ToolMessage* result : results) {
    if (result->name != kExecuteTypescript) continue;
    const Value* found = result->content.find("result");
    Value observed = found != nullptr ? *found : Value();
    std::string text = "Demo mode: I ran one read-only call against the workbench and saw " +
                       orvex_json::to_string(observed) +
                       ". With a model connected, this is where the real work would happen.";
    return answer(std::move(text),
                  {call("demo-done", kCompleteTask,
                        Object{{"result", Object{{"demo", true}, {"observed", std::move(observed)}}}})});
  }
  if (offered(tools, kExecuteTypescript)) {
    return answer(
        "Demo mode: no model is connected, so this is a canned turn. Running one read-only call to show the machinery "
        "works.",
        {call("demo-ts", kExecuteTypescript,
              Object{{"source", "const v = await wm.system.version(); return v.name;"}})});
  }
  if (offered(tools, kCompleteTask)) {
    return answer("Demo mode: this task has no tools I can demonstrate, so I am finishing without doing anything.",
                  {call("demo-noop", kCompleteTask, Object{{"result", Object{{"demo", true}, {"did", "nothing"}}}})});
  }
  return std::unexpected(model::Error::text("demo mode cannot drive a task with no complete_task tool (enabled: " +
                                            orvex_text::join(tools, ", ") + ")"));
}

model::ModelResponse chat_turn(const std::vector<model::Message>& conversation) {
  if (user_says(conversation, "<result id=\"")) {
    const Value report = Object{
        {"status", "done"},
        {"claims", orvex_json::Array{Object{{"text", "Listed the open windows"}, {"evidence", "r1"}}}},
    };
    return answer(
        "<say>Demo mode: I listed the open windows. With a model connected, this is where the real work would "
        "happen.</say>\n<report>" +
        orvex_json::to_string(report) + "</report>");
  }
  if (user_says(conversation, "<result") || user_says(conversation, "<task-report") ||
      assistant_says(conversation, "<result")) {
    return answer(
        "<say>Demo mode: that is what the workbench reported. With a model connected, this is where the real answer "
        "would be.</say>\n<stop/>");
  }
  return answer(
      "<say>Demo mode: no model is connected, so this is a canned turn. Looking at the workbench.</say>\n"
      "<run>await wm.window.list()</run>");
}

}  // namespace

model::Generated DemoProvider::generate(const std::vector<model::Message>& conversation,
                                        const std::vector<std::string>& tools) const {
  if (tools.empty()) return chat_turn(conversation);
  return task_turn(conversation, tools);
}

std::vector<std::string_view> stream_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t space = text.find(' '); space != std::string_view::npos; space = text.find(' ', start)) {
    pieces.push_back(text.substr(start, space + 1 - start));
    start = space + 1;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

StreamingDemo::StreamingDemo(std::optional<StreamSink> sink, std::shared_ptr<const orvex_clock::Clock> clock)
    : sink_(std::move(sink)), clock_(std::move(clock)) {}

orvex_engine::Task<model::Generated> StreamingDemo::generate(model::CallValue, std::string, std::string,
                                                             std::vector<model::Message> conversation,
                                                             std::vector<std::string> tools) {
  model::Generated generated = script_.generate(conversation, tools);
  if (!generated || !sink_ || !generated->content) co_return generated;
  for (std::string_view piece : stream_pieces(*generated->content)) {
    sink_->delta(piece);
    co_await orvex_engine::sleep_until(*clock_, clock_->steady_now() + kDemoPause);
  }
  co_return generated;
}

}  // namespace orvex_provider::model_runtime
