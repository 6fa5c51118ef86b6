// One memory's folder on real files: creation, opening (older layouts refused or moved), the
// probe of the state, transcripts, the ledger file and private modes.
#include "libs/ai/memory-storage/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-storage/files.h"
#include "libs/platform/json/json.h"
#include "libs/testing/files.h"

namespace memory_storage::store {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::TempDir;
using orvex_testing::write_file;

MemoryMeta meta_of(std::string id) { return MemoryMeta::create(std::move(id), "Name", {}); }

std::string pretty(const MemoryMeta& m) { return orvex_json::to_pretty_string(orvex_json::to_value(m)); }

void expect_private(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
  }
}

Transcript talk() {
  Transcript t{"Talk", "import", std::nullopt, {}};
  t.messages.push_back({memory_domain::transcript::ImportedRole::User, "hi", std::nullopt});
  return t;
}

// The count of folded nodes is read from the state file's head as its writer writes it, whatever
// the state holds after it; a state of another shape is read whole, and a missing or unreadable one
// holds no count.
TEST(MemoryStore, TheFoldedCountIsReadFromTheStatesHead) {
  MemoryState written;
  written.turn = 12;
  written.dag_folded = 15;
  written.turn_summaries.insert_or_assign("t1", std::string(64 * 1024, 'x'));  // far past the head
  MemoryState unfolded;
  unfolded.turn = 3;
  // The head's digits stop at 19, which every count of that many digits fits; the largest count
  // has 20 and is read from the whole file.
  MemoryState nineteen = written;
  nineteen.dag_folded = 9'999'999'999'999'999'999u;
  MemoryState largest = written;
  largest.dag_folded = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::string_view name;
    std::optional<std::string> state;
    std::optional<std::uint64_t> folded;
  };
  const Row rows[] = {
      {"as the writer writes it, the state long", written.to_text(), 15},
      {"nothing folded: the count left out", unfolded.to_text(), 0},
      {"a count of 19 digits, from the head", nineteen.to_text(), nineteen.dag_folded},
      {"the largest count, 20 digits: read whole", largest.to_text(), largest.dag_folded},
      {"another shape: read whole", std::string(R"({ "dag_folded": 7, "turn": 1 })"), 7},
      {"a count too long for the head's digits: read whole", std::string(R"({"turn":1,"dag_folded":99999999999999999999})"), std::nullopt},
      {"not JSON", std::string("{\"turn\":1,\"dag_fol"), std::nullopt},
      {"no state file", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    auto store = FsMemoryStore::create(folder, meta_of("m"));
    ASSERT_TRUE(store) << store.error().display();
    if (row.state) {
      write_file(folder / "state.json", *row.state);
    } else {
      fs::remove(folder / "state.json");
    }
    EXPECT_EQ((*store)->load_state_folded(), row.folded);
  }
}

TEST(MemoryStore, CreationWritesMetaStateAndAnEmptyQueue) {
  TempDir dir;
  const fs::path folder = dir.path() / "memories" / "m1";
  const auto meta = meta_of("m1");
  auto store = FsMemoryStore::create(folder, meta);
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ((*store)->id(), "m1");
  EXPECT_EQ(read_file(folder / "queue.json"), "[]");
  EXPECT_EQ(read_file(folder / "state.json"), MemoryState{}.to_text());
  EXPECT_EQ(read_file(folder / "meta.json"), pretty(meta));
  EXPECT_TRUE(fs::is_directory(folder / "wiki"));
  auto loaded = (*store)->load_meta();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, meta);
  ASSERT_TRUE((*store)->save_transcript("q_1", talk()));
  ASSERT_TRUE((*store)->append_event(memory_domain::events::Event::create(1, "x", 0, {})));
  expect_private(dir.path() / "memories");

  auto again = FsMemoryStore::create(folder, meta);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "already exists: " + folder.string());
}

TEST(MemoryStore, OpeningNeedsMetaAndRefusesTheSingleTranscriptLayout) {
  TempDir dir;
  const fs::path folder = dir.path() / "m";
  fs::create_directories(folder);
  auto none = FsMemoryStore::open(folder);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "not found: memory 'm' (" + folder.string() + ")");
  write_file(folder / "meta.json", pretty(meta_of("m")));
  write_file(folder / "transcript.json", "{}");
  auto legacy = FsMemoryStore::open(folder);
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().display(), "unsupported legacy layout in " + folder.string() +
                                          ": single transcript.json replay layout; this build cannot migrate it");
  write_file(folder / "queue.json", "[]");
  fs::permissions(folder, fs::perms(0755));
  auto opened = FsMemoryStore::open(folder);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
  auto state = (*opened)->load_state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(*state);
}

TEST(MemoryStore, OpeningTrimsTornLogsAndSweepsLeftovers) {
  TempDir dir;
  const fs::path folder = dir.path() / "m";
  ASSERT_TRUE(FsMemoryStore::create(folder, meta_of("m")));
  write_file(folder / "events.jsonl", "{\"seq\":1,\"type\":\"a\",\"turn\":0}\n{\"seq\":2,");
  write_file(folder / "state.json.tmp-Ab12Cd", "old");
  fs::last_write_time(folder / "state.json.tmp-Ab12Cd", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto store = FsMemoryStore::open(folder);
  ASSERT_TRUE(store);
  EXPECT_EQ(read_file(folder / "events.jsonl"), "{\"seq\":1,\"type\":\"a\",\"turn\":0}\n");
  EXPECT_FALSE(fs::exists(folder / "state.json.tmp-Ab12Cd"));
  EXPECT_FALSE(fs::exists(folder / "dag.jsonl"));
  auto nodes = (*store)->load_nodes();
  ASSERT_TRUE(nodes);
  EXPECT_TRUE(nodes->empty());
  ASSERT_TRUE((*store)->replace_nodes({}));
  EXPECT_EQ(read_file(folder / "dag.jsonl"), "");
  nodes = (*store)->load_nodes();
  ASSERT_TRUE(nodes);
  EXPECT_TRUE(nodes->empty());
  // A ledger whose last line was cut is trimmed when the memory opens again.
  write_file(folder / "dag.jsonl", "{\"id\":\"u");
  ASSERT_TRUE(FsMemoryStore::open(folder));
  EXPECT_EQ(read_file(folder / "dag.jsonl"), "");
}

TEST(MemoryStore, InlineTranscriptsMoveOutOfTheQueue) {
  TempDir dir;
  const fs::path folder = dir.path() / "m";
  ASSERT_TRUE(FsMemoryStore::create(folder, meta_of("m")));
  const std::string transcript = orvex_json::to_json(talk());
  write_file(folder / "queue.json", R"([{"id":"q_first","title":"One","source":"s","turns":4,"priority":3},)"
                                    R"({"id":"q_second","title":"Own title","transcript":)" +
                                        transcript + R"(,"unknown":1,"priority":2}])");
  auto store = FsMemoryStore::open(folder);
  ASSERT_TRUE(store) << store.error().display();
  auto queue = (*store)->load_queue();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 2u);
  EXPECT_EQ((*queue)[0].id, "q_first");
  EXPECT_EQ((*queue)[0].turns, 4u);
  EXPECT_EQ((*queue)[0].priority, 3);
  EXPECT_EQ((*queue)[1].id, "q_second");
  EXPECT_EQ((*queue)[1].title, "Own title");
  EXPECT_EQ((*queue)[1].turns, 1u);
  EXPECT_EQ((*queue)[1].priority, 2);
  EXPECT_EQ(read_file(folder / "queue.json").find("unknown"), std::string::npos);
  EXPECT_EQ(read_file(folder / "queue.json").find("transcript"), std::string::npos);
  auto moved = (*store)->load_transcript("q_second");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, talk());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "queue"), fs::directory_iterator()), 1);

  // A queue that does not read as one costs that file only (see the table of damaged files).
  write_file(folder / "queue.json", R"(["text",{"title":"t","source":"s","turns":1,"transcript":)" + transcript + "}]");
  auto bad = FsMemoryStore::open(folder);
  ASSERT_TRUE(bad) << bad.error().display();
  EXPECT_EQ((*bad)->set_aside_at_open(), std::vector<std::string>{"queue.json"});
  EXPECT_EQ(read_file(folder / "queue.json"), "[]");
}

// The metadata is written again from the ledger's genesis when it does not read (missing, empty,
// not metadata, a FIFO), with what stood there kept aside as it was; metadata that reads, or a
// folder whose ledger does not begin with a genesis, is left as it is.
TEST(MemoryStore, MetadataThatDoesNotReadIsWrittenAgainFromTheLedger) {
  namespace payload = memory_domain::dag::payload;
  const Node genesis = Node::create({}, "local", 1'799'999'999'000'000, 0, {}, payload::Genesis{"Field notes", {}});
  const Node base = Node::create({genesis.id}, "local", 1'799'999'999'000'001, 0, {}, payload::Base{});
  struct Case {
    const char* name;
    std::string meta;  // "<none>" for no file, "<fifo>" for a FIFO
    std::string ledger;
    bool rebuilt;
  };
  const Case cases[] = {
      {"missing", "<none>", genesis.to_line() + "\n" + base.to_line() + "\n", true},
      {"empty", "", genesis.to_line() + "\n", true},
      {"garbage", "[{", genesis.to_line() + "\n", true},
      {"not metadata", R"({"name":"no id"})", genesis.to_line() + "\n", true},
      {"a FIFO", "<fifo>", genesis.to_line() + "\n", true},
      {"sound metadata", pretty(meta_of("m")), genesis.to_line() + "\n", false},
      {"garbage without a ledger", "[{", "", false},
      {"garbage beside a ledger without its genesis", "[{", base.to_line() + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    fs::create_directories(folder);
    if (c.meta == "<fifo>") {
      ASSERT_EQ(::mkfifo((folder / "meta.json").c_str(), 0600), 0);
    } else if (c.meta != "<none>") {
      write_file(folder / "meta.json", c.meta);
    }
    if (!c.ledger.empty()) write_file(folder / "dag.jsonl", c.ledger);
    auto rebuilt = FsMemoryStore::rebuild_meta(folder);
    ASSERT_TRUE(rebuilt) << rebuilt.error().display();
    EXPECT_EQ(*rebuilt, c.rebuilt);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().native().starts_with("meta.json.set-aside-")) kept.push_back(entry.path());
    if (!c.rebuilt) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    auto meta = FsMemoryStore::read_meta(folder);
    ASSERT_TRUE(meta) << meta.error().display();
    EXPECT_EQ(meta->id, "m");
    EXPECT_EQ(meta->name, "Field notes");
    EXPECT_EQ(meta->created_at, genesis.time.time());
    ASSERT_EQ(kept.size(), c.meta == "<none>" ? 0u : 1u);
    if (c.meta == "<fifo>") EXPECT_TRUE(fs::is_fifo(kept[0]));
    if (c.meta != "<none>" && c.meta != "<fifo>") EXPECT_EQ(read_file(kept[0]), c.meta);
    EXPECT_TRUE(FsMemoryStore::open(folder));
  }
}

// A ledger whose torn last line opening cut off is set aside as it was, the torn line included;
// one that has grown since is set aside as it stands.
TEST(MemoryStore, ALedgerSetAsideAfterItsTornLineWasCutIsKeptAsItWas) {
  namespace payload = memory_domain::dag::payload;
  const Node genesis = Node::create({}, "local", 1'799'999'999'000'000, 0, {}, payload::Genesis{"Field notes", {}});
  const std::string torn = genesis.to_line() + "\n{\"id\":\"u";
  for (const bool grown : {false, true}) {
    SCOPED_TRACE(grown ? "grown since" : "as opened");
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    ASSERT_TRUE(FsMemoryStore::create(folder, meta_of("m")));
    write_file(folder / "dag.jsonl", torn);
    auto store = FsMemoryStore::open(folder);
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_EQ(read_file(folder / "dag.jsonl"), genesis.to_line() + "\n");
    const Node base = Node::create({genesis.id}, "local", 1'799'999'999'000'001, 0, {}, payload::Base{});
    if (grown) ASSERT_TRUE((*store)->append_node(base));
    auto kept = (*store)->set_aside("dag.jsonl");
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(read_file(*kept), grown ? genesis.to_line() + "\n" + base.to_line() + "\n" : torn);
  }
}

// A file opening finds damaged that the memory can rebuild from its ledger (the event logs, the
// import queue) is set aside as it was and started afresh, and the memory opens; a torn last line
// after whole records is what an interrupted append leaves, and is trimmed in place.
TEST(MemoryStore, OpeningSetsAsideADamagedDerivedFileAsItWas) {
  const std::string e1 = R"({"seq":1,"type":"a","turn":0,"ts":"2027-01-03T10:00:00Z","payload":{}})";
  const std::string e2 = R"({"seq":2,"type":"b","turn":0,"ts":"2027-01-03T10:00:01Z","payload":{}})";
  struct Case {
    const char* name;
    std::string file;
    std::string content;  // "<fifo>" for a FIFO in the file's place
    bool set_aside;
    std::string after;    // the file's content after opening
  };
  const Case cases[] = {
      {"whole events", "events.jsonl", e1 + "\n" + e2 + "\n", false, e1 + "\n" + e2 + "\n"},
      {"events without the last line feed", "events.jsonl", e1 + "\n" + e2, false, e1 + "\n" + e2 + "\n"},
      {"events with a torn last line", "events.jsonl", e1 + "\n" + e2 + "\n{\"seq\":3,", false,
       e1 + "\n" + e2 + "\n"},
      {"events ending in a line that is no event", "events.jsonl", e1 + "\n{\"type\":\"x\"}\n", true, ""},
      {"events that are garbage", "events.jsonl", "[{", true, ""},
      {"garbage lines and a torn last one", "events.jsonl", "zz\n" + e1 + "\n{\"seq\":", true, ""},
      {"an event log that is a FIFO", "events.jsonl", "<fifo>", true, ""},
      {"the older event log damaged", "events.1.jsonl", e1 + "\n{\"type\":\"x\"}\n", true, ""},
      {"a whole queue", "queue.json", "[]", false, "[]"},
      {"a queue that is garbage", "queue.json", "[{", true, "[]"},
      {"a queue of something else", "queue.json", R"(["text"])", true, "[]"},
      {"a queue item of the wrong shape", "queue.json", R"([{"id":1}])", true, "[]"},
      {"a queue that is a FIFO", "queue.json", "<fifo>", true, "[]"},
      {"a snapshot index that is garbage", "snapshots.index.jsonl", "[{", true, ""},
      {"a snapshot index of something else", "snapshots.index.jsonl", "[1]\n", true, ""},
      {"a snapshot index that is a FIFO", "snapshots.index.jsonl", "<fifo>", true, ""},
      {"an empty snapshot index", "snapshots.index.jsonl", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir.path() / "m";
    ASSERT_TRUE(FsMemoryStore::create(folder, meta_of("m")));
    const fs::path file = folder / c.file;
    fs::remove(file);
    if (c.content == "<fifo>") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      write_file(file, c.content);
    }
    auto store = FsMemoryStore::open(folder);
    ASSERT_TRUE(store) << store.error().display();
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().native().starts_with(c.file + ".set-aside-")) kept.push_back(entry.path());
    if (!c.set_aside) {
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE((*store)->set_aside_at_open().empty());
      EXPECT_EQ(read_file(file), c.after);
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ((*store)->set_aside_at_open(), std::vector<std::string>{c.file});
    if (c.content == "<fifo>") {
      EXPECT_TRUE(fs::is_fifo(kept[0]));
    } else {
      EXPECT_EQ(read_file(kept[0]), c.content);  // as it was, nothing trimmed
    }
    if (c.after.empty()) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(read_file(file), c.after);
    }
    // The store works on: a new event is numbered after what is left.
    auto last = (*store)->last_event_seq();
    ASSERT_TRUE(last) << last.error().display();
    auto queue = (*store)->load_queue();
    ASSERT_TRUE(queue) << queue.error().display();
  }
}

TEST(MemoryStore, TheStateProbeRefusesStatesFromBeforeConversations) {
  TempDir dir;
  const fs::path folder = dir.path() / "m";
  auto store = FsMemoryStore::create(folder, meta_of("m"));
  ASSERT_TRUE(store);
  const std::string message = orvex_json::to_json(
      memory_domain::models::Message::create(std::nullopt, memory_domain::models::Speaker::User, "hi", 1));
  const std::string legacy_text = "unsupported legacy layout in " + (folder / "state.json").string() +
                                  ": state from before conversations existed; this build cannot migrate it";
  struct Case {
    std::string state;
    bool legacy;
  };
  for (const auto& c :
       {Case{"{\"messages\":[" + message + "]}", true},
        Case{"{\"messages\":[" + message + "],\"conversations\":null}", true},
        Case{"{\"messages\":[" + message + "],\"conversations\":[]}", false}, Case{"{\"messages\":[]}", false}}) {
    SCOPED_TRACE(c.state);
    write_file(folder / "state.json", c.state);
    auto state = (*store)->load_state();
    if (c.legacy) {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().display(), legacy_text);
    } else {
      ASSERT_TRUE(state) << state.error().display();
      EXPECT_TRUE(*state);
    }
  }
  write_file(folder / "state.json", "{\"messages\":3}");
  auto bad = (*store)->load_state();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StorageError::Kind::Corrupt);
}

TEST(MemoryStore, TranscriptIdsMustBeOneSegment) {
  TempDir dir;
  auto store = FsMemoryStore::create(dir.path() / "m", meta_of("m"));
  ASSERT_TRUE(store);
  for (const char* id : {".hidden", "a/b", "a\\b", ""}) {
    auto saved = (*store)->save_transcript(id, talk());
    ASSERT_FALSE(saved) << id;
    EXPECT_EQ(saved.error().display(),
              "invalid name '" + std::string(id) + "' (must be a single, non-hidden path segment)");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "m" / "queue"));
  auto missing = (*store)->load_transcript("q_none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: " + (dir.path() / "m/queue/q_none.json").string());
}

TEST(MemoryStore, AReservedCreationResumesOnlyAnInterruptedOne) {
  TempDir dir;
  const auto meta = meta_of("r1");
  const std::string bytes = pretty(meta);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string error;  // empty: created
  };
  const std::vector<Case> cases = {
      {"missing folder", [](const fs::path&) {}, ""},
      {"empty folder", [](const fs::path& f) { fs::create_directories(f); }, ""},
      {"half a temporary",
       [&](const fs::path& f) {
         fs::create_directories(f);
         write_file(f / "meta.json.tmp", bytes.substr(0, bytes.size() / 2));
         write_file(f / "meta.json.tmp-Ab12Cd", bytes.substr(0, 3));
       },
       ""},
      {"an extra file",
       [](const fs::path& f) {
         fs::create_directories(f);
         write_file(f / "other", "x");
       },
       "already exists: {F}"},
      {"another temporary",
       [](const fs::path& f) {
         fs::create_directories(f);
         write_file(f / "meta.json.tmp", "{\"id\":\"other\"}");
       },
       "corrupt data in {F}/meta.json.tmp: temporary metadata does not match reserved creation"},
      {"a plain file",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         write_file(f, "x");
       },
       "already exists: {F}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path folder = root.path() / "r1";
    c.prepare(folder);
    auto made = FsMemoryStore::create_reserved(folder, meta);
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error().display();
      EXPECT_EQ(read_file(folder / "meta.json"), bytes);
      EXPECT_FALSE(fs::exists(folder / "meta.json.tmp"));
      EXPECT_FALSE(fs::exists(folder / "meta.json.tmp-Ab12Cd"));
    } else {
      ASSERT_FALSE(made);
      std::string expected = c.error;
      expected.replace(expected.find("{F}"), 3, folder.string());
      EXPECT_EQ(made.error().display(), expected);
    }
  }
  auto other = FsMemoryStore::create_reserved(dir.path() / "r2", meta);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(),
            "corrupt data in " + (dir.path() / "r2").string() + ": reserved identity does not match metadata");
}

}  // namespace
}  // namespace memory_storage::store
