#include "desktop/native-views/webviews.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace {

namespace pp = orvex_native_views::process_pool;
using Path = std::optional<std::filesystem::path>;

struct StoreCase {
  const char* name;
  Path redirected;
  Path real;
  bool own_store;
};

TEST(SharedStore, ProfileStoreOnlyForAHomeThatIsRedirectedElsewhere) {
  const StoreCase cases[] = {
      {"no redirected home", std::nullopt, Path("/home/a"), false},
      {"empty redirected home", Path(""), Path("/home/a"), false},
      {"same home", Path("/home/a"), Path("/home/a"), false},
      {"same home but a trailing slash", Path("/home/a/"), Path("/home/a"), false},
      {"same home but a doubled separator", Path("/home//a"), Path("/home/a"), false},
      {"no real home", Path("/tmp/profile"), std::nullopt, true},
      {"another folder", Path("/tmp/profile"), Path("/home/a"), true},
      {"a folder inside the real home", Path("/home/a/scratch"), Path("/home/a"), true},
      {"a prefix of the real home's name", Path("/home/ab"), Path("/home/a"), true},
  };
  for (const StoreCase& c : cases) {
    EXPECT_EQ(pp::shared_store_for(c.redirected, c.real), c.own_store) << c.name;
  }
}

TEST(SharedStore, ChoosingSetsTheFlagAndLogsOnlyTheProfileStore) {
  auto& log = orvex_testing::captured_log();
  log.take();
  const std::string kLine =
      "web data: the home is redirected, so the shared webviews keep their cookies in the profile's own store";

  pp::choose_shared_store(Path("/tmp/profile"), Path("/home/a"));
  EXPECT_TRUE(pp::uses_profile_store());
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].target, "orvex_native_views::webviews::process_pool");
  EXPECT_EQ(lines[0].text, kLine);

  pp::choose_shared_store(Path("/home/a/"), Path("/home/a"));
  EXPECT_FALSE(pp::uses_profile_store());
  EXPECT_TRUE(log.take().empty());
}

TEST(SharedStore, TheProfileStoreFolderIsPrivateUnderHome) {
  orvex_testing::TempDir home("orvex-nv-home");
  orvex_testing::SavedEnv saved({"HOME"});
  ::setenv("HOME", home.path().c_str(), 1);
  const auto expected = home.path() / ".orvex-desktop" / "webkit";
  std::filesystem::create_directories(expected);
  ::chmod(expected.c_str(), 0755);

  auto folder = pp::profile_store_folder();
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, expected);
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A store folder that cannot be made (a file stands where it goes) is warned about in the
// store's own words, under the pool's target.
TEST(SharedStore, AProfileStoreThatCannotBeMadeIsWarnedAbout) {
  orvex_testing::TempDir home("orvex-nv-home");
  orvex_testing::SavedEnv saved({"HOME"});
  ::setenv("HOME", home.path().c_str(), 1);
  std::filesystem::create_directories(home.path() / ".orvex-desktop");
  orvex_testing::write_file(home.path() / ".orvex-desktop" / "webkit", "not a folder");
  auto& log = orvex_testing::captured_log();
  log.take();

  EXPECT_FALSE(pp::profile_store_folder());
  std::vector<std::string> warnings;
  for (const auto& line : log.take()) {
    if (line.level == orvex_log::Level::warn) warnings.push_back(line.target + " " + line.text);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "orvex_native_views::webviews::process_pool web data: the profile's own store could not be "
                          "opened; cookies on this redirected home will not survive a relaunch"});
}

TEST(Isolation, TheErrorNamesTheCodeThenTheMessage) {
  EXPECT_EQ(orvex_native_views::webviews::isolation_unavailable(orvex_native_views::webviews::kPrivateStoreNotOpen),
            "isolation_unavailable: the private data store is not open");
}

}  // namespace
