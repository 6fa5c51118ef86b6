// Older per-window annotation files folded into the store when it opens, on real files.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "desktop/canvas/annotation_legacy.h"
#include "desktop/canvas/annotation_store.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"

namespace orvex_canvas::annotations {
namespace {

namespace fs = std::filesystem;

// A stand-in for the page URL canonicaliser, so the test sees which text it was given.
std::string marked(std::string_view url) { return fmt::format("<{}>", url); }

std::string window_file(std::string_view browser_id, std::string_view url, int id, std::string_view text,
                        std::string_view extra = "") {
  return fmt::format(R"({{"browserId": "{}", "title": "Old title", "pages": {{"{}": {{"url": "{} shown",
      "annotations": [{{"id": {}, "selector": "#s", "label": "L", "text": "{}", "resolved": true,
      "created": "2024-01-02T03:04:05Z"}}{}]}}}}}})",
                     browser_id, url, url, id, text, extra);
}

struct Fixture {
  orvex_testing::TempDir home{"orvex-legacy"};
  fs::path folder = home.path() / "annotations";
  Store store{folder, &marked};
  void put(const std::string& name, const std::string& content) const {
    orvex_testing::write_file(folder / name, content);
  }
};

// Without a stand-in the folded page's key is its canonical URL.
TEST(AnnotationLegacy, AFoldedPageIsKeyedByItsCanonicalUrl) {
  orvex_testing::TempDir home{"orvex-legacy"};
  const fs::path folder = home.path() / "annotations";
  orvex_testing::write_file(folder / "w1.json", window_file("w1", "https://Example.COM:443/Path/#frag", 4, "first"));
  Store store{folder};
  ASSERT_TRUE(store.all());
  auto page = store.resource("url:https://example.com/Path").value();
  ASSERT_TRUE(page) << orvex_testing::read_file(folder / "store.json");
  EXPECT_EQ(page->annotations.size(), 1u);
}

TEST(AnnotationLegacy, ListsJsonFilesButTheStore) {
  Fixture f;
  for (const char* name : {"b.json", "a.json", "store.json", "store.json.unreadable", "notes.txt", "x.json.tmp-Ab12Cd"}) {
    f.put(name, "{}");
  }
  fs::create_directories(f.folder / "dir.json");
  fs::create_symlink(f.folder / "a.json", f.folder / "link.json");
  EXPECT_EQ(migrate::legacy_files(f.folder), (std::vector<fs::path>{f.folder / "a.json", f.folder / "b.json"}));
  EXPECT_TRUE(migrate::legacy_files(f.home.path() / "missing").empty());
}

TEST(AnnotationLegacy, FoldsWindowsIntoTheStore) {
  Fixture f;
  // A store that already knows one of the pages keeps its location and title.
  orvex_testing::write_file(f.folder / "store.json", R"({"resources": {"url:<https://kept.example/>": {
      "key": "url:<https://kept.example/>", "location": "stored", "title": "Stored title",
      "annotations": [{"id": "x", "resource": "url:<https://kept.example/>", "created": "c", "updated": "u",
                       "anchor": {"kind": "resource"}}]}}})");
  f.put("a-broken.json", "{\"browserId\": ");
  f.put("b-w1.json", window_file("w1", "https://Example.COM/Path/#frag", 4, "first"));
  f.put("c-w1-again.json", window_file("w1", "https://Example.COM/Path/#frag", 4, "first again",
                                       R"(, {"id": 5, "text": "second", "updated": ""})"));
  f.put("win-7.json", window_file("", "https://kept.example/", 1, "by file name"));

  testing::internal::CaptureStderr();
  auto all = f.store.all();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(err, fmt::format("[orvex-desktop] unreadable annotations {}: moved to legacy/ unread\n",
                             (f.folder / "a-broken.json").string()));

  auto page = f.store.resource("url:<https://Example.COM/Path/#frag>").value();
  ASSERT_TRUE(page) << "the key is the canonical form of the URL key";
  EXPECT_EQ(page->kind, ResourceKind::Page);
  EXPECT_EQ(page->location, "https://Example.COM/Path/#frag shown");
  EXPECT_EQ(page->title, "Old title");
  ASSERT_EQ(page->annotations.size(), 2u) << "the same number of the same window is skipped";
  const Annotation& first = page->annotations[0];
  EXPECT_EQ(first.text, "first");
  EXPECT_EQ(first.legacy_id, LegacyId{std::uint64_t{4}});
  EXPECT_EQ(first.window, "w1");
  EXPECT_EQ(first.status, Status::resolved);
  EXPECT_EQ(first.created, "2024-01-02T03:04:05Z");
  EXPECT_EQ(first.updated, "2024-01-02T03:04:05Z");
  EXPECT_EQ(first.anchor, (Anchor{ElementAnchor{.selector = "#s", .label = "L", .viewport = {}}}));
  EXPECT_EQ(first.id.size(), 36u);
  const Annotation& second = page->annotations[1];
  EXPECT_EQ(second.text, "second");
  EXPECT_EQ(second.status, Status::open);
  EXPECT_EQ(second.updated, second.created) << "no times: now, for both";

  auto kept = f.store.resource("url:<https://kept.example/>").value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->location, "stored");
  EXPECT_EQ(kept->title, "Stored title");
  ASSERT_EQ(kept->annotations.size(), 2u);
  EXPECT_EQ(kept->annotations[1].window, "win-7") << "an empty browserId takes the file name";

  for (const char* name : {"a-broken.json", "b-w1.json", "c-w1-again.json", "win-7.json"}) {
    EXPECT_FALSE(fs::exists(f.folder / name)) << name;
    EXPECT_TRUE(fs::exists(f.folder / "legacy" / name)) << name;
  }
  EXPECT_EQ(orvex_testing::read_file(f.folder / "legacy" / "a-broken.json"), "{\"browserId\": ");

  // The same file again (its move failed last time, say) adds nothing twice.
  f.put("b-w1.json", window_file("w1", "https://Example.COM/Path/#frag", 4, "first"));
  EXPECT_EQ(f.store.annotations("url:<https://Example.COM/Path/#frag>")->size(), 2u);
  EXPECT_FALSE(fs::exists(f.folder / "b-w1.json"));
}

TEST(AnnotationLegacy, ChangesFoldFirst) {
  Fixture f;
  f.put("w.json", window_file("w", "https://a.example/", 1, "old"));
  records::NewAnnotation fresh;
  fresh.anchor = Anchor{ResourceAnchor{}};
  fresh.text = "new";
  ASSERT_TRUE(f.store.add("url:<https://a.example/>", "", fresh));
  const auto list = f.store.annotations("url:<https://a.example/>").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "old");
  EXPECT_EQ(list[1].text, "new");
}

// A folder the store cannot write in: the writer program runs as `nobody` (these tests run as
// root, for whom every folder is writable) and keeps failing; the legacy files stay in place.
TEST(AnnotationLegacy, AnUnwritableFolderKeepsTheFiles) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  Fixture f;
  f.put("w.json", window_file("w", "https://a.example/", 1, "old"));
  orvex_testing::write_file(f.folder / "store.json.lock", "");
  fs::permissions(f.folder / "store.json.lock", fs::perms::all);
  fs::permissions(f.home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(f.folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  for (int attempt = 0; attempt < 2; ++attempt) {
    orvex_process::Spawn spawn;
    spawn.program = "/usr/bin/setpriv";
    spawn.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", ORVEX_ANNOTATIONS_WRITER,
                  f.folder.string(), "nobody", "1"};
    const auto ran = orvex_process::run_collecting(std::move(spawn), std::chrono::seconds(60));
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_TRUE(ran->status);
    EXPECT_TRUE(WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 1) << ran->out << ran->err;
    EXPECT_NE(ran->err.find("annotations_writer: write " + (f.folder / "store.json").string() + ".tmp"),
              std::string::npos)
        << ran->err;
    EXPECT_TRUE(fs::exists(f.folder / "w.json"));
    EXPECT_FALSE(fs::exists(f.folder / "legacy"));
    EXPECT_FALSE(fs::exists(f.folder / "store.json"));
  }
}

}  // namespace
}  // namespace orvex_canvas::annotations
