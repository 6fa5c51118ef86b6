// The fake native layer's own behaviour that the window registry's tests lean on.
#include "desktop/native-views/testing/fake_native_views.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"

namespace {

namespace nv = orvex_native_views;
using orvex_native_views::Rect;
using orvex_testing::FakeNativeViews;

void add(FakeNativeViews& views, const std::string& label, Rect frame) {
  nv::ViewSpec spec;
  spec.label = label;
  spec.url = "wm://ui/index.html?mode=x";
  spec.frame = frame;
  ASSERT_TRUE(views.add_child(spec)) << label;
}

TEST(FakeNativeViews, RestackRaisesTheListedViewsInOrder) {
  struct Case {
    std::vector<std::string> restack;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, {"d", "a", "b", "c"}},
      {{"c", "a"}, {"b", "d", "c", "a"}},
      {{"b", "gone", "a"}, {"c", "d", "b", "a"}},
      {{"gone"}, {"a", "b", "c", "d"}},
      {{}, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    FakeNativeViews views;
    for (const char* label : {"a", "b", "c", "d"}) add(views, label, {0, 0, 10, 10});
    views.restack(c.restack);
    EXPECT_EQ(views.order(), c.order);
  }
}

TEST(FakeNativeViews, ProbesAnswerFromTheKeptStateSortedByOrder) {
  orvex_engine::Engine engine(1, 1);
  FakeNativeViews views;
  add(views, "a", {0, 0, 100, 100});
  add(views, "b", {50, 0, 100, 100});
  views.restack({"b", "a"});
  views.translate_layer("a", 10, 5);
  views.clip_to_canvas("b", Rect{1, 2, 3, 4});
  auto probed = orvex_engine::block_on(engine, views.native_views({"a", "missing", "b"}));
  ASSERT_EQ(probed.size(), 2u);
  EXPECT_EQ(probed[0].label, "b");
  EXPECT_EQ(probed[0].order, 0u);
  EXPECT_EQ(probed[0].visible, (Rect{51, 2, 3, 4}));
  EXPECT_EQ(probed[1].label, "a");
  EXPECT_EQ(probed[1].hit, (Rect{0, 0, 100, 100}));
  EXPECT_EQ(probed[1].drawn, (Rect{10, -5, 100, 100}));
  EXPECT_FALSE(probed[1].visible);
}

TEST(FakeNativeViews, ViewAtPointFollowsOrderOffsetsShapesAndClickThrough) {
  // "back" fills the window; "page" lies over its left part with the upper half shaped and a hole;
  // "overlay" covers everything and lets clicks through; "shifted" is drawn 40 points right.
  auto make = [](FakeNativeViews& views) {
    add(views, "back", {0, 0, 400, 200});
    add(views, "page", {0, 0, 100, 100});
    add(views, "shifted", {200, 0, 50, 50});
    add(views, "overlay", {0, 0, 400, 200});
    views.set_hit_shape("page", nv::HitShape{{0, 0, 100, 50}, {{40, 10, 20, 20}}});
    views.set_draw_offset("shifted", 40, 0);
    views.make_click_through("overlay");
  };
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    double x, y;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"in the shape", {"back", "page", "shifted"}, 5, 5, "page"},
      {"in the hole", {"back", "page", "shifted"}, 50, 20, "back"},
      {"below the shape", {"back", "page", "shifted"}, 50, 70, "back"},
      {"on the shifted drawing", {"back", "page", "shifted"}, 245, 10, "shifted"},
      {"on the shifted view's old place", {"back", "page", "shifted"}, 205, 10, "back"},
      {"on an unlisted view", {"page"}, 300, 150, "<unknown>"},
      {"outside every view", {"back", "page"}, 500, 10, std::nullopt},
      {"an empty list", {}, 5, 5, std::nullopt},
      {"no listed view exists", {"gone"}, 5, 5, std::nullopt},
  };
  orvex_engine::Engine engine(1, 1);
  FakeNativeViews views;
  make(views);
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_engine::block_on(engine, views.view_at_point(c.labels, c.x, c.y)), c.want) << c.name;
  }
  views.set_hidden("page", true);
  EXPECT_EQ(orvex_engine::block_on(engine, views.view_at_point({"back", "page"}, 5, 5)), "back");
  views.set_draw_offset("shifted", 0, 0);
  EXPECT_EQ(orvex_engine::block_on(engine, views.view_at_point({"back", "shifted"}, 205, 10)), "shifted");
}

TEST(FakeNativeViews, PrivateStoresEvaluationAndPages) {
  orvex_engine::Engine engine(1, 1);
  FakeNativeViews views;
  nv::ViewSpec spec;
  spec.label = "wm-content-1";
  spec.store_key = "k1";
  auto refused = views.add_child(spec);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "isolation_unavailable: the private data store is not open");
  ASSERT_TRUE(views.open_private_store("k1"));
  ASSERT_TRUE(views.add_child(spec));
  EXPECT_TRUE(views.close_private_store("k1"));
  EXPECT_FALSE(views.close_private_store("k1"));

  views.answer("wm-content-1", "1 + 1", orvex_wm_types::error::Result<orvex_json::Value>(orvex_json::Value(2)));
  auto scripted = orvex_engine::block_on(engine, views.evaluate("wm-content-1", "1 + 1", std::nullopt, nv::Gesture::With));
  ASSERT_TRUE(scripted && *scripted);
  EXPECT_EQ(**scripted, orvex_json::Value(2));
  EXPECT_FALSE(orvex_engine::block_on(engine, views.evaluate("wm-content-1", "2", std::nullopt, nv::Gesture::With)));

  EXPECT_EQ(views.add_user_script("wm-content-1", "w", "s()"), nv::UserScript::Added);
  EXPECT_EQ(views.add_user_script("wm-content-1", "other", "s()"), nv::UserScript::AlreadyPresent);
  EXPECT_EQ(views.add_user_script("gone", "w", "s()"), nv::UserScript::Failed);

  EXPECT_TRUE(views.emit_to("wm-content-1", "ping", "{}"));
  EXPECT_FALSE(views.emit_to("gone", "ping", "{}"));
  EXPECT_EQ(views.events(), (std::vector<FakeNativeViews::Event>{{"wm-content-1", "ping", "{}"}}));

  auto unhandled = views.invoke("wm-content-1", "wm_call", "{}");
  EXPECT_FALSE(unhandled.handled);
  EXPECT_EQ(unhandled.answer.get(), std::unexpected(std::string("unhandled command: wm_call")));
  views.set_invoke_handler([](nv::Invocation& call) {
    if (call.command != "wm_call") return false;
    call.answer(std::string("{\"from\":\"") + call.label + "\"}");
    call.answer(std::string("late"));
    return true;
  });
  auto handled = views.invoke("wm-content-1", "wm_call", "{}");
  EXPECT_TRUE(handled.handled);
  EXPECT_EQ(handled.answer.get(), std::string(R"({"from":"wm-content-1"})"));
}

}  // namespace
