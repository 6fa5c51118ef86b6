// The store side of a page's comments: reading what a page lists (within its bounds), merging it
// into a resource, whether a page is in step, what a restore hands back, the fingerprint, and
// filing a page's list into a real store folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/canvas/annotate_page.h"
#include "desktop/canvas/annotation_store.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_canvas::annotations::page {
namespace {

namespace fs = std::filesystem;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;

constexpr const char* kOld = "2020-01-01T00:00:00Z";

Annotation stored(std::string id, Status status = Status::open, bool unanchored = false) {
  Annotation a;
  a.id = std::move(id);
  a.resource = "url:https://a.test/";
  a.text = "note " + a.id;
  a.status = status;
  a.created = kOld;
  a.updated = kOld;
  a.anchor = Anchor{ElementAnchor{"#" + a.id, "label " + a.id, std::nullopt}};
  a.unanchored = unanchored;
  return a;
}

PageItem listed(std::optional<std::string> uid, bool resolved = false) {
  PageItem item;
  item.uid = std::move(uid);
  item.resolved = resolved;
  return item;
}

TEST(PageItems, ReadFromThePagesList) {
  auto items = items_from_json(json(R"([
    {"id": 4, "uid": "u1", "selector": "main > p", "label": "Intro", "text": "hi", "resolved": true,
     "anchored": false, "href": "https://a.test/", "rect": {"x": 1}},
    {"page": 2, "x": 0.25, "y": 0.75, "wf": 0.1, "hf": null, "viewport": {"width": 800, "height": 600, "zoom": 1.5}},
    {"whole": true, "uid": null},
    {}
  ])"));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 4u);
  const PageItem& a = (*items)[0];
  EXPECT_EQ(a.id, 4u);
  EXPECT_EQ(a.uid, "u1");
  EXPECT_EQ(a.selector, "main > p");
  EXPECT_EQ(a.label, "Intro");
  EXPECT_EQ(a.text, "hi");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.anchored, false);
  const PageItem& b = (*items)[1];
  EXPECT_EQ(b.page, 2u);
  EXPECT_EQ(b.xf, 0.25);
  EXPECT_EQ(b.yf, 0.75);
  EXPECT_EQ(b.wf, 0.1);
  EXPECT_EQ(b.hf, std::nullopt);
  ASSERT_TRUE(b.viewport);
  EXPECT_EQ(*b.viewport, (Viewport{.width = 800, .height = 600, .scroll_x = {}, .scroll_y = {}, .zoom = 1.5}));
  EXPECT_TRUE((*items)[2].whole);
  EXPECT_EQ((*items)[2].uid, std::nullopt);
  EXPECT_EQ((*items)[3].text, "");
  EXPECT_FALSE((*items)[3].anchored);
}

TEST(PageItems, ListsBeyondTheirBoundsAreRefused) {
  const auto item_with = [](std::string_view key, std::size_t bytes) {
    return Value(Array{Value(Object{{std::string(key), Value(std::string(bytes, 'x'))}})});
  };
  const auto many = [](std::size_t n) { return Value(Array(n, Value(Object{{"text", Value("c")}}))); };
  struct Case {
    const char* name;
    Value list;
    std::optional<std::string> refusal;  // none: read
  };
  const Case cases[] = {
      {"1000 comments", many(1000), std::nullopt},
      {"1001 comments", many(1001), "the page listed more than 1000 comments"},
      {"text of 64 KiB", item_with("text", 64 * 1024), std::nullopt},
      {"text beyond 64 KiB", item_with("text", 64 * 1024 + 1), "comment 1 of the page: `text` is longer than 65536 bytes"},
      {"selector of 4 KiB", item_with("selector", 4096), std::nullopt},
      {"selector beyond 4 KiB", item_with("selector", 4097),
       "comment 1 of the page: `selector` is longer than 4096 bytes"},
      {"label beyond 4 KiB", item_with("label", 4097), "comment 1 of the page: `label` is longer than 4096 bytes"},
      {"a number too large to be finite",
       Value(Array{Value(Object{}), Value(Object{{"page", Value(1)}, {"xf", *Value::number("1e400")}})}),
       "comment 2 of the page: `xf` is not a finite number"},
      {"a fraction that is a text", json(R"([{"y": "0.5"}])"), "comment 1 of the page: `y` is not a finite number"},
      {"a negative page", json(R"([{"page": -1}])"), "comment 1 of the page: `page` is not a whole number from 0 to 4294967295"},
      {"a viewport without height", json(R"([{"viewport": {"width": 3}}])"),
       "comment 1 of the page: `viewport` has no `height`"},
      {"a text that is a number", json(R"([{"text": 5}])"), "comment 1 of the page: `text` is not a text"},
      {"an item that is no object", json(R"([[]])"), "comment 1 of the page: it is not an object"},
      {"not an array", json(R"({"list": []})"), "the page's list is not an array"},
  };
  for (const Case& c : cases) {
    auto items = items_from_json(c.list);
    if (c.refusal) {
      ASSERT_FALSE(items) << c.name;
      EXPECT_EQ(items.error(), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(items) << c.name << ": " << items.error();
    }
  }
  EXPECT_EQ(kTooMany, "the page listed more than 1000 comments");
}

TEST(PageApply, MergesAPagesList) {
  struct Case {
    const char* name;
    std::vector<Annotation> before;
    std::vector<PageItem> items;
    std::vector<std::string> removed;
    bool changed;
    // Each annotation after: "<id or new> <status> <anchor JSON> [unanchored] [touched]".
    std::vector<std::string> after;
  };
  PageItem region_xy = listed(std::nullopt);
  region_xy.page = 3;
  region_xy.xf = 0.2;  // as read from "x"
  region_xy.yf = 0.4;  // as read from "y"
  PageItem region_bare = listed(std::nullopt);
  region_bare.page = 1;
  region_bare.wf = 0.3;
  PageItem whole = listed(std::nullopt, true);
  whole.whole = true;
  whole.page = 9;  // the whole resource wins over a page
  PageItem element = listed(std::nullopt);
  element.selector = "#x";
  element.label = "X";
  element.anchored = false;
  element.viewport = Viewport{.width = 10, .height = 20, .scroll_x = {}, .scroll_y = {}, .zoom = {}};
  PageItem placed = listed("a");
  placed.anchored = true;
  PageItem still_missing = listed("a");
  still_missing.anchored = false;
  const Case cases[] = {
      {"new comments take their anchors",
       {},
       {region_xy, region_bare, whole, element},
       {},
       true,
       {R"(new open {"kind":"region","page":3,"xf":0.2,"yf":0.4})",
        R"(new open {"kind":"region","page":1,"xf":0.5,"yf":0.5,"wf":0.3})", R"(new resolved {"kind":"resource"})",
        R"(new open {"kind":"element","selector":"#x","label":"X","viewport":{"width":10.0,"height":20.0}} unanchored)"}},
      {"a uid the store does not know is ignored", {stored("a")}, {listed("zz", true)}, {}, false,
       {R"(a open {"kind":"element","selector":"#a","label":"label a"})"}},
      {"resolved in the page resolves the stored one", {stored("a")}, {listed("a", true)}, {}, true,
       {R"(a resolved {"kind":"element","selector":"#a","label":"label a"} touched)"}},
      {"open in the page never reopens", {stored("a", Status::resolved)}, {listed("a", false)}, {}, false,
       {R"(a resolved {"kind":"element","selector":"#a","label":"label a"})"}},
      {"removed uids go before the items are merged", {stored("a"), stored("b"), stored("c")},
       {listed("a", true), listed(std::nullopt)}, {"a", "c"}, true,
       {R"(b open {"kind":"element","selector":"#b","label":"label b"})",
        R"(new open {"kind":"element","selector":"","label":""})"}},
      {"placed again clears the unanchored flag", {stored("a", Status::open, true)}, {placed}, {}, true,
       {R"(a open {"kind":"element","selector":"#a","label":"label a"})"}},
      {"still missing changes nothing", {stored("a", Status::open, true)}, {still_missing}, {}, false,
       {R"(a open {"kind":"element","selector":"#a","label":"label a"} unanchored)"}},
      {"lost its element sets the flag", {stored("a")}, {still_missing}, {}, true,
       {R"(a open {"kind":"element","selector":"#a","label":"label a"} unanchored)"}},
  };
  for (const Case& c : cases) {
    Resource r;
    r.key = "url:https://a.test/";
    r.annotations = c.before;
    EXPECT_EQ(apply(r, c.items, c.removed, "b-7"), c.changed) << c.name;
    std::vector<std::string> after;
    for (const Annotation& a : r.annotations) {
      const bool fresh = a.created != kOld;
      std::string line = (fresh ? std::string("new") : a.id) + " " + std::string(status_name(a.status)) + " " +
                         orvex_json::to_string(records::to_json(a.anchor));
      if (a.unanchored) line += " unanchored";
      if (!fresh && a.updated != kOld) line += " touched";
      after.push_back(line);
      if (fresh) {
        EXPECT_EQ(a.window, "b-7") << c.name;
        EXPECT_EQ(a.resource, r.key) << c.name;
        EXPECT_EQ(a.created, a.updated) << c.name;
        EXPECT_EQ(a.id.size(), 36u) << c.name;
      }
    }
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(PageInStep, SameUidsAndStatesPositionByPosition) {
  const std::vector<Annotation> two = {stored("a"), stored("b", Status::resolved)};
  struct Case {
    const char* name;
    std::vector<PageItem> items;
    bool in;
  };
  const Case cases[] = {
      {"same", {listed("a"), listed("b", true)}, true},
      {"another order", {listed("b", true), listed("a")}, false},
      {"one missing", {listed("a")}, false},
      {"a new one in the page", {listed("a"), listed(std::nullopt, true)}, false},
      {"a state differs", {listed("a", true), listed("b", true)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_step(two, c.items), c.in) << c.name;
  EXPECT_TRUE(in_step({}, {}));
}

TEST(PageRestore, HandsBackEveryStoredAnnotationInOrder) {
  Annotation region = stored("b", Status::resolved);
  region.anchor = Anchor{RegionAnchor{.page = 2, .xf = 0.25, .yf = 0.5, .wf = 0.1, .hf = std::nullopt,
                                      .viewport = Viewport{.width = 1, .height = 2, .scroll_x = {}, .scroll_y = {}, .zoom = {}}}};
  Annotation whole = stored("c");
  whole.anchor = Anchor{ResourceAnchor{}};
  EXPECT_EQ(orvex_json::to_string(restore_items({stored("a"), region, whole})),
            R"([{"id":1,"uid":"a","text":"note a","resolved":false,"selector":"#a","label":"label a"},)"
            R"({"id":2,"uid":"b","text":"note b","resolved":true,"page":2,"xf":0.25,"yf":0.5,"wf":0.1,"hf":null},)"
            R"({"id":3,"uid":"c","text":"note c","resolved":false,"whole":true}])");
  EXPECT_EQ(orvex_json::to_string(restore_items({})), "[]");
}

TEST(PageFingerprint, ChangesWithIdsStatusesOrderAndCount) {
  const std::uint64_t base = fingerprint({stored("a"), stored("b")});
  EXPECT_EQ(base, fingerprint({stored("a"), stored("b")}));
  Annotation a_other_text = stored("a");
  a_other_text.text = "edited";
  EXPECT_EQ(base, fingerprint({a_other_text, stored("b")})) << "only ids and statuses count";
  const std::vector<std::vector<Annotation>> others = {
      {stored("a"), stored("b", Status::resolved)},
      {stored("b"), stored("a")},
      {stored("a")},
      {stored("a"), stored("b"), stored("c")},
      {stored("ab")},  // the separator keeps "a","b" apart from "ab"
      {},
  };
  for (const auto& other : others) EXPECT_NE(fingerprint(other), base) << other.size();
  EXPECT_NE(fingerprint({}), fingerprint({stored("")}));
}

// ---- filing into a real store folder ----

struct StoreFolder {
  orvex_testing::TempDir dir{"orvex-annotate-page"};
  fs::path folder = dir.path() / "annotations";
  Store store{folder};

  Target target(std::string key = "url:https://a.test/") const {
    Target t;
    t.key = std::move(key);
    t.location = "https://a.test/";
    t.title = "A page";
    t.window = "b-1";
    return t;
  }
};

TEST(StoreApplyPage, FilesUnderTheTargetMakingTheResource) {
  StoreFolder f;
  PageItem item = listed(std::nullopt);
  item.text = "first";
  item.selector = "#s";
  auto applied = f.store.apply_page(f.target(), {item}, {});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_TRUE(*applied);
  auto r = f.store.resource("url:https://a.test/");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->kind, ResourceKind::Page);
  EXPECT_EQ((*r)->location, "https://a.test/");
  EXPECT_EQ((*r)->title, "A page");
  ASSERT_EQ((*r)->annotations.size(), 1u);
  EXPECT_EQ((*r)->annotations[0].text, "first");
  EXPECT_EQ((*r)->annotations[0].window, "b-1");

  // Nothing changed: nothing written, even with a new title (the file stays byte for byte).
  const std::string before = orvex_testing::read_file(f.store.store_path());
  Target same = f.target();
  auto again = f.store.apply_page(same, {listed((*r)->annotations[0].id)}, {});
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(orvex_testing::read_file(f.store.store_path()), before);
  // A new title of a resource with annotations is kept.
  same.title = "Renamed";
  auto renamed = f.store.apply_page(same, {}, {});
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(*renamed);
  EXPECT_EQ((*f.store.resource("url:https://a.test/"))->title, "Renamed");
}

TEST(StoreApplyPage, AnEmptyResourceIsNotStored) {
  StoreFolder f;
  Target t = f.target("url:https://empty.test/");
  auto applied = f.store.apply_page(t, {listed("unknown", true)}, {"also-unknown"});
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  EXPECT_FALSE(fs::exists(f.store.store_path()));
  EXPECT_EQ(*f.store.resource("url:https://empty.test/"), std::nullopt);
}

TEST(StoreApplyPage, RemovalsDropTheirAttachments) {
  StoreFolder f;
  records::NewAnnotation big;
  big.anchor = Anchor{ElementAnchor{"#a", "A", std::nullopt}};
  big.text = "with a large context";
  big.context = Object{{"snapshot", Value(std::string(20000, 's'))}};
  auto added = f.store.add("url:https://a.test/", "https://a.test/", big);
  ASSERT_TRUE(added) << added.error().message;
  const fs::path attachment = f.folder / "attachments" / (added->id + ".snapshot");
  ASSERT_TRUE(fs::exists(attachment));
  auto kept = f.store.add("url:https://a.test/", "https://a.test/", big);
  ASSERT_TRUE(kept);

  auto applied = f.store.apply_page(f.target(), {listed(kept->id)}, {added->id});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_TRUE(*applied);
  EXPECT_FALSE(fs::exists(attachment));
  EXPECT_TRUE(fs::exists(f.folder / "attachments" / (kept->id + ".snapshot")));
  auto left = f.store.annotations("url:https://a.test/");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, kept->id);
}

}  // namespace
}  // namespace orvex_canvas::annotations::page
