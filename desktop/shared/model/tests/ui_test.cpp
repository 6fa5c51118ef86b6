#include "desktop/shared/model/ui.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/platform/json/read.h"

namespace orvex_desktop_model {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(UiRecordsJson, MediaAndBackground) {
  EXPECT_EQ(orvex_json::to_json(MediaNow{"Song", false, {}, {}, {}, {}, {}}), R"({"title":"Song","playing":false})");
  EXPECT_EQ(orvex_json::to_json(MediaNow{"Song", true, "A", "B", "data:x", 12.5, kNaN}),
            R"({"title":"Song","playing":true,"artist":"A","album":"B","artwork":"data:x","elapsed":12.5,"duration":null})");
  EXPECT_EQ(orvex_json::to_json(CanvasBackground{"image", "wmbg:///ws-1"}), R"({"kind":"image","url":"wmbg:///ws-1"})");
}

TEST(UiRecordsJson, ViewerContent) {
  struct Case {
    ViewerContent content;
    const char* json;
  } cases[] = {
      {{viewer::Image{"data:image/png;base64,AA", "a cat"}},
       R"({"type":"image","data_url":"data:image/png;base64,AA","caption":"a cat"})"},
      {{viewer::Text{"hello", std::nullopt}}, R"({"type":"text","text":"hello"})"},
      {{viewer::Json{orvex_json::Value(), std::nullopt}}, R"({"type":"json","value":null})"},
      {{viewer::Json{*orvex_json::read(R"({"b":1,"a":[true]})"), "c"}}, R"({"type":"json","value":{"b":1,"a":[true]},"caption":"c"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_json::to_json(c.content), c.json);
    auto back = orvex_json::from_text<ViewerContent>(c.json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.content);
  }
  auto later_tag = orvex_json::from_text<ViewerContent>(R"({"caption":"c","data_url":"d","type":"image"})");
  ASSERT_TRUE(later_tag);
  EXPECT_EQ(*later_tag, (ViewerContent{viewer::Image{"d", "c"}}));

  struct Refusal {
    const char* text;
    const char* message;
  } refusals[] = {
      {R"({"type":"image"})", "missing field `data_url`"},
      {R"({"type":"video","url":"x"})", "unknown variant `video`, expected one of `image`, `text`, `json`"},
      {R"({"type":"Text","text":"x"})", "unknown variant `Text`, expected one of `image`, `text`, `json`"},
      {R"({"text":"x"})", "missing field `type`"},
      {R"({"type":1,"text":"x"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"text","text":5})", "invalid type: integer `5`, expected a string"},
      {R"(["text","x"])", "invalid type: sequence, expected internally tagged enum ViewerContent"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
  };
  for (const Refusal& r : refusals) {
    auto v = orvex_json::from_text<ViewerContent>(r.text);
    ASSERT_FALSE(v) << r.text;
    EXPECT_EQ(v.error().message, r.message) << r.text;
  }
}

TEST(UiRecordsJson, InboxEffectAndEndpoints) {
  InboxEffect e{7, {"w1", {0, 0, 10, 10}}, {std::nullopt, {5, 5, 1, 1}}, "#22c55e", false, std::nullopt, true, {}};
  EXPECT_EQ(orvex_json::to_json(e),
            R"({"id":7,"from":{"windowId":"w1","rect":{"x":0.0,"y":0.0,"width":10.0,"height":10.0}},)"
            R"("to":{"rect":{"x":5.0,"y":5.0,"width":1.0,"height":1.0}},"color":"#22c55e","simulated":false,)"
            R"("global":true})");
  e.event_id = "ev-1";
  e.occluders = {{1, 2, 3, 4}};
  EXPECT_NE(orvex_json::to_json(e).find(R"("eventId":"ev-1","global":true,"occluders":[{"x":1.0,"y":2.0,"width":3.0,"height":4.0}]})"),
            std::string::npos);
  const std::uint64_t a = InboxEffect::next_id();
  const std::uint64_t b = InboxEffect::next_id();
  EXPECT_GE(a, 1u);
  EXPECT_EQ(b, a + 1);
}

TEST(UiRecordsJson, VoiceAdvancedReadsMissingSwitchesAsOn) {
  auto all = orvex_json::from_text<VoiceAdvanced>("{}");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, VoiceAdvanced{});
  EXPECT_EQ(orvex_json::to_json(*all),
            R"({"noiseSuppression":true,"autoGainControl":true,"voiceGate":true,"discardShort":true,"bargeIn":true,)"
            R"("adaptiveEcho":true,"trimSilence":true})");
  auto one_off = orvex_json::from_text<VoiceAdvanced>(R"({"bargeIn":false})");
  ASSERT_TRUE(one_off);
  VoiceAdvanced expected;
  expected.barge_in = false;
  EXPECT_EQ(*one_off, expected);
}

}  // namespace
}  // namespace orvex_desktop_model
