#include "desktop/chat/stamp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "libs/platform/json/json.h"

namespace orvex_chat::chat::stamp {

void PrintTo(const Stamp& s, std::ostream* os) { *os << orvex_json::to_json(s); }

namespace {

using orvex_desktop_permissions::provenance::HopKind;
using orvex_wm_types::caller::Caller;

Stamp make(std::optional<Origin> origin, std::optional<Trust> trust, std::optional<Role> role,
           std::optional<Actor> actor) {
  return Stamp{std::move(origin), trust, role, actor};
}

// An origin reaching the chat through a viewer of a public chat: trust outside.
Origin viewer() { return Origin::public_chat("twitch", "sam", "m-1").hop(HopKind::Task, "t-1"); }

TEST(StampTest, ConstructorsGiveTheirMembers) {
  const Origin agent = Origin::agent("ops/lead", std::nullopt);  // workbench trust
  const Origin host = Origin::host(Surface::Console);              // host trust, never granted on behalf
  struct Case {
    const char* name;
    Stamp got;
    Stamp expected;
  } cases[] = {
      {"person", Stamp::person(Surface::Voice),
       make(Origin::host(Surface::Voice), Trust::Host, Role::User, Actor::Person)},
      {"command_port", Stamp::command_port(),
       make(Origin::command_port(), Trust::Workbench, Role::User, Actor::Unknown)},
      {"on_behalf host", Stamp::on_behalf(Actor::Runtime, host),
       make(host, Trust::Workbench, std::nullopt, Actor::Runtime)},
      {"on_behalf outside", Stamp::on_behalf(Actor::Workbench, viewer()),
       make(viewer(), Trust::Outside, std::nullopt, Actor::Workbench)},
      {"assistant", Stamp::assistant(agent), make(agent, Trust::Workbench, std::nullopt, Actor::Assistant)},
      {"task", Stamp::task(viewer()), make(viewer(), Trust::Outside, std::nullopt, Actor::Subagent)},
      {"runtime with origin", Stamp::runtime(host), make(host, Trust::Workbench, std::nullopt, Actor::Runtime)},
      {"runtime without", Stamp::runtime(std::nullopt), make(std::nullopt, std::nullopt, std::nullopt, Actor::Runtime)},
      {"of_run", Stamp::of_run(viewer()), make(viewer(), Trust::Outside, std::nullopt, Actor::Runtime)},
      {"package", Stamp::package("notes"),
       make(Origin::package("notes", std::nullopt), Trust::Outside, std::nullopt, Actor::Workbench)},
      {"on_call", Stamp::on_call(), make(host_call(), Trust::Workbench, std::nullopt, Actor::Assistant)},
      {"typed_note", Stamp::typed_note(),
       make(Origin::host(Surface::Chat), Trust::Workbench, std::nullopt, Actor::Runtime)},
      {"transcript assistant", Stamp::transcript("assistant", viewer()),
       make(viewer(), Trust::Outside, std::nullopt, Actor::Assistant)},
      {"transcript user", Stamp::transcript("user", Origin::command_port()),
       make(Origin::command_port(), Trust::Outside, std::nullopt, Actor::Unknown)},
      {"transcript user, no origin", Stamp::transcript("user", std::nullopt),
       make(std::nullopt, Trust::Outside, std::nullopt, Actor::Unknown)},
      {"transcript system", Stamp::transcript("system", viewer()), Stamp{}},
      {"transcript without role", Stamp::transcript(std::nullopt, viewer()), Stamp{}},
      {"transcript User", Stamp::transcript("User", viewer()), Stamp{}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(host_call(), Origin::host(Surface::Voice));
}

TEST(StampTest, OriginOfOnlyNamesCommandPortClients) {
  EXPECT_EQ(origin_of(Caller::External{}), Origin::command_port());
  for (const Caller& caller : {Caller(Caller::Console{}), Caller(Caller::System{}), Caller(Caller::Package{"notes"}),
                               Caller(Caller::Task{"t-1"}), Caller::agent("mcp", std::nullopt)}) {
    EXPECT_EQ(origin_of(caller), std::nullopt) << caller.address();
  }
}

TEST(StampTest, WithinLowersTrustToTheOuterStamp) {
  const auto with_trust = [](std::optional<Trust> trust) {
    Stamp s = Stamp::person(Surface::Chat);
    s.trust = trust;
    return s;
  };
  struct Case {
    std::optional<Trust> own;
    std::optional<Trust> outer;
    Trust expected;
  } cases[] = {
      {Trust::Host, Trust::Outside, Trust::Outside},        {std::nullopt, Trust::Workbench, Trust::Workbench},
      {Trust::Workbench, std::nullopt, Trust::Outside},     {Trust::Outside, Trust::Host, Trust::Outside},
      {Trust::Workbench, Trust::Host, Trust::Workbench},    {Trust::Host, Trust::Host, Trust::Host},
      {std::nullopt, std::nullopt, Trust::Outside},
  };
  for (const Case& c : cases) {
    Stamp expected = with_trust(c.expected);  // everything but the trust unchanged
    EXPECT_EQ(Stamp::within(with_trust(c.own), make(std::nullopt, c.outer, std::nullopt, std::nullopt)), expected);
  }
}

TEST(StampTest, IsRequestForThePersonAndCommandPortClientsOnly) {
  Stamp person_notice = Stamp::person(Surface::Chat);
  person_notice.role = Role::Notice;
  Stamp unknown_from_host = Stamp::command_port();
  unknown_from_host.origin = Origin::host(Surface::Chat);
  Stamp user_without_actor = Stamp::person(Surface::Chat);
  user_without_actor.actor = std::nullopt;
  Stamp unknown_without_origin = Stamp::command_port();
  unknown_without_origin.origin = std::nullopt;
  Stamp runtime_user = Stamp::runtime(Origin::command_port());
  runtime_user.role = Role::User;
  struct Case {
    const char* name;
    Stamp stamp;
    bool expected;
  } cases[] = {
      {"command_port", Stamp::command_port(), true},
      {"person", Stamp::person(Surface::Voice), true},
      {"person as notice", person_notice, false},
      {"unknown actor on the host channel", unknown_from_host, false},
      {"user role without actor", user_without_actor, false},
      {"unknown actor without origin", unknown_without_origin, false},
      {"runtime actor on the command port", runtime_user, false},
      {"transcript user", Stamp::transcript("user", Origin::command_port()), false},
      {"empty", Stamp{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Stamp::is_request(c.stamp), c.expected) << c.name;
}

TEST(StampJson, WritesPresentMembersInOrderAndReadsThemBack) {
  struct Case {
    Stamp stamp;
    std::string json;
  } cases[] = {
      {Stamp{}, "{}"},
      {make(std::nullopt, std::nullopt, std::nullopt, Actor::Subagent), R"({"actor":"subagent"})"},
      {Stamp::person(Surface::Voice),
       R"({"actor":"person","origin":{"channel":{"kind":"host","surface":"voice"},"actor":"host","lineage":[]},)"
       R"("trust":"host","role":"user"})"},
      {make(std::nullopt, Trust::Outside, Role::Tool, std::nullopt), R"({"trust":"outside","role":"tool"})"},
      {make(std::nullopt, std::nullopt, Role::Notice, Actor::Workbench), R"({"actor":"workbench","role":"notice"})"},
      {make(std::nullopt, std::nullopt, Role::Assistant, Actor::Assistant), R"({"actor":"assistant","role":"assistant"})"},
      {make(std::nullopt, Trust::Workbench, std::nullopt, Actor::Runtime), R"({"actor":"runtime","trust":"workbench"})"},
      {make(std::nullopt, std::nullopt, std::nullopt, Actor::Unknown), R"({"actor":"unknown"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_json::to_json(c.stamp), c.json);
    auto back = orvex_json::from_text<Stamp>(c.json);
    ASSERT_TRUE(back) << c.json << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.stamp);
  }
}

TEST(StampJson, RefusesOtherNamesAndTypes) {
  struct Case {
    std::string json;
    std::string message;  // a part of the error
  } cases[] = {
      {R"({"actor":"Person"})", "unknown variant `Person`, expected one of `person`, `assistant`, `subagent`, "
                                "`runtime`, `workbench`, `unknown`"},
      {R"({"role":"USER"})", "unknown variant `USER`, expected one of `user`, `assistant`, `notice`, `tool`"},
      {R"({"trust":"Host"})", "unknown variant `Host`, expected one of `outside`, `workbench`, `host`"},
      {R"("person")", "expected struct Stamp"},
      {R"(true)", "expected struct Stamp"},
      {R"(7)", "expected struct Stamp"},
  };
  for (const Case& c : cases) {
    auto got = orvex_json::from_text<Stamp>(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_NE(got.error().to_string().find(c.message), std::string::npos) << got.error().to_string();
  }
}

}  // namespace
}  // namespace orvex_chat::chat::stamp
