// SourceBooks' PDF reading and ingest: extraction of text PDFs of 20, 200 and 2,000 pages through
// the orvex-pdf-reader child beside `pdftotext` of the same file (both start a process; the goal
// is at most 1.2 times its time, the `ratio` counter of BM_PdfExtractionOverPdftotext), the whole
// ingest of a 300-page PDF (extraction, chunking, hash embedding, storing), the ingestor's own cost per
// source with a reader and embedder that answer at once, the ingest of 100, 1,000 and 10,000
// links (linear: the cost per source within 2× across the three), and 20 slow readings with 3
// permits against 1.
#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "libs/platform/engine/engine.h"
#include "libs/platform/process/spawn.h"
#include "libs/sourcebook/sb-ingest/pdf.h"
#include "libs/sourcebook/sb-ingest/tests/ingest_book.h"
#include "libs/testing/files.h"
#include "libs/testing/pdf_fixture.h"

namespace {

using sb_ingest::testing::Book;

struct TextPdf {
  orvex_testing::TempDir dir;
  std::filesystem::path path = dir.path() / "book.pdf";
  std::string bytes;
  explicit TextPdf(int pages) {
    ::setenv("ORVEX_PDF_READER", ORVEX_PDF_READER_PATH, 1);
    orvex_testing::PdfDocument document;
    for (int page = 0; page < pages; ++page) {
      orvex_testing::PdfPage sheet;
      sheet.lines.push_back({16, "Chapter " + std::to_string(page + 1)});
      for (int line = 0; line < 40; ++line) {
        sheet.lines.push_back({11, "Line " + std::to_string(line) + " of the page tells of rivers, hills and the sea."});
        if (line % 8 == 7) sheet.lines.push_back({30, ""});
      }
      document.pages.push_back(std::move(sheet));
    }
    if (!orvex_testing::write_text_pdf(path, document)) std::abort();
    bytes = orvex_testing::read_file(path);
  }
};

const TextPdf& text_pdf(int pages) {
  static std::map<int, std::unique_ptr<TextPdf>> made;
  std::unique_ptr<TextPdf>& pdf = made[pages];
  if (!pdf) pdf = std::make_unique<TextPdf>(pages);
  return *pdf;
}

bool pdftotext(const TextPdf& pdf) {
  auto ran = orvex_process::run_collecting(
      orvex_process::Spawn{.program = "pdftotext", .search_path = true, .args = {pdf.path.string(), "-"}},
      std::chrono::minutes(5), std::size_t{256} << 20);
  return ran && ran->status && *ran->status == 0;
}

void BM_PdfExtraction(benchmark::State& state) {
  const TextPdf& pdf = text_pdf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto read = sb_ingest::pdf::extract(pdf.bytes, "book.pdf");
    if (!read) orvex_bench::fail(state, read.error().to_string().c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_PdfExtraction)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftotext(benchmark::State& state) {
  const TextPdf& pdf = text_pdf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!pdftotext(pdf)) orvex_bench::fail(state, "pdftotext failed");
  }
}
BENCHMARK(BM_Pdftotext)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two in turns on the same file, each iteration one of each: `ratio` is the reader's median
// time over pdftotext's.
void BM_PdfExtractionOverPdftotext(benchmark::State& state) {
  const TextPdf& pdf = text_pdf(static_cast<int>(state.range(0)));
  std::vector<double> ours;
  std::vector<double> peer;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto read = sb_ingest::pdf::extract(pdf.bytes, "book.pdf");
    const auto between = std::chrono::steady_clock::now();
    if (!read) orvex_bench::fail(state, read.error().to_string().c_str());
    if (!pdftotext(pdf)) orvex_bench::fail(state, "pdftotext failed");
    const auto end = std::chrono::steady_clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(between - start).count());
    peer.push_back(std::chrono::duration<double, std::milli>(end - between).count());
  }
  const double ours_ms = orvex_bench::percentile(ours, 50);
  const double peer_ms = orvex_bench::percentile(peer, 50);
  state.counters["reader_ms"] = ours_ms;
  state.counters["pdftotext_ms"] = peer_ms;
  state.counters["ratio"] = peer_ms > 0 ? ours_ms / peer_ms : 0;
}
BENCHMARK(BM_PdfExtractionOverPdftotext)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeIngest(benchmark::State& state) {
  const TextPdf& pdf = text_pdf(300);
  auto reader = std::make_shared<sb_ingest::reader::DefaultReader>(nullptr);
  Book book(reader);
  for (auto _ : state) {
    std::promise<void> ready;
    book.ingestor->set_on_ready([&](std::string) { ready.set_value(); });
    auto added = book.ingestor->add_file("book.pdf", pdf.bytes);
    if (!added) orvex_bench::fail(state, added.error().to_string().c_str());
    ready.get_future().wait();
  }
}
BENCHMARK(BM_WholeIngest)->Unit(benchmark::kMillisecond)->UseRealTime();

// With range(0) 1 the book lives in memory (/dev/shm), apart from the disk's flush per commit.
std::optional<std::filesystem::path> book_folder(const benchmark::State& state, const std::string& name) {
  if (state.range(0) == 0) return std::nullopt;
  const auto folder = std::filesystem::path("/dev/shm") / ("orvex-ingest-bench-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(folder);
  return folder;
}

void BM_IngestorOverheadPerSource(benchmark::State& state) {
  auto reader = std::make_shared<sb_ingest::testing::FakeReader>();
  const auto folder = book_folder(state, "overhead");
  Book book(reader, 3, std::make_shared<sb_embed::hash::HashEmbedder>(), folder);
  std::size_t n = 0;
  for (auto _ : state) {
    std::promise<void> ready;
    book.ingestor->set_on_ready([&](std::string) { ready.set_value(); });
    auto added = book.ingestor->add_url("https://example.org/page" + std::to_string(n++));
    if (!added) orvex_bench::fail(state, added.error().to_string().c_str());
    ready.get_future().wait();
  }
  if (folder) std::filesystem::remove_all(*folder);
}
BENCHMARK(BM_IngestorOverheadPerSource)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// range(0) links added one after another to a fresh book and read (at once) to the end, the book
// in memory: each add looks its link up among the sources already there, so the cost per
// source stays flat only while that look-up does not grow with the book.
void BM_IngestOfSources(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::size_t round = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto folder = std::filesystem::path("/dev/shm") /
                        ("orvex-ingest-bench-" + std::to_string(::getpid()) + "-many" + std::to_string(round++));
    std::filesystem::remove_all(folder);
    {
      Book book(std::make_shared<sb_ingest::testing::FakeReader>(), 3, std::make_shared<sb_embed::hash::HashEmbedder>(),
                folder);
      std::atomic<std::size_t> left{n};
      std::promise<void> all;
      book.ingestor->set_on_ready([&](std::string) {
        if (--left == 0) all.set_value();
      });
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < n; ++i) {
        auto added = book.ingestor->add_url("https://example.org/many/" + std::to_string(i));
        if (!added) orvex_bench::fail(state, added.error().to_string().c_str());
      }
      all.get_future().wait();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      book.ingestor.reset();
    }
    std::filesystem::remove_all(folder);
  }
  orvex_bench::report_ms(state, "", ms);
  state.counters["per_source_us"] = orvex_bench::percentile(ms, 50) * 1000.0 / static_cast<double>(n);
}
BENCHMARK(BM_IngestOfSources)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A reader whose every reading waits 20 ms on the engine's timer, as on a slow server.
class SlowReader final : public sb_ingest::reader::SourceReader {
 public:
  orvex_engine::Task<sb_ingest::Result<sb_ingest::reader::Extracted>> read(sb_domain::model::Source source,
                                                                           std::optional<std::string>) override {
    co_await orvex_engine::sleep_for(std::chrono::milliseconds(20));
    sb_ingest::reader::Extracted extracted;
    extracted.title = source.origin;
    extracted.blocks.push_back({"A page that was slow to come.", "", {}});
    extracted.kind = source.kind;
    co_return extracted;
  }
};

void BM_TwentySlowSources(benchmark::State& state) {
  const auto permits = static_cast<std::size_t>(state.range(1));
  std::size_t round = 0;
  for (auto _ : state) {
    const auto folder = book_folder(state, "slow" + std::to_string(round));
    Book book(std::make_shared<SlowReader>(), permits, std::make_shared<sb_embed::hash::HashEmbedder>(), folder);
    std::atomic<int> left{20};
    std::promise<void> all;
    book.ingestor->set_on_ready([&](std::string) {
      if (--left == 0) all.set_value();
    });
    for (int n = 0; n < 20; ++n) {
      (void)book.ingestor->add_url("https://example.org/r" + std::to_string(round) + "/" + std::to_string(n));
    }
    all.get_future().wait();
    book.ingestor.reset();
    if (folder) std::filesystem::remove_all(*folder);
    ++round;
  }
}
BENCHMARK(BM_TwentySlowSources)->ArgsProduct({{0, 1}, {1, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
