// The network record of media surfaces: counting and stamping reports, the 256-entry bound that
// forgets the least recently seen host, the order of the listing, the snapshot of each mode, and
// what a new surface's `begin` keeps and forgets. The map is process-wide, so every test uses
// package ids of its own.
#include "desktop/apps/media_surface_network.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libs/testing/json.h"

namespace orvex_apps::media_surface_network {
namespace {

using orvex_testing::json;
using Strings = std::vector<std::string>;

// A package id of the test's own, without a report (also when tests run again in one process).
std::string fresh(std::string id) {
  lock()->erase(id);
  return id;
}

std::string host_name(int i) {
  std::string digits = std::to_string(i);
  return "h" + std::string(3 - digits.size(), '0') + digits + ".test";
}

Strings refused_hosts(std::string_view id) {
  Strings out;
  auto map = lock();
  for (const auto& [key, entry] : map->at(std::string(id)).refused) out.push_back(entry.host);
  return out;
}

TEST(MediaSurfaceNetworkTest, RepeatsOfAHostCountOnOneEntryWithItsFirstAndLastTimes) {
  const std::string id = fresh("net-repeat");
  EXPECT_TRUE(record(id, false, "https", "ads.test", 1000));
  EXPECT_FALSE(record(id, false, "https", "ads.test", 3000));
  // A report that arrives late does not move lastAt back.
  EXPECT_FALSE(record(id, false, "https", "ads.test", 2000));
  // Another scheme of the same host is an entry of its own.
  EXPECT_TRUE(record(id, false, "http", "ads.test", 500));
  EXPECT_EQ(snapshot(id), json(R"({"allowlist":"enforced","refused":[
      {"host":"ads.test","scheme":"https","count":3,"firstAt":1000,"lastAt":3000},
      {"host":"ads.test","scheme":"http","count":1,"firstAt":500,"lastAt":500}]})"));
}

TEST(MediaSurfaceNetworkTest, ACountStopsAtTheLargestValue) {
  const std::string id = fresh("net-saturate");
  ASSERT_TRUE(record(id, false, "https", "a.test", 1));
  lock()->at(id).refused.at("https://a.test").count = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(record(id, false, "https", "a.test", 2));
  EXPECT_EQ(lock()->at(id).refused.at("https://a.test").count, std::numeric_limits<std::uint64_t>::max());
}

TEST(MediaSurfaceNetworkTest, AFullMapForgetsItsLeastRecentlySeenHost) {
  struct Case {
    const char* name;
    std::string id;
    bool equal_times;   // all 256 seen at the same time
    std::string gone;   // the host dropped by the 257th
  };
  const Case cases[] = {
      // h000 is the first in key order but was seen again last, so h001 is the oldest.
      {"by time", "net-full-times", false, host_name(1)},
      {"equal times: the first in key order", "net-full-ties", true, host_name(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.id);
    for (int i = 0; i < 256; ++i) {
      ASSERT_TRUE(record(c.id, false, "https", host_name(i), c.equal_times ? 5 : static_cast<std::uint64_t>(i)));
    }
    if (!c.equal_times) EXPECT_FALSE(record(c.id, false, "https", host_name(0), 1000));
    EXPECT_TRUE(record(c.id, false, "https", "late.test", 2000));
    const Strings hosts = refused_hosts(c.id);
    EXPECT_EQ(hosts.size(), kMaxEntries);
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), c.gone), 0);
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "late.test"), 1);
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), host_name(c.equal_times ? 1 : 0)), 1);
  }
}

TEST(MediaSurfaceNetworkTest, TheListingIsMostRecentFirstThenByHost) {
  Entries entries;
  for (const auto& [host, last] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"b.test", 7}, {"c.test", 9}, {"a.test", 7}, {"B.test", 7}}) {
    entries.emplace("https://" + host, Entry{.scheme = "https", .host = host, .count = 1, .first_at = 1, .last_at = last});
  }
  Strings order;
  for (const orvex_json::Value& item : listed(entries)) order.push_back(*item.string_at("host"));
  EXPECT_EQ(order, (Strings{"c.test", "B.test", "a.test", "b.test"}));
}

TEST(MediaSurfaceNetworkTest, TheSnapshotOfEachModeAndOfAPackageThatNeverOpenedOne) {
  EXPECT_EQ(snapshot(fresh("net-never")), std::nullopt);
  const std::string id = fresh("net-modes");

  begin(id, false, {"play.test"});
  EXPECT_EQ(snapshot(id), json(R"({"allowlist":"enforced","refused":[]})"));
  // Reached hosts are kept apart and shown only in learning mode.
  record(id, false, "https", "ads.test", 10);
  record(id, true, "https", "play.test", 11);
  EXPECT_EQ(snapshot(id), json(R"({"allowlist":"enforced","refused":[
      {"host":"ads.test","scheme":"https","count":1,"firstAt":10,"lastAt":10}]})"));

  // Opening in the other mode starts both lists afresh.
  begin(id, true, {"play.test"});
  EXPECT_EQ(snapshot(id), json(R"({"allowlist":"learning","refused":[],"reached":[]})"));
  record(id, true, "https", "cdn.test", 20);
  EXPECT_EQ(snapshot(id), json(R"({"allowlist":"learning","refused":[],"reached":[
      {"host":"cdn.test","scheme":"https","count":1,"firstAt":20,"lastAt":20}]})"));
}

TEST(MediaSurfaceNetworkTest, ReopeningInTheSameModeForgetsOnlyTheRefusalsTheHostsNowAllow) {
  const std::string id = fresh("net-reopen");
  record(id, false, "https", "a.cdn.test", 1);
  record(id, false, "https", "cdn.test", 2);
  record(id, false, "https", "ads.test", 3);
  record(id, false, "https", "ads.test", 4);
  begin(id, false, {"play.test", "cdn.test"});
  EXPECT_EQ(snapshot(id), json(R"({"allowlist":"enforced","refused":[
      {"host":"ads.test","scheme":"https","count":2,"firstAt":3,"lastAt":4}]})"));
}

}  // namespace
}  // namespace orvex_apps::media_surface_network
