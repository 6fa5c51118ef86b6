// The question and policy commands through the real dispatcher of a real core in a temporary
// profile: the field check before any card, who may answer a waiting question, unknown ids, and
// what the policy commands make of the arguments they are not given.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class AskPolicyCommandsTest : public ::testing::Test {
 protected:
  AskPolicyCommandsTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
    rx_.emplace(core_->bus().subscribe());
  }
  ~AskPolicyCommandsTest() override {
    rx_.reset();
    core_.reset();
    engine_.shutdown();
  }

  DispatchResult run(Caller caller, std::string name, Value args) {
    return orvex_engine::block_on(engine_,
                                  Core::dispatch_as(core_, std::move(caller), std::move(name), std::move(args)));
  }
  Value ok(std::string name, std::string_view args = "{}", Caller caller = Caller::Console{}) {
    DispatchResult answer = run(std::move(caller), name, json(args));
    EXPECT_TRUE(answer.has_value()) << name << " " << args << ": " << answer.error().code << ": "
                                    << answer.error().message;
    return answer ? std::move(*answer) : Value();
  }
  // The refusal as "code: message".
  std::string refused(std::string name, Value args, Caller caller = Caller::Console{}) {
    DispatchResult answer = run(std::move(caller), name, std::move(args));
    EXPECT_FALSE(answer.has_value()) << name << " answered " << orvex_json::to_string(*answer);
    return answer ? std::string() : answer.error().code + ": " + answer.error().message;
  }

  std::vector<Value> pending() {
    const Value listed = ok("ask.pending");
    const Value* cards = listed.find("pending");
    return cards != nullptr && cards->is_array() ? cards->as_array() : std::vector<Value>{};
  }
  // The names of the events published since the last call.
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (auto got = rx_->try_recv(); got; got = rx_->try_recv()) names.emplace_back(got->name());
    return names;
  }

  // Raises a question as `caller` on the engine and waits until its card waits; answers the
  // card's id (empty when it never came).
  std::string raise(Caller caller, std::string_view args) {
    asker_ = orvex_engine::spawn(engine_, Core::dispatch_as(core_, std::move(caller), "ask.raise", json(args)));
    std::string id;
    EXPECT_TRUE(orvex_testing::eventually([&] {
      const std::vector<Value> cards = pending();
      if (cards.size() != 1) return false;
      id = *cards.front().string_at("id");
      return true;
    }));
    return id;
  }
  DispatchResult asked() { return asker_.get(); }

  testing::TempProfile profile_{"orvex-ask-policy-commands"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  std::optional<orvex_host::events::EventBus::Receiver> rx_;
  orvex_engine::JoinHandle<DispatchResult> asker_;
};

// A field list that cannot be shown is refused before any card is raised, and so are arguments
// that do not decode; no arguments at all read as empty ones.
TEST_F(AskPolicyCommandsTest, RaiseRefusesWhatItCannotShowAndRaisesNothing) {
  struct Case {
    std::string_view args;
    std::string refusal;
  };
  const Case cases[] = {
      {R"({"title": "Pick", "fields": "colour"})", "invalid_args: ask.raise: `fields` must be an array of AskField"},
      {R"({"title": "Pick", "fields": [{"kind": "slider", "id": "a"}]})",
       R"(invalid_args: ask.raise: fields[0]: `kind` must be "choice", "multi", "text" or "note")"},
      {R"({"title": "Pick", "fields": [{"kind": "text", "id": "a", "label": "A"}, {"kind": "text", "label": "B"}]})",
       "invalid_args: ask.raise: fields[1]: needs a string `id`"},
      {R"({"title": "Pick", "fields": [{"kind": "note", "id": "n"}]})",
       "invalid_args: ask.raise: fields[0]: needs a string `label`"},
      {R"({"title": "Pick", "fields": [{"kind": "multi", "id": "m", "label": "M", "options": [{"value": "a"}]}]})",
       "invalid_args: ask.raise: fields[0]: `options` must be a non-empty list of { value, label }"},
      {R"({"fields": []})", "invalid_args: missing field `title`"},
      {"null", "invalid_args: missing field `title`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(refused("ask.raise", json(c.args), Caller::Task{"t1"}), c.refusal);
    EXPECT_EQ(pending(), std::vector<Value>{});
    EXPECT_EQ(events(), std::vector<std::string>{});
  }
  // Answering and cancelling with no arguments read them as empty too.
  EXPECT_EQ(refused("ask.answer", Value()), "invalid_args: missing field `id`");
  EXPECT_EQ(refused("ask.cancel", Value()), "invalid_args: missing field `id`");
}

// Only the person answers: every other caller is refused by the gate and the question keeps
// waiting, its asker with it; the person's answer reaches the asker.
TEST_F(AskPolicyCommandsTest, OnlyThePersonAnswersAndTheQuestionWaitsMeanwhile) {
  const std::string id = raise(Caller::Package{"notes"}, R"({"title": "Go on?", "windowId": "w-7", "fields": [)"
                                                         R"({"kind": "choice", "id": "go", "options": [)"
                                                         R"({"value": "yes", "label": "Yes"}]}]})");
  ASSERT_FALSE(id.empty());
  const std::vector<Value> cards = pending();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(*cards[0].string_at("from"), "notes");
  EXPECT_EQ(*cards[0].string_at("title"), "Go on?");
  EXPECT_EQ(*cards[0].string_at("windowId"), "w-7");

  struct Case {
    Caller caller;
    std::string_view who;
  };
  const Case cases[] = {
      {Caller::External{}, "a command-port client"},
      {Caller::Task{"t1"}, "task t1"},
      {Caller::Package{"notes"}, "the package notes"},
      {Caller::Agent{"mcp", "helper"}, "the agent helper"},
      {Caller::System{}, "the assistant"},
  };
  const std::string answer = R"({"id": ")" + id + R"(", "answer": {"go": "yes"}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(refused("ask.answer", json(answer), c.caller),
              "consent_is_the_persons: ask.answer changes what the person has consented to, so only the person "
              "answers it, on the card or in Settings; " +
                  std::string(c.who) + " cannot. A caller that could would be granting itself what it asked for.");
    EXPECT_EQ(pending().size(), 1u);
  }
  EXPECT_EQ(ok("ask.answer", answer), json(R"({"answered": true})"));
  EXPECT_EQ(asked(), json(R"({"answered": true, "answer": {"go": "yes"}})"));
  EXPECT_EQ(pending(), std::vector<Value>{});
  EXPECT_EQ(ok("ask.answer", answer), json(R"({"answered": false})"));
}

// Ids that no question has are no error; a cancel ends the asker's wait with no answer.
TEST_F(AskPolicyCommandsTest, UnknownIdsAnswerFalse) {
  EXPECT_EQ(ok("ask.answer", R"({"id": "ask-999", "answer": 1})"), json(R"({"answered": false})"));
  EXPECT_EQ(ok("ask.answer", R"({"id": "ask-999"})"), json(R"({"answered": false})"));
  EXPECT_EQ(ok("ask.cancel", R"({"id": "ask-999"})"), json(R"({"cancelled": false})"));

  const std::string id = raise(Caller::Task{"t1"}, R"({"title": "Which?"})");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(ok("ask.cancel", R"({"id": ")" + id + R"("})", Caller::Task{"t1"}), json(R"({"cancelled": true})"));
  EXPECT_EQ(asked(), json(R"({"answered": false, "reason": "the question was cancelled"})"));
  EXPECT_EQ(ok("ask.cancel", R"({"id": ")" + id + R"("})"), json(R"({"cancelled": false})"));
  EXPECT_EQ(ok("ask.answer", R"({"id": ")" + id + R"(", "answer": 1})"), json(R"({"answered": false})"));
}

// A lane that is left out or not recognised is the assistant's; a check that leaves out the
// read-only flag is not read-only.
TEST_F(AskPolicyCommandsTest, PolicyCommandsReadLeftOutArgumentsAsTheDefaults) {
  const Value assistant = ok("policy.effective", R"({"lane": "chat"})");
  EXPECT_EQ(*assistant.string_at("lane"), "chat");
  for (std::string_view args : {"{}", R"({"lane": "nonsense"})", R"({"lane": "Console"})", "null"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(ok("policy.effective", args), assistant);
  }
  EXPECT_EQ(*ok("policy.effective", R"({"lane": "console"})").string_at("lane"), "console");

  struct Case {
    std::string_view command;
    std::string_view lane;
  };
  const Case cases[] = {
      {"window.open", "chat"},
      {"fs.read", "task"},
      {"terminal.exec", "chat"},
      {"window.open", "console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.lane));
    const std::string base =
        R"({"command": ")" + std::string(c.command) + R"(", "lane": ")" + std::string(c.lane) + "\"";
    const Value left_out = ok("policy.check", base + "}");
    EXPECT_EQ(left_out, ok("policy.check", base + R"(, "readOnly": false})"));
    EXPECT_EQ(left_out, ok("policy.check", base + R"(, "readOnly": false, "callArgs": null})"));
    EXPECT_EQ(*left_out.string_at("command"), c.command);
  }
  // Read-only narrows the assistant's lane, so the flag is read.
  EXPECT_NE(ok("policy.check", R"({"command": "window.open", "readOnly": true})"),
            ok("policy.check", R"({"command": "window.open"})"));
  const std::string no_command = refused("policy.check", json(R"({"lane": "chat"})"));
  EXPECT_TRUE(no_command.starts_with("invalid_args: missing field `command`")) << no_command;

  const Value report = ok("system.policy");
  const Value* actors = report.find("actors");
  ASSERT_NE(actors, nullptr);
  ASSERT_TRUE(actors->is_array());
  ASSERT_GE(actors->as_array().size(), 3u);
  EXPECT_EQ(*actors->as_array()[0].string_at("id"), "console");
}

}  // namespace
}  // namespace orvex_desktop::api
