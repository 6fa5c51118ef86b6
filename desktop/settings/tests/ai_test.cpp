// AI routes: their JSON form, the lookup that lets the latest route win, and setting a route.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/ai.h"
#include "desktop/settings/tests/reading.h"

namespace orvex_settings::ai {
namespace {

TEST(AiSettingsJson, WrittenInFixedOrder) {
  EXPECT_EQ(orvex_json::to_json(AiSettings{}), R"({"routes":[]})");
  const AiSettings full{{{"image", "cheap", "fal", "flux"}, {"video.edit", "expensive", "fal", "kling"}}};
  const std::string text = R"({"routes":[{"task":"image","tier":"cheap","providerId":"fal","modelId":"flux"},)"
                           R"({"task":"video.edit","tier":"expensive","providerId":"fal","modelId":"kling"}]})";
  EXPECT_EQ(orvex_json::to_json(full), text);
  auto back = orvex_json::from_text<AiSettings>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
}

TEST(AiSettingsJson, Reading) {
  struct Case {
    const char* text;
    std::optional<AiSettings> expected;  // none: refused
    const char* message = "";
  } cases[] = {
      {"{}", AiSettings{}},
      {R"({"later":1,"routes":[]})", AiSettings{}},
      // Task and tier words are not checked.
      {R"({"routes":[{"modelId":"m","providerId":"p","tier":"huge","task":"sing","extra":true}]})",
       AiSettings{{{"sing", "huge", "p", "m"}}}},
      {R"({"routes":[{"task":"image","tier":"cheap","providerId":"fal"}]})", std::nullopt, "missing field `modelId`"},
      {R"({"routes":[],"routes":[]})", std::nullopt, "duplicate field `routes`"},
      {R"({"routes":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"routes":[{"task":"image","tier":null,"providerId":"p","modelId":"m"}]})", std::nullopt,
       "invalid type: null, expected a string"},
  };
  orvex_settings::testing::expect_reads<AiSettings>(cases);
}

TEST(AiSettingsRoutes, TheLatestRouteOfAPairWinsAndWordsMatchExactly) {
  const AiSettings ai{{{"image", "cheap", "a", "first"}, {"video", "cheap", "b", "v"}, {"image", "cheap", "c", "second"}}};
  EXPECT_EQ(ai.route("image", "cheap"), (AiRoute{"image", "cheap", "c", "second"}));
  EXPECT_EQ(ai.route("video", "cheap"), (AiRoute{"video", "cheap", "b", "v"}));
  EXPECT_EQ(ai.route("Image", "cheap"), std::nullopt);
  EXPECT_EQ(ai.route("image", "default"), std::nullopt);
  EXPECT_EQ(AiSettings{}.route("image", "cheap"), std::nullopt);
}

TEST(AiSettingsRoutes, SettingKeepsOneRoutePerPairInThePlaceOfTheFirst) {
  AiSettings ai;
  ai.set_route("image", "cheap", RouteChoice{"fal", "flux"});
  ai.set_route("music", "default", RouteChoice{"x", "song"});
  EXPECT_EQ(ai.routes, (std::vector<AiRoute>{{"image", "cheap", "fal", "flux"}, {"music", "default", "x", "song"}}));

  // Replaced in place: one route, the same position.
  ai.set_route("image", "cheap", RouteChoice{"fal", "flux-pro"});
  EXPECT_EQ(ai.routes, (std::vector<AiRoute>{{"image", "cheap", "fal", "flux-pro"}, {"music", "default", "x", "song"}}));

  ai.set_route("image", "cheap", std::nullopt);
  EXPECT_EQ(ai.routes, (std::vector<AiRoute>{{"music", "default", "x", "song"}}));
  ai.set_route("image", "cheap", std::nullopt);  // nothing to remove
  EXPECT_EQ(ai.routes.size(), 1u);

  // An edited file with the pair three times: the first takes the choice, the others go, and the
  // routes of other pairs keep their order.
  AiSettings edited{{{"image", "cheap", "a", "1"},
                     {"embed", "cheap", "e", "x"},
                     {"image", "cheap", "b", "2"},
                     {"video", "cheap", "v", "y"},
                     {"image", "cheap", "c", "3"}}};
  EXPECT_EQ(edited.route("image", "cheap")->model_id, "3");
  edited.set_route("image", "cheap", RouteChoice{"n", "new"});
  EXPECT_EQ(edited.routes, (std::vector<AiRoute>{
                               {"image", "cheap", "n", "new"}, {"embed", "cheap", "e", "x"}, {"video", "cheap", "v", "y"}}));

  AiSettings twice{{{"image", "cheap", "a", "1"}, {"image", "cheap", "b", "2"}}};
  twice.set_route("image", "cheap", std::nullopt);
  EXPECT_TRUE(twice.routes.empty());
}

}  // namespace
}  // namespace orvex_settings::ai
