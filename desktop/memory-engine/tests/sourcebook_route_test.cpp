// The memory engine's router: the exact 38 names it takes, and where each goes while nothing is
// booted in this process.
#include "desktop/memory-engine/sourcebook_route.h"

#include <gtest/gtest.h>

#include <set>

#include "libs/platform/engine/engine.h"

namespace orvex_memory_engine::sourcebooks {
namespace {

TEST(MemoryRouter, TakesExactlyTheThirtySevenNames) {
  std::set<std::string_view> names;
  std::size_t memory = 0, sourcebook = 0, wiki = 0;
  for (const Route& r : kRoutes) {
    names.insert(r.name);
    EXPECT_TRUE(routes(r.name)) << r.name;
    memory += r.name.starts_with("memory.");
    sourcebook += r.name.starts_with("sourcebook.");
    wiki += r.name.starts_with("wiki.");
    EXPECT_EQ(is_memory_name(r.name), !r.name.starts_with("sourcebook.")) << r.name;
  }
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(memory, 14u);
  EXPECT_EQ(sourcebook, 21u);
  EXPECT_EQ(wiki, 3u);
  for (std::string_view name : {"wm.memory.dag", "wm.sourcebook.books", "sourcebook_lookup", "list_folder", "Wiki.read",
                                "memory.Dag", "memory.recall", "memory.", "wiki", "", "sourcebook.books "}) {
    EXPECT_FALSE(routes(name)) << name;
  }
}

TEST(MemoryRouter, HandsEachNameOn) {
  orvex_engine::Engine engine(2, 2);
  const auto routed = [&](std::string name, wires::Ctx ctx) {
    return orvex_engine::block_on(engine, route(orvex_json::Value(), std::move(ctx), "console", std::move(name)));
  };
  EXPECT_FALSE(routed("memory.recall", {}));
  const auto memory = routed("memory.notes", wires::Ctx{wires::Person{}, true, false});
  ASSERT_TRUE(memory && !*memory);
  EXPECT_EQ(memory->error(), wires::ApiError("unavailable", "Orvex's memory is not open; the log says why"));
  const auto viewers = routed("memory.notes", wires::Ctx{wires::Viewers{}, false, false});
  ASSERT_TRUE(viewers && !*viewers);
  EXPECT_EQ(viewers->error().code, "forbidden");
  const auto books = routed("sourcebook.books", {});
  ASSERT_TRUE(books && !*books);
  EXPECT_EQ(books->error().code, "unavailable");
  EXPECT_EQ(books->error().message, "the SourceBook library is not open; the log says why");
}

}  // namespace
}  // namespace orvex_memory_engine::sourcebooks
