// The annotation report against golden Markdown and its JSON form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/canvas/annotation_export.h"
#include "libs/platform/json/write.h"

namespace orvex_canvas::annotations {
namespace {

using export_::OpenView;

Annotation note(std::string id, std::string text, Anchor anchor) {
  Annotation a;
  a.id = std::move(id);
  a.text = std::move(text);
  a.created = "2025-03-04T05:06:07Z";
  a.updated = a.created;
  a.anchor = std::move(anchor);
  return a;
}

Resource resource(std::string key, std::string location, std::optional<std::string> title,
                  std::vector<Annotation> list) {
  Resource r{.key = std::move(key), .kind = ResourceKind::Page, .location = std::move(location),
             .title = std::move(title), .annotations = std::move(list)};
  for (Annotation& a : r.annotations) a.resource = r.key;
  return r;
}

Anchor region(double xf, double yf) {
  return Anchor{RegionAnchor{.page = 2, .xf = xf, .yf = yf, .wf = {}, .hf = {}, .viewport = {}}};
}

TEST(AnnotationExport, NothingKept) {
  const std::vector<std::vector<Resource>> inputs = {{}, {resource("url:a", "a", std::nullopt, {})}};
  for (const auto& input : inputs) {
    const auto e = export_::build(input, {OpenView{.window = "w1", .key = "url:a", .title = "A"}});
    EXPECT_EQ(e.count, 0u);
    EXPECT_TRUE(e.resources.empty());
    EXPECT_EQ(e.markdown, "# Annotations\n\nNo annotations are kept.\n");
  }
}

TEST(AnnotationExport, GoldenReport) {
  Annotation element = note("id-1", "  two\nlines   and  spaces ",
                            Anchor{ElementAnchor{.selector = "main > p:nth-child(2)", .label = " the\tlabel ", .viewport = {}}});
  element.status = Status::resolved;
  element.author = " Ann\u00a0 B\u2003";  // Unicode white space collapses too
  element.unanchored = true;
  element.replies = {Reply{.operation_id = {}, .text = "no\n author", .author = std::nullopt, .created = "c"},
                     Reply{.operation_id = {}, .text = "empty author", .author = "", .created = "c"},
                     Reply{.operation_id = {}, .text = "ok", .author = "Bo", .created = "c"}};
  Annotation blank_label = note("id-2", "plain", Anchor{ElementAnchor{.selector = "#x", .label = "", .viewport = {}}});
  blank_label.author = "";
  const std::vector<Resource> input = {
      resource("url:closed", "", std::nullopt, {note("id-3", "whole", Anchor{ResourceAnchor{}})}),
      resource("url:late", "https://late.example/", "Stored late", {note("id-4", "r", region(0.135, 0.5))}),
      resource("url:first", "https://first.example/", "Stored first",
               {element, blank_label, note("id-5", "r2", region(0.125, 0.005))}),
      resource("url:empty", "e", std::nullopt, {}),
  };
  const std::vector<OpenView> views = {
      OpenView{.window = "w1", .key = "url:other", .title = "Other"},
      OpenView{.window = "w2", .key = "url:first", .title = std::nullopt},
      OpenView{.window = "w3", .key = "url:late", .title = std::nullopt},
      OpenView{.window = "w4", .key = "url:first", .title = "Shown first"},
  };
  const auto e = export_::build(input, views);
  EXPECT_EQ(e.count, 5u);
  ASSERT_EQ(e.resources.size(), 3u);
  EXPECT_EQ(e.resources[0].windows, (std::vector<std::string>{"w2", "w4"}));
  EXPECT_EQ(e.resources[0].title, "Shown first");
  EXPECT_EQ(e.resources[1].title, "Stored late");
  EXPECT_EQ(e.markdown, R"(# Annotations

## Shown first

https://first.example/ (open in w2, w4)
resource: `url:first`

- [x] two lines and spaces
  - element: `main > p:nth-child(2)` (the label)
  - unanchored: the page no longer has this element
  - by Ann B
  - id: `id-1`, created 2025-03-04T05:06:07Z
  - reply from someone: no author
  - reply from : empty author
  - reply from Bo: ok
- [ ] plain
  - element: `#x`
  - id: `id-2`, created 2025-03-04T05:06:07Z
- [ ] r2
  - region: page 2, 12% across, 0% down
  - id: `id-5`, created 2025-03-04T05:06:07Z

## Stored late

https://late.example/ (open in w3)
resource: `url:late`

- [ ] r
  - region: page 2, 14% across, 50% down
  - id: `id-4`, created 2025-03-04T05:06:07Z

## url:closed

url:closed (no window open)
resource: `url:closed`

- [ ] whole
  - on the whole resource
  - id: `id-3`, created 2025-03-04T05:06:07Z
)");
  const std::string json = orvex_json::to_string(export_::to_json(e));
  EXPECT_TRUE(json.starts_with(R"({"count":5,"markdown":"# Annotations\n)")) << json;
  EXPECT_NE(json.find(R"({"resource":"url:late","kind":"page","location":"https://late.example/","title":"Stored late","windows":["w3"],"annotations":[{"id":"id-4")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("resource":"url:closed","kind":"page","location":"","windows":[],)"), std::string::npos) << json;
}

}  // namespace
}  // namespace orvex_canvas::annotations
