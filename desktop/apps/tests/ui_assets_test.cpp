// The package scheme's answers from a real apps folder: which address reaches which file, the
// content types, the headers, and the cache's notice of changed files and its bounds.
#include "desktop/apps/ui_assets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_apps::ui_assets {
namespace {

namespace fs = std::filesystem;

class UiAssetsTest : public ::testing::Test {
 protected:
  UiAssetsTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    EXPECT_TRUE(orvex_testing::packages::notes(apps()));
    EXPECT_TRUE(orvex_testing::packages::daemon(apps()));
    orvex_testing::write_file(notes() / "index.html", "<p>home");
    orvex_testing::write_file(notes() / "ui" / "app.js", "let a = 1;");
    orvex_testing::write_file(notes() / "ui" / "two words.css", "p {}");
    orvex_testing::write_file(notes() / "Page.HTML", "<p>upper");
    orvex_testing::write_file(root_.path() / "outside.txt", "secret");
    fs::create_symlink(root_.path() / "outside.txt", notes() / "link.txt");
    orvex_testing::write_file(notes() / ".git" / "config", "url = https://user:token@host/repo");
    orvex_testing::write_file(notes() / "a" / ".git" / "x", "object");
    orvex_testing::write_file(notes() / "a" / ".github" / "x", "kept");
  }

  fs::path apps() const { return root_.path() / "apps"; }
  fs::path notes() const { return apps() / "notes"; }

  // "status content-type body" of one address, with a cache of the test's own.
  std::string served(std::string_view uri) {
    const Answer answer = serve(uri, cache_);
    const std::string type = answer.headers.empty() ? "" : answer.headers.front().second;
    return std::to_string(answer.status) + " " + type + " " + (answer.body ? *answer.body : "-");
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root_;
  Cache cache_;
};

TEST_F(UiAssetsTest, AnAddressReachesOnlyAFileOfItsOwnPackage) {
  struct Case {
    const char* uri;
    const char* outcome;
  };
  const Case cases[] = {
      {"wmapp://notes", "200 text/html; charset=utf-8 <p>home"},
      {"wmapp://notes/", "200 text/html; charset=utf-8 <p>home"},
      {"wmapp://notes//index.html?x=1#top", "200 text/html; charset=utf-8 <p>home"},
      {"wmapp://notes/ui/app.js", "200 text/javascript; charset=utf-8 let a = 1;"},
      {"wmapp://notes/ui/two%20words.css", "200 text/css; charset=utf-8 p {}"},
      {"wmapp://notes/Page.HTML", "200 application/octet-stream <p>upper"},
      {"wmapp://notes/icon.svg", "200 image/svg+xml <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"/>"},
      // Out of the package, by the path, by an escaped path or by a link: not found.
      {"wmapp://notes/../daemon/manifest.json", "404  not found"},
      {"wmapp://notes/ui%2F..%2F..%2Fdaemon%2Fmanifest.json", "404  not found"},
      {"wmapp://notes/..%2F..%2Foutside.txt", "404  not found"},
      {"wmapp://notes/link.txt", "404  not found"},
      {"wmapp://notes/missing.js", "404  not found"},
      // A repository inside the package folder is never served; a name that only begins so is.
      {"wmapp://notes/.git/config", "404  not found"},
      {"wmapp://notes/a/.git/x", "404  not found"},
      {"wmapp://notes/a/%2Egit/x", "404  not found"},
      {"wmapp://notes/a/.github/x", "200 application/octet-stream kept"},
      {"wmapp://ghost/index.html", "404  not found"},
      {"wmapp:///index.html", "404  not found"},
      {"not a url", "404  not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(served(c.uri), c.outcome) << c.uri;
}

TEST_F(UiAssetsTest, AFileIsAnsweredUncachedByTheWebViewWithItsType) {
  const Answer answer = serve("wmapp://notes/ui/app.js", cache_);
  EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Type", "text/javascript; charset=utf-8"},
                                {"Cache-Control", "no-store, must-revalidate"}}));
  EXPECT_TRUE(serve("wmapp://notes/missing.js", cache_).headers.empty());
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {{"a.json", "application/json; charset=utf-8"}, {"a.png", "image/png"},
                        {"a.jpg", "image/jpeg"},   {"a.jpeg", "image/jpeg"},
                        {"a.woff2", "font/woff2"}, {"a.woff", "application/octet-stream"},
                        {"README", "application/octet-stream"}, {"a.\xff", "application/octet-stream"}};
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

// A changed size or a changed modification time is read again; an unchanged file comes from memory.
TEST_F(UiAssetsTest, AChangedFileIsReadAgainAndAnUnchangedOneIsNot) {
  const fs::path file = notes() / "ui" / "app.js";
  const Bytes first = cache_.read(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache_.read(file), first) << "the same shared bytes";

  orvex_testing::write_file(file, "let a = 22;");
  EXPECT_EQ(*cache_.read(file), "let a = 22;");

  const fs::file_time_type before = fs::last_write_time(file);
  orvex_testing::write_file(file, "let b = 22;");  // the same size
  fs::last_write_time(file, before + std::chrono::seconds(1));
  EXPECT_EQ(*cache_.read(file), "let b = 22;");
  EXPECT_EQ(cache_.held_bytes(), 11u);

  fs::remove(file);
  EXPECT_EQ(cache_.read(file), nullptr);
}

TEST_F(UiAssetsTest, TheCacheKeepsWithinItsBounds) {
  // Larger than a cached file may be: served whole every time, never kept.
  const fs::path large = notes() / "large.bin";
  orvex_testing::write_file(large, std::string(9 << 20, 'x'));
  for (int i = 0; i < 2; ++i) {
    const Answer answer = serve("wmapp://notes/large.bin", cache_);
    ASSERT_TRUE(answer.body);
    EXPECT_EQ(answer.body->size(), std::size_t{9} << 20);
  }
  EXPECT_EQ(cache_.held_bytes(), 0u);

  // Eight files of the largest cached size fill it exactly; a ninth empties it first.
  for (int i = 0; i < 9; ++i) {
    const fs::path file = notes() / ("part-" + std::to_string(i));
    orvex_testing::write_file(file, std::string(kLargestCached, static_cast<char>('a' + i)));
    ASSERT_TRUE(cache_.read(file));
    EXPECT_EQ(cache_.held_bytes(), i < 8 ? (i + 1) * kLargestCached : kLargestCached) << i;
  }
}

}  // namespace
}  // namespace orvex_apps::ui_assets
