#include "desktop/memory-engine/sourcebooks_boot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/memory-engine/sourcebook_serve.h"
#include "libs/ai/memory-host/tests/library_fixture.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/no_stage_models.h"

namespace orvex_memory_engine::sourcebooks {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> boot_lines() {
  std::vector<std::string> out;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == kLogTarget) out.push_back(std::string(line.level == orvex_log::Level::warn ? "WARN " : line.level == orvex_log::Level::info ? "INFO " : "OTHER ") + line.text);
  }
  return out;
}

class BootTest : public memory_host::sourcebooks::testing::LibraryTest {
 protected:
  orvex_testing::SavedEnv saved_{"ORVEX_SOURCEBOOKS", "HOME", "ORVEX_SOURCEBOOKS_MODEL_HUB"};
};

TEST_F(BootTest, TheRootIsTheVariableElseTheHomeFolder) {
  struct Case {
    const char* sourcebooks;
    const char* home;
    std::optional<fs::path> root;
  };
  const Case cases[] = {
      {"/data/books", "/home/ada", fs::path("/data/books")},
      {"", "/home/ada", fs::path("/home/ada/.orvex-desktop")},
      {nullptr, "/home/ada", fs::path("/home/ada/.orvex-desktop")},
      {nullptr, "", fs::path(".orvex-desktop")},
      {"", nullptr, std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    orvex_testing::put_env("ORVEX_SOURCEBOOKS", c.sourcebooks);
    orvex_testing::put_env("HOME", c.home);
    EXPECT_EQ(root(), c.root) << (c.sourcebooks ? c.sourcebooks : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST_F(BootTest, TheOpenedLineNamesTheFolderTheBooksAndTheModel) {
  auto hashed = open_library();
  ASSERT_TRUE(hashed);
  ASSERT_TRUE(hashed->runtime()->create("Second").has_value());
  EXPECT_EQ(opened_line(*hashed),
            "sourcebooks: opened " + hashed->root().string() + " (2 books); embedding model hash is ready");
  auto model = open_library("fastembed:sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2");
  ASSERT_TRUE(model);
  EXPECT_EQ(opened_line(*model), "sourcebooks: opened " + model->root().string() +
                                     " (2 books); embedding model sentence-transformers/"
                                     "paraphrase-multilingual-MiniLM-L12-v2 is notDownloaded, about 235 MB that "
                                     "downloads on first use");
}

// One sequence, since the library cell is filled once per process.
TEST_F(BootTest, FailuresLeaveTheCellEmptyAndTheFirstOpenStays) {
  ASSERT_EQ(library(), nullptr);
  orvex_testing::captured_log().take();
  ::unsetenv("ORVEX_SOURCEBOOKS");
  ::unsetenv("HOME");
  boot(std::make_shared<orvex_testing::NoStageModels>());
  EXPECT_EQ(boot_lines(), std::vector<std::string>{"WARN sourcebooks: no home directory, so there is no SourceBook library"});
  EXPECT_EQ(library(), nullptr);
  auto unavailable = orvex_engine::block_on(sb_ingest::testing::process_engine(),
                                            serve(orvex_json::Value(), wires::Ctx{}, "console", "sourcebook.books"));
  EXPECT_EQ(unavailable.error(), ApiError("unavailable", "the SourceBook library is not open; the log says why"));

  ::setenv("ORVEX_SOURCEBOOKS", "relative/books", 1);
  boot(std::make_shared<orvex_testing::NoStageModels>());
  EXPECT_EQ(boot_lines(),
            std::vector<std::string>{"WARN sourcebooks: the library did not open: Choose an absolute Orvex profile"});
  EXPECT_EQ(library(), nullptr);

  const fs::path folder = dir_.path() / "books-root";
  ::setenv("ORVEX_SOURCEBOOKS", folder.c_str(), 1);
  boot(std::make_shared<orvex_testing::NoStageModels>());
  ASSERT_NE(library(), nullptr);
  EXPECT_EQ(library()->root(), folder / "sourcebooks");
  EXPECT_EQ(boot_lines(), std::vector<std::string>{"INFO sourcebooks: opened " + (folder / "sourcebooks").string() +
                                                   " (1 books); embedding model sentence-transformers/"
                                                   "paraphrase-multilingual-MiniLM-L12-v2 is notDownloaded, about 235 "
                                                   "MB that downloads on first use"});
  auto books = orvex_engine::block_on(sb_ingest::testing::process_engine(),
                                      serve(orvex_json::Value(), wires::Ctx{}, "console", "sourcebook.books"));
  ASSERT_TRUE(books.has_value());
  EXPECT_EQ(books->find("books")->as_array().size(), 1u);

  // A second boot changes nothing and says nothing.
  const auto first = library();
  ::setenv("ORVEX_SOURCEBOOKS", (dir_.path() / "elsewhere").c_str(), 1);
  boot(std::make_shared<orvex_testing::NoStageModels>());
  EXPECT_EQ(library(), first);
  EXPECT_TRUE(boot_lines().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

}  // namespace
}  // namespace orvex_memory_engine::sourcebooks
