// The name commands over a real settings file and the test host's running agents.
#include "desktop/agents/names_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace orvex_agents::names::commands {
namespace {

using orvex_json::Value;
using orvex_wm_types::args::agents::SetNamesArgs;

std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.as_array()) out.push_back(v.as_string());
  return out;
}

TEST(AgentNameCommands, SkippedOwnNamesGiveTheFirstReason) {
  const orvex_json::Array rows =
      skipped({"mila", " ", "milo", "two words", "nova", "2pac", "Nora", "birch"}, {"Nova"});
  std::vector<std::pair<std::string, std::string>> got;
  for (const Value& row : rows) got.emplace_back(row.find("name")->as_string(), row.find("why")->as_string());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"milo", "sounds like mila, so it is skipped while mila is in use"},
      {"two words", "not a name: one word, starting with a letter"},
      {"nova", "sounds like Nova, the assistant's name"},
      {"2pac", "not a name: one word, starting with a letter"},
      {"Nora", "sounds like Nova, the assistant's name"},
  };
  EXPECT_EQ(got, want);
}

TEST(AgentNameCommands, OwnNamesAreSplitTrimmedAndKeptOnce) {
  EXPECT_EQ(cleaned({"ada,Bo\nada"}), (std::vector<std::string>{"ada", "Bo"}));
  EXPECT_EQ(cleaned({" x ,, y\r\n", "X", "BO", "z"}), (std::vector<std::string>{"x", "y", "BO", "z"}));
  EXPECT_TRUE(cleaned({" , \n"}).empty());
}

TEST(AgentNameCommands, UnknownSetsAreRefusedExactly) {
  EXPECT_EQ(refuse_set("friends"), std::nullopt);
  EXPECT_EQ(refuse_set("custom"), std::nullopt);
  const auto refusal = refuse_set("Friends");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code, "invalid_args");
  EXPECT_EQ(refusal->message, R"(no name set "Friends"; choose one of custom, friends, animals, trees)");
  EXPECT_EQ(refuse_set("a\"b\n")->message, R"(no name set "a\"b\n"; choose one of custom, friends, animals, trees)");
}

class NameCommandsTest : public ::testing::Test {
 protected:
  NameCommandsTest() {
    store_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(store_.get());
    host_->add_instance(Instance{.name = "milo", .agent = "milo", .package_id = "code-agent", .window_id = "w1"},
                        std::string("ws1"));
    host_->add_instance(Instance{.name = "kai", .agent = "kai", .package_id = "code-agent", .window_id = "w2"},
                        std::string("ws1"));
    host_->set_installed({Value(orvex_json::Object{})});
  }

  // The two settings as the file holds them, as JSON text ("" for a key that is absent).
  std::string saved(std::string_view key) const {
    auto file = orvex_json::read(orvex_testing::read_file(dir_.path() / "settings.json"));
    if (!file) return "unreadable";
    const Value* value = file->find(key);
    return value == nullptr ? "" : orvex_json::to_string(*value);
  }

  orvex_testing::TempDir dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
};

TEST_F(NameCommandsTest, ReadingShowsPoolsNextNamesAndFormerNames) {
  Former& former = host_->agent_state().former.get();
  former.renamed("w1", "hazel", "birch");
  former.renamed("w1", "birch", "milo");
  const Value reading = names(*host_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reading.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"set", "sets", "custom", "skipped", "next", "agents"}));
  EXPECT_EQ(reading.find("set")->as_string(), "friends");
  ASSERT_EQ(reading.find("sets")->as_array().size(), 3u);
  EXPECT_EQ(orvex_json::to_string(reading.find("sets")->as_array()[1]).substr(0, 60),
            R"({"id":"animals","label":"Animals","about":"Animals a child w)");
  EXPECT_TRUE(reading.find("custom")->as_array().empty());
  // milo is taken and daisy sounds like Deze, one of the assistant's default names.
  EXPECT_EQ(texts(*reading.find("next")), (std::vector<std::string>{"hugo", "poppy", "felix"}));
  EXPECT_EQ(orvex_json::to_string(*reading.find("agents")),
            R"([{"name":"milo","app":"code-agent","formerly":["hazel","birch"]},)"
            R"({"name":"kai","app":"code-agent","formerly":[]}])");
}

TEST_F(NameCommandsTest, HostOperationsSeeTheRunningAgentsAndTheirFormerNames) {
  host_->agent_state().former.get().renamed("w1", "hazel", "milo");
  host_->agent_state().former.get().renamed("w7", "amber", "gone");  // no agent runs in w7
  EXPECT_EQ(heard_names(*host_), (std::vector<Heard>{{"milo", "milo"}, {"kai", "kai"}, {"hazel", "milo"}}));
  EXPECT_TRUE(name_taken(*host_, "HAZEL"));
  EXPECT_FALSE(name_taken(*host_, "amber"));  // forgotten with its window
  EXPECT_EQ(next_name(*host_), "hugo");
  EXPECT_EQ(free_names(*host_, 2), (std::vector<std::string>{"hugo", "poppy"}));
  EXPECT_EQ(name_clash(*host_, "w1", "hazel"), std::nullopt);  // milo may take its old name back
  EXPECT_EQ(name_clash(*host_, "w2", "hazel"),
            R"("hazel" still reaches milo (it was milo's name), so it cannot go to another agent while milo is open)");
  EXPECT_EQ(name_clash(*host_, "w2", "Kai"), std::nullopt);
}

TEST_F(NameCommandsTest, SetNamesStoresTheCleanedListAndKeepsWhatIsAbsent) {
  auto answer = set_names(*host_, SetNamesArgs{.set = std::string("trees"), .custom = std::nullopt});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->find("set")->as_string(), "trees");
  EXPECT_EQ(texts(*answer->find("next")), (std::vector<std::string>{"amber", "birch", "cedar"}));

  answer = set_names(*host_, SetNamesArgs{.set = std::nullopt, .custom = std::vector<std::string>{"ada,Bo\nada"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(texts(*answer->find("custom")), (std::vector<std::string>{"ada", "Bo"}));
  EXPECT_EQ(answer->find("set")->as_string(), "trees");  // the chosen pool stays
  EXPECT_EQ(saved("agentNames"), R"(["ada","Bo"])");
  EXPECT_EQ(saved("agentNameSet"), R"("trees")");

  // An empty list clears the own names.
  answer = set_names(*host_, SetNamesArgs{.set = std::nullopt, .custom = std::vector<std::string>{}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(saved("agentNames"), "[]");
  EXPECT_EQ(saved("agentNameSet"), R"("trees")");
}

TEST_F(NameCommandsTest, ARefusedSetChangesNothing) {
  ASSERT_TRUE(
      set_names(*host_, SetNamesArgs{.set = std::string("animals"), .custom = std::vector<std::string>{"ada"}}));
  const auto refused =
      set_names(*host_, SetNamesArgs{.set = std::string("Friends"), .custom = std::vector<std::string>{"zed"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "invalid_args");
  EXPECT_EQ(saved("agentNameSet"), R"("animals")");
  EXPECT_EQ(saved("agentNames"), R"(["ada"])");
}

TEST_F(NameCommandsTest, AnOwnListWithoutAChosenSetIsUsed) {
  ASSERT_TRUE(store_->update([](orvex_settings::settings::Settings& s) {
    s.agent_name_set.reset();
    s.agent_names = {" ", "two words", "mila", "milo"};
  }));
  const Value reading = names(*host_);
  EXPECT_EQ(reading.find("set")->as_string(), "custom");
  EXPECT_EQ(texts(*reading.find("custom")), (std::vector<std::string>{" ", "two words", "mila", "milo"}));
  EXPECT_EQ(orvex_json::to_string(*reading.find("skipped")),
            R"([{"name":"two words","why":"not a name: one word, starting with a letter"},)"
            R"({"name":"milo","why":"sounds like mila, so it is skipped while mila is in use"}])");
  // mila sounds like the running milo, so the own list is used up and numbered.
  EXPECT_EQ(texts(*reading.find("next")), (std::vector<std::string>{"mila-2", "mila-3", "mila-4"}));
}

}  // namespace
}  // namespace orvex_agents::names::commands
