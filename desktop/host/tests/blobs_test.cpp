#include "desktop/host/blobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/hash/siphash.h"

namespace orvex_host::blobs {
namespace {

using namespace std::chrono_literals;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The id's hash digits as the published SipHash-1-3 gives them over the whole message at once.
std::string expected_hash(const Bytes& bytes) {
  std::string message;
  auto put_len = [&] {
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i)));
  };
  put_len();
  message.append(bytes.begin(), bytes.end());
  put_len();
  return fmt::format("{:016x}", orvex_hash::siphash<1, 3>(0, 0, message));
}

class BlobsTest : public ::testing::Test {
 protected:
  orvex_clock::ManualClock clock_;
  BlobStore store_{clock_};
};

TEST_F(BlobsTest, IdsCountThePutsAndCarryTheContentHash) {
  // Lengths around the hash's 8-byte blocks, so every way of feeding it is compared.
  std::vector<Bytes> contents;
  for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 1000}) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + n);
    contents.push_back(std::move(b));
  }
  std::uint64_t n = 0;
  for (const Bytes& content : contents) {
    auto id = store_.put("pkg", "application/octet-stream", content);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, fmt::format("blob_{}_{}", ++n, expected_hash(content)));
  }
  // The same content twice: another id, the same hash digits.
  auto a = store_.put("pkg", "text/plain", bytes_of("same"));
  auto b = store_.put("pkg", "text/plain", bytes_of("same"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->substr(a->rfind('_')), b->substr(b->rfind('_')));
}

TEST_F(BlobsTest, ReadersGetCopiesOfTheirOwnBlobsOnly) {
  auto id = store_.put("pkg-a", "image/png", bytes_of("\x89PNG data"));
  ASSERT_TRUE(id);
  auto got = store_.get("pkg-a", *id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "image/png");
  EXPECT_EQ(got->second, bytes_of("\x89PNG data"));
  got->second[0] = 0;  // a copy: the stored blob is unchanged
  EXPECT_EQ(store_.get("pkg-a", *id)->second, bytes_of("\x89PNG data"));

  // Another owner, an owner that differs only in case or length, and an unknown id all read as none.
  for (std::string_view owner : {"pkg-b", "PKG-A", "pkg-a ", ""}) {
    EXPECT_EQ(store_.get(owner, *id), std::nullopt) << owner;
    EXPECT_EQ(store_.get_range(owner, *id, 0, 10), std::nullopt) << owner;
  }
  EXPECT_EQ(store_.get("pkg-a", "blob_99_0000000000000000"), std::nullopt);
}

TEST_F(BlobsTest, RangesAreCutToTheBlob) {
  Bytes fifty(50);
  for (std::size_t i = 0; i < fifty.size(); ++i) fifty[i] = static_cast<std::uint8_t>(i);
  auto id = store_.put("pkg", "application/pdf", fifty);
  ASSERT_TRUE(id);
  struct Case {
    std::uint64_t offset, length;
    std::size_t from, to;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {10, 100, 10, 50}, {60, 10, 50, 50}, {50, 1, 50, 50}, {20, kMax, 20, 50},
      {kMax, kMax, 50, 50}, {0, 0, 0, 0}, {5, 5, 5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("offset {} length {}", c.offset, c.length));
    auto page = store_.get_range("pkg", *id, c.offset, c.length);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->media_type, "application/pdf");
    EXPECT_EQ(page->total, 50u);
    EXPECT_EQ(page->bytes, Bytes(fifty.begin() + static_cast<std::ptrdiff_t>(c.from),
                                 fifty.begin() + static_cast<std::ptrdiff_t>(c.to)));
  }
}

TEST_F(BlobsTest, SizeLimitsAndEvictionOfTheOldest) {
  // Exactly the limit is stored; one byte more is refused and changes nothing.
  auto first = store_.put("pkg-a", "x", Bytes(kMaxBlobBytes));
  ASSERT_TRUE(first);
  auto over = store_.put("pkg-a", "x", Bytes(kMaxBlobBytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "invalid_args");
  EXPECT_EQ(over.error().message, "blob is 33554433 bytes, over the 33554432-byte limit");
  EXPECT_EQ(store_.total_bytes(), kMaxBlobBytes);

  // Eight blobs of 32 MiB fill the 256 MiB; the ninth drops the oldest, whoever owns it.
  std::vector<std::string> ids{*first};
  for (int i = 1; i < 9; ++i) {
    clock_.advance(1s);
    auto id = store_.put(i % 2 ? "pkg-b" : "pkg-a", "x", Bytes(kMaxBlobBytes));
    ASSERT_TRUE(id);
    ids.push_back(*id);
    EXPECT_EQ(ids.back().substr(0, ids.back().find('_', 5)), fmt::format("blob_{}", i + 1));
  }
  EXPECT_EQ(store_.get("pkg-a", ids[0]), std::nullopt);
  for (int i = 1; i < 9; ++i) EXPECT_TRUE(store_.get_range(i % 2 ? "pkg-b" : "pkg-a", ids[i], 0, 1)) << i;
  EXPECT_EQ(store_.total_bytes(), kMaxTotalBytes);

  // Dropping an owner frees its room: the next put evicts nothing.
  store_.drop_owner("pkg-b");
  EXPECT_EQ(store_.total_bytes(), 4 * kMaxBlobBytes);
  ASSERT_TRUE(store_.put("pkg-c", "x", Bytes(kMaxBlobBytes)));
  for (int i = 2; i < 9; i += 2) EXPECT_TRUE(store_.get_range("pkg-a", ids[i], 0, 0)) << i;
}

TEST_F(BlobsTest, OldBlobsGoAtTheNextPutOnly) {
  auto old_id = store_.put("pkg-a", "text/plain", bytes_of("old"));
  clock_.advance(600s);
  auto edge_id = store_.put("pkg-a", "text/plain", bytes_of("edge"));
  ASSERT_TRUE(old_id && edge_id);
  // Exactly 600 s old: kept.
  EXPECT_TRUE(store_.get("pkg-a", *old_id));

  clock_.advance(1ns);
  // Past 600 s but no put since: still readable.
  EXPECT_TRUE(store_.get("pkg-a", *old_id));
  ASSERT_TRUE(store_.put("pkg-b", "text/plain", bytes_of("new")));
  EXPECT_EQ(store_.get("pkg-a", *old_id), std::nullopt);
  EXPECT_TRUE(store_.get("pkg-a", *edge_id));
  EXPECT_EQ(store_.total_bytes(), 7u);
}

TEST_F(BlobsTest, DropOwnerBeforeKeepsTheOwnersLaterBlobsAndOthers) {
  auto early = store_.put("pkg", "t", bytes_of("early"));
  clock_.advance(5s);
  const orvex_clock::SteadyTime reload = clock_.steady_now();
  auto at_reload = store_.put("pkg", "t", bytes_of("at"));
  auto other = store_.put("other", "t", bytes_of("other"));
  clock_.advance(5s);
  auto late = store_.put("pkg", "t", bytes_of("late"));
  ASSERT_TRUE(early && at_reload && other && late);

  store_.drop_owner_before("pkg", reload);
  EXPECT_EQ(store_.get("pkg", *early), std::nullopt);
  EXPECT_TRUE(store_.get("pkg", *at_reload));  // stored at that instant, not before it
  EXPECT_TRUE(store_.get("pkg", *late));
  EXPECT_TRUE(store_.get("other", *other));
  EXPECT_EQ(store_.total_bytes(), 2u + 5u + 4u);
}

TEST_F(BlobsTest, ConcurrentWritersAndReadersSeeWholeBlobs) {
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string owner = fmt::format("owner-{}", t);
      for (int i = 0; i < kEach; ++i) {
        const Bytes content(static_cast<std::size_t>(i + 1), static_cast<std::uint8_t>(t));
        auto id = store_.put(owner, "x", content);
        if (!id) {
          bad.fetch_add(1);
          continue;
        }
        auto got = store_.get(owner, *id);
        if (!got || got->second != content) bad.fetch_add(1);
        if (i % 50 == 49) store_.drop_owner(owner);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  // Every id is unique: the counter reached the number of puts.
  auto last = store_.put("x", "x", Bytes{});
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->starts_with(fmt::format("blob_{}_", kThreads * kEach + 1))) << *last;
  EXPECT_EQ(store_.total_bytes(), 0u);
}

}  // namespace
}  // namespace orvex_host::blobs
