#include "desktop/shared/permissions/provenance.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_desktop_permissions::provenance {

// How tests show origins and hops: their JSON text.
void PrintTo(const Origin& o, std::ostream* os) { *os << orvex_json::to_json(o); }
void PrintTo(const Hop& h, std::ostream* os) { *os << orvex_json::to_json(h); }

namespace {

TEST(OriginJson, MinimalAndFullForms) {
  const Origin typed = Origin::host(Surface::Chat);
  const std::string minimal = R"({"channel":{"kind":"host","surface":"chat"},"actor":"host","lineage":[]})";
  EXPECT_EQ(orvex_json::to_json(typed), minimal);
  EXPECT_EQ(orvex_json::to_value(typed), *orvex_json::read(minimal));

  Origin full = Origin::public_chat("twitch", "sam", "msg-7");
  full.lineage = {
      Hop{HopKind::Task, "t-1", std::nullopt},
      Hop{HopKind::Input, "ops/lead", Channel::Agent{"ops/lead"}},
      Hop{HopKind::Input, "x", Channel::Host{Surface::Shortcut}},
      Hop{HopKind::Input, "y", Channel::Mail{"gmail"}},
      Hop{HopKind::Input, "z", Channel::Package{"notes"}},
      Hop{HopKind::Input, "w", Channel::Inbox{}},
      Hop{HopKind::FollowUp, "v", Channel::Schedule{}},
      Hop{HopKind::Delegation, "u", Channel::CommandPort{}},
      Hop{HopKind::Mail, "s", Channel::PublicChat{"kick"}},
  };
  const std::string full_json =
      R"({"channel":{"kind":"publicChat","platform":"twitch"},"actor":"sam","event":"msg-7","lineage":[)"
      R"({"kind":"task","via":"t-1"},)"
      R"({"kind":"input","via":"ops/lead","from":{"kind":"agent","address":"ops/lead"}},)"
      R"({"kind":"input","via":"x","from":{"kind":"host","surface":"shortcut"}},)"
      R"({"kind":"input","via":"y","from":{"kind":"mail","source":"gmail"}},)"
      R"({"kind":"input","via":"z","from":{"kind":"package","id":"notes"}},)"
      R"({"kind":"input","via":"w","from":{"kind":"inbox"}},)"
      R"({"kind":"followUp","via":"v","from":{"kind":"schedule"}},)"
      R"({"kind":"delegation","via":"u","from":{"kind":"commandPort"}},)"
      R"({"kind":"mail","via":"s","from":{"kind":"publicChat","platform":"kick"}}]})";
  EXPECT_EQ(orvex_json::to_json(full), full_json);
  auto back = orvex_json::from_text<Origin>(full_json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
}

TEST(OriginJson, ReadingFillsAbsentKeysAndSkipsUnknownOnes) {
  struct Case {
    std::string text;
    Origin expected;
  } cases[] = {
      {R"({"channel":{"kind":"inbox"},"actor":"workbench notice"})", Origin::inbox()},
      {R"({"actor":"host","event":null,"channel":{"surface":"voice","kind":"host","extra":1},"more":[1]})",
       Origin::host(Surface::Voice)},
      {R"({"channel":{"kind":"schedule"},"actor":"nightly","lineage":[{"via":"t","kind":"task","from":null}]})",
       Origin::schedule("nightly").hop(HopKind::Task, "t")},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<Origin>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(OriginJson, Refusals) {
  const std::string channels = "`host`, `publicChat`, `mail`, `agent`, `package`, `inbox`, `schedule`, `commandPort`";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"actor":"a"})", "missing field `channel` at line 1 column 13"},
      {R"({"channel":{"kind":"inbox"}})", "missing field `actor` at line 1 column 28"},
      {R"({"channel":{"kind":"inbox"},"actor":"a","event":5})",
       "invalid type: integer `5`, expected a string at line 1 column 49"},
      {R"({"channel":{"kind":"inbox"},"actor":"a","actor":"b"})", "duplicate field `actor` at line 1 column 47"},
      {R"({"channel":{"kind":"inbox"},"actor":"a","lineage":{}})",
       "invalid type: map, expected a sequence at line 1 column 50"},
      {R"({"channel":{"kind":"Host","surface":"chat"},"actor":"a"})",
       "unknown variant `Host`, expected one of " + channels + " at line 1 column 25"},
      {R"({"channel":{"kind":"public_chat","platform":"p"},"actor":"a"})",
       "unknown variant `public_chat`, expected one of " + channels + " at line 1 column 32"},
      {R"({"channel":{"kind":"host"},"actor":"a"})", "missing field `surface` at line 1 column 26"},
      {R"({"channel":{"kind":"agent"},"actor":"a"})", "missing field `address` at line 1 column 27"},
      {R"({"channel":{"surface":"chat"},"actor":"a"})", "missing field `kind` at line 1 column 29"},
      {R"({"channel":{"kind":"inbox","kind":"inbox"},"actor":"a"})", "duplicate field `kind` at line 1 column 33"},
      {R"({"channel":{"kind":"host","surface":"chat","surface":"voice"},"actor":"a"})",
       "duplicate field `surface` at line 1 column 52"},
      {R"({"channel":{"kind":"host","surface":"Chat"},"actor":"a"})",
       "unknown variant `Chat`, expected one of `voice`, `chat`, `console`, `shortcut` at line 1 column 42"},
      {R"({"channel":{"kind":{"host":null},"surface":"chat"},"actor":"a"})",
       "invalid type: map, expected a string at line 1 column 19"},
      {R"({"channel":"host","actor":"a"})",
       R"(invalid type: string "host", expected internally tagged enum Channel at line 1 column 17)"},
      {R"({"channel":["host","chat"],"actor":"a"})",
       "invalid type: sequence, expected internally tagged enum Channel at line 1 column 11"},
      {R"({"channel":{"kind":"inbox"},"actor":"a","lineage":[{"kind":"follow_up","via":"v"}]})",
       "unknown variant `follow_up`, expected one of `task`, `delegation`, `mail`, `followUp`, `input` at line 1 "
       "column 70"},
      {R"({"channel":{"kind":"inbox"},"actor":"a","lineage":[{"kind":"task"}]})",
       "missing field `via` at line 1 column 66"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<Origin>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

TEST(OriginSummaryJson, WrittenWithAllFourKeys) {
  EXPECT_EQ(orvex_json::to_json(Origin::host(Surface::Voice).summary()),
            R"({"badge":"You","kind":"host","trusted":true,"lineage":""})");
  EXPECT_EQ(orvex_json::to_json(Trust::Workbench), R"("workbench")");
}

TEST(Origin, EachChannelsOriginTrustAndBadge) {
  struct Case {
    Origin built;
    Origin expected;
    Trust trust;
    std::string badge;
    std::string kind;
  } cases[] = {
      {Origin::host(Surface::Voice), {Channel::Host{Surface::Voice}, "host", std::nullopt, {}}, Trust::Host, "You",
       "host"},
      {Origin::public_chat("twitch", "sam", "m-1"),
       {Channel::PublicChat{"twitch"}, "sam", "m-1", {}},
       Trust::Outside,
       "Viewer @sam (Twitch)",
       "viewer"},
      {Origin::public_chat("yt", "@sam", std::nullopt),
       {Channel::PublicChat{"yt"}, "@sam", std::nullopt, {}},
       Trust::Outside,
       "Viewer @sam (Yt)",
       "viewer"},
      {Origin::mail("gmail", "mail-3"), {Channel::Mail{"gmail"}, "gmail", "mail-3", {}}, Trust::Outside,
       "Gmail message", "mail"},
      {Origin::agent("team/ops/coder", "e"), {Channel::Agent{"team/ops/coder"}, "team/ops/coder", "e", {}},
       Trust::Workbench, "Agent coder", "agent"},
      {Origin::agent("solo", std::nullopt), {Channel::Agent{"solo"}, "solo", std::nullopt, {}}, Trust::Workbench,
       "Agent solo", "agent"},
      {Origin::package("notes", std::nullopt), {Channel::Package{"notes"}, "notes", std::nullopt, {}},
       Trust::Workbench, "App Notes", "package"},
      {Origin::inbox(), {Channel::Inbox{}, "workbench notice", std::nullopt, {}}, Trust::Outside, "Workbench notice",
       "inbox"},
      {Origin::schedule("nightly"), {Channel::Schedule{}, "nightly", std::nullopt, {}}, Trust::Workbench, "Schedule",
       "schedule"},
      {Origin::command_port(), {Channel::CommandPort{}, "external", std::nullopt, {}}, Trust::Workbench,
       "Command port", "commandPort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.badge);
    EXPECT_EQ(c.built, c.expected);
    EXPECT_EQ(c.built.trust(), c.trust);
    EXPECT_EQ(c.built.is_host(), c.trust == Trust::Host);
    EXPECT_EQ(c.built.is_outside(), c.trust == Trust::Outside);
    EXPECT_EQ(c.built.is_public_chat(), c.kind == "viewer");
    EXPECT_EQ(c.built.summary(), (OriginSummary{c.badge, c.kind, c.trust == Trust::Host, ""}));
  }
}

TEST(Origin, WithInputRecordsTheInputsTrust) {
  const Origin host = Origin::host(Surface::Chat);
  const Origin viewer = Origin::public_chat("twitch", "sam", std::nullopt);
  const Origin agent = Origin::agent("ops/lead", std::nullopt);
  const Origin tainted_agent = agent.with_input(Origin::mail("gmail", std::nullopt));
  const Origin tainted_host = host.with_input(agent);
  struct Case {
    std::string name;
    Origin self;
    Origin other;
    Hop added;
    Trust trust;
    std::string badge;
  } cases[] = {
      {"viewer into host", host, viewer, {HopKind::Input, "sam", Channel::PublicChat{"twitch"}}, Trust::Outside,
       "You, with outside input"},
      {"agent into host", host, agent, {HopKind::Input, "ops/lead", Channel::Agent{"ops/lead"}}, Trust::Workbench,
       "You, with workbench input"},
      {"host into workbench-tainted host", tainted_host, Origin::host(Surface::Voice),
       {HopKind::Input, "host", Channel::Host{Surface::Voice}}, Trust::Workbench, "You, with workbench input"},
      {"mail-tainted agent into host", host, tainted_agent, {HopKind::Input, "ops/lead", Channel::Inbox{}},
       Trust::Outside, "You, with outside input"},
      {"agent-tainted host into host", host, tainted_host, {HopKind::Input, "host", Channel::Agent{"ops/lead"}},
       Trust::Workbench, "You, with workbench input"},
      {"host into package", Origin::package("notes", std::nullopt), host,
       {HopKind::Input, "host", Channel::Host{Surface::Chat}}, Trust::Workbench, "App Notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Origin out = c.self.with_input(c.other);
    ASSERT_EQ(out.lineage.size(), c.self.lineage.size() + 1);
    EXPECT_EQ(out.lineage.back(), c.added);
    EXPECT_EQ(out.channel, c.self.channel);
    EXPECT_EQ(out.actor, c.self.actor);
    EXPECT_EQ(out.trust(), c.trust);
    EXPECT_EQ(out.badge(), c.badge);
  }

  const Origin heard = host.with_input(viewer);
  EXPECT_TRUE(heard.is_public_chat());
  EXPECT_EQ(heard.lineage_line(), "with input from sam");
  EXPECT_FALSE(host.with_input(agent).is_public_chat());
}

TEST(Origin, HopAppendsWithoutLowering) {
  Origin o = Origin::host(Surface::Console).hop(HopKind::Task, "t-1").hop(HopKind::Delegation, "ops/coder");
  o.event = "e-1";
  o = std::move(o).hop(HopKind::Mail, std::string("bob@example.com"));
  const Origin before = o;

  const Origin after = o.hop(HopKind::FollowUp, "t-1");
  EXPECT_EQ(o, before);
  ASSERT_EQ(after.lineage.size(), 4u);
  EXPECT_EQ(after.lineage.back(), (Hop{HopKind::FollowUp, "t-1", std::nullopt}));
  EXPECT_EQ(after.channel, before.channel);
  EXPECT_EQ(after.actor, "host");
  EXPECT_EQ(after.event, "e-1");
  EXPECT_EQ(after.trust(), Trust::Host);
  EXPECT_EQ(after.badge(), "You");
  EXPECT_EQ(after.lineage_line(),
            "task t-1 \u2192 delegated to ops/coder \u2192 mail bob@example.com \u2192 follow-up from t-1");
  EXPECT_EQ(after.with_input(Origin::inbox()).lineage_line(),
            "task t-1 \u2192 delegated to ops/coder \u2192 mail bob@example.com \u2192 follow-up from t-1 \u2192 "
            "with input from workbench notice");
}

TEST(Origin, FromInputsStartsFromTheFirstLessTrustedOne) {
  const Origin chat = Origin::host(Surface::Chat);
  const Origin voice = Origin::host(Surface::Voice);
  const Origin mail = Origin::mail("gmail", "m-1");
  const Origin agent = Origin::agent("ops", std::nullopt);
  struct Case {
    std::string name;
    std::vector<Origin> inputs;
    std::optional<Origin> expected;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"one", {mail}, mail},
      {"host, mail, host", {chat, mail, voice}, mail.with_input(chat).with_input(voice)},
      {"two hosts", {voice, chat}, voice.with_input(chat)},
      {"host, agent, mail", {chat, agent, mail}, agent.with_input(chat).with_input(mail)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Origin::from_inputs(c.inputs), c.expected);
  }
  EXPECT_EQ(Origin::from_inputs({chat, mail, voice})->trust(), Trust::Outside);
}

TEST(TitleCase, UpperCasesTheFirstCharacterOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"twitch", "Twitch"},
      {"YouTube", "YouTube"},
      {"my app", "My app"},
      {"1st", "1st"},
      {"\u00e9lan", "\u00c9lan"},            // é
      {"\u00dfpa\u00df", "SSpa\u00df"},     // ß becomes two letters
      {"\u01c6emal", "\u01c4emal"},          // ǆ takes the upper-case form, not the title-case one
      {"\U00010428x", "\U00010400x"},        // a letter outside the basic plane
      {"\u4e2d\u6587", "\u4e2d\u6587"},      // no case
  };
  for (const Case& c : cases) EXPECT_EQ(title_case(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvex_desktop_permissions::provenance
