// A memory's files against bare peers in the same run and the same folder: the ledger's synced
// appends against SQLite (WAL, synchronous=FULL, one row a transaction), reading the ledger
// against the JSON reader alone, the tail repair of a 1 GiB ledger, the state save and its wiki
// export against plain writes of the same files, and snapshot reads against a deep copy (cached)
// and zlib + the JSON reader (uncached).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/kept.h"
#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-storage/files.h"
#include "libs/ai/memory-storage/snapshots.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/ai/memory-storage/wiki_files.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"
#include "libs/platform/sqlite/sqlite.h"
#include "libs/testing/fake_node_store.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
using memory_domain::dag::payload::Payload;
using memory_storage::MemoryMeta;
using memory_storage::MemoryState;
namespace payload = memory_domain::dag::payload;

class StoreNodes final : public memory_domain::dag::ledger::NodeStore {
 public:
  explicit StoreNodes(std::shared_ptr<memory_storage::MemoryStore> store) : store_(std::move(store)) {}
  std::expected<void, std::string> persist(const memory_domain::dag::node::Node& node) override {
    auto appended = store_->append_node(node);
    if (!appended) return std::unexpected(appended.error().display());
    return {};
  }

 private:
  std::shared_ptr<memory_storage::MemoryStore> store_;
};

payload::Message message(const std::string& conversation, int i) {
  return payload::Message{conversation,
                          memory_domain::models::Speaker::User,
                          "A message of an ordinary length, number " + std::to_string(i),
                          {},
                          true};
}

// A ledger over the node store with genesis and a conversation; the conversation's id.
std::string start(memory_domain::dag::ledger::Ledger& ledger, memory_domain::shared::SharedState& state) {
  (void)ledger.commit(Payload(payload::Genesis{"m", {}}));
  (void)ledger.commit(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  return state.read([](const auto& s) { return s.conversations.back().id; });
}

// Node lines of message payloads, made through the real ledger.
std::vector<memory_domain::dag::node::Node> message_nodes(int n) {
  memory_domain::shared::SharedState state;
  orvex_clock::SystemClock clock;
  auto store = std::make_shared<orvex_testing::FakeNodeStore>();
  auto ledger = memory_domain::dag::ledger::Ledger::create(state, store, "bench", {}, clock);
  const std::string conversation = start(*ledger, state);
  for (int i = 0; i < n; ++i) (void)ledger->commit(Payload(message(conversation, i)));
  return store->nodes();
}

void BM_CommitAndAppendNode(benchmark::State& st) {
  orvex_testing::TempDir dir("orvex-bench");
  auto store = memory_storage::store::FsMemoryStore::create(dir.path() / "m", MemoryMeta::create("m", "m", {}));
  if (!store) orvex_bench::fail(st, store.error().display());
  memory_domain::shared::SharedState state;
  orvex_clock::SystemClock clock;
  auto ledger =
      memory_domain::dag::ledger::Ledger::create(state, std::make_shared<StoreNodes>(*store), "bench", {}, clock);
  const std::string conversation = start(*ledger, state);
  int i = 0;
  for (auto _ : st)
    if (!ledger->commit(Payload(message(conversation, i++)))) orvex_bench::fail(st, "commit failed");
}
BENCHMARK(BM_CommitAndAppendNode)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_SqliteInsertNodeLines(benchmark::State& st) {
  orvex_testing::TempDir dir("orvex-bench");
  const auto nodes = message_nodes(300);
  auto db = orvex_sqlite::Connection::open((dir.path() / "dag.sqlite").string());
  if (!db) orvex_bench::fail(st, "open failed");
  if (!db->execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE nodes(line TEXT NOT NULL);"))
    orvex_bench::fail(st, "schema failed");
  std::size_t i = 0;
  for (auto _ : st) {
    auto tx = orvex_sqlite::Transaction::begin_immediate(*db);
    if (!tx || !db->exec_cached("INSERT INTO nodes(line) VALUES (?1)", nodes[i++ % nodes.size()].to_line()) ||
        !tx->commit())
      orvex_bench::fail(st, "insert failed");
  }
}
BENCHMARK(BM_SqliteInsertNodeLines)->Unit(benchmark::kMicrosecond)->Iterations(300);

struct Ledger100k {
  orvex_testing::TempDir dir{"orvex-bench"};
  fs::path file = dir.path() / "m" / "dag.jsonl";
  std::shared_ptr<memory_storage::store::FsMemoryStore> store;
  std::vector<std::string> lines;
  Ledger100k() {
    store = *memory_storage::store::FsMemoryStore::create(dir.path() / "m", MemoryMeta::create("m", "m", {}));
    auto nodes = message_nodes(100000);
    (void)store->replace_nodes(nodes);
    for (const auto& n : nodes) lines.push_back(n.to_line());
  }
};

Ledger100k& ledger_100k() {
  static Ledger100k* made = orvex_bench::kept<Ledger100k>([](Ledger100k& l) { return l.dir.path(); });
  return *made;
}

void BM_LoadNodes100k(benchmark::State& st) {
  auto& l = ledger_100k();
  for (auto _ : st) {
    auto nodes = l.store->load_nodes();
    if (!nodes || nodes->size() != l.lines.size()) orvex_bench::fail(st, "load failed");
    benchmark::DoNotOptimize(nodes);
  }
}
BENCHMARK(BM_LoadNodes100k)->Unit(benchmark::kMillisecond);

void BM_JsonReadOfTheSameLines(benchmark::State& st) {
  auto& l = ledger_100k();
  for (auto _ : st) {
    std::vector<orvex_json::Value> values;
    values.reserve(l.lines.size());
    for (const auto& line : l.lines) values.push_back(*orvex_json::read(line));
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_JsonReadOfTheSameLines)->Unit(benchmark::kMillisecond);

void BM_RepairTailOf1GiB(benchmark::State& st) {
  orvex_testing::TempDir dir("orvex-bench");
  const fs::path file = dir.path() / "dag.jsonl";
  // A sparse gigabyte ending in whole node lines: only the tail is ever read.
  std::string tail;
  for (const auto& n : message_nodes(2000)) tail += n.to_line() + "\n";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, (off_t{1} << 30) - static_cast<off_t>(tail.size())) != 0 ||
        ::lseek(fd, 0, SEEK_END) < 0 || ::write(fd, tail.data(), tail.size()) != static_cast<ssize_t>(tail.size()))
      orvex_bench::fail(st, "cannot make the file");
    ::close(fd);
  }
  for (auto _ : st)
    if (!memory_storage::files::repair_jsonl_tail(file)) orvex_bench::fail(st, "repair failed");
}
BENCHMARK(BM_RepairTailOf1GiB)->Unit(benchmark::kMicrosecond);

MemoryState big_state() {
  MemoryState s;
  for (int i = 0; i < 10000; ++i)
    s.messages.push_back(memory_domain::models::Message::create(std::nullopt, memory_domain::models::Speaker::User,
                                                                "Message text number " + std::to_string(i), 1));
  for (int i = 0; i < 1000; ++i) {
    const std::string slug = "topics/group-" + std::to_string(i % 20) + "/page-" + std::to_string(i);
    auto page = memory_domain::models::WikiPage::create(slug, "Page " + std::to_string(i), "A summary", 1);
    page.claims.push_back(memory_domain::models::WikiClaim::create("A claim of page " + std::to_string(i), {}, 1));
    s.wiki.pages.insert_or_assign(slug, std::move(page));
  }
  return s;
}

void BM_SaveState10kMessages1kPages(benchmark::State& st) {
  orvex_testing::TempDir dir("orvex-bench");
  auto store = *memory_storage::store::FsMemoryStore::create(dir.path() / "m", MemoryMeta::create("m", "m", {}));
  const MemoryState state = big_state();
  for (auto _ : st)
    if (!store->save_state(state)) orvex_bench::fail(st, "save failed");
}
BENCHMARK(BM_SaveState10kMessages1kPages)->Unit(benchmark::kMillisecond);

void BM_WikiExport1kPages(benchmark::State& st) {
  orvex_testing::TempDir dir("orvex-bench");
  const MemoryState state = big_state();
  for (auto _ : st)
    if (!memory_storage::wiki_files::write_wiki_dir(dir.path(), state.wiki)) orvex_bench::fail(st, "export failed");
}
BENCHMARK(BM_WikiExport1kPages)->Unit(benchmark::kMillisecond);

// The same files written plainly: the old folder removed, the texts rendered and written.
void BM_PlainWritesOfTheSameFiles(benchmark::State& st) {
  orvex_testing::TempDir dir("orvex-bench");
  const MemoryState state = big_state();
  const auto& wiki = state.wiki;
  for (auto _ : st) {
    fs::remove_all(dir.path() / "wiki");
    for (const auto& [slug, page] : wiki.pages) {
      const fs::path file = dir.path() / "wiki" / (slug + ".md");
      fs::create_directories(file.parent_path());
      std::ofstream(file) << *wiki.to_markdown(slug);
    }
    for (const auto& folder : wiki.folders()) {
      if (auto index = wiki.render_folder_index(folder, true)) {
        const fs::path at = folder.empty() ? dir.path() / "wiki" : dir.path() / "wiki" / folder;
        fs::create_directories(at);
        std::ofstream(at / "index.md") << *index;
      }
    }
  }
}
BENCHMARK(BM_PlainWritesOfTheSameFiles)->Unit(benchmark::kMillisecond);

struct Snapshots {
  orvex_testing::TempDir dir{"orvex-bench"};
  std::unique_ptr<memory_storage::snapshots::SnapshotLog> log;
  MemoryState state = big_state();
  std::string blob;
  std::string text = state.to_text();
  Snapshots() {
    log = std::move(*memory_storage::snapshots::SnapshotLog::open(dir.path()));
    for (std::uint64_t i = 0; i < 9; ++i) {
      memory_domain::memory::SnapshotRecord r;
      r.index = i;
      r.label = "s";
      (void)log->append(r, text);
    }
    blob = *memory_storage::snapshots::compress(text);
  }
};

Snapshots& snapshots() {
  static Snapshots* made = orvex_bench::kept<Snapshots>([](Snapshots& s) { return s.dir.path(); });
  return *made;
}

void BM_ReadStateCached(benchmark::State& st) {
  auto& s = snapshots();
  for (auto _ : st) {
    auto read = s.log->read_state(0);
    if (!read) orvex_bench::fail(st, read.error().display());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadStateCached)->Unit(benchmark::kMillisecond);

void BM_DeepCopyOfTheState(benchmark::State& st) {
  auto& s = snapshots();
  for (auto _ : st) {
    MemoryState copy = s.state;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopyOfTheState)->Unit(benchmark::kMillisecond);

void BM_ReadStateUncached(benchmark::State& st) {
  auto& s = snapshots();
  std::uint64_t i = 0;
  for (auto _ : st) {  // nine blobs read in turn through a cache of eight: every read misses
    auto read = s.log->read_state(i++ % 9);
    if (!read) orvex_bench::fail(st, read.error().display());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadStateUncached)->Unit(benchmark::kMillisecond);

void BM_UncompressAndJsonRead(benchmark::State& st) {
  auto& s = snapshots();
  for (auto _ : st) {
    std::string out(s.text.size(), '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(s.blob.data()),
                   s.blob.size()) != Z_OK)
      orvex_bench::fail(st, "uncompress failed");
    auto state = MemoryState::from_text(out);
    benchmark::DoNotOptimize(state);
  }
}
BENCHMARK(BM_UncompressAndJsonRead)->Unit(benchmark::kMillisecond);

}  // namespace
