// The name commands at the dispatcher: a real core on a temporary profile, its real settings file,
// each command run through `Core::dispatch_as` for the caller it is about.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/dispatching_core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

using testing::text_of;

class AgentNamesCommandsTest : public testing::DispatchingCore {
 protected:
  AgentNamesCommandsTest() : DispatchingCore("orvex-agent-names") {}

  // The setting as the settings file holds it, as JSON text ("" when absent).
  std::string saved(std::string_view key) const {
    auto file = orvex_json::read(orvex_testing::read_file(profile_.settings_path()));
    if (!file) return "";
    const Value* value = file->find(key);
    return value == nullptr ? "" : orvex_json::to_string(*value);
  }
};

TEST_F(AgentNamesCommandsTest, TheReadingIsServed) {
  const DispatchResult reading = run(Caller::Agent{.owner = "code-agent", .name = "milo"}, "agents.names");
  ASSERT_TRUE(reading.has_value()) << text_of(reading);
  ASSERT_NE(reading->string_at("set"), nullptr);
  EXPECT_EQ(*reading->string_at("set"), "friends");
  EXPECT_EQ(orvex_json::to_string(*reading->find("next")), R"(["milo","hugo","poppy"])");
}

TEST_F(AgentNamesCommandsTest, OnlyThePersonChangesTheNaming) {
  for (Caller caller : {Caller(Caller::Agent{.owner = "code-agent", .name = "milo"}), Caller(Caller::System{})}) {
    const DispatchResult refused = run(caller, "agents.setNames", json(R"({"set": "trees"})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "forbidden");
  }
  EXPECT_EQ(saved("agentNameSet"), "");

  const DispatchResult changed = run(Caller::Console{}, "agents.setNames", json(R"({"custom": ["ada, Bo\nada"]})"));
  ASSERT_TRUE(changed.has_value()) << text_of(changed);
  EXPECT_EQ(*changed->string_at("set"), "custom");
  EXPECT_EQ(saved("agentNames"), R"(["ada","Bo"])");
}

TEST_F(AgentNamesCommandsTest, ArgumentsOfTheWrongTypeAreRefused) {
  const DispatchResult refused = run(Caller::Console{}, "agents.setNames", json(R"({"custom": "ada"})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "invalid_args");
  const DispatchResult unknown = run(Caller::Console{}, "agents.setNames", json(R"({"set": "Friends"})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(text_of(unknown), R"(invalid_args: no name set "Friends"; choose one of custom, friends, animals, trees)");
}

}  // namespace
}  // namespace orvex_desktop::api
