// A paged walk: resuming at a path, and the listings of large folders kept between walks.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/walk/tests/listing.h"
#include "libs/platform/walk/walker.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
using orvex_walk::FileType;
using orvex_walk::Listings;
using orvex_walk::WalkOptions;
using orvex_walk_testing::listing;
using orvex_walk_testing::make_tree;
using Strings = std::vector<std::string>;

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    out.emplace_back(path.substr(at, slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// What a paged walk's caller keeps after the position `at`: every entry that does not come before
// it in the walk order (component by component), and the folders on the way to it.
WalkOptions after(const std::string& at, bool resume) {
  WalkOptions options;
  options.keep = [at](std::string_view relative, FileType) {
    const bool leads = at.starts_with(relative) && (at.size() == relative.size() || at[relative.size()] == '/');
    return leads || !(components(relative) < components(at));
  };
  if (resume) options.resume_at = at;
  return options;
}

// Resuming passes by unseen exactly what the caller's `keep` drops: the walk is the same.
TEST(WalkResumeTest, AResumedWalkYieldsWhatKeepAloneLeaves) {
  orvex_testing::TempDir dir{"orvex-walk-resume"};
  make_tree(dir.path(), {"a/1", "a/2/deep", "a/2/x/y", "a.txt", "a0/z", "b", "b-c/d", "c/", ".hidden/e"});
  const std::string positions[] = {"",    "a",      "a/1",    "a/2",   "a/2/deep", "a/2/x/y", "a.txt", "a0",
                                   "b",   "b-c/d",  "c",      "zzz",   "a/0",      "a/3",     "b/",    "a//1",
                                   "..",  ".hidden", "a/2/x", "a0/z/"};
  for (const std::string& at : positions) {
    SCOPED_TRACE("at " + at);
    EXPECT_EQ(listing(dir.path(), after(at, true)), listing(dir.path(), after(at, false)));
  }
}

// `count` empty files in `folder`.
void fill(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const int fd = ::open((folder / fmt::format("f{:05}", i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

// Whether the coarse clock stamps of the next change of `folder` will differ from its times now.
bool settled(const fs::path& folder) {
  struct stat st {};
  timespec now{};
  if (::stat(folder.c_str(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  const auto at = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
  return at(st.st_ctim) < at(now) && at(st.st_mtim) < at(now);
}

WalkOptions with(const std::shared_ptr<Listings>& listings) {
  WalkOptions options;
  options.listings = listings;
  return options;
}

// A large folder's listing is kept once its times lie far enough back, used while it is
// unchanged, and read again after a change, however soon after the walk that keeps it.
TEST(WalkListingsTest, AKeptListingServesUntilTheFolderChanges) {
  orvex_testing::TempDir dir{"orvex-walk-listings"};
  const fs::path big = dir.path() / "big";
  fill(big, 5000);
  const Strings whole = listing(dir.path());
  ASSERT_EQ(whole.size(), 5001u);

  // Changed within the settling time: read, not kept.
  const auto patient = std::make_shared<Listings>(500'000, std::chrono::hours(1));
  EXPECT_EQ(listing(dir.path(), with(patient)), whole);
  EXPECT_EQ(patient->names(), 0u);

  const auto listings = std::make_shared<Listings>(500'000, std::chrono::nanoseconds(0));
  ASSERT_TRUE(orvex_testing::eventually([&] { return settled(big); }));
  EXPECT_EQ(listing(dir.path(), with(listings)), whole);
  EXPECT_EQ(listings->names(), 5000u);  // the big folder only: the root holds one entry
  EXPECT_EQ(listing(dir.path(), with(listings)), whole);

  // Changed right after the walk that used the listing: the next walk sees the change.
  orvex_testing::write_file(big / "f00000a", "");
  fs::remove(big / "f04999");
  Strings changed = whole;
  changed.pop_back();
  changed.insert(changed.begin() + 2, "big/f00000a");
  EXPECT_EQ(listing(dir.path(), with(listings)), changed);
  EXPECT_EQ(listing(dir.path()), changed);
}

// Past the bound on names the least recently used listings go, until the rest fit: folders of
// three sizes tell by the count which were kept.
TEST(WalkListingsTest, TheLeastRecentlyUsedListingGoesFirst) {
  orvex_testing::TempDir dir{"orvex-walk-listings"};
  fill(dir.path() / "one", 4096);
  fill(dir.path() / "two", 4097);
  fill(dir.path() / "three", 4098);
  const auto listings = std::make_shared<Listings>(4096 + 4098, std::chrono::nanoseconds(0));
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return settled(dir.path() / "one") && settled(dir.path() / "two") && settled(dir.path() / "three");
  }));
  listing(dir.path() / "one", with(listings));
  listing(dir.path() / "two", with(listings));
  EXPECT_EQ(listings->names(), 4096u + 4097);
  listing(dir.path() / "one", with(listings));  // "two" is now the least recently used
  listing(dir.path() / "three", with(listings));
  EXPECT_EQ(listings->names(), 4096u + 4098);
}

}  // namespace
