// The ingestor on a real book database with the hash embedder, with a fake reader that answers at
// once or holds its readings, and with the real reader over real pages and PDFs.
#include "libs/sourcebook/sb-ingest/ingestor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "libs/platform/json/write.h"
#include "libs/sourcebook/sb-ingest/pdf.h"
#include "libs/sourcebook/sb-ingest/tests/ingest_book.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/recorded_spans.h"
#include "libs/testing/reporting_child.h"
#include "libs/testing/scripted_server.h"

namespace sb_ingest {
namespace {

using sb_domain::model::Kind;
using testing::Book;
using testing::FakeReader;

std::string meta_text(const sb_domain::model::Source& source) {
  return orvex_json::to_string(orvex_json::Value(source.meta));
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class FailingEmbedder final : public sb_embed::Embedder {
 public:
  std::string name() const override { return "failing"; }
  std::expected<std::vector<sb_embed::Vector>, sb_embed::EmbedError> embed(std::span<const std::string>) const override {
    return std::unexpected(sb_embed::EmbedError::model_failed("out of memory"));
  }
};

TEST(Ingestor, AddingAddressesStoresAndReadsThemOnce) {
  // Held readings, one at a time, so that what the calls answer is what they stored.
  auto reader = std::make_shared<FakeReader>(true);
  Book book(reader, 1);

  // Plain words are no address: nothing is stored.
  const auto words = book.ingestor->add_url("a few plain words");
  ASSERT_TRUE(words);
  EXPECT_FALSE(*words);
  EXPECT_TRUE(book.store->sources()->empty());

  const auto added = book.ingestor->add_url("example.org/rivers");
  ASSERT_TRUE(added && *added) << (added ? "" : added.error().to_string());
  const std::string id = (*added)->id;
  EXPECT_EQ((*added)->origin, "https://example.org/rivers");
  EXPECT_EQ((*added)->title, "https://example.org/rivers");
  EXPECT_EQ(meta_text(**added), "{}");
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 1; }));
  reader->release("https://example.org/rivers");
  ASSERT_TRUE(book.reaches(id, "ready"));
  const auto ready = book.source(id);
  EXPECT_EQ(ready->title, "Read 0");
  EXPECT_EQ(meta_text(*ready), R"({"reading":0})");
  EXPECT_EQ(book.chunks(id), 1U);

  // Again: the same source, and no second reading.
  const auto again = book.ingestor->add_url("https://example.org/rivers");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->id, id);
  EXPECT_EQ((*again)->status, "ready");

  // A failed one is started again by adding it again.
  reader->fail("https://example.org/broken");
  const auto broken = book.ingestor->add_url("https://example.org/broken");
  ASSERT_TRUE(broken && *broken);
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 2; }));
  reader->release("https://example.org/broken");
  ASSERT_TRUE(book.reaches((*broken)->id, "failed"));
  EXPECT_EQ(book.source((*broken)->id)->error, "the reading failed");
  reader->heal("https://example.org/broken");
  // (Another reading holds the one permit meanwhile, so the answer is the stored "queued".)
  const auto blocker = book.ingestor->add_url("https://example.org/blocker");
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 3; }));
  const auto retried = book.ingestor->add_url("https://example.org/broken");
  ASSERT_TRUE(retried && *retried);
  EXPECT_EQ((*retried)->status, "queued");
  EXPECT_EQ((*retried)->error, std::nullopt);
  reader->release("https://example.org/blocker");
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 4; }));
  reader->release("https://example.org/broken");
  EXPECT_TRUE(book.reaches((*broken)->id, "ready"));

  // A YouTube watch address keeps its video's identifier, and only that.
  const auto video = book.ingestor->add_url("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10");
  ASSERT_TRUE(video && *video);
  EXPECT_EQ((*video)->kind, Kind::Youtube);
  EXPECT_EQ(meta_text(**video), R"({"video_id":"dQw4w9WgXcQ"})");
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 5; }));
  reader->release((*video)->origin);
  EXPECT_TRUE(book.reaches((*video)->id, "ready"));
  EXPECT_EQ(reader->asked().size(), 5U) << "one reading per start";
}

// Callers adding one link at the same moment get one source, read once.
TEST(Ingestor, OneLinkAddedAtOnceIsOneSource) {
  auto reader = std::make_shared<FakeReader>();
  Book book(reader);
  std::vector<std::thread> adders;
  std::atomic<int> ready{0};
  std::vector<std::string> ids(8);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    adders.emplace_back([&, i] {
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      auto added = book.ingestor->add_url("https://example.org/together");
      if (added && *added) ids[i] = (*added)->id;
    });
  }
  for (auto& adder : adders) adder.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(book.store->sources()->size(), 1u);
  ASSERT_TRUE(book.reaches(ids[0], "ready"));
  EXPECT_EQ(reader->asked().size(), 1u);
}

TEST(Ingestor, ReadingsAreBoundedAndServedInOrder) {
  for (const auto& [parallel, allowed] : {std::pair<std::size_t, std::size_t>{0, 1}, {3, 3}}) {
    auto reader = std::make_shared<FakeReader>(true);
    Book book(reader, parallel);
    std::vector<std::string> ids;
    std::vector<std::string> origins;
    for (int n = 0; n < 5; ++n) {
      origins.push_back("https://example.org/page" + std::to_string(n));
      const auto added = book.ingestor->add_url(origins.back());
      ASSERT_TRUE(added && *added);
      ids.push_back((*added)->id);
    }
    ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == allowed; }));
    // The ones past the permits wait "queued"; one reading ending lets the next one in.
    for (std::size_t n = allowed; n < ids.size(); ++n) EXPECT_EQ(book.status(ids[n]), "queued") << parallel;
    for (std::size_t n = 0; n < ids.size(); ++n) {
      reader->release(origins[n]);
      ASSERT_TRUE(book.reaches(ids[n], "ready")) << parallel << " " << n << " " << book.status(ids[n]);
      if (n + allowed < ids.size()) {
        ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == n + allowed + 1; }));
        EXPECT_EQ(reader->asked().back(), origins[n + allowed]) << "in the order started";
      }
    }
    const std::vector<std::string> asked = reader->asked();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.begin() + allowed),
              std::set<std::string>(origins.begin(), origins.begin() + allowed));
  }
}

TEST(Ingestor, ResumeStartsOnlyUnfinishedSources) {
  auto reader = std::make_shared<FakeReader>();
  Book book(reader);
  std::vector<std::string> ids;
  for (const char* status : {"indexing", "ready", "indexing", "failed"}) {
    auto added = book.store->add_source(Kind::Web, "t", std::string("https://example.org/") + status + std::to_string(ids.size()), {});
    ASSERT_TRUE(added);
    sb_store::SourceUpdate update;
    update.status = status;
    ASSERT_TRUE(book.store->update_source(added->id, update));
    ids.push_back(added->id);
  }
  EXPECT_EQ(book.ingestor->resume(), 2U);
  ASSERT_TRUE(book.reaches(ids[0], "ready"));
  ASSERT_TRUE(book.reaches(ids[2], "ready"));
  EXPECT_EQ(book.status(ids[3]), "failed");
  EXPECT_EQ(reader->asked().size(), 2U);
}

TEST(Ingestor, FailuresLeaveTheSourceFailedWithTheirText) {
  {
    auto reader = std::make_shared<FakeReader>();
    Book book(reader, 3, std::make_shared<FailingEmbedder>());
    std::atomic<int> ready{0};
    book.ingestor->set_on_ready([&](std::string) { ++ready; });
    const auto added = book.ingestor->add_url("https://example.org/a");
    ASSERT_TRUE(added && *added);
    ASSERT_TRUE(book.reaches((*added)->id, "failed"));
    EXPECT_EQ(book.source((*added)->id)->error, "the embedding model failed: out of memory");
    EXPECT_EQ(book.source((*added)->id)->title, "Read 0") << "the reading itself was stored";
    EXPECT_EQ(ready.load(), 0);
  }
  {
    // An upload whose stored file went missing.
    auto reader = std::make_shared<reader::DefaultReader>(
        http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>()));
    Book book(reader);
    book.ingestor->stop();
    auto added = book.store->add_source(Kind::Pdf, "gone.pdf", "file:gone.pdf", {});
    ASSERT_TRUE(added);
    ASSERT_TRUE(book.ingestor->start(added->id));
    ASSERT_TRUE(book.reaches(added->id, "failed"));
    EXPECT_EQ(book.source(added->id)->error, "the uploaded file is missing");
  }
}

TEST(Ingestor, StopLeavesReadingsForTheNextResume) {
  auto reader = std::make_shared<FakeReader>(true);
  Book book(reader);
  const auto added = book.ingestor->add_url("https://example.org/slow");
  ASSERT_TRUE(added && *added);
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 1; }));
  book.ingestor->stop();
  reader->release(0);
  EXPECT_EQ(book.status((*added)->id), "fetching");
  EXPECT_EQ(reader->finished(), 0U) << "the stopped reading went no further";

  EXPECT_EQ(book.ingestor->resume(), 1U);
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 2; }));
  reader->release(1);
  ASSERT_TRUE(book.reaches((*added)->id, "ready"));
  EXPECT_EQ(book.source((*added)->id)->title, "Read 1");
}

TEST(Ingestor, StartingAgainEndsTheReadingStillRunning) {
  auto reader = std::make_shared<FakeReader>(true);
  Book book(reader);
  std::mutex mu;
  std::vector<std::string> ready;
  book.ingestor->set_on_ready([&](std::string id) {
    const std::lock_guard lock(mu);
    ready.push_back(std::move(id));
  });
  const auto added = book.ingestor->add_url("https://example.org/retry");
  ASSERT_TRUE(added && *added);
  const std::string id = (*added)->id;
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 1; }));
  ASSERT_TRUE(book.ingestor->start(id));
  ASSERT_TRUE(orvex_testing::eventually([&] { return reader->asked().size() == 2; }));
  // The first reading, let go now, writes nothing: it is gone.
  reader->release(0);
  reader->release(1);
  ASSERT_TRUE(book.reaches(id, "ready"));
  EXPECT_EQ(book.source(id)->title, "Read 1");
  EXPECT_EQ(reader->finished(), 1U);
  auto chunks = book.store->chunks(id);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 1U);
  EXPECT_EQ(chunks->front().text, "The content of reading 1.");
  // The ready status is written before the callback runs.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const std::lock_guard lock(mu);
    return !ready.empty();
  }));
  const std::lock_guard lock(mu);
  EXPECT_EQ(ready, std::vector<std::string>{id});
}

TEST(Ingestor, TheReadyCallbackRunsOncePerSourceOnAWorkerWithNoLockHeld) {
  auto reader = std::make_shared<FakeReader>();
  Book book(reader);
  std::mutex mu;
  std::vector<std::string> ready;
  std::set<std::thread::id> threads;
  std::atomic<bool> restarted{false};
  book.ingestor->set_on_ready([&](std::string id) {
    {
      const std::lock_guard lock(mu);
      ready.push_back(id);
      threads.insert(std::this_thread::get_id());
    }
    // Back into the ingestor from the callback: reading the same source once more.
    if (!restarted.exchange(true)) {
      EXPECT_TRUE(book.ingestor->start(id));
      EXPECT_EQ(book.ingestor->resume(), 1U);
    }
  });
  const auto added = book.ingestor->add_url("https://example.org/one");
  ASSERT_TRUE(added && *added);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const std::lock_guard lock(mu);
    return ready.size() == 2;
  }));
  ASSERT_TRUE(book.reaches((*added)->id, "ready"));
  // The reading that `start` began was replaced by that of `resume` before it read.
  EXPECT_EQ(reader->asked().size(), 2U);
  const std::lock_guard lock(mu);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// A real SIGKILL while a source is "indexing" over its earlier chunks: the next ingestor's
// `resume` reads it to "ready", and the book holds one set of chunks for it.
TEST(Ingestor, AReadingKilledWhileIndexingIsResumedWhole) {
  orvex_testing::TempDir dir;
  {
    orvex_testing::ReportingChild child(SB_INGEST_CRASH_HELPER, {dir.path().string()});
    ASSERT_TRUE(child.wait_for_lines(1));
    child.kill_now();
  }
  auto reader = std::make_shared<FakeReader>();
  Book book(reader, 3, std::make_shared<sb_embed::hash::HashEmbedder>(), dir.path());
  const auto listed = book.store->sources();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  const std::string id = listed->front().id;
  EXPECT_EQ(listed->front().status, "indexing");
  EXPECT_EQ(book.chunks(id), 1U) << "the first reading's chunks";
  EXPECT_EQ(book.ingestor->resume(), 1U);
  ASSERT_TRUE(book.reaches(id, "ready"));
  const auto chunks = book.store->chunks(id);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 1U);
  EXPECT_EQ(chunks->front().text, "The content of reading 0.");
  EXPECT_EQ(chunks->front().seq, 0);
}

TEST(Ingestor, ReadingsAreTracedAndLogged) {
  orvex_testing::RecordingSpans& spans = orvex_testing::recorded_spans();
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  auto reader = std::make_shared<FakeReader>();
  Book book(reader);
  reader->fail("https://example.org/bad");
  const auto good = book.ingestor->add_url("https://example.org/good");
  const auto bad = book.ingestor->add_url("https://example.org/bad");
  ASSERT_TRUE(good && *good && bad && *bad);
  ASSERT_TRUE(book.reaches((*good)->id, "ready"));
  ASSERT_TRUE(book.reaches((*bad)->id, "failed"));
  std::vector<orvex_testing::RecordedSpan> kept;
  const auto has = [&](std::string_view name, std::string_view key, std::string_view value) {
    return std::any_of(kept.begin(), kept.end(), [&](const auto& span) {
      return span.name == name && span.target == "sb_ingest" && span.level == orvex_log::Level::info &&
             span.text(key) == std::string(value);
    });
  };
  ASSERT_TRUE(orvex_testing::eventually([&] {
    for (auto& span : spans.take()) kept.push_back(std::move(span));
    return has("ingest.source", "source", (*good)->id) && has("ingest.source", "source", (*bad)->id);
  }));
  EXPECT_TRUE(has("ingest.read", "kind", "web"));
  EXPECT_TRUE(has("ingest.embed", "passages", "1"));
  bool warned = false;
  bool indexed = false;
  for (const auto& line : log.take()) {
    if (line.target != "sb_ingest") continue;
    warned |= line.level == orvex_log::Level::warn && line.text.starts_with("could not index") &&
              line.text.find("https://example.org/bad") != std::string::npos &&
              line.text.find("the reading failed") != std::string::npos;
    indexed |= line.level == orvex_log::Level::info && line.text.starts_with("indexed") &&
               line.text.find("Read ") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(indexed);
}

struct RealBook {
  RealBook()
      : reader(std::make_shared<reader::DefaultReader>(
            http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>()))),
        book(reader) {}
  std::shared_ptr<reader::DefaultReader> reader;
  Book book;
};

TEST(Ingestor, UploadsAndServedPdfsAreStoredAsPrivateFiles) {
  RealBook real;
  Book& book = real.book;
  const orvex_testing::PdfDocument document{
      {orvex_testing::PdfPage{{{24, "Rivers of the North"}, {11, "Rivers carry water to the sea."}}}}, "", "Ada Lund"};
  ASSERT_TRUE(orvex_testing::write_text_pdf(book.dir.path() / "in" / "report.pdf", document));
  const std::string pdf = orvex_testing::read_file(book.dir.path() / "in" / "report.pdf");

  const auto uploaded = book.ingestor->add_file("report.pdf", pdf);
  ASSERT_TRUE(uploaded) << uploaded.error().to_string();
  EXPECT_EQ(uploaded->title, "report.pdf");
  EXPECT_EQ(uploaded->origin, "file:report.pdf");
  EXPECT_EQ(uploaded->kind, Kind::Pdf);
  EXPECT_EQ(meta_text(*uploaded), R"({"filename":"report.pdf","bytes":)" + std::to_string(pdf.size()) + "}");
  const auto stored = book.ingestor->file_path(uploaded->id);
  EXPECT_EQ(stored, book.root / "files" / (uploaded->id + ".pdf"));
  EXPECT_EQ(orvex_testing::read_file(stored), pdf);
  EXPECT_EQ(testing::mode_of(stored), 0600U);
  EXPECT_EQ(testing::mode_of(book.root / "files"), 0700U);
  ASSERT_TRUE(book.reaches(uploaded->id, "ready")) << book.source(uploaded->id)->error.value_or("");
  const auto read = book.source(uploaded->id);
  EXPECT_EQ(read->title, "Rivers of the North");
  EXPECT_EQ(meta_text(*read),
            R"({"filename":"report.pdf","bytes":)" + std::to_string(pdf.size()) + R"(,"pages":1,"author":"Ada Lund"})");
  EXPECT_GE(book.chunks(uploaded->id), 1U);

  // A web address that serves a PDF becomes a pdf source with the PDF stored.
  orvex_testing::ScriptedServer server;
  server.always("GET", "/paper",
                {.headers = {{"Content-Type", "application/pdf"}}, .steps = {orvex_testing::Step::write(pdf)}});
  const auto fetched = book.ingestor->add_url(server.url("/paper"));
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ((*fetched)->kind, Kind::Web);
  ASSERT_TRUE(book.reaches((*fetched)->id, "ready")) << book.source((*fetched)->id)->error.value_or("");
  EXPECT_EQ(book.source((*fetched)->id)->kind, Kind::Pdf);
  EXPECT_EQ(orvex_testing::read_file(book.ingestor->file_path((*fetched)->id)), pdf);
  EXPECT_EQ(testing::mode_of(book.ingestor->file_path((*fetched)->id)), 0600U);
}

TEST(Ingestor, BadUploadsFailAndLeaveNothingElse) {
  RealBook real;
  Book& book = real.book;
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"garbage.pdf", orvex_testing::random_bytes(4096, 7)},
      {"empty.pdf", ""},
      {"zeros.pdf", std::string(std::size_t{200} << 20, '\0')},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    const auto added = book.ingestor->add_file(c.name, c.bytes);
    ASSERT_TRUE(added) << added.error().to_string();
    ASSERT_TRUE(book.reaches(added->id, "failed")) << c.name;
    const std::string error = book.source(added->id)->error.value_or("");
    EXPECT_TRUE(error.starts_with("this PDF could not be read (") && error.ends_with(")")) << c.name << ": " << error;
    EXPECT_EQ(book.chunks(added->id), 0U);
    files.push_back(added->id + ".pdf");
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files_in(book.root / "files"), files);
  EXPECT_EQ(book.store->sources()->size(), 3U);
}

}  // namespace
}  // namespace sb_ingest
