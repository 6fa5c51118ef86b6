#include "desktop/wm-types/caller.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex_wm_types::caller {
namespace {

struct Answers {
  std::string address;
  std::string grant_requester;
  std::optional<std::string> settles;
};

Answers answers_of(const Caller& c) {
  return {c.address(), c.grant_requester(), settles_only_its_own(c)};
}

void expect_answers(const Caller& c, const Answers& want) {
  EXPECT_EQ(c.address(), want.address);
  EXPECT_EQ(c.grant_requester(), want.grant_requester);
  EXPECT_EQ(settles_only_its_own(c), want.settles);
}

TEST(CallerTest, AddressGrantRequesterAndSettleRestrictionPerKind) {
  struct Case {
    const char* label;
    Caller caller;
    Answers want;
  };
  const std::vector<Case> cases = {
      {"console", Caller::Console{}, {"console", "console", std::nullopt}},
      {"system", Caller::System{}, {"system", "system", std::nullopt}},
      {"external", Caller::External{}, {"external", "external", std::nullopt}},
      {"task", Caller::Task{"t12"}, {"task:t12", "system", std::nullopt}},
      {"package", Caller::Package{"notes"}, {"notes", "notes", "app:notes"}},
      {"package with empty id", Caller::Package{""}, {"", "", "app:"}},
      {"agent with a name", Caller::agent("notes", "scribe"), {"scribe", "scribe", "app:notes"}},
      {"agent from one segment", Caller::agent("notes", std::nullopt), {"notes", "notes", "app:notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_answers(c.caller, c.want);
  }
}

TEST(CallerTest, AgentFromOneSegmentIsNamedAfterItsOwnerAndStaysAnAgent) {
  const Caller agent = Caller::agent("notes", std::nullopt);
  const Caller package = Caller::Package{"notes"};

  ASSERT_TRUE(agent.holds<Caller::Agent>());
  EXPECT_FALSE(agent.holds<Caller::Package>());
  EXPECT_EQ(*agent.get_if<Caller::Agent>(), (Caller::Agent{"notes", "notes"}));
  EXPECT_EQ(agent.get_if<Caller::Package>(), nullptr);

  // Addressed alike and settling the same app, yet not the same caller.
  EXPECT_EQ(agent.address(), package.address());
  EXPECT_EQ(settles_only_its_own(agent), settles_only_its_own(package));
  EXPECT_NE(agent, package);

  // An explicit name, even an empty one, is kept.
  EXPECT_EQ(*Caller::agent("notes", "scribe").get_if<Caller::Agent>(), (Caller::Agent{"notes", "scribe"}));
  EXPECT_EQ(*Caller::agent("notes", "").get_if<Caller::Agent>(), (Caller::Agent{"notes", ""}));
}

TEST(CallerTest, CopyOutlivesTheOriginal) {
  // Texts longer than any small-string buffer, so a shallow copy would read freed memory.
  const std::string owner(64, 'o');
  const std::string name(64, 'n');
  const std::string id(64, 'i');
  const std::vector<Caller> originals = {
      Caller::agent(owner, name),
      Caller::Package{id},
      Caller::Task{id},
      Caller::Console{},
  };
  for (const Caller& source : originals) {
    SCOPED_TRACE(source.address());
    const Answers want = answers_of(source);
    auto original = std::make_unique<Caller>(source);
    const Caller copy = *original;
    original.reset();
    expect_answers(copy, want);
    EXPECT_EQ(copy, source);
  }
}

}  // namespace
}  // namespace orvex_wm_types::caller
