#include "desktop/consent/command_sets.h"

#include <gtest/gtest.h>

namespace orvex_policy::sets {
namespace {

struct AllowsCase {
  Scope<std::string>::Values entries;
  std::string name;
  bool allowed;
};

TEST(CommandSet, AllowsNamesNamespacesAndPatterns) {
  const AllowsCase cases[] = {
      {{"fs.read"}, "fs.read", true},
      {{"fs.read"}, "fs.readDir", false},
      {{"fs.read"}, "fs", false},
      // A namespace word allows its commands at any depth, never a namespace that merely starts
      // with the same letters.
      {{"window"}, "window", true},
      {{"window"}, "window.list", true},
      {{"window"}, "window.a.b", true},
      {{"window"}, "windows.list", false},
      // A pattern needs as many segments as the name.
      {{"app.*.*"}, "app.notes.open", true},
      {{"app.*.*"}, "app.list", false},
      {{"app.*.*"}, "app.a.b.c", false},
      {{"app.*.*"}, "apps.notes.open", false},
      {{"*"}, "window", true},
      {{"*"}, "window.list", false},
      {{"app.*.x"}, "app..x", true},
      // "*" inside a longer segment is a plain character.
      {{"app.n*"}, "app.notes", false},
      {{"app.n*"}, "app.n*", true},
      {{}, "fs.read", false},
      {{}, "", false},
  };
  for (const AllowsCase& c : cases) {
    EXPECT_EQ(CommandSet::only(c.entries).allows(c.name), c.allowed) << c.name;
  }
  EXPECT_TRUE(CommandSet::any().allows("anything.at.all"));
}

TEST(CommandSet, CoveredByNeverLetsAPatternOrNamespaceCoverABareWord) {
  const CommandSet star = CommandSet::only({"window.*"});
  EXPECT_FALSE(CommandSet::covered_by("window", star));
  EXPECT_TRUE(CommandSet::covered_by("window.list", star));
  const CommandSet word = CommandSet::only({"window"});
  EXPECT_TRUE(CommandSet::covered_by("window", word));
  EXPECT_TRUE(CommandSet::covered_by("window.list", word));
  EXPECT_FALSE(CommandSet::covered_by("windows", word));
  EXPECT_FALSE(CommandSet::covered_by("window", CommandSet::only({"*"})));
  EXPECT_TRUE(CommandSet::covered_by("window", CommandSet::any()));
}

TEST(CommandSet, IntersectKeepsWhatBothSidesAllow) {
  const CommandSet listed = CommandSet::only({"fs.read", "window.list"});
  EXPECT_EQ(CommandSet::intersect(CommandSet::any(), listed), listed);
  EXPECT_EQ(CommandSet::intersect(listed, CommandSet::any()), listed);
  EXPECT_EQ(CommandSet::intersect(CommandSet::any(), CommandSet::any()), CommandSet::any());

  const CommandSet disjoint = CommandSet::intersect(listed, CommandSet::only({"web.fetch"}));
  EXPECT_EQ(disjoint, CommandSet::only({}));
  EXPECT_FALSE(disjoint.allows("fs.read"));

  // Namespaces and patterns survive only where the other side holds the same word.
  const CommandSet chat = CommandSet::only({"fs", "window", "app.*.*", "web.fetch", "tabs"});
  const CommandSet read_only = CommandSet::only({"fs.read", "fs.stat", "window.list", "tabs.list", "app.list"});
  EXPECT_EQ(CommandSet::intersect(chat, read_only),
            CommandSet::only({"fs.read", "fs.stat", "window.list", "tabs.list"}));
  EXPECT_EQ(CommandSet::intersect(chat, CommandSet::only({"window", "fs.read"})),
            CommandSet::only({"window", "fs.read"}));
}

TEST(NetPolicy, AllowsAHostAndItsSubdomainsOnly) {
  const NetPolicy policy(Scope<std::string>::only({"example.com", "org"}));
  const std::pair<std::string, bool> cases[] = {
      {"example.com", true},   {"api.example.com", true}, {"a.b.example.com", true},
      {"badexample.com", false}, {"example.com.evil", false}, {"Example.com", false},
      {"kernel.org", true},    {"org", true},             {"borg", false},
      {"", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(policy.allows_host(host), allowed) << host;
  EXPECT_TRUE(NetPolicy(Scope<std::string>::any()).allows_host("anything"));
  EXPECT_FALSE(NetPolicy(Scope<std::string>::only({})).allows_host("example.com"));
}

}  // namespace
}  // namespace orvex_policy::sets
