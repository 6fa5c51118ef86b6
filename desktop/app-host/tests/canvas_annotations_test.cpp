// The package host's view of the canvas's annotation store.
#include "desktop/app-host/canvas_annotations.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/canvas/annotation_store.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;

// The annotation adapter: a package's annotation whose anchor is no anchor is refused before it
// reaches the store; a good one keeps its fields and its replies in order. A stored annotation
// comes back with its stashed context read in, and one without unchanged.
TEST(CanvasAnnotationsTest, AnchorsAreDecodedAndStashedContextsReadBack) {
  using orvex_app_host::env::NewAnnotation;
  const auto annotation_with = [](std::string_view anchor_json) {
    NewAnnotation a;
    a.resource = "page:https://example.test/";
    a.location = "https://example.test/";
    a.text = "fix the title";
    a.anchor = orvex_json::read(anchor_json).value();
    return a;
  };
  for (const char* anchor : {"null", R"("the title")", "5", "true", R"({"kind": "somewhere"})"}) {
    SCOPED_TRACE(anchor);
    auto made = canvas_annotations::new_of(annotation_with(anchor));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, "invalid_args");
    EXPECT_TRUE(made.error().message.starts_with("anchor: ")) << made.error().message;
  }

  NewAnnotation good = annotation_with(R"({"kind": "element", "selector": "h1", "label": "Title"})");
  good.author = "pad";
  good.replies = {{.text = "first", .created = "2024-01-01T00:00:00Z", .operation_id = std::nullopt, .author = "a"},
                  {.text = "second",
                   .created = "2024-01-02T00:00:00Z",
                   .operation_id = "op-2",
                   .author = std::nullopt}};
  const std::string big(9000, 'x');
  good.context = orvex_json::Object{{"note", Value("short")}, {"page", Value(big)}};
  auto made = canvas_annotations::new_of(std::move(good));
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->key, "page:https://example.test/");
  EXPECT_EQ(made->location, "https://example.test/");
  EXPECT_EQ(made->annotation.text, "fix the title");
  EXPECT_EQ(made->annotation.author, "pad");
  EXPECT_EQ(made->annotation.anchor.label(), "Title");
  ASSERT_EQ(made->annotation.replies.size(), 2u);
  EXPECT_EQ(made->annotation.replies[0].text, "first");
  EXPECT_EQ(made->annotation.replies[0].author, "a");
  EXPECT_EQ(made->annotation.replies[1].text, "second");
  EXPECT_EQ(made->annotation.replies[1].operation_id, "op-2");

  orvex_testing::TempDir folder;
  const orvex_canvas::annotations::Store store(folder.path());
  auto stashed = store.add(made->key, made->location, std::move(made->annotation));
  ASSERT_TRUE(stashed) << stashed.error().message;
  // The store keeps the long value apart; the package gets it back.
  EXPECT_EQ(orvex_json::to_string(*orvex_canvas::annotations::records::to_json(*stashed).find("context")->find("page")),
            R"({"$attachment":")" + stashed->id + R"(.page"})");
  const Value shown = canvas_annotations::annotation_json(store, *stashed);
  EXPECT_EQ(orvex_json::to_string(*shown.find("context")),
            orvex_json::to_string(Value(orvex_json::Object{{"note", Value("short")}, {"page", Value(big)}})));

  auto plain = canvas_annotations::new_of(annotation_with(R"({"kind": "resource"})"));
  ASSERT_TRUE(plain) << plain.error().message;
  auto stored = store.add(plain->key, plain->location, std::move(plain->annotation));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(orvex_json::to_string(canvas_annotations::annotation_json(store, *stored)),
            orvex_json::to_string(orvex_canvas::annotations::records::to_json(*stored)));
}

}  // namespace
}  // namespace orvex_app_host
