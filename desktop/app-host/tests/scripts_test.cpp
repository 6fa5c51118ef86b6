// The transpile routine, the entry loader with its cache, and the entry check.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/app-host/scripts.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using scripts::AppManifest;

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

AppManifest manifest(std::string id, std::string entry) {
  AppManifest m;
  m.id = std::move(id);
  m.entry = std::move(entry);
  return m;
}

struct TranspileCase {
  const char* source;
  const char* specifier;
  const char* starts_with;  // of the answer, or of the error when `fails`
  bool fails;
};

TEST(Transpile, StripsTypesAndNamesTheThreeFailures) {
  const TranspileCase cases[] = {
      {"const n: number = 1;\ninterface Shape { n: number }\ntype T = string;\n", "file:///orvex-desktop/apps/a/main.ts",
       "const n = 1;", false},
      {"let x = ;\n", "file:///orvex-desktop/apps/a/main.ts",
       "TypeScript parse error: Unexpected \";\" at file:///orvex-desktop/apps/a/main.ts:1:9", true},
      {"const a = 1;\n", "no specifier", "failed to create TypeScript specifier: ", true},
  };
  for (const TranspileCase& c : cases) {
    const auto js = transpile::transpile_typescript_with_specifier(c.source, c.specifier);
    ASSERT_EQ(js.has_value(), !c.fails) << c.source << (js ? *js : js.error());
    const std::string& text = js ? *js : js.error();
    EXPECT_TRUE(text.starts_with(c.starts_with)) << c.source << " gave " << text;
    if (js) EXPECT_EQ(text.find("interface"), std::string::npos) << text;
  }
}

// The entry runs as one classic script: module syntax stays in the JavaScript and fails there.
TEST(Transpile, ATopLevelImportFailsWhenTheEntryRuns) {
  const auto js = transpile::transpile_typescript_with_specifier(
      "import { helper } from \"./lib\";\nglobalThis.out = helper(1);\n", "file:///orvex-desktop/apps/a/main.ts");
  ASSERT_TRUE(js.has_value()) << js.error();
  orvex_engine::Engine engine(1);
  auto runtime = orvex_v8::Runtime::create({.max_heap_bytes = 16 << 20, .extensions = {}, .engine = &engine});
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  const auto ran = (*runtime)->execute_script("file:///orvex-desktop/apps/a/main.ts", *js);
  ASSERT_FALSE(ran.has_value());
  EXPECT_NE(ran.error().find("Cannot use import statement outside a module"), std::string::npos) << ran.error();
}

TEST(EntrySpecifier, NamesMainTsWhateverTheEntryIs) {
  EXPECT_EQ(scripts::entry_specifier(manifest("notes", "src/index.ts")), "file:///orvex-desktop/apps/notes/main.ts");
  EXPECT_EQ(scripts::entry_specifier(manifest("notes", "main.ts")), "file:///orvex-desktop/apps/notes/main.ts");
}

// The cache answers the kept transpile (the very same text) while modification time, size and
// specifier are unchanged, whatever the file now holds; any of the three changed reads it again.
TEST(EntryCache, ReadsTheFileAgainOnlyWhenTimeSizeOrSpecifierChanged) {
  orvex_testing::TempDir dir("orvex-entry-cache");
  const fs::path file = dir.path() / "main.ts";
  const std::string first_id = "file:///orvex-desktop/apps/first/main.ts";
  const std::string other_id = "file:///orvex-desktop/apps/other/main.ts";
  write(file, "globalThis.v = \"aaaa\";\n");
  const auto stamp = fs::last_write_time(file);

  const auto first = scripts::entry_js(dir.path(), "main.ts", first_id);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_NE((*first)->find("aaaa"), std::string::npos) << **first;

  // Other content of the same size under the same time: the kept text answers.
  write(file, "globalThis.v = \"bbbb\";\n");
  fs::last_write_time(file, stamp);
  const auto same = scripts::entry_js(dir.path(), "main.ts", first_id);
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_EQ(same->get(), first->get());

  // Touched: a new time, the same content, transpiled again.
  fs::last_write_time(file, stamp + std::chrono::seconds(5));
  const auto touched = scripts::entry_js(dir.path(), "main.ts", first_id);
  ASSERT_TRUE(touched.has_value()) << touched.error().message;
  EXPECT_NE(touched->get(), first->get());
  EXPECT_NE((*touched)->find("bbbb"), std::string::npos) << **touched;

  // Another package with the same entry path: transpiled under its own specifier.
  const auto other = scripts::entry_js(dir.path(), "main.ts", other_id);
  ASSERT_TRUE(other.has_value()) << other.error().message;
  EXPECT_NE(other->get(), touched->get());
  const auto other_again = scripts::entry_js(dir.path(), "main.ts", other_id);
  ASSERT_TRUE(other_again.has_value());
  EXPECT_EQ(other_again->get(), other->get());

  // A new size under the old time.
  write(file, "globalThis.v = \"cccccc\";\n");
  fs::last_write_time(file, stamp + std::chrono::seconds(5));
  const auto grown = scripts::entry_js(dir.path(), "main.ts", other_id);
  ASSERT_TRUE(grown.has_value());
  EXPECT_NE((*grown)->find("cccccc"), std::string::npos) << **grown;
}

struct Refusal {
  const char* entry;
  const char* code;
  const char* reason;  // what the message says after "cannot read entry <path>: "
};

// The entry is read only inside the package folder, and only as UTF-8 TypeScript.
TEST(EntryJs, RefusesWhatCannotBeReadInsideTheFolderAsUtf8) {
  orvex_testing::TempDir root("orvex-entry-refused");
  const fs::path folder = root.path() / "pkg";
  fs::create_directories(folder / "sub");
  write(root.path() / "outside.ts", "globalThis.secret = 1;\n");
  fs::create_symlink(root.path() / "outside.ts", folder / "link.ts");
  write(folder / "latin1.ts", "const s = \"caf\xE9\";\n");
  write(folder / "broken.ts", "let x = ;\n");
  const std::string absolute = (root.path() / "outside.ts").string();

  const Refusal cases[] = {
      {"missing.ts", "not_found", "No such file or directory"},
      {"../outside.ts", "not_found", "it leads outside the folder"},
      {"sub/../../outside.ts", "not_found", "it leads outside the folder"},
      {absolute.c_str(), "not_found", "it leads outside the folder"},
      {"link.ts", "not_found", "it leads outside the folder"},
      {"sub", "not_found", ""},
      {"latin1.ts", "not_found", "invalid utf-8 sequence of 1 bytes from index 14"},
  };
  for (const Refusal& c : cases) {
    const auto js = scripts::entry_js(folder, c.entry, "file:///orvex-desktop/apps/pkg/main.ts");
    ASSERT_FALSE(js.has_value()) << c.entry;
    EXPECT_EQ(js.error().code, c.code) << c.entry;
    const std::string prefix = "cannot read entry " + (folder / c.entry).string() + ": ";
    EXPECT_TRUE(js.error().message.starts_with(prefix)) << c.entry << ": " << js.error().message;
    EXPECT_NE(js.error().message.find(c.reason, prefix.size()), std::string::npos) << c.entry << ": " << js.error().message;
  }

  const auto broken = scripts::entry_js(folder, "broken.ts", "file:///orvex-desktop/apps/pkg/main.ts");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, "transpile_error");
  EXPECT_TRUE(broken.error().message.starts_with("TypeScript parse error: ")) << broken.error().message;
}

// A failed transpile is not kept: the mended file is read at the next attempt, even with the same
// time and size.
TEST(EntryJs, AFailureIsNotKept) {
  orvex_testing::TempDir dir("orvex-entry-mended");
  const fs::path file = dir.path() / "main.ts";
  write(file, "let x = ;\n");
  const auto stamp = fs::last_write_time(file);
  ASSERT_FALSE(scripts::entry_js(dir.path(), "main.ts", "file:///orvex-desktop/apps/m/main.ts").has_value());
  write(file, "let x = 1\n");
  fs::last_write_time(file, stamp);
  const auto mended = scripts::entry_js(dir.path(), "main.ts", "file:///orvex-desktop/apps/m/main.ts");
  ASSERT_TRUE(mended.has_value()) << mended.error().message;
  EXPECT_NE((*mended)->find("let x = 1"), std::string::npos) << **mended;
}

TEST(CheckEntry, AnswersTheStartsErrorAndLeavesASuccessInTheCache) {
  orvex_testing::TempDir dir("orvex-entry-check");
  write(dir.path() / "index.ts", "const greeting: string = \"hi\";\n");
  const AppManifest good = manifest("checked", "index.ts");
  ASSERT_TRUE(scripts::check_entry(good, dir.path()).has_value());
  const auto first = scripts::entry_js(dir.path(), "index.ts", "file:///orvex-desktop/apps/checked/main.ts");
  const auto second = scripts::entry_js(dir.path(), "index.ts", "file:///orvex-desktop/apps/checked/main.ts");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->get(), second->get());

  const auto missing = scripts::check_entry(manifest("checked", "gone.ts"), dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  std::filesystem::create_directories(dir.path() / "inner");
  const auto climbing = scripts::check_entry(manifest("checked", "../index.ts"), dir.path() / "inner");
  ASSERT_FALSE(climbing.has_value());
  EXPECT_EQ(climbing.error().code, "not_found");
  EXPECT_NE(climbing.error().message.find("it leads outside the folder"), std::string::npos) << climbing.error().message;
}

TEST(AppBootstrap, TranspilesOnceAndAnswersTheSameText) {
  const auto first = scripts::app_bootstrap_js();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const auto second = scripts::app_bootstrap_js();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->find("__wmAppStart"), std::string::npos);
}

}  // namespace
}  // namespace orvex_app_host
