// The entity wiki: add_claim through apply on wikis of 1,000, 10,000 and 100,000 pages (stamp and
// folder refresh included; one claim is one item, so a flat per-op time shows the op touches its
// page and its folders, not the whole wiki), find_mentions of 10 KiB of text among 1,000 entity pages, the reading rendering of a
// 4,000-character page, the wiki's JSON read and write beside the plain JSON value's, and
// duplicate_candidates among 500 people.
// Goals: apply p99 < 1 ms; find_mentions p99 < 5 ms; render_page < 50 µs; JSON ≤ 2× the plain read
// and write; duplicate_candidates is reported (it compares every pair of one kind).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/percentile.h"
#include "bench/typed_json.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"

namespace {

using memory_domain::models::EntityKind;
using memory_domain::models::WikiClaim;
using memory_domain::models::WikiPage;
using memory_domain::wiki::Wiki;

const char* const kFirst[] = {"Mira", "Sam", "Lena", "Omar", "Ines", "Tariq", "Jon", "Ada", "Nils", "Rosa"};
const char* const kLast[] = {"Holt", "Berg", "Kaya", "Lund", "Reyes", "Novak", "Ito", "Moss", "Sato", "Vidal"};

// `n` entity pages across four folders, each with a few claims, aliases and a relation.
Wiki wiki_of(int n) {
  Wiki w;
  const char* const folders[] = {"people", "orgs", "projects", "places"};
  const EntityKind kinds[] = {EntityKind::Person, EntityKind::Org, EntityKind::Project, EntityKind::Place};
  for (int i = 0; i < n; ++i) {
    const std::string name = std::string(kFirst[i % 10]) + " " + kLast[(i / 10) % 10] + " " + std::to_string(i);
    const std::string slug = std::string(folders[i % 4]) + "/" + memory_domain::wiki::entity::kebab(name);
    WikiPage p = WikiPage::create(slug, name, "Entity number " + std::to_string(i), 1);
    p.kind = kinds[i % 4];
    p.aliases = {"Alias " + std::to_string(i)};
    for (int c = 0; c < 4; ++c)
      p.claims.push_back(WikiClaim::create("Fact " + std::to_string(c) + " about " + name, {"ref_1"}, 1));
    if (i > 0) p.relations.push_back({"knows", w.pages.begin()->first});
    w.pages.insert_or_assign(slug, std::move(p));
  }
  w.refresh_folder_summaries(std::nullopt);
  return w;
}

void BM_ApplyAddClaim(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Wiki w = wiki_of(static_cast<int>(state.range(0)));
  std::vector<std::string> slugs;
  for (const auto& [slug, p] : w.pages) slugs.push_back(slug);
  std::vector<double> us;
  std::size_t n = 0;
  for (auto _ : state) {
    memory_domain::models::WikiOp op;
    op.op = memory_domain::models::WikiOpType::AddClaim;
    op.page_slug = slugs[n % slugs.size()];
    op.text = "New fact " + std::to_string(n++);
    const auto start = Clock::now();
    auto r = w.apply(op, 2);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(r);
  }
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ApplyAddClaim)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_FindMentions(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Wiki w = wiki_of(1000);
  std::string text;
  for (int i = 0; text.size() < 10 * 1024; ++i)
    text += "Yesterday " + std::string(kFirst[i % 10]) + " met " + kFirst[(i + 3) % 10] + " " + kLast[i % 10] +
            " at the office of Alias " + std::to_string(i * 7 % 1000) + ". ";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(w.find_mentions(text));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["p99_ms"] = orvex_bench::percentile(ms, 99);
}
BENCHMARK(BM_FindMentions)->Unit(benchmark::kMillisecond);

void BM_RenderPage(benchmark::State& state) {
  Wiki w;
  WikiPage p = WikiPage::create("people/mira-holt", "Mira Holt", "A friend from Berlin", 1);
  p.kind = EntityKind::Person;
  for (int c = 0; w.pages.empty() || w.page_chars(p.slug) < 4000; ++c) {
    p.claims.push_back(WikiClaim::create("A fact of moderate length about Mira, number " + std::to_string(c), {}, 1));
    if (c % 5 == 0) p.claims.back().section = "Section " + std::to_string(c / 15);
    w.pages.insert_or_assign(p.slug, p);
  }
  state.counters["chars"] = static_cast<double>(w.page_chars(p.slug));
  for (auto _ : state) benchmark::DoNotOptimize(w.render_page("people/mira-holt", false));
}
BENCHMARK(BM_RenderPage)->Unit(benchmark::kMicrosecond);

void BM_WikiJsonOverPlain(benchmark::State& state) {
  const std::string text = orvex_json::to_json(wiki_of(1000));
  state.counters["ratio"] = orvex_bench::paired_ratio(
      state, [&] { orvex_bench::typed_round_trip<Wiki>(text); }, [&] { orvex_bench::plain_round_trip(text); });
}
BENCHMARK(BM_WikiJsonOverPlain)->Unit(benchmark::kMillisecond);

void BM_DuplicateCandidates(benchmark::State& state) {
  Wiki w;
  for (int i = 0; i < 500; ++i) {
    const std::string name =
        std::string(kFirst[i % 10]) + " " + kLast[(i / 10) % 10] + (i % 5 == 0 ? "" : " " + std::to_string(i));
    const std::string slug = "people/" + memory_domain::wiki::entity::kebab(name) + "-" + std::to_string(i);
    WikiPage p = WikiPage::create(slug, name, "", 1);
    p.kind = EntityKind::Person;
    w.pages.insert_or_assign(slug, std::move(p));
  }
  std::size_t found = 0;
  for (auto _ : state) found = w.duplicate_candidates().size();
  state.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_DuplicateCandidates)->Unit(benchmark::kMillisecond);

}  // namespace
