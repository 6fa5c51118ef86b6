#include "libs/tools/orvexcode-tools-core/tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvexcode_tools_core::tool {
namespace {

using orvex_engine::block_on;
using orvex_engine::Channel;
using orvex_engine::Engine;
using orvex_engine::Task;
using orvex_testing::json;

// Overrides only what a tool must: echoes its `text` argument, refuses arguments without one.
class EchoTool final : public Tool {
 public:
  std::string_view id() const override { return "echo"; }
  std::string_view description() const override { return "Answers its text."; }
  orvex_json::Value parameters_schema() const override {
    return json(R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})");
  }
  Task<ToolResult> execute(orvex_json::Value arguments, const ToolContext& context) const override {
    const orvex_json::Value* text = arguments.find("text");
    if (text == nullptr || !text->is_string()) co_return std::unexpected(ToolError::Validation{"`text` is required"});
    co_return ToolOutput{context.agent, text->as_string(), {}}.with_metadata(std::move(arguments));
  }
};

// Every operation through the shared interface pointer, in a task.
struct Answers {
  std::optional<std::vector<std::string>> skills;
  std::optional<orvex_json::Value> mcp;
  std::expected<std::optional<PermissionRequest>, ToolError> permission;
  bool runs_selected_skill;
  bool verified_reader;
  ToolResult execute;
  ToolResult selected_skill;
  ToolResult after_permission;
};

Task<Answers> ask(std::shared_ptr<const Tool> tool, orvex_json::Value arguments) {
  const ToolContext context = ToolContextBuilder("ses-1", "/work").agent("helper").build();
  auto permission = co_await tool->prepare_permission(arguments);
  ToolResult execute = co_await tool->execute(arguments, context);
  ToolResult selected_skill = co_await tool->execute_selected_skill(arguments, context);
  ToolResult after_permission = co_await tool->execute_after_permission(arguments, context);
  co_return Answers{tool->discovery_skills(),     tool->mcp_metadata(),          std::move(permission),
                    tool->runs_selected_skill(),  tool->has_verified_skill_reader(), std::move(execute),
                    std::move(selected_skill),    std::move(after_permission)};
}

// A tool with only the required operations: none from the optional queries and from
// `prepare_permission`, false from both flags, and `execute`'s own answer (value or error) from
// the two other ways of running it.
TEST(ToolTest, DefaultsOfAMinimalTool) {
  Engine engine(1);
  const std::shared_ptr<const Tool> tool = std::make_shared<EchoTool>();
  EXPECT_EQ(tool->id(), "echo");

  const Answers ok = block_on(engine, ask(tool, json(R"({"text":"hi"})")));
  EXPECT_EQ(ok.skills, std::nullopt);
  EXPECT_EQ(ok.mcp, std::nullopt);
  ASSERT_TRUE(ok.permission.has_value());
  EXPECT_EQ(*ok.permission, std::nullopt);
  EXPECT_FALSE(ok.runs_selected_skill);
  EXPECT_FALSE(ok.verified_reader);
  for (const ToolResult* result : {&ok.execute, &ok.selected_skill, &ok.after_permission}) {
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->title, "helper");
    EXPECT_EQ((*result)->output, "hi");
    EXPECT_EQ((*result)->metadata, json(R"({"text":"hi"})"));
  }

  const Answers refused = block_on(engine, ask(tool, json("{}")));
  for (const ToolResult* result : {&refused.execute, &refused.selected_skill, &refused.after_permission}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().to_string(), "Validation error: `text` is required");
  }
}

// The builder's defaults, what its setters change, and a signal of each context's own.
TEST(ToolTest, ContextBuilderDefaults) {
  const std::string session = "ses-7";
  const ToolContext plain = ToolContextBuilder(session, "/work/project").build();
  EXPECT_EQ(plain.session_id, "ses-7");
  EXPECT_EQ(plain.message_id, "msg-001");
  EXPECT_EQ(plain.agent, "default");
  EXPECT_EQ(plain.directory, std::filesystem::path("/work/project"));
  EXPECT_EQ(plain.base_directory, plain.directory);
  EXPECT_EQ(plain.call_id, std::nullopt);
  EXPECT_EQ(plain.provider_id, std::nullopt);
  EXPECT_EQ(plain.model_id, std::nullopt);
  EXPECT_FALSE(plain.abort.cancelled());

  ToolContext set = ToolContextBuilder(session, "/work/project")
                        .message_id("msg-042")
                        .agent("planner")
                        .base_directory("/work")
                        .call_id("call-1")
                        .provider_id("local")
                        .model_id("small")
                        .build();
  EXPECT_EQ(set.message_id, "msg-042");
  EXPECT_EQ(set.agent, "planner");
  EXPECT_EQ(set.directory, std::filesystem::path("/work/project"));
  EXPECT_EQ(set.base_directory, std::filesystem::path("/work"));
  EXPECT_EQ(set.call_id, "call-1");
  EXPECT_EQ(set.provider_id, "local");
  EXPECT_EQ(set.model_id, "small");

  set.abort.cancel();
  EXPECT_FALSE(plain.abort.cancelled());
  const ToolContext copy = set;  // copies share the signal
  EXPECT_TRUE(copy.abort.cancelled());
}

// Waits for an answer on `answers` and races it against the call's abort: whichever comes first
// decides the result.
class WaitingTool final : public Tool {
 public:
  explicit WaitingTool(std::shared_ptr<Channel<std::string>> answers) : answers_(std::move(answers)) {}

  std::string_view id() const override { return "wait"; }
  std::string_view description() const override { return "Waits for an answer."; }
  orvex_json::Value parameters_schema() const override { return json(R"({"type":"object"})"); }

  Task<ToolResult> execute(orvex_json::Value, const ToolContext& context) const override {
    auto first = std::make_shared<Channel<std::optional<std::string>>>(2);  // none: aborted
    auto watch = context.abort.on_cancel([first] { first->try_send(std::nullopt); });
    orvex_engine::spawn(*Engine::current(), forward(answers_, first));
    std::optional<std::string> answer = *co_await first->recv();
    if (!answer) co_return std::unexpected(ToolError::Cancelled{});
    co_return ToolOutput{"answer", std::move(*answer), {}};
  }

 private:
  static Task<void> forward(std::shared_ptr<Channel<std::string>> from,
                            std::shared_ptr<Channel<std::optional<std::string>>> to) {
    if (std::optional<std::string> answer = co_await from->recv()) to->try_send(std::move(answer));
  }

  std::shared_ptr<Channel<std::string>> answers_;
};

// The abort ends a waiting call with "Cancelled", an abort before the call ends it at once, and an
// answer that comes first wins over a later abort.
TEST(ToolTest, ExecuteRacesTheAbort) {
  Engine engine(2);
  // One call of a tool of its own; `started` once the call runs.
  struct Call {
    std::shared_ptr<Channel<std::string>> answers = std::make_shared<Channel<std::string>>(1);
    std::shared_ptr<const Tool> tool = std::make_shared<WaitingTool>(answers);
    ToolContext context = ToolContextBuilder("ses-1", "/work").build();
    std::atomic<bool> started{false};

    Task<ToolResult> run() {
      started.store(true);
      co_return co_await tool->execute(orvex_json::Value(orvex_json::Object{}), context);
    }
    ~Call() { answers->close(); }  // ends the forwarder of an aborted call
  };

  {  // aborted while waiting
    Call call;
    auto handle = orvex_engine::spawn(engine, call.run());
    ASSERT_TRUE(orvex_testing::eventually([&] { return call.started.load(); }));
    call.context.abort.cancel();
    const ToolResult result = handle.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<ToolError::Cancelled>());
    EXPECT_EQ(result.error().to_string(), "Cancelled");
  }
  {  // aborted before the call
    Call call;
    call.context.abort.cancel();
    const ToolResult result = block_on(engine, call.run());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<ToolError::Cancelled>());
  }
  {  // answered first; the abort afterwards changes nothing
    Call call;
    auto handle = orvex_engine::spawn(engine, call.run());
    ASSERT_TRUE(call.answers->try_send("42"));
    const ToolResult result = handle.get();
    call.context.abort.cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->output, "42");
  }
}

}  // namespace
}  // namespace orvexcode_tools_core::tool
