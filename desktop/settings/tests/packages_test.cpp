// Package routes and package registries.
#include <gtest/gtest.h>

#include <string>

#include "desktop/settings/package_route.h"
#include "desktop/settings/registry.h"

namespace orvex_settings {
namespace {

using package_route::PackageRoute;
using registry::Registry;

TEST(PackageRouteJson, WrittenAndRead) {
  const PackageRoute bare{"notes", "k", "ws-1", std::nullopt, ""};
  EXPECT_EQ(orvex_json::to_json(bare), R"({"appId":"notes","key":"k","workspaceId":"ws-1","approvedAt":""})");
  const PackageRoute full{"notes", "k", "ws-1", "team/ada_2", "2024-05-01T10:00:00Z"};
  const std::string text =
      R"({"appId":"notes","key":"k","workspaceId":"ws-1","to":"team/ada_2","approvedAt":"2024-05-01T10:00:00Z"})";
  EXPECT_EQ(orvex_json::to_json(full), text);
  EXPECT_EQ(orvex_json::from_text<PackageRoute>(text).value(), full);

  struct Case {
    const char* text;
    std::optional<PackageRoute> expected;  // none: refused
  } cases[] = {
      {R"({"workspaceId":"ws-1","key":"k","appId":"notes"})", bare},
      {R"({"appId":"notes","key":"k","workspaceId":"ws-1","to":null,"extra":1})", bare},
      {R"({"appId":"notes","key":"k"})", std::nullopt},
      {R"({"appId":"notes","key":"k","workspaceId":"ws-1","to":5})", std::nullopt},
      {R"({"appId":"notes","appId":"x","key":"k","workspaceId":"ws-1"})", std::nullopt},
      {R"({"appId":"notes","key":"k","workspaceId":"ws-1","approvedAt":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<PackageRoute>(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.text;
    }
  }
  auto missing = orvex_json::from_text<PackageRoute>(R"({"appId":"notes","key":"k"})");
  EXPECT_NE(missing.error().message.find("missing field `workspaceId`"), std::string::npos);
}

TEST(PackageRoutes, ApproveReplacesSamePackageAndKey) {
  std::vector<PackageRoute> routes = {{"notes", "k", "ws-1", std::nullopt, "t1"},
                                      {"mail", "k", "ws-1", std::nullopt, "t1"},
                                      {"notes", "other", "ws-1", std::nullopt, "t1"}};
  package_route::approve(routes, {"notes", "k", "ws-2", "ada", "t2"});
  EXPECT_EQ(routes, (std::vector<PackageRoute>{{"mail", "k", "ws-1", std::nullopt, "t1"},
                                               {"notes", "other", "ws-1", std::nullopt, "t1"},
                                               {"notes", "k", "ws-2", "ada", "t2"}}));
}

TEST(PackageRoutes, Allows) {
  const std::vector<PackageRoute> routes = {{"notes", "a", "ws-1", std::nullopt, ""},
                                            {"mail", "b", "ws-1", "ada", ""}};
  struct Case {
    const char* app;
    const char* workspace;
    std::optional<std::string_view> agent;
    bool allowed;
  } cases[] = {
      {"notes", "ws-1", std::nullopt, true},
      {"notes", "ws-1", "ada", false},  // the route leads to the workspace, not to one agent
      {"notes", "ws-2", std::nullopt, false},
      {"mail", "ws-1", "ada", true},
      {"mail", "ws-1", "Ada", false},
      {"mail", "ws-1", std::nullopt, false},  // the route leads to one agent only
      {"other", "ws-1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package_route::allows(routes, c.app, c.workspace, c.agent), c.allowed)
        << c.app << " " << c.workspace << " " << c.agent.value_or("-");
  }
}

TEST(RegistryJson, WrittenAndRead) {
  EXPECT_EQ(orvex_json::to_json(Registry{"Team", "https://r.test/index.json"}),
            R"({"name":"Team","url":"https://r.test/index.json"})");
  EXPECT_EQ(orvex_json::from_text<Registry>(R"({"url":"u","name":"n","x":[]})").value(), (Registry{"n", "u"}));
  for (const char* refused : {R"({"name":"n"})", R"({"url":"u"})", R"({"name":"n","url":"u","url":"v"})",
                              R"({"name":null,"url":"u"})"}) {
    EXPECT_FALSE(orvex_json::from_text<Registry>(refused)) << refused;
  }
  EXPECT_NE(orvex_json::from_text<Registry>(R"({"name":"n"})").error().message.find("missing field `url`"),
            std::string::npos);
}

TEST(Registries, DefaultOfferedOnce) {
  const std::string url(registry::default_registry_url());
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_TRUE(url.ends_with("/v1/packages/index.json"));
  const Registry builtin{std::string(registry::default_registry_name()), url};

  // A fresh document gets the mark and the registry; a second offer changes nothing.
  std::vector<std::string> offered;
  std::vector<Registry> registries = {{"Team", "https://r.test/index.json"}};
  EXPECT_TRUE(registry::offer_default_registry(offered, registries));
  EXPECT_EQ(offered, std::vector<std::string>{url});
  EXPECT_EQ(registries, (std::vector<Registry>{{"Team", "https://r.test/index.json"}, builtin}));
  EXPECT_FALSE(registry::offer_default_registry(offered, registries));
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(registries.size(), 2u);

  // Removed by the person, it is not offered again.
  registries.pop_back();
  EXPECT_FALSE(registry::offer_default_registry(offered, registries));
  EXPECT_EQ(registries.size(), 1u);

  // Already listed under another name: only the mark is added.
  std::vector<std::string> none_offered;
  std::vector<Registry> listed = {{"Mine", url}};
  EXPECT_FALSE(registry::offer_default_registry(none_offered, listed));
  EXPECT_EQ(none_offered, std::vector<std::string>{url});
  EXPECT_EQ(listed, (std::vector<Registry>{{"Mine", url}}));
}

}  // namespace
}  // namespace orvex_settings
