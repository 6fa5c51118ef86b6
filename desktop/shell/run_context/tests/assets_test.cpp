#include "desktop/shell/run_context/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libs/testing/files.h"

namespace orvex_desktop::run_context {
namespace {

namespace fs = std::filesystem;
using orvex_testing::TempDir;
using orvex_testing::write_file;

std::string text_of(const Asset& asset) { return asset ? *asset : "<none>"; }

// A frontend folder with both entry pages, the plain pages they stand for, names that differ
// from them only in letter case or extension, and a file beside the folder that no key may reach.
struct Frontend {
  TempDir tmp;
  fs::path root = tmp.path() / "frontend";
  Frontend() {
    write_file(root / "index.entry.html", "index entry");
    write_file(root / "frame.entry.html", "frame entry");
    write_file(root / "index.html", "plain index");
    write_file(root / "frame.html", "plain frame");
    write_file(root / "Index.html", "capital index");
    write_file(root / "index.htm", "short extension");
    write_file(root / "..hidden.js", "dots in a name");
    write_file(root / "assets/app.js", "app");
    write_file(tmp.path() / "secret.txt", "outside");
  }
};

TEST(DirectoryAssets, KeysNameTheirFiles) {
  Frontend f;
  DirectoryAssets assets(f.root);
  const struct {
    std::string key;
    const char* answer;
  } cases[] = {
      {"", "index entry"},
      {"/", "index entry"},
      {"////", "index entry"},
      {"index.html", "index entry"},
      {"/index.html", "index entry"},
      {"/////index.html", "index entry"},
      {"frame.html", "frame entry"},
      {"//frame.html", "frame entry"},
      {"index.entry.html", "index entry"},
      // Anything but the exact page names is read under its own name, without normalisation.
      {"Index.html", "capital index"},
      {"index.htm", "short extension"},
      {"./index.html", "plain index"},
      {"frame.html/", "<none>"},
      {"/assets//app.js", "app"},
      {"..hidden.js", "dots in a name"},
      {"missing.js", "<none>"},
      {"assets", "<none>"},  // a folder
      {std::string("index.html\0.js", 14), "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(assets.get(c.key)), c.answer) << c.key;
}

TEST(DirectoryAssets, KeysThatClimbReadNothing) {
  Frontend f;
  DirectoryAssets assets(f.root);
  // Each would reach an existing file if it were followed.
  for (const char* key : {"../secret.txt", "/../secret.txt", "assets/../../secret.txt", "assets/../index.html",
                          "assets/../assets/app.js", "..", "assets/.."}) {
    EXPECT_EQ(assets.get(key), nullptr) << key;
  }
}

// A link in the frontend folder is followed while it stays inside the folder, never out of it.
TEST(DirectoryAssets, LinksLeadNowhereOutsideTheFolder) {
  Frontend f;
  fs::create_directory_symlink(f.tmp.path(), f.root / "up");
  fs::create_symlink(f.tmp.path() / "secret.txt", f.root / "secret.js");
  fs::create_symlink(f.root / "assets" / "app.js", f.root / "alias.js");
  DirectoryAssets assets(f.root);
  const struct {
    std::string key;
    const char* answer;
  } cases[] = {
      {"up/secret.txt", "<none>"},
      {"secret.js", "<none>"},
      {"alias.js", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(assets.get(c.key)), c.answer) << c.key;
}

TEST(DirectoryAssets, AnswersAFileAsFirstReadUntilRestart) {
  Frontend f;
  DirectoryAssets assets(f.root);
  const Asset first = assets.get("assets/app.js");
  EXPECT_EQ(text_of(assets.get("")), "index entry");
  write_file(f.root / "assets/app.js", "app, rebuilt");
  write_file(f.root / "index.entry.html", "index entry, rebuilt");
  EXPECT_EQ(text_of(assets.get("/assets/app.js")), "app");
  EXPECT_EQ(text_of(assets.get("index.html")), "index entry");  // the same entry as ""
  EXPECT_EQ(text_of(first), "app");

  // A file that could not be read is not remembered as missing.
  EXPECT_EQ(assets.get("late.js"), nullptr);
  write_file(f.root / "late.js", "late");
  EXPECT_EQ(text_of(assets.get("late.js")), "late");

  // A new provider reads the disk afresh.
  EXPECT_EQ(text_of(DirectoryAssets(f.root).get("assets/app.js")), "app, rebuilt");
}

TEST(DirectoryAssets, CachesTheFirst64FilesOnly) {
  TempDir tmp;
  auto name = [](int i) { return "f" + std::to_string(i) + ".js"; };
  for (int i = 0; i <= 64; ++i) write_file(tmp.path() / name(i), "first " + name(i));
  DirectoryAssets assets(tmp.path());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(text_of(assets.get(name(i))), "first " + name(i));
  for (int i = 0; i < 64; ++i) write_file(tmp.path() / name(i), "changed");

  for (const char* content : {"second", "third"}) {
    write_file(tmp.path() / name(64), content);
    EXPECT_EQ(text_of(assets.get(name(64))), content);
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(text_of(assets.get(name(i))), "first " + name(i));
}

TEST(DirectoryAssets, AnswersRequestsFromManyThreads) {
  TempDir tmp;
  auto name = [](int i) { return "f" + std::to_string(i) + ".js"; };
  for (int i = 0; i < 80; ++i) write_file(tmp.path() / name(i), name(i));
  DirectoryAssets assets(tmp.path());
  std::vector<std::vector<std::string>> answers(8);
  std::vector<std::thread> threads;
  for (auto& mine : answers) {
    threads.emplace_back([&assets, &mine, name] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 80; ++i) mine.push_back(text_of(assets.get(name(i))));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& mine : answers) {
    ASSERT_EQ(mine.size(), 240u);
    for (std::size_t k = 0; k < mine.size(); ++k) EXPECT_EQ(mine[k], name(static_cast<int>(k % 80)));
  }
}

}  // namespace
}  // namespace orvex_desktop::run_context
