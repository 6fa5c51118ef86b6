#include "desktop/wm-types/effect.h"

#include <gtest/gtest.h>

#include <map>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_wm_types {
namespace {

using effect::Effect;

TEST(EffectTable, EveryListedCommandAnswersItsClass) {
  std::map<Effect, int> per_class;
  for (const effect::CommandEffect& row : effect::command_table()) {
    EXPECT_EQ(effect::of(row.name), row.effect) << row.name;
    ++per_class[row.effect];
  }
  const std::map<Effect, int> expected = {
      {Effect::Read, 215},  {Effect::ReadNet, 5},   {Effect::ReadCapture, 3}, {Effect::Local, 102},
      {Effect::Screen, 90}, {Effect::Input, 44},    {Effect::External, 26},   {Effect::Code, 16},
      {Effect::PersonOnly, 51}};
  EXPECT_EQ(per_class, expected);
  EXPECT_EQ(effect::command_table().size(), 552u);
}

TEST(EffectTable, Lookups) {
  struct Case {
    const char* command;
    std::optional<Effect> effect;
  } cases[] = {
      {"fs.read", Effect::Read},
      {"fs.write", Effect::Local},
      {"web.fetch", Effect::ReadNet},
      {"window.capture", Effect::ReadCapture},
      {"terminal.exec", Effect::Code},
      {"system.factoryReset", Effect::PersonOnly},
      {"agent.activity", Effect::Read},    // the first name in byte order
      {"workspace.trashPlan", Effect::Read},  // and the last
      {"FS.READ", std::nullopt},
      {"fs.read ", std::nullopt},
      {"fs", std::nullopt},
      {"", std::nullopt},
      {"app.notes.list", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(effect::of(c.command), c.effect) << c.command;
}

TEST(EffectTable, LabelsAndDescriptions) {
  EXPECT_EQ(effect::label(Effect::ReadNet), "read-net");
  EXPECT_EQ(effect::label(Effect::PersonOnly), "person-only");
  EXPECT_FALSE(effect::description(Effect::Read));
  EXPECT_EQ(effect::description(Effect::Input), "uses the keyboard, pointer, clipboard or microphone");
  EXPECT_EQ(effect::description(Effect::Local), "changes Orvex's own state");
}

TEST(PackageEffects, ParseAndAnnotations) {
  using effect::PackageEffect;
  EXPECT_EQ(effect::parse_package_effect(" write "), PackageEffect::Write);
  EXPECT_EQ(effect::parse_package_effect("\xC2\xA0read\n"), PackageEffect::Read);
  EXPECT_EQ(effect::parse_package_effect("external"), PackageEffect::External);
  for (const char* bad : {"Read", "writes", "", " ", "re ad"}) EXPECT_FALSE(effect::parse_package_effect(bad)) << bad;

  effect::ToolAnnotations read_only{true, false, false};
  EXPECT_EQ(orvex_json::to_string(read_only.to_json()),
            R"({"readOnlyHint":true,"destructiveHint":false,"openWorldHint":false})");
}

TEST(ReplyExpected, Decide) {
  struct Case {
    const char* sender;
    std::optional<bool> stated;
    bool value;
    const char* why;
  } cases[] = {
      {"task:t1", true, true, "the sender asked for an answer (expectReply: true)"},
      {"console", false, false, "the sender said no answer is wanted (noReply)"},
      {"console", std::nullopt, true, "sent by a person without saying; a person's messages expect an answer"},
      {"external", std::nullopt, true, "sent by a person without saying; a person's messages expect an answer"},
      {"system", std::nullopt, true, "sent by the assistant without saying; its messages expect an answer"},
      {"task:t3", std::nullopt, false, "sent by an agent without expectReply; agent-to-agent mail is one-way"},
      {"notes", std::nullopt, false, "sent by an agent without expectReply; agent-to-agent mail is one-way"},
      {"System", std::nullopt, false, "sent by an agent without expectReply; agent-to-agent mail is one-way"},
  };
  for (const Case& c : cases) {
    auto e = reply_expected::decide(c.sender, c.stated);
    EXPECT_EQ(e.value, c.value) << c.sender;
    EXPECT_EQ(e.why, c.why) << c.sender;
  }
  EXPECT_EQ(orvex_json::to_string(reply_expected::decide("system", std::nullopt).to_json()),
            R"({"value":true,"why":"sent by the assistant without saying; its messages expect an answer"})");
}

TEST(ReplyExpected, ColumnAndWaived) {
  using std::nullopt;
  struct Case {
    std::optional<bool> expect, no;
    std::optional<bool> stored;
  } cases[] = {{false, true, false}, {nullopt, true, false}, {true, false, true},   {true, nullopt, true},
               {false, false, false}, {false, nullopt, false}, {nullopt, false, nullopt}, {nullopt, nullopt, nullopt}};
  for (const Case& c : cases) {
    auto r = reply_expected::column(c.expect, c.no);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.stored);
  }
  auto both = reply_expected::column(true, true);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), error::ApiError("invalid_args",
                                          "expectReply: true and noReply: true contradict each other; pass one"));

  struct Waive {
    const char* args;
    bool waived;
  } waives[] = {{R"({"expectReply":false})", true}, {R"({"expectReply":"false"})", false},
                {R"({"expectReply":null})", false}, {R"({"expectReply":true})", false},
                {R"({})", false},                   {R"([false])", false}};
  for (const Waive& w : waives) EXPECT_EQ(reply_expected::waived(*orvex_json::read(w.args)), w.waived) << w.args;
}

}  // namespace
}  // namespace orvex_wm_types
