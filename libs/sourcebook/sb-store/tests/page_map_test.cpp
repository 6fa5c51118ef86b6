#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "libs/platform/thread/thread.h"
#include "libs/sourcebook/sb-store/tests/book_fixture.h"

namespace sb_store::testing {
namespace {

using sb_domain::model::Page;

class PageMapTest : public BookTest {
 protected:
  std::string topic(std::string_view title, std::string_view kind = "topic") {
    auto page = store_->ensure_page(kind, title, std::nullopt);
    EXPECT_TRUE(page.has_value()) << page.error().to_string();
    return page ? page->id : "";
  }
  std::optional<std::string> place(const std::string& id, std::string_view path) {
    auto area = store_->place(id, path);
    EXPECT_TRUE(area.has_value()) << area.error().to_string();
    return area.value_or(std::nullopt);
  }
  std::string row(std::string_view id) {
    return shell(".nullvalue NULL\nSELECT kind, title, parent, dirty FROM pages WHERE id = '" + std::string(id) + "';");
  }
  void settle() { shell("UPDATE pages SET dirty = 0;"); }
  std::vector<std::string> titles(const std::vector<Page>& pages) {
    std::vector<std::string> out;
    for (const Page& p : pages) out.push_back(p.title);
    return out;
  }
};

TEST_F(PageMapTest, PathsMakeDomainsAndAreas) {
  const auto cells = topic("Membranes");
  EXPECT_EQ(place(cells, "Biology > Cell biology > Membranes"), "area/biology/cell-biology");
  EXPECT_EQ(row("domain/biology"), "domain|Biology|NULL|1\n");
  EXPECT_EQ(row("area/biology/cell-biology"), "area|Cell biology|domain/biology|1\n");
  EXPECT_EQ(row(cells), "topic|Membranes|area/biology/cell-biology|1\n");

  const auto a = topic("Genes");
  const auto b = topic("Forces");
  EXPECT_EQ(place(a, "Biology"), "area/biology/general");
  EXPECT_EQ(place(b, "Physics"), "area/physics/general");
  const auto c = topic("Tissue");
  EXPECT_EQ(place(c, "biology \u203A cells"), "area/biology/cells");
  EXPECT_EQ(row("area/biology/cells"), "area|cells|domain/biology|1\n");
  EXPECT_EQ(shell("SELECT count(*) FROM pages WHERE kind = 'domain';"), "2\n");

  const std::string before = shell(".dump");
  EXPECT_EQ(place(a, " / > "), std::nullopt);
  EXPECT_EQ(shell(".dump"), before);
}

TEST_F(PageMapTest, MovingMarksBothAreasAndPrunesTheEmptyOne) {
  const auto page = topic("Stars");
  const auto from = place(page, "Old > Shelf").value();
  const auto to = place(page, "New > Shelf");
  ASSERT_TRUE(to.has_value());
  EXPECT_EQ(row(*to), "area|Shelf|domain/new|1\n");
  EXPECT_EQ(row("domain/new"), "domain|New|NULL|1\n");
  EXPECT_EQ(row(from), "");
  EXPECT_EQ(row("domain/old"), "");

  // Placing again in the same area marks it and its domain, nothing else.
  const auto neighbour = topic("Planets");
  place(neighbour, "Else > Where");
  settle();
  EXPECT_EQ(place(page, "new > shelf"), to);
  EXPECT_EQ(shell("SELECT id FROM pages WHERE dirty = 1 ORDER BY id;"), "area/new/shelf\ndomain/new\n");
}

TEST_F(PageMapTest, ListingsOrderByLowerCasedTitles) {
  place(topic("Stars"), "Astronomy > Stars");
  place(topic("Cells"), "biology > Cells");
  place(topic("Zebra"), "biology > Animals");
  place(topic("Apple", "method"), "biology > Animals");
  auto paths = store_->area_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error().to_string();
  EXPECT_EQ(*paths, (std::vector<std::pair<std::string, std::string>>{{"area/astronomy/stars", "Astronomy > Stars"},
                                                                      {"area/biology/animals", "biology > Animals"},
                                                                      {"area/biology/cells", "biology > Cells"}}));
  auto children = store_->children("area/biology/animals");
  ASSERT_TRUE(children.has_value()) << children.error().to_string();
  EXPECT_EQ(titles(*children), (std::vector<std::string>{"Zebra", "Apple"}));

  // Unplaced subjects only, by full lower case: "éab" before "Ébc" (ASCII lower-casing would
  // leave "É" before "é").
  topic("Ébc");
  topic("éab");
  topic("Kept", "method");
  topic("Answer", "answer");
  auto source = store_->ensure_page("source", "Paper", std::string("src_a"));
  ASSERT_TRUE(source.has_value());
  auto unplaced = store_->unplaced();
  ASSERT_TRUE(unplaced.has_value()) << unplaced.error().to_string();
  EXPECT_EQ(titles(*unplaced), (std::vector<std::string>{"Kept", "éab", "Ébc"}));
}

TEST_F(PageMapTest, SixteenPlacementsMakeOneArea) {
  std::vector<std::string> pages;
  for (int i = 0; i < 16; ++i) pages.push_back(topic("Subject " + std::to_string(i)));
  std::vector<std::string> areas(pages.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    threads.push_back(orvex_thread::start("place", [&, i] {
      auto area = store_->place(pages[i], "Chemistry > Bonds");
      areas[i] = area ? area->value_or("none") : area.error().to_string();
    }));
  }
  for (auto& t : threads) t.join();
  for (const auto& area : areas) EXPECT_EQ(area, "area/chemistry/bonds");
  EXPECT_EQ(shell("SELECT count(*) FROM pages WHERE kind IN ('area', 'domain');"), "2\n");
  EXPECT_EQ(shell("SELECT count(*) FROM pages WHERE parent = 'area/chemistry/bonds';"), "16\n");
}

}  // namespace
}  // namespace sb_store::testing
