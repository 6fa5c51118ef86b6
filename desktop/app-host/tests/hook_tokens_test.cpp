#include "desktop/app-host/hook_tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvex_app_host {
namespace {

TEST(HookPaths, MapToThePackageOnlyForOneNonEmptySegment) {
  EXPECT_EQ(hooks::path_for("notes"), "/hooks/notes");
  const struct {
    std::string_view path;
    std::optional<std::string_view> package;
  } cases[] = {
      {"/hooks/notes", "notes"},
      {"/hooks/notes.app-2", "notes.app-2"},
      {"/hooks/", std::nullopt},
      {"/hooks", std::nullopt},
      {"/hooks/notes/more", std::nullopt},
      {"/hooks/notes/", std::nullopt},
      {"/hook/notes", std::nullopt},
      {"hooks/notes", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hooks::app_of_path(c.path), c.package) << c.path;
}

TEST(HookTokens, EachInstanceHoldsItsOwnTokenOfThePackage) {
  hook_tokens::Registry registry;
  const std::string first = registry.mint("notes");
  const std::string second = registry.mint("notes");
  const std::string other = registry.mint("mail");

  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_TRUE(registry.matches("notes", first));
  EXPECT_TRUE(registry.matches("notes", second));
  // A token of one package never opens another's endpoint, nor does a prefix of a live token.
  EXPECT_FALSE(registry.matches("mail", first));
  EXPECT_FALSE(registry.matches("notes", other));
  EXPECT_FALSE(registry.matches("notes", first.substr(0, 31)));
  EXPECT_FALSE(registry.matches("notes", ""));

  registry.forget("notes", first);
  EXPECT_FALSE(registry.matches("notes", first));
  EXPECT_TRUE(registry.matches("notes", second));
  registry.forget("notes", "not a live token");  // changes nothing
  EXPECT_TRUE(registry.matches("notes", second));
  registry.forget("notes", second);
  EXPECT_FALSE(registry.matches("notes", second));
  // The package's entry is gone with its last token: a new one starts it again.
  const std::string again = registry.mint("notes");
  EXPECT_TRUE(registry.matches("notes", again));
  EXPECT_TRUE(registry.matches("mail", other));
}

TEST(HookTokens, TokensSpreadOverTheWholeAlphabet) {
  hook_tokens::Registry registry;
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    for (char c : registry.mint("notes")) seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 62u);
}

}  // namespace
}  // namespace orvex_app_host
