// Seed stamps of shipped packages: the fingerprint reads names, sizes and times only; a check
// stays on the stamp while the shipped folder keeps it; only a change of the shipped copy's
// content counts (the person's edits to the installed copy never do); an older stamp without a
// digest still compares both copies; and the stamps file survives writers racing.
#include "desktop/apps/seed_stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libs/testing/files.h"

namespace orvex_apps::seed_stamp {
namespace {

namespace fs = std::filesystem;

class SeedStampTest : public ::testing::Test {
 protected:
  SeedStampTest() {
    orvex_testing::write_file(shipped_ / "main.ts", "app.define({});");
    orvex_testing::write_file(shipped_ / "ui" / "index.html", "<p>");
    fs::create_directories(installed_.parent_path());
    fs::copy(shipped_, installed_, fs::copy_options::recursive);
  }

  // Moves the file's modification time without changing its bytes.
  static void touch(const fs::path& file, int hours) {
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(hours));
  }
  bool changed() const { return content_changed("notes", shipped_, installed_, stamps_); }
  std::string stamp() const { return read(stamps_).at("notes"); }

  orvex_testing::TempDir dir_;
  fs::path shipped_ = dir_.path() / "shipped" / "notes";
  fs::path installed_ = dir_.path() / "apps" / "notes";
  fs::path stamps_ = dir_.path() / "apps" / ".seed-stamps.json";
};

TEST_F(SeedStampTest, TheFingerprintFollowsNamesSizesAndTimesButNotHiddenFiles) {
  const auto first = fingerprint(shipped_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 64u);
  orvex_testing::write_file(shipped_ / ".DS_Store", "x");
  orvex_testing::write_file(shipped_ / ".git" / "HEAD", "ref");
  EXPECT_EQ(fingerprint(shipped_), first);
  touch(shipped_ / "main.ts", 1);
  const auto touched = fingerprint(shipped_);
  EXPECT_NE(touched, first);
  fs::rename(shipped_ / "ui" / "index.html", shipped_ / "ui" / "page.html");
  EXPECT_NE(fingerprint(shipped_), touched);
  EXPECT_FALSE(fingerprint(dir_.path() / "missing"));
}

TEST_F(SeedStampTest, OnlyAChangeOfTheShippedContentCounts) {
  EXPECT_TRUE(read(stamps_).empty()) << "no stamps file yet";
  remember_copy("notes", shipped_, installed_, stamps_);
  const std::string seeded = stamp();
  EXPECT_FALSE(changed());

  // The person edits the installed copy: theirs, never seeded over.
  orvex_testing::write_file(installed_ / "main.ts", "app.define({ mine: true });");
  EXPECT_FALSE(changed());

  // The shipped copy only touched: unchanged, and the stamp refreshed so the next check stays on it.
  touch(shipped_ / "main.ts", 2);
  EXPECT_FALSE(changed());
  EXPECT_NE(stamp(), seeded);
  const std::string refreshed = stamp();
  EXPECT_FALSE(changed());
  EXPECT_EQ(stamp(), refreshed);

  // The shipped content changes: a new version to seed.
  orvex_testing::write_file(shipped_ / "main.ts", "app.define({ v: 2 });");
  EXPECT_TRUE(changed());
  EXPECT_EQ(stamp(), refreshed) << "a change leaves the stamp for the copy that replaces it";

  // A folder that cannot be read counts as unchanged.
  EXPECT_FALSE(content_changed("notes", dir_.path() / "gone", installed_, stamps_));
}

TEST_F(SeedStampTest, AStampWithoutADigestComparesBothCopies) {
  const std::string two_parts = *fingerprint(shipped_) + ":" + *fingerprint(installed_);
  remember(stamps_, "notes", two_parts);
  EXPECT_FALSE(changed());
  touch(installed_ / "main.ts", 3);
  EXPECT_FALSE(changed()) << "same bytes";
  const std::string refreshed = stamp();
  EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), ':'), 2) << "refreshed with the digest: " << refreshed;
  remember(stamps_, "notes", *fingerprint(shipped_) + ":" + *fingerprint(installed_));
  orvex_testing::write_file(installed_ / "main.ts", "edited");
  EXPECT_TRUE(changed());
}

TEST_F(SeedStampTest, AMalformedFileReadsEmptyAndRacingWritersLoseNothing) {
  orvex_testing::write_file(stamps_, "[1, 2]");
  EXPECT_TRUE(read(stamps_).empty());
  orvex_testing::write_file(stamps_, R"({"a": 1})");
  EXPECT_TRUE(read(stamps_).empty());
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([this, i] { remember(stamps_, "pkg" + std::to_string(i), "s" + std::to_string(i)); });
  }
  for (std::thread& writer : writers) writer.join();
  const auto all = read(stamps_);
  ASSERT_EQ(all.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(all.at("pkg" + std::to_string(i)), "s" + std::to_string(i));
  // Written in id order, two-space indented.
  EXPECT_TRUE(orvex_testing::read_file(stamps_).starts_with("{\n  \"pkg0\": \"s0\",\n")) << orvex_testing::read_file(stamps_);
}

}  // namespace
}  // namespace orvex_apps::seed_stamp
