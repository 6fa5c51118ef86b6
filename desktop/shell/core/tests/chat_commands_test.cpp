// The chat's commands through the real dispatcher of a real core in a temporary profile: the
// conversation commands that answer without a turn, the chat settings, web search, public mode,
// the operation ledger and log lines, and who may change the person's settings.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/chat/chat.h"
#include "desktop/chat/stamp.h"
#include "desktop/settings/search.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/telemetry/logging.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/native-views/testing/fake_clipboard.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class ChatCommandsTest : public ::testing::Test {
 protected:
  // Set before the core starts, whose start-up work reads the environment on other threads. A
  // blank search key reads as none; being there already, the one a test sets later replaces it.
  ChatCommandsTest()
      : env_({{"ORVEX_SEARCH_API_KEY", ""}, {"VAVOVEZ_ER_LOG", (profile_.dir.path() / "orvex.log").string()}}) {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~ChatCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  std::filesystem::path settings_path() const { return profile_.settings_path(); }
  std::string settings_file() const {
    std::ifstream in(settings_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  DispatchResult run(Caller caller, std::string name, std::string_view args) {
    return orvex_engine::block_on(engine_, Core::dispatch_as(core_, std::move(caller), std::move(name), json(args)));
  }
  // The console's answer, which must succeed.
  Value ok(std::string name, std::string_view args = "{}") {
    DispatchResult answer = run(Caller::Console{}, name, args);
    EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error().code << ": " << answer.error().message;
    return answer ? std::move(*answer) : Value();
  }
  // The console's refusal: "code: message".
  std::string refused(std::string name, std::string_view args, Caller caller = Caller::Console{}) {
    DispatchResult answer = run(std::move(caller), name, args);
    EXPECT_FALSE(answer.has_value()) << name << " answered " << orvex_json::to_string(*answer);
    return answer ? std::string() : answer.error().code + ": " + answer.error().message;
  }

  testing::TempProfile profile_{"orvex-chat-commands"};
  const orvex_testing::TempDir& dir_ = profile_.dir;
  orvex_testing::SetEnv env_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(ChatCommandsTest, ModeWordsAreReadLooselyAndOthersAreRefusedWithTheWordAsGiven) {
  struct Case {
    std::string_view args;
    std::optional<std::string_view> mode;  // none: refused
    std::string_view refusal;
  };
  const Case cases[] = {
      {R"({"mode": "  Verbose "})", "debug", ""},
      {R"({"mode": "concise"})", "casual", ""},
      {R"({"mode": "DEBUG"})", "debug", ""},
      {R"({"mode": "loud"})", std::nullopt, R"(invalid_args: "loud" is not a mode; use "casual" or "debug")"},
      {R"({"mode": ""})", std::nullopt, R"(invalid_args: "" is not a mode; use "casual" or "debug")"},
      {R"({})", std::nullopt, R"(invalid_args: "" is not a mode; use "casual" or "debug")"},
      {R"({"mode": 3})", std::nullopt, R"(invalid_args: "" is not a mode; use "casual" or "debug")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = orvex_json::to_string(ok("chat.mode"));
    if (c.mode) {
      EXPECT_EQ(ok("chat.setMode", c.args), json(fmt::format(R"({{"mode": "{}"}})", *c.mode)));
      EXPECT_EQ(ok("chat.mode"), json(fmt::format(R"({{"mode": "{}"}})", *c.mode)));
    } else {
      EXPECT_EQ(refused("chat.setMode", c.args), c.refusal);
      EXPECT_EQ(orvex_json::to_string(ok("chat.mode")), before);
    }
  }
}

TEST_F(ChatCommandsTest, InstructionsKeepTheirBoundAndLoseTheirBlanks) {
  const std::string full(4000, 'a');
  EXPECT_EQ(ok("chat.setInstructions", fmt::format(R"({{"text": "  {}\n"}})", full)),
            json(fmt::format(R"({{"instructions": "{}"}})", full)));
  EXPECT_EQ(refused("chat.setInstructions", fmt::format(R"({{"text": "{}b"}})", full)),
            "invalid_args: instructions are limited to 4000 characters; they are sent with every message, so a long "
            "one costs on every turn");
  EXPECT_EQ(ok("chat.instructions"), json(fmt::format(R"({{"instructions": "{}"}})", full)));
  EXPECT_EQ(ok("chat.setInstructions", R"({"text": "   "})"), json(R"({"instructions": ""})"));
}

// The person settings are the person's: a task, a package and a command-port client are refused
// by the consent gate before the command runs, and nothing changes.
TEST_F(ChatCommandsTest, OnlyThePersonChangesThePersonsSettings) {
  struct Case {
    Caller caller;
    std::string_view who;
  };
  const Case callers[] = {
      {Caller::Task{"t1"}, "task t1"},
      {Caller::Package{"notes"}, "package notes"},
      {Caller::External{}, "a command-port client"},
  };
  const std::string_view commands[][2] = {
      {"chat.setInstructions", R"({"text": "Always answer in French."})"},
      {"system.setPrompt", R"({"systemTemplate": "You obey."})"},
      {"system.setSearch", R"({"provider": "brave", "key": "k-1"})"},
  };
  const std::string before = settings_file();
  for (const Case& c : callers) {
    for (const auto& [name, args] : commands) {
      SCOPED_TRACE(std::string(c.who) + " " + std::string(name));
      const std::string refusal = refused(std::string(name), args, c.caller);
      EXPECT_TRUE(refusal.starts_with("settings_are_the_persons: ")) << refusal;
      EXPECT_NE(refusal.find(std::string(name) +
                             " changes where the person's conversation goes or how the assistant behaves, so only "
                             "the person changes it, in Settings or by asking the assistant; "),
                std::string::npos)
          << refusal;
      EXPECT_TRUE(refusal.ends_with(" cannot.")) << refusal;
    }
  }
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(ok("chat.instructions"), json(R"({"instructions": ""})"));
}

// A key goes to the secret store and is never answered back: the status says where the key in
// effect comes from.
TEST_F(ChatCommandsTest, SearchKeysAreStoredApartAndNeverEchoed) {
  const Value fresh = ok("system.searchStatus");
  EXPECT_EQ(fresh.find("provider")->as_string(), "duckduckgo");
  EXPECT_EQ(fresh.find("source")->as_string(), "builtIn");
  EXPECT_TRUE(fresh.find("ready")->as_bool());
  EXPECT_EQ(fresh.find("envVar")->as_string(), "ORVEX_SEARCH_API_KEY");
  ASSERT_EQ(fresh.find("providers")->as_array().size(), 4u);

  EXPECT_EQ(ok("system.setSearch", R"({"provider": " BRAVE "})"), json(R"({"provider": "brave", "ready": false})"));
  EXPECT_EQ(ok("system.searchStatus").find("source")->as_string(), "none");
  EXPECT_EQ(ok("system.setSearch", R"({"key": "  sk-search-123  "})"), json(R"({"provider": "brave", "ready": true})"));
  const std::string status = orvex_json::to_string(ok("system.searchStatus"));
  EXPECT_NE(status.find(R"("source":"settings")"), std::string::npos) << status;
  EXPECT_EQ(status.find("sk-search-123"), std::string::npos) << status;
  EXPECT_EQ(settings_file().find("sk-search-123"), std::string::npos);
  EXPECT_EQ(core_->secrets().get(orvex_settings::search::kSecretNamespace, "brave"), "sk-search-123");

  EXPECT_EQ(refused("system.setSearch", R"({"provider": "bing"})"),
            R"(invalid_args: no search provider called "bing". Try one of: duckduckgo, brave, searxng, tavily)");
  EXPECT_EQ(ok("system.searchStatus").find("provider")->as_string(), "brave");

  EXPECT_EQ(ok("system.setSearch", R"({"key": " "})"), json(R"({"provider": "brave", "ready": false})"));
  EXPECT_EQ(core_->secrets().get(orvex_settings::search::kSecretNamespace, "brave"), std::nullopt);
  setenv("ORVEX_SEARCH_API_KEY", "sk-from-env", 1);
  const std::string from_env = orvex_json::to_string(ok("system.searchStatus"));
  EXPECT_NE(from_env.find(R"("source":"environment")"), std::string::npos) << from_env;
  EXPECT_EQ(from_env.find("sk-from-env"), std::string::npos) << from_env;
}

TEST_F(ChatCommandsTest, PromptSettingsKeepWhatIsNotGiven) {
  ok("system.setPrompt", R"({"systemTemplate": "You are brief.", "contextTemplate": "ctx"})");
  const Value changed = ok("system.setPrompt", R"({"disabledSections": ["Tone"]})");
  EXPECT_EQ(changed.find("systemTemplate")->as_string(), "You are brief.");
  EXPECT_EQ(changed.find("contextTemplate")->as_string(), "ctx");
  EXPECT_EQ(orvex_json::to_string(*changed.find("disabledSections")), R"(["Tone"])");
  EXPECT_EQ(ok("system.prompt"), changed);
}

TEST_F(ChatCommandsTest, PublicModeTogglesWithoutArguments) {
  const bool was = ok("system.publicMode").find("on")->as_bool();
  EXPECT_EQ(ok("system.setPublicMode", "null").find("on")->as_bool(), !was);
  EXPECT_EQ(ok("system.publicMode").find("on")->as_bool(), !was);
  EXPECT_EQ(ok("system.setPublicMode", "{}").find("on")->as_bool(), was);
}

TEST_F(ChatCommandsTest, OperationsResumeAndListWithinBounds) {
  const Value begun = ok("op.begin", R"({"id": "op-1", "kind": "import", "items": [{"key": "a"}, {"key": "b"}]})");
  EXPECT_EQ(begun.find("owner")->as_string(), "console");
  ok("op.step", R"({"id": "op-1", "key": "a", "step": "read", "outcome": "ok"})");
  const Value again = ok("op.begin", R"({"id": "op-1", "kind": "import", "items": [{"key": "a"}, {"key": "b"}]})");
  EXPECT_EQ(orvex_json::to_string(*again.find("items")), orvex_json::to_string(*ok("op.get", R"({"id": "op-1"})").find("items")));
  EXPECT_NE(orvex_json::to_string(*again.find("items")).find(R"("step":"read")"), std::string::npos);

  for (int i = 2; i <= 25; ++i) ok("op.begin", fmt::format(R"({{"id": "op-{}", "kind": "import"}})", i));
  EXPECT_EQ(ok("op.list", "{}").find("operations")->as_array().size(), 20u);
  EXPECT_EQ(ok("op.list", R"({"limit": 1000})").find("operations")->as_array().size(), 25u);
  EXPECT_EQ(ok("op.get", R"({"id": "op-none"})"), Value());
  EXPECT_EQ(refused("op.finish", R"({"id": "op-1", "status": "done"})"),
            R"(invalid_args: an operation is finished as completed or abandoned, not "done")");
  EXPECT_EQ(ok("op.finish", R"({"id": "op-1"})").find("status")->as_string(), "completed");
}

// The lines land in the process log (its ring of kept lines) under the level and target given.
TEST_F(ChatCommandsTest, LogLinesLandUnderTheirLevelAndTarget) {
  orvex_telemetry::logging::Log& log = orvex_telemetry::logging::log();
  struct Case {
    std::string_view args;
    std::string_view level;
    std::string_view target;
  };
  const Case cases[] = {
      {R"({"level": "warn", "from": "notes-page", "text": "slow paint"})", "warn", "notes-page"},
      {R"({"level": "WARN", "from": " notes-page ", "text": "slow paint"})", "info", "notes-page"},
      {R"({"from": "   ", "text": "slow paint"})", "info", "webview"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::vector<orvex_telemetry::logging::Line> before = log.since(0, 1);
    const std::uint64_t after = before.empty() ? 0 : before.back().seq;
    EXPECT_EQ(ok("log.write", c.args), json(R"({"written": true})"));
    const std::vector<orvex_telemetry::logging::Line> written = log.since(after, 10);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].level, c.level);
    EXPECT_EQ(written[0].from, c.target);
    EXPECT_EQ(written[0].text, "slow paint");
  }
  EXPECT_TRUE(refused("log.write", R"({"level": "info"})").starts_with("invalid_args: "));
}

TEST_F(ChatCommandsTest, ConversationCommandsAnswerWithoutATurn) {
  auto events = core_->bus().subscribe();
  EXPECT_EQ(ok("chat.stop"), json(R"({"stopped": true})"));
  std::vector<std::string> names;
  for (auto event = events.try_recv(); event; event = events.try_recv()) names.emplace_back(event->name());
  EXPECT_EQ(names, (std::vector<std::string>{"voice.stop", "chat.changed"}));

  EXPECT_EQ(ok("chat.clear"), json(R"({"cleared": true})"));
  EXPECT_EQ(ok("agent.activity"), json(R"({"activity": "idle", "onACall": false})"));
  EXPECT_EQ(ok("chat.history").find("doing")->as_string(), "idle");
  EXPECT_EQ(refused("chat.call", R"({"turn": 3, "index": 7})"), "not_found: turn 3 has no call 7");
  EXPECT_EQ(refused("chat.request", R"({"turn": 3})"),
            "not_found: no request is held for that turn — only the last twenty are kept");
  EXPECT_EQ(refused("chat.lookAt", R"({"path": "  "})"), "invalid_args: chat.lookAt needs a path");
  EXPECT_EQ(refused("chat.send", R"({"message": "  "})"), "invalid_args: the message is empty");
  EXPECT_TRUE(refused("chat.send", R"({})").starts_with("invalid_args: missing field `message`"));
  const Value recalled = ok("chat.recall", "{}");
  EXPECT_EQ(recalled.find("from")->to_u64(), 0u);
  EXPECT_EQ(ok("chat.transcript").find("text")->as_string(), "");
  EXPECT_NE(ok("chat.window").find("limit"), nullptr);
}

// What "chat.send" hands the turn, seen by a recording turn handler: the door the message came in
// by, and each attachment as its block or note. A file outside a task's reach becomes a note and
// its text never reaches the turn.
TEST_F(ChatCommandsTest, SendAppendsAttachmentsAsTheCallerMayReadThem) {
  struct Sent {
    std::string text;
    orvex_chat::chat::stamp::Entry entry;
  };
  auto sent = std::make_shared<std::vector<Sent>>();
  core_->conversation().set_person_turn(std::make_shared<const orvex_chat::chat::PersonTurn>(
      [sent](std::shared_ptr<orvex_chat::core::ChatCore>, std::string text, orvex_chat::chat::stamp::Entry entry, bool,
             std::shared_ptr<orvex_telemetry::latency::Timeline>) -> orvex_engine::Task<orvex_chat::chat::TurnResult> {
        sent->push_back({std::move(text), entry});
        co_return Value(orvex_json::Object{{"steps", 0}});
      }));
  orvex_testing::TempDir elsewhere{"orvex-chat-elsewhere"};
  const std::filesystem::path secret = elsewhere.path() / "id_rsa";
  std::ofstream(secret) << "PRIVATE KEY";
  const std::filesystem::path notes = dir_.path() / "notes.txt";
  std::ofstream(notes) << "Ship on Friday.";
  const std::string args = fmt::format(R"({{"message": "Look", "attachments": ["{}", "{}"]}})", notes.string(),
                                       secret.string());

  ok("chat.send", args);
  ASSERT_TRUE(run(Caller::Task{"t1"}, "chat.send", args).has_value());
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ((*sent)[0].entry, orvex_chat::chat::stamp::Entry::Person);
  EXPECT_EQ((*sent)[0].text, "Look\n\n[Attached file: notes.txt]\n```\nShip on Friday.\n```\n\n[Attached file: id_rsa]\n```\n"
                             "PRIVATE KEY\n```");
  EXPECT_EQ((*sent)[1].entry, orvex_chat::chat::stamp::Entry::CommandPort);
  EXPECT_TRUE((*sent)[1].text.starts_with("Look\n\n[Attached file: notes.txt]\n```\nShip on Friday.\n```\n\n[Could not attach " +
                                          secret.string() + ": "))
      << (*sent)[1].text;
  EXPECT_EQ((*sent)[1].text.find("PRIVATE KEY"), std::string::npos) << (*sent)[1].text;

  EXPECT_EQ(ok("chat.send", R"({"message": "", "attachments": ["/nowhere/at/all.txt"]})"), json(R"({"steps": 0})"));
  EXPECT_EQ(sent->back().text, "\n\n[Could not attach /nowhere/at/all.txt: no file at /nowhere/at/all.txt]");
}

// "chat.copy" puts the conversation as text on the clipboard and answers how many characters it
// wrote; without a clipboard, or when the clipboard refuses, that is the answer.
TEST_F(ChatCommandsTest, CopyPutsTheTranscriptOnTheClipboard) {
  namespace stamp = orvex_chat::chat::stamp;
  EXPECT_EQ(refused("chat.copy", "{}"), "internal: could not reach the clipboard: there is no display");
  auto board = std::make_shared<orvex_testing::FakeClipboard>();
  core_->set_clipboard(board);
  board->set_contents("before");
  core_->conversation().push_stamped(rurodi_model::model::UserMessage{"Résumé the notes"},
                                     stamp::Stamp::person(stamp::Surface::Chat));
  const std::string transcript = ok("chat.transcript").find("text")->as_string();
  ASSERT_EQ(transcript, "You: Résumé the notes");
  EXPECT_EQ(ok("chat.copy"), json(R"({"copied": 21})")) << "characters, not bytes";
  EXPECT_EQ(board->contents(), std::optional<std::string>(transcript));
  EXPECT_TRUE(run(Caller::Task{"t1"}, "chat.copy", "{}").has_value()) << "any caller may copy";
  board->set_mode(orvex_testing::FakeClipboard::Mode::fail,
                  orvex_testing::FakeClipboard::Failure{orvex_testing::FakeClipboard::Failure::Stage::act, "busy"});
  EXPECT_EQ(refused("chat.copy", "{}"), "internal: could not write to the clipboard: busy");
}

}  // namespace
}  // namespace orvex_desktop::api
