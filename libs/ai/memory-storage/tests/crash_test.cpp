// Real SIGKILLs of a writer at the points it reports, then the memory reopened: nothing that was
// acknowledged is lost, torn tails are cut, files replaced whole are old or new, and no leftover
// of the killed writer survives the next open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_fold.h"
#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/ai/memory-storage/tests/crash_fixture.h"
#include "libs/platform/json/json.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace memory_storage {
namespace {

namespace fs = std::filesystem;
using orvex_testing::ReportingChild;
using orvex_testing::TempDir;

// Names a writer of ours could have left beside its files.
void expect_no_leftovers(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << entry.path();
    EXPECT_FALSE(name.ends_with(".migrating")) << entry.path();
  }
}

// What the killed writer left is what a later run of the program finds: aged past the time a
// live writer could still be renaming it.
void age_leftovers(const fs::path& folder) {
  if (!fs::exists(folder)) return;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos)
      EXPECT_TRUE(orvex_testing::age_file(entry.path(), std::chrono::hours(1))) << entry.path();
}

struct LedgerKill {
  int acks;
  bool at_append;  // kill right after the next "appending" instead
};

TEST(MemoryCrash, AKilledLedgerWriterLosesNoAcknowledgedNode) {
  const std::vector<LedgerKill> kills = {{1, false}, {2, true},  {3, false},  {6, true},
                                         {9, false}, {17, true}, {30, false}, {45, true}};
  for (const auto& kill : kills) {
    SCOPED_TRACE("after " + std::to_string(kill.acks) + (kill.at_append ? " acks, at an append" : " acks"));
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    std::vector<std::string> acked;
    {
      ReportingChild writer(MEMORY_CRASH_HELPER, {"ledger", folder.string()});
      while (static_cast<int>(acked.size()) < kill.acks) {
        auto line = writer.read_line();
        ASSERT_TRUE(line) << "the writer ended early";
        if (line->starts_with("acked ")) acked.push_back(line->substr(6));
      }
      if (kill.at_append) ASSERT_TRUE(writer.wait_for_line("appending"));
      writer.kill_now();
      // What it acknowledged before the kill landed is still in the pipe.
      while (auto line = writer.read_line())
        if (line->starts_with("acked ")) acked.push_back(line->substr(6));
    }
    age_leftovers(folder);
    auto store = store::FsMemoryStore::open(folder);
    ASSERT_TRUE(store) << store.error().display();
    auto nodes = (*store)->load_nodes();
    ASSERT_TRUE(nodes) << nodes.error().display();
    ASSERT_TRUE(memory_domain::dag::integrity::validate_nodes(*nodes));
    ASSERT_GE(nodes->size(), acked.size());
    EXPECT_LE(nodes->size(), acked.size() + 1);
    for (std::size_t i = 0; i < acked.size(); ++i) EXPECT_EQ((*nodes)[i].id.text, acked[i]) << i;
    // The saved state caught up gives what a fresh fold of the ledger gives.
    auto saved = (*store)->load_state();
    ASSERT_TRUE(saved && *saved);
    MemoryState caught = std::move(**saved);
    memory_domain::dag::fold::catch_up(caught, *nodes);
    MemoryState fresh;
    memory_domain::dag::fold::catch_up(fresh, *nodes);
    EXPECT_EQ(orvex_json::to_json(caught), orvex_json::to_json(fresh));
    expect_no_leftovers(folder);
  }
}

struct StateKill {
  int saves;
  bool in_export;  // once the export's folder is there, after "state.json" was replaced
};

TEST(MemoryCrash, AKilledStateSaveLeavesAWholeStateAndTheNextSaveRebuildsTheWiki) {
  const std::vector<StateKill> kills = {{1, false}, {2, true}, {4, false}, {5, true}, {7, false}, {9, true}, {11, false}};
  for (const auto& [saves, in_export] : kills) {
    SCOPED_TRACE(std::to_string(saves) + (in_export ? " saves, in the export" : " saves"));
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    ASSERT_TRUE(store::FsMemoryStore::create(folder, memory_crash::fixed_meta("m")));
    std::uint64_t last = saves;  // the last save the writer began
    {
      ReportingChild writer(MEMORY_CRASH_HELPER, {"state", folder.string()});
      ASSERT_TRUE(writer.wait_for_line("saving " + std::to_string(saves)));
      if (in_export) ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(folder / "wiki.tmp"); }));
      writer.kill_now();
      while (auto line = writer.read_line()) last = std::stoull(line->substr(7));
    }
    age_leftovers(folder);
    auto store = store::FsMemoryStore::open(folder);
    ASSERT_TRUE(store) << store.error().display();
    auto state = (*store)->load_state();
    ASSERT_TRUE(state && *state) << (state ? "" : state.error().display());
    EXPECT_TRUE((*state)->turn == last || (*state)->turn + 1 == last) << (*state)->turn << " of " << last;
    if (in_export) EXPECT_GE((*state)->turn, static_cast<std::uint64_t>(saves));
    expect_no_leftovers(folder);
    const auto next = memory_crash::state_of_turn(500);
    ASSERT_TRUE((*store)->save_state(next));
    EXPECT_FALSE(fs::exists(folder / "wiki.tmp"));
    EXPECT_EQ(orvex_testing::read_file(folder / "wiki/topics/t7.md"), *next.wiki.to_markdown("topics/t7"));
  }
}

TEST(MemoryCrash, AKilledSnapshotAppendKeepsTheRecordsBeforeIt) {
  for (const int appends : {1, 3, 8}) {
    SCOPED_TRACE(appends);
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    ASSERT_TRUE(store::FsMemoryStore::create(folder, memory_crash::fixed_meta("m")));
    std::size_t last = appends;  // the last append the writer began
    {
      ReportingChild writer(MEMORY_CRASH_HELPER, {"snapshot", folder.string()});
      ASSERT_TRUE(writer.wait_for_line("appending " + std::to_string(appends)));
      writer.kill_now();
      while (auto line = writer.read_line()) last = std::stoull(line->substr(10));
    }
    age_leftovers(folder);
    auto store = store::FsMemoryStore::open(folder);
    ASSERT_TRUE(store) << store.error().display();
    const auto records = (*store)->snapshot_index();
    ASSERT_GE(records.size(), last);
    EXPECT_LE(records.size(), last + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto read = (*store)->read_snapshot_state(i);
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_EQ(read->first.turn, i);
    }
  }
}

TEST(MemoryCrash, AKilledSnapshotConversionRunsAgainFromTheStart) {
  std::string legacy;
  for (std::uint64_t i = 0; i < 120; ++i)
    legacy += R"({"seq":)" + std::to_string(i) + R"(,"label":"l","stats":)" +
              orvex_json::to_json(memory_domain::state::CompactionStats{}) + R"(,"state":)" +
              memory_crash::state_of_turn(i).to_text() + "}\n";
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    ASSERT_TRUE(store::FsMemoryStore::create(folder, memory_crash::fixed_meta("m")));
    orvex_testing::write_file(folder / "snapshots.jsonl", legacy);
    {
      ReportingChild writer(MEMORY_CRASH_HELPER, {"open", folder.string()});
      ASSERT_TRUE(writer.wait_for_line("opening"));
      writer.kill_now();
    }
    age_leftovers(folder);
    auto store = store::FsMemoryStore::open(folder);
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_FALSE(fs::exists(folder / "snapshots.jsonl"));
    const auto records = (*store)->snapshot_index();
    ASSERT_EQ(records.size(), 120u);
    auto read = (*store)->read_snapshot_state(115);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->second, 110u);
    EXPECT_EQ(read->first.turn, 110u);
    expect_no_leftovers(folder);
  }
}

TEST(MemoryCrash, AKilledReservedCreationCanBeResumed) {
  for (const int created : {0, 1, 3}) {
    SCOPED_TRACE(created);
    TempDir dir;
    int last = created;  // the last creation the writer began
    {
      ReportingChild writer(MEMORY_CRASH_HELPER, {"reserved", dir.path().string()});
      ASSERT_TRUE(writer.wait_for_line("creating " + std::to_string(created)));
      writer.kill_now();
      while (auto line = writer.read_line()) last = std::stoi(line->substr(9));
    }
    age_leftovers(dir.path());
    for (int i = 0; i <= last; ++i) {
      const fs::path folder = dir.path() / ("r" + std::to_string(i));
      const auto meta = memory_crash::fixed_meta(folder.filename().string());
      // The interrupted one is resumed unless its metadata is already in place, when it opens.
      if (!fs::exists(folder / "meta.json")) {
        auto resumed = store::FsMemoryStore::create_reserved(folder, meta);
        ASSERT_TRUE(resumed) << resumed.error().display();
      }
      auto store = store::FsMemoryStore::open(folder);
      ASSERT_TRUE(store) << store.error().display();
      auto loaded = (*store)->load_meta();
      ASSERT_TRUE(loaded);
      EXPECT_EQ(*loaded, meta);
      expect_no_leftovers(folder);
    }
  }
}

}  // namespace
}  // namespace memory_storage
