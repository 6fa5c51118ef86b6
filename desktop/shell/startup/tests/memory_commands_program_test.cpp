// The memory commands of the real program, headless in its own HOME on the isolated test route,
// with the fake model endpoint on 127.0.0.1 as the "custom" provider: a conversation consolidated
// into the page "me", read back over the command port (catalogue, folders, pages, search, the
// trace of the fact to the user's words, the ledger, viewer notes, the live conversation's turns),
// the next chat turn carrying the memory's blocks, the person's forget and rename, the consent
// gate without the route, and the pages after a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kAnswer = "Noted, thanks.";

// A package granted `memory` that reads a page and the catalogue when a command asks it to.
constexpr std::string_view kMemoryPackage = R"(
app.define({
  commands: {
    read: async () => await app.memory.read("me"),
    catalogue: async () => {
      try {
        return { answered: await app.memory.catalogue() };
      } catch (e: any) {
        return { code: e.code, message: e.message };
      }
    },
  },
});
)";

std::vector<std::string> ids_of(const Value& input, std::string_view list) {
  std::vector<std::string> out;
  if (const Value* items = input.find(list); items != nullptr && items->is_array()) {
    for (const Value& item : items->as_array()) {
      if (const std::string* id = item.string_at("id")) out.push_back(*id);
    }
  }
  return out;
}
std::string id_list(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += std::string(out.empty() ? "" : ",") + "\"" + id + "\"";
  return out;
}

class MemoryCommandsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_.chat("<say>" + std::string(kAnswer) + "</say><stop/>");
    // The consolidation: one observation per message, one reflection of them all, promoted as a
    // claim on the page "me".
    endpoint_.on_schema("observations", [](const Value& input) {
      std::string out;
      for (const std::string& id : ids_of(input, "messages")) {
        out += std::string(out.empty() ? "" : ",") +
               R"({"text":"The user lives in Tarnholm","kind":"fact","speaker":"user","certainty":0.9,"source_message_ids":[")" +
               id + R"("]})";
      }
      return R"({"observations":[)" + out + "]}";
    });
    endpoint_.on_schema("reflections", [](const Value& input) {
      return R"({"reflections":[{"text":"The user lives in Tarnholm","kind":"fact","observation_ids":[)" +
             id_list(ids_of(input, "observations")) +
             R"(],"confidence":0.9,"promote":true,"reason":"home"}],"discard_observation_ids":[]})";
    });
    endpoint_.on_schema("wiki_ops", [](const Value& input) {
      const std::vector<std::string> refs = ids_of(input, "reflections");
      const std::string rest = R"(,"claim_id":null,"target_slug":null,"reflection_ids":[)" + id_list(refs) +
                               R"(],"reason":"home","aliases":[],"qualifier":null,"disambiguation":null,"sensitive":null,)"
                               R"("relation":null,"section":null,"claim_ids":[],"mention":null,"candidates":[]})";
      return R"({"ops":[{"op":"create_entity","page_slug":"","kind":"me","title":"Me","summary":"The user","text":null)" +
             rest +
             R"(,{"op":"add_claim","page_slug":"me","kind":null,"title":null,"summary":null,"text":"Lives in Tarnholm")" +
             rest + "]}";
    });
    endpoint_.on_schema("turn_summaries", [](const Value& input) {
      std::string out;
      for (const Value& turn : input.find("turns")->as_array()) {
        out += std::string(out.empty() ? "" : ",") + R"({"turn":)" + orvex_json::to_string(*turn.find("turn")) +
               R"(,"summary":"talked about home"})";
      }
      return R"({"summaries":[)" + out + "]}";
    });
    const std::string unsaved = orvex_desktop::testing::use_fake_provider(
        profile(), server_,
        [](orvex_settings::settings::Settings& s) { s.approved_permissions["memory-reader"] = {"memory"}; });
    ASSERT_TRUE(orvex_testing::packages::write(
        apps(), "memory-reader", kMemoryPackage,
        orvex_json::read(R"({"permissions": {"memory": true}, "commands": {"read": {}, "catalogue": {}}})")->as_object()));
    ASSERT_TRUE(unsaved.empty()) << unsaved;
    orvex_testing::write_file(profile() / "isolated-test-profile", "");
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path apps() const { return dir_.path() / "apps"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  std::string ledger_path() const {
    for (const auto& entry : fs::directory_iterator(profile() / "memory_engine" / "store" / "memories")) {
      if (entry.is_directory()) return (entry.path() / "dag.jsonl").string();
    }
    return {};
  }

  void start(bool route) {
    orvex_testing::LaunchOptions options;
    options.env.emplace_back("VAVOVEZ_ER_APPS_DIR", apps().string());
    if (route) options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
    launch_ = std::make_unique<orvex_testing::Launch>(ORVEX_DESKTOP_BINARY, home(), options);
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }
  Value call(std::string_view name, std::string_view args = "{}") { return orvex_testing::command(port_, name, args); }
  Value ok(std::string_view name, std::string_view args = "{}") {
    const Value answer = call(name, args);
    EXPECT_TRUE(answer.is_object() && answer.find("ok") != nullptr && answer.find("ok")->as_bool())
        << name << " " << orvex_json::to_string(answer);
    const Value* result = answer.find("result");
    return result != nullptr ? *result : Value();
  }
  // "code: message" of a command that must fail.
  std::string refusal(std::string_view name, std::string_view args) {
    const Value answer = call(name, args);
    const Value* error = answer.find("error");
    if (error == nullptr) return "(answered) " + orvex_json::to_string(answer);
    const std::string* code = error->string_at("code");
    const std::string* message = error->string_at("message");
    return (code ? *code : "?") + ": " + (message ? *message : "?");
  }
  void say(const std::string& text) {
    const Value answer = ok("chat.send", orvex_json::to_string(Value(orvex_json::Object{{"message", Value(text)}})));
    EXPECT_EQ(*answer.find("answer"), Value(std::string(kAnswer)));
  }

  orvex_testing::TempDir dir_{"orvex-memory-commands"};
  orvex_testing::ScriptedServer server_;
  orvex_testing::FakeModelEndpoint endpoint_{server_};
  std::unique_ptr<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

TEST_F(MemoryCommandsProgram, TheMemoryAnswersOverThePort) {
  start(true);
  // Bad input answers its code and writes nothing (nothing else writes before the first turn).
  const std::string ledger = ledger_path();
  const std::size_t bytes = orvex_fs::read_file(ledger).value_or("").size();
  EXPECT_TRUE(refusal("memory.node", "{}").starts_with("invalid_args: "));
  EXPECT_TRUE(refusal("wiki.search", R"({"query":5})").starts_with("invalid_args: "));
  EXPECT_EQ(refusal("memory.suggest", R"({"viewer":"@@@","note":"x"})"),
            "bad_args: a viewer note needs the viewer's handle and the note");
  EXPECT_EQ(orvex_fs::read_file(ledger).value_or("").size(), bytes);

  say("I live in Tarnholm, up by the lake.");
  say("My son Bo started school in Tarnholm this week.");
  say("Bo loves the ferry there.");
  ok("chat.clear");
  std::string claim;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const Value catalogue = call("memory.catalogue");
    const Value* result = catalogue.find("result");
    if (result == nullptr || result->find("live") == nullptr) return false;
    const Value* processing = result->find("live")->find("processing");
    if (processing == nullptr || processing->as_bool()) return false;
    const Value page = call("wiki.read", R"({"page":"me"})");
    const Value* claims = page.find("result") != nullptr ? page.find("result")->find("claims") : nullptr;
    if (claims == nullptr || claims->as_array().empty()) return false;
    claim = *claims->as_array()[0].string_at("id");
    return true;
  })) << launch_->log();

  const Value catalogue = ok("memory.catalogue");
  EXPECT_EQ(catalogue.find("memories")->as_array().size(), 1u);
  EXPECT_NE(orvex_json::to_string(ok("wiki.index")).find(R"("slug":"me")"), std::string::npos);
  const Value me = ok("wiki.read", R"({"page":"me"})");
  EXPECT_EQ(*me.find("claims")->as_array()[0].string_at("text"), "Lives in Tarnholm");
  const Value found = ok("wiki.search", R"({"query":"Tarnholm"})");
  EXPECT_EQ(*found.find("hits")->as_array()[0].string_at("slug"), "me");
  const Value trace = ok("memory.trace", R"({"claim":")" + claim + R"("})");
  EXPECT_NE(orvex_json::to_string(*trace.find("messages")).find("I live in Tarnholm"), std::string::npos)
      << orvex_json::to_string(trace);
  const Value dag = ok("memory.dag");
  ASSERT_FALSE(dag.find("nodes")->as_array().empty());
  const std::string short_id = *dag.find("nodes")->as_array()[0].string_at("short");
  ok("memory.node", R"({"id":")" + short_id + R"("})");
  const Value note = ok("memory.suggest", R"({"viewer":"@tessa","note":"Tessa asks about the ferry."})");
  EXPECT_FALSE(note.find("awaitingHost")->as_bool());
  EXPECT_EQ(ok("memory.notes", R"({"all":true})").find("notes")->as_array().size(), 1u);

  // The next turn carries the resident and the recalled block.
  const std::size_t before = server_.requests().size();
  say("What should we do in Tarnholm this weekend?");
  bool carried = false;
  const auto requests = server_.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    const std::string& body = requests[i].body;
    if (body.find("<recalled>") != std::string::npos && body.find("Lives in Tarnholm") != std::string::npos) carried = true;
  }
  EXPECT_TRUE(carried);
  EXPECT_NE(orvex_json::to_string(ok("memory.getTurns", R"({"from":1,"to":1})")).find("\"ok\":true"), std::string::npos);
  ok("memory.searchTurns", R"({"query":"weekend"})");

  // The person's own changes.
  EXPECT_EQ(orvex_json::to_string(ok("memory.forget", R"({"claim":")" + claim + R"("})")),
            R"({"forgotten":")" + claim + R"("})");
  EXPECT_EQ(*ok("wiki.read", R"({"page":"me"})").find("claims")->as_array()[0].string_at("text"),
            "[redacted at user request]");
  EXPECT_EQ(orvex_json::to_string(ok("memory.rename", R"({"name":"Family"})")), R"({"name":"Family"})");
  EXPECT_TRUE(launch_->stop()) << launch_->err();

  // Without the route the port's client is not the person.
  start(false);
  EXPECT_TRUE(refusal("memory.forget", R"({"claim":")" + claim + R"("})").starts_with("consent_is_the_persons"));
  EXPECT_EQ(*ok("wiki.read", R"({"page":"me"})").string_at("slug"), "me");
  EXPECT_EQ(*ok("memory.catalogue").find("memories")->as_array()[0].string_at("name"), "Family");
  // A package's read reaches the memory; its catalogue, asked from the port, is the person's.
  const Value read = ok("apps.memory-reader.read");
  EXPECT_EQ(*read.string_at("slug"), "me") << orvex_json::to_string(read);
  const Value catalogue_by_package = ok("apps.memory-reader.catalogue");
  EXPECT_EQ(orvex_json::to_string(catalogue_by_package),
            R"({"code":"forbidden","message":"memory.catalogue is read only for the person, from a click in the )"
            R"(package's own window; open it and ask them"})");
  // The SourceBooks open beside the memory.
  EXPECT_EQ(ok("sourcebook.books").find("max")->to_u64(), 16u);
  EXPECT_TRUE(launch_->stop()) << launch_->err();
}

}  // namespace
