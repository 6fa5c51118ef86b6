// Auto-approval and review-gate settings.
#include <gtest/gtest.h>

#include <string>

#include "desktop/settings/auto_approve.h"
#include "desktop/settings/gates.h"
#include "desktop/settings/tests/reading.h"

namespace orvex_settings {
namespace {

using auto_approve::AutoApproveSettings;
using auto_approve::RevokedAuto;
using auto_approve::Rule;
using gates::ReviewGates;

TEST(AutoApproveJson, WrittenInFixedOrder) {
  EXPECT_EQ(orvex_json::to_json(AutoApproveSettings{}), R"({"enabled":false})");
  const AutoApproveSettings full{true, {"ws-1", "ws-2"}, {"agent-read"}, {RevokedAuto{"fs.write", "/a"}}};
  EXPECT_EQ(orvex_json::to_json(full),
            R"({"enabled":true,"workspaces":["ws-1","ws-2"],"rulesOff":["agent-read"],)"
            R"("revoked":[{"capability":"fs.write","subject":"/a"}]})");
  auto back = orvex_json::from_text<AutoApproveSettings>(orvex_json::to_json(full));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
  // Only the non-empty lists are written.
  EXPECT_EQ(orvex_json::to_json(AutoApproveSettings{false, {}, {"x"}, {}}), R"({"enabled":false,"rulesOff":["x"]})");
}

TEST(ReviewGatesJson, WrittenInFixedOrder) {
  EXPECT_EQ(orvex_json::to_json(ReviewGates{}), R"({"privateData":true,"externalSend":true,"destructive":true})");
  EXPECT_EQ(orvex_json::to_json(ReviewGates{false, true, false}),
            R"({"privateData":false,"externalSend":true,"destructive":false})");
}

TEST(ConsentSettingsJson, Reading) {
  struct Case {
    const char* text;
    std::optional<AutoApproveSettings> expected;  // none: refused
    const char* message = "";
  } cases[] = {
      {"{}", AutoApproveSettings{}},
      {R"({"enabled":false})", AutoApproveSettings{}},
      {R"({"rulesOff":["no-such-rule"],"later":[1],"enabled":true})",
       AutoApproveSettings{true, {}, {"no-such-rule"}, {}}},
      {R"({"revoked":[{"subject":"s","capability":"c"}]})", AutoApproveSettings{false, {}, {}, {{"c", "s"}}}},
      {R"({"revoked":[{"capability":"c"}]})", std::nullopt, "missing field `subject`"},
      {R"({"enabled":true,"enabled":false})", std::nullopt, "duplicate field `enabled`"},
      {R"({"enabled":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"workspaces":"ws-1"})", std::nullopt, "invalid type: string \"ws-1\", expected a sequence"},
  };
  orvex_settings::testing::expect_reads<AutoApproveSettings>(cases);

  struct GateCase {
    const char* text;
    std::optional<ReviewGates> expected;
  } gate_cases[] = {
      {"{}", ReviewGates{}},
      {R"({"destructive":false,"other":0})", ReviewGates{true, true, false}},
      {R"({"privateData":false,"externalSend":false})", ReviewGates{false, false, true}},
      {R"({"privateData":false,"privateData":true})", std::nullopt},
      {R"({"externalSend":"no"})", std::nullopt},
  };
  for (const GateCase& c : gate_cases) {
    auto r = orvex_json::from_text<ReviewGates>(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.text;
    }
  }
}

TEST(AutoApprove, Queries) {
  const AutoApproveSettings off{false, {"ws-1"}, {}, {}};
  EXPECT_FALSE(off.on_for("ws-1"));
  EXPECT_FALSE((AutoApproveSettings{true, {}, {}, {}}.on_for("ws-1")));
  const AutoApproveSettings on{true, {"ws-1"}, {"agent-read", "not-a-rule"}, {{"fs.write", "/a"}}};
  EXPECT_TRUE(on.on_for("ws-1"));
  EXPECT_FALSE(on.on_for("WS-1"));
  EXPECT_FALSE(on.on_for("ws-2"));

  for (Rule rule : Rule::all) {
    EXPECT_TRUE(AutoApproveSettings{}.rule_on(rule)) << rule.key();
    EXPECT_EQ(on.rule_on(rule), rule != Rule::AgentRead) << rule.key();
  }

  EXPECT_TRUE(on.is_revoked("fs.write", "/a"));
  EXPECT_FALSE(on.is_revoked("fs.write", "/b"));
  EXPECT_FALSE(on.is_revoked("fs.read", "/a"));
}

TEST(AutoApprove, RuleKeys) {
  const std::pair<Rule, std::string_view> keys[] = {{Rule::WorkspaceRead, "workspace-read"},
                                                    {Rule::WorkspaceFolder, "workspace-folder"},
                                                    {Rule::ProjectWorktree, "project-worktree"},
                                                    {Rule::AgentRead, "agent-read"},
                                                    {Rule::TrustedMcp, "trusted-mcp"}};
  for (auto [rule, key] : keys) {
    EXPECT_EQ(rule.key(), key);
    ASSERT_TRUE(Rule::from_key(key)) << key;
    EXPECT_EQ(*Rule::from_key(key), rule);
  }
  for (std::string_view other : {"Agent-Read", " agent-read", "agent-read ", "", "agent_read"}) {
    EXPECT_FALSE(Rule::from_key(other)) << other;
  }
}

}  // namespace
}  // namespace orvex_settings
