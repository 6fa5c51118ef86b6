#include "desktop/computer-use/seat/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvex_computer_use::seat::record;

TEST(SeatRecordTest, WithMakesAFreshRecordAndKeepsAKnownOne) {
  Records records;
  // A fresh seat: an empty record, so a paste finds nothing.
  const auto paste = [](SeatRecord& r) { return r.clipboard; };
  EXPECT_EQ(records.with("agent-a", paste), std::nullopt);
  EXPECT_TRUE(records.with("agent-a", [](SeatRecord& r) {
    return r.pointers.empty() && r.pages.empty() && r.page_sizes.empty() && r.snapshot_scales.empty();
  }));

  // A known seat keeps what it was given; two seats keep separate clipboards.
  records.with("agent-a", [](SeatRecord& r) { r.clipboard = "from a"; });
  records.with("agent-b", [](SeatRecord& r) { r.clipboard = "from b"; });
  EXPECT_EQ(records.with("agent-a", paste), "from a");
  EXPECT_EQ(records.with("agent-b", paste), "from b");

  // Snapshot scales are per target: one never snapshotted has none.
  records.with("agent-a", [](SeatRecord& r) { r.snapshot_scales["tab-1"] = 2.0; });
  const auto scale_of = [&](const char* target) {
    return records.with("agent-a", [&](SeatRecord& r) -> std::optional<double> {
      const auto it = r.snapshot_scales.find(target);
      return it == r.snapshot_scales.end() ? std::nullopt : std::optional(it->second);
    });
  };
  EXPECT_EQ(scale_of("tab-1"), 2.0);
  EXPECT_EQ(scale_of("tab-2"), std::nullopt);
  // The process-wide table is the same kind of table.
  EXPECT_EQ(with("seat-record-test-fresh", paste), std::nullopt);
}

TEST(SeatRecordTest, SeePageTellsFirstSameAndReplaced) {
  SeatRecord record;
  struct Look {
    const char* target;
    const char* nonce;
    PageSeen seen;
  };
  for (const Look& look : {Look{"tab-1", "n1", PageSeen::first}, Look{"tab-1", "n1", PageSeen::same},
                           Look{"tab-2", "n1", PageSeen::first}, Look{"tab-1", "n2", PageSeen::replaced},
                           Look{"tab-1", "n2", PageSeen::same}, Look{"tab-1", "n1", PageSeen::replaced}}) {
    SCOPED_TRACE(std::string(look.target) + " " + look.nonce);
    EXPECT_EQ(record.see_page(look.target, look.nonce), look.seen);
    EXPECT_EQ(record.pages.at(look.target), look.nonce);
  }
}

TEST(SeatRecordTest, ForgettingAWindowLeavesOtherWindowsAndTheClipboard) {
  SeatRecord record;
  record.clipboard = "copied";
  for (const char* window : {"win-1", "win-2"}) record.pointers[window] = Point{10, 20};
  // win-1 has the tabs tab-1 and tab-2 and its own content; win-2 has tab-3.
  for (const char* target : {"win-1", "tab-1", "tab-2", "win-2", "tab-3"}) {
    record.see_page(target, "n");
    record.page_sizes[target] = Size{800, 600};
    record.snapshot_scales[target] = 1.5;
  }
  const std::vector<std::string> tabs = {"tab-1", "tab-2"};
  record.forget_window("win-1", tabs);

  const auto keys = [](const auto& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
  };
  const std::vector<std::string> left = {"tab-3", "win-2"};
  EXPECT_EQ(keys(record.pointers), std::vector<std::string>{"win-2"});
  EXPECT_EQ(keys(record.pages), left);
  EXPECT_EQ(keys(record.page_sizes), left);
  EXPECT_EQ(keys(record.snapshot_scales), left);
  EXPECT_EQ(record.clipboard, "copied");
  // A page seen again after the window's end is a first look.
  EXPECT_EQ(record.see_page("tab-1", "n"), PageSeen::first);
  // Forgetting what was never there is harmless.
  record.forget_window("win-9", tabs);
  EXPECT_EQ(keys(record.pointers), std::vector<std::string>{"win-2"});
}

}  // namespace
