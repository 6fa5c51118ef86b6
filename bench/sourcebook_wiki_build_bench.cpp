// The wiki build of one source with a model that answers at once, the window cut, and the book's
// graph, each against the store and hashing work it cannot do without, in the same run.
// Goals: the extraction pass over a 300-page source (3,000 passages, 30 windows, 15 facts each)
// < 2 s beyond the model ("pass_"), the time it spends in add_claims and embeddings ≤ 1.5× the same
// add_claims and embeddings done alone; `windows` of 3,000 passages < 10 ms; `dag::dag` of a book with 3,000 passages,
// 5,000 claims, 500 pages and 200 chat messages ≤ 1.5× reading the same rows plus hashing the
// node texts alone; the build of one source of 300, 3,000 and 30,000 passages linear, its cost
// per passage within 2× across the three.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/sourcebook_bench.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/sha256.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/dag.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/faulty_book_store.h"

namespace {

using orvex_bench::sourcebook::Folder;
namespace model = sb_domain::model;

constexpr int kPassages = 3000;
constexpr int kPassageChars = 240;  // 30 windows of 24,000 characters
constexpr int kFacts = 15;
constexpr int kTopicsPerWindow = 5;

std::string words(std::mt19937& rng, std::size_t chars) {
  std::string out;
  while (out.size() < chars) {
    if (!out.empty()) out += ' ';
    for (int j = 0, len = 3 + static_cast<int>(rng() % 7); j < len; ++j) out += static_cast<char>('a' + rng() % 26);
  }
  out.resize(chars);
  return out;
}

// A source of `kPassages` passages of `kPassageChars` characters, ten to a section.
struct Book {
  Book() = default;
  explicit Book(const std::filesystem::path& base) : folder(base) {}

  Folder folder;
  std::shared_ptr<sb_store::sqlite::SqliteStorage> store = *sb_store::sqlite::SqliteStorage::open(folder.path / "sourcebook.db");
  std::shared_ptr<sb_embed::Embedder> embedder = *sb_embed::make_embedder("hash", folder.path / "models");
  std::mt19937 rng{5};

  model::Source source(const std::string& name, int passages) {
    auto added = *store->add_source(model::Kind::Web, name, "https://example.org/" + name, {});
    std::vector<model::Chunk> chunks;
    std::vector<std::string> texts;
    for (int i = 0; i < passages; ++i) {
      model::Chunk c;
      c.id = added.id + ":" + std::to_string(i);
      c.source_id = added.id;
      c.seq = i;
      c.text = words(rng, kPassageChars);
      c.heading = "Chapter " + std::to_string(i / 100) + " > Section " + std::to_string(i / 10);
      c.locator.push_back("section", orvex_json::Value(c.heading));
      texts.push_back(c.text);
      chunks.push_back(std::move(c));
    }
    (void)store->replace_chunks(added.id, chunks, *embedder->embed(texts));
    sb_store::SourceUpdate ready;
    ready.status = "ready";
    (void)store->update_source(added.id, ready);
    return **store->source(added.id);
  }
};

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The reply to the extraction of window `w`: 15 facts on 5 topics citing the first 15 passages,
// each topic placed, one summary per section shown.
std::string extract_reply(int w) {
  std::string facts;
  for (int f = 0; f < kFacts; ++f) {
    if (f > 0) facts += ',';
    facts += R"({"topic":"Topic )" + std::to_string(w) + "-" + std::to_string(f % kTopicsPerWindow) +
             R"(","text":"Fact )" + std::to_string(f) + " of window " + std::to_string(w) +
             R"( says something specific about its subject.","cites":[)" + std::to_string(f + 1) + "]}";
  }
  std::string placements;
  for (int t = 0; t < kTopicsPerWindow; ++t) {
    if (t > 0) placements += ',';
    placements += R"({"page":"Topic )" + std::to_string(w) + "-" + std::to_string(t) + R"(","area":"Domain )" +
                  std::to_string(w % 4) + " > Area " + std::to_string(t) + R"("})";
  }
  return R"({"sections":[{"key":"S1","summary":"A section."}],"facts":[)" + facts +
         R"(],"methods":[],"placements":[)" + placements + "]}";
}

// An embedder that passes every call to the real one and sums the time it took.
class TimedEmbedder final : public sb_embed::Embedder {
 public:
  explicit TimedEmbedder(std::shared_ptr<sb_embed::Embedder> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  std::expected<std::vector<sb_embed::Vector>, sb_embed::EmbedError> embed(std::span<const std::string> texts) const override {
    const auto start = std::chrono::steady_clock::now();
    auto vectors = inner_->embed(texts);
    spent_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return vectors;
  }
  // Milliseconds spent since the last call, and starts again.
  double take_ms() { return static_cast<double>(spent_ns_.exchange(0)) / 1e6; }

 private:
  std::shared_ptr<sb_embed::Embedder> inner_;
  mutable std::atomic<std::int64_t> spent_ns_{0};
};

// A model that answers every call of a build at once: the extraction of window w (its "PART"
// number) with `extract_reply`, places nothing, summarises nothing.
std::shared_ptr<orvex_testing::FakeSbLlm> instant_model() {
  auto llm = std::make_shared<orvex_testing::FakeSbLlm>();
  llm->respond_with([](const sb_llm::Request& request) {
    std::string text = R"({"summary":"A source."})";
    if (request.purpose == "wiki.extract") {
      const std::string& user = request.messages.front().content;
      const auto at = user.find("\nPART ");
      text = extract_reply(std::stoi(user.substr(at + 6)) - 1);
    } else if (request.purpose == "wiki.place") {
      text = R"({"placements":[]})";
    } else if (request.purpose == "wiki.summaries") {
      text = R"({"pages":[]})";
    }
    return orvex_testing::FakeSbLlm::Answer(sb_llm::Reply{text, {}, 0, 0});
  });
  return llm;
}

void BM_ExtractionPass(benchmark::State& state) {
  Book book;
  const auto source = book.source("big", kPassages);
  orvex_engine::Engine engine(2);
  auto llm = instant_model();
  // The pass runs on a store and an embedder that time its add_claims and embeddings.
  auto store = std::make_shared<orvex_testing::FaultyBookStore>(book.store);
  auto embedder = std::make_shared<TimedEmbedder>(book.embedder);
  auto builder = sb_wiki::build::Builder::create(store, embedder, llm, 1, nullptr);
  const auto chunks = *book.store->chunks(source.id);
  const std::size_t windows = sb_wiki::build::windows(source, chunks, sb_wiki::build::kWindowChars).size();

  // The same claims, embedded and added alone, on pages of their own: the milliseconds the
  // embeddings and add_claims took (the pages are made untimed).
  auto alone = [&] {
    double ms = 0;
    for (std::size_t w = 0; w < windows; ++w) {
      for (int t = 0; t < kTopicsPerWindow; ++t) {
        auto page = *book.store->ensure_page("topic", "Alone " + std::to_string(w) + "-" + std::to_string(t), std::nullopt);
        std::vector<model::NewClaim> claims;
        std::vector<std::string> texts;
        for (int f = t; f < kFacts; f += kTopicsPerWindow) {
          claims.push_back({"fact", "Fact " + std::to_string(f) + " of window " + std::to_string(w) +
                                        " says something specific about its subject.",
                            {chunks[static_cast<std::size_t>(f)].id}, ""});
          texts.push_back(page.title + ": " + claims.back().text);
        }
        const auto start = std::chrono::steady_clock::now();
        (void)book.store->add_claims(page, claims, "alone", *book.embedder->embed(texts));
        ms += elapsed_ms(start);
      }
    }
    return ms;
  };
  // Ours: the time the pass spent in add_claims and in the embedder; bare: the same claims added
  // and embedded alone; the whole pass beside them.
  std::vector<double> ours, bare, pass;
  for (auto _ : state) {
    store->forget_calls();
    (void)embedder->take_ms();
    const auto start = std::chrono::steady_clock::now();
    sb_wiki::build::Tally tally;
    auto built = orvex_engine::block_on(engine, builder->build(source, tally));
    if (!built) orvex_bench::fail(state, built.error().to_string().c_str());
    pass.push_back(elapsed_ms(start));
    ours.push_back(std::chrono::duration<double, std::milli>(store->spent("add_claims")).count() + embedder->take_ms());
    bare.push_back(alone());
    (void)book.store->remove_origin("alone");
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, bare);
  orvex_bench::report_ms(state, "pass_", pass);
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["model_calls"] = static_cast<double>(llm->calls()) / static_cast<double>(ours.size());
}
BENCHMARK(BM_ExtractionPass)->Unit(benchmark::kMillisecond)->Iterations(5);

// The folder on memory (tmpfs) the build's second arm keeps its book in, so that the waits of the
// disk's synced commits, which pad the small builds, leave the build's own work to be seen; none
// when this machine has no such folder.
std::optional<std::filesystem::path> memory_folder() {
  for (const char* candidate : {"/dev/shm", "/run/shm"}) {
    struct statfs fs {};
    if (::statfs(candidate, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(candidate, W_OK) == 0) {
      return std::filesystem::path(candidate);
    }
  }
  return std::nullopt;
}

// The whole build of one source of range(0) passages (a window to each 100, 15 facts on 5 new
// topics from each) with a model that answers at once, its book on disk (the temporary folder,
// range(1) 0) or on tmpfs (range(1) 1): the cost per passage stays flat as the source, and the
// wiki it makes, grow a hundredfold (above 250 topics every window's title list comes from a
// search of the claims).
void BM_WikiBuildOfOneSource(benchmark::State& state) {
  const int passages = static_cast<int>(state.range(0));
  std::optional<std::filesystem::path> base;
  if (state.range(1) == 1) {
    base = memory_folder();
    if (!base) {
      state.SkipWithError("no tmpfs folder on this machine");
      return;
    }
  }
  Book book = base ? Book(*base) : Book();
  const auto source = book.source("grown", passages);
  orvex_engine::Engine engine(2);
  auto llm = instant_model();
  auto builder = sb_wiki::build::Builder::create(book.store, book.embedder, llm, 1, nullptr);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sb_wiki::build::Tally tally;
    auto built = orvex_engine::block_on(engine, builder->build(source, tally));
    if (!built) orvex_bench::fail(state, built.error().to_string().c_str());
    ms.push_back(elapsed_ms(start));
  }
  orvex_bench::report_ms(state, "", ms);
  state.counters["per_passage_us"] = orvex_bench::percentile(ms, 50) * 1000.0 / passages;
  state.counters["pages"] = static_cast<double>(book.store->pages()->size());
}
BENCHMARK(BM_WikiBuildOfOneSource)
    ->ArgNames({"passages", "tmpfs"})
    ->ArgsProduct({{300, 3000, 30000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Windows(benchmark::State& state) {
  Book book;
  const auto source = book.source("cut", kPassages);
  const auto chunks = *book.store->chunks(source.id);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sb_wiki::build::windows(source, chunks, sb_wiki::build::kWindowChars));
    ms.push_back(elapsed_ms(start));
  }
  orvex_bench::report_ms(state, "", ms);
}
BENCHMARK(BM_Windows)->Unit(benchmark::kMillisecond)->Iterations(200);

// A book of `tenths` tenths of the graph's goal book: 10 sources of 30 passages, 50 pages of 10
// claims and 2 chats of 10 messages for each tenth.
void fill_graph_book(Book& book, int tenths) {
  const int per_source = kPassages / 100 * tenths;
  std::vector<model::Source> sources;
  for (int s = 0; s < 10; ++s) sources.push_back(book.source("s" + std::to_string(s), per_source));
  for (int p = 0; p < 50 * tenths; ++p) {
    auto page = *book.store->ensure_page("topic", "Page " + std::to_string(p), std::nullopt);
    std::vector<model::NewClaim> claims;
    for (int c = 0; c < 10; ++c) {
      const auto& from = sources[static_cast<std::size_t>((p + c) % 10)];
      claims.push_back({"fact", "Claim " + std::to_string(c) + " of page " + std::to_string(p),
                        {from.id + ":" + std::to_string((p * 7 + c) % per_source)}, ""});
    }
    (void)book.store->add_claims(page, claims, sources[static_cast<std::size_t>(p % 10)].id, std::nullopt);
  }
  for (int c = 0; c < 2 * tenths; ++c) {
    auto chat = *book.store->add_conversation("Chat " + std::to_string(c), std::nullopt);
    for (int m = 0; m < 10; ++m) {
      (void)book.store->add_message(chat.id, m % 2 == 0 ? "user" : "assistant", "Message " + std::to_string(m), {}, {},
                                    {}, orvex_json::Value());
    }
  }
}

// Reads every row the graph is made of and hashes each text: the work the graph cannot do without.
void read_and_hash(Book& book) {
  auto listed = *book.store->sources();
  for (const auto& source : listed) {
    for (const auto& chunk : *book.store->chunks(source.id)) benchmark::DoNotOptimize(orvex_hash::sha256_hex(chunk.text));
  }
  for (const auto& claim : *book.store->all_claims()) benchmark::DoNotOptimize(orvex_hash::sha256_hex(claim.text));
  for (const auto& page : *book.store->pages()) benchmark::DoNotOptimize(orvex_hash::sha256_hex(page.title));
  for (const auto& [conversation, messages] : *book.store->all_messages()) {
    for (const auto& message : messages) benchmark::DoNotOptimize(orvex_hash::sha256_hex(message.content));
  }
}

void BM_Dag(benchmark::State& state) {
  Book book;
  fill_graph_book(book, 10);
  std::size_t nodes = 0;
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours,
        [&] {
          auto graph = sb_wiki::dag::dag(*book.store);
          nodes = graph->find("nodes")->as_array().size();
        },
        peer, [&] { read_and_hash(book); });
  }
  orvex_bench::sourcebook::report_pair_p99(state, ours, peer);
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_Dag)->Unit(benchmark::kMillisecond)->Iterations(30);

// The graph of a tenth, the whole and ten times the goal book, to show its cost per node stays.
void BM_DagGrowth(benchmark::State& state) {
  Book book;
  fill_graph_book(book, static_cast<int>(state.range(0)));
  std::size_t nodes = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto graph = sb_wiki::dag::dag(*book.store);
    nodes = graph->find("nodes")->as_array().size();
    ms.push_back(elapsed_ms(start));
  }
  orvex_bench::report_ms(state, "", ms);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["per_node_us"] = orvex_bench::percentile(ms, 50) * 1000 / static_cast<double>(nodes);
}
BENCHMARK(BM_DagGrowth)->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
