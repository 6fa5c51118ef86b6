// Registry indexes read tolerantly, the index a path names, which sources and icons need
// resolving, and the relative ones of a local index made usable, with icons read only from
// inside the index's folder.
#include "desktop/apps/registry/remote.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/wm-types/package_args.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"

namespace orvex_apps::registry::remote {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntry =
    R"({"id":"notes","name":"Notes","version":"1.0.0","description":"d","icon":"icon.png","source":"pkgs/notes"})";

TEST(RegistryIndex, ItemsAreReadOneByOneAndABadOneIsSkippedWithItsReason) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
    std::vector<std::string> skipped;
  };
  const std::vector<Case> cases = {
      {R"({"apps": []})", {}, {}},
      {R"({})", {}, {}},
      {R"([])", {}, {}},
      {"[[" + std::string(kEntry) + "]]", {"notes"}, {}},
      {R"({"apps": [)" + std::string(kEntry) + R"(], "name": "ignored"})", {"notes"}, {}},
      {R"({"apps": [{"id": "a", "name": "A", "version": "1", "description": "d", "source": "s"}, 5, )" +
           std::string(kEntry) + "]}",
       {"notes"},
       {"entry 1 (a): missing field `icon`", "entry 2: invalid type: integer `5`, expected struct RegistryEntry"}},
      {R"({"apps": [{"id": "up", "name": "U", "version": "1", "description": "d", "icon": "", "source": "s",)"
       R"( "path": "../elsewhere"}]})",
       {},
       {"entry 1 (up): " + orvex_wm_types::package_path::check("../elsewhere").error()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto index = parse_index(c.text, "file:///srv/registry");
    ASSERT_TRUE(index) << index.error().message;
    std::vector<std::string> ids;
    for (const RegistryEntry& entry : index->entries) ids.push_back(entry.id);
    EXPECT_EQ(ids, c.ids);
    ASSERT_EQ(index->skipped.size(), c.skipped.size());
    for (std::size_t i = 0; i < c.skipped.size(); ++i) {
      EXPECT_TRUE(index->skipped[i].starts_with(c.skipped[i])) << index->skipped[i] << " / " << c.skipped[i];
    }
  }
}

TEST(RegistryIndex, AnUnreadableTopLevelFailsTheWholeIndex) {
  for (const char* text : {"not json", R"({"apps": 5})", R"("apps")", R"([[], []])"}) {
    SCOPED_TRACE(text);
    auto index = parse_index(text, "https://example.invalid/index.json");
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().code, "registry");
    EXPECT_TRUE(index.error().message.starts_with("https://example.invalid/index.json did not return a registry index: "))
        << index.error().message;
  }
  EXPECT_NE(parse_index(R"({"apps": 5})", "r").error().message.find("at line 1 column"), std::string::npos);
}

TEST(RegistryIndex, PathsNamesAndWhatNeedsResolving) {
  EXPECT_EQ(index_path("/srv/reg"), fs::path("/srv/reg/index.json"));
  EXPECT_EQ(index_path("/srv/reg/packages.json"), fs::path("/srv/reg/packages.json"));
  EXPECT_EQ(index_path("/srv/reg/packages.JSON"), fs::path("/srv/reg/packages.JSON/index.json"));
  for (const char* absolute : {"", "https://x/y", "file:///a", "git@host:repo", "data:image/png;base64,AA", "/srv"}) {
    EXPECT_TRUE(is_absolute(absolute)) << absolute;
  }
  for (const char* relative : {"pkgs/notes", "./icon.png", "icon.png", "../up"}) {
    EXPECT_FALSE(is_absolute(relative)) << relative;
  }
  EXPECT_EQ(sanitise("https://example.com/a.git"), "https---example-com-a-git");
  EXPECT_EQ(sanitise(std::string(80, 'a')), std::string(60, 'a'));
  EXPECT_EQ(sanitise("é/x"), "--x");
}

TEST(RegistryIndex, ALocalIndexResolvesSourcesAndInlinesOnlyIconsInsideItsFolder) {
  orvex_testing::TempDir dir;
  const fs::path base = dir.path() / "registry";
  orvex_testing::write_file(base / "icon.PNG", "png-bytes");
  orvex_testing::write_file(base / "logo.svg", "<svg/>");
  orvex_testing::write_file(base / "anim.gif", "gif");
  orvex_testing::write_file(dir.path() / "secret.png", "key");
  fs::create_symlink(dir.path() / "secret.png", base / "out.png");
  const auto entry = [](const std::string& id, const std::string& icon, const std::string& source) {
    RegistryEntry made;
    made.id = made.name = id;
    made.version = "1";
    made.description = "d";
    made.icon = icon;
    made.source = source;
    return made;
  };
  FetchedIndex index;
  index.entries = {entry("a", "icon.PNG", "pkgs/a"),        entry("b", "logo.svg", "/abs/b"),
                   entry("c", "anim.gif", "git@host:c"),     entry("d", "missing.png", "https://x/d"),
                   entry("e", "../secret.png", "pkgs/e"),    entry("f", "out.png", "pkgs/f"),
                   entry("g", "data:image/png;base64,AA", "pkgs/g")};
  const FetchedIndex resolved = resolve_local(index, base);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"data:image/png;base64," + orvex_text::base64_encode("png-bytes"), (base / "pkgs/a").string()},
      {"data:image/svg+xml;base64," + orvex_text::base64_encode("<svg/>"), "/abs/b"},
      {"", "git@host:c"},
      {"", "https://x/d"},
      {"", (base / "pkgs/e").string()},  // above the folder: never read
      {"", (base / "pkgs/f").string()},  // a link out of the folder: never followed
      {"data:image/png;base64,AA", (base / "pkgs/g").string()},
  };
  ASSERT_EQ(resolved.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(resolved.entries[i].icon, expected[i].first) << resolved.entries[i].id;
    EXPECT_EQ(resolved.entries[i].source, expected[i].second) << resolved.entries[i].id;
  }
}

}  // namespace
}  // namespace orvex_apps::registry::remote
