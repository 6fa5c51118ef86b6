// The source reader's three roads against real pages on the scripted server, read through the real
// fetcher, and real PDFs read by the real orvex-pdf-reader.
#include "libs/sourcebook/sb-ingest/reader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/scripted_server.h"

namespace sb_ingest::reader {
namespace {

using orvex_testing::Reply;
using orvex_testing::Step;
using sb_domain::model::Kind;
using sb_domain::model::Source;

Reply reply_of(int status, std::string content_type, std::string body) {
  return {.status = status, .headers = {{"Content-Type", std::move(content_type)}}, .steps = {Step::write(std::move(body))}};
}

std::string untitled_pdf(const orvex_testing::TempDir& dir) {
  // Its largest type is too short for a title, so the title falls back to the name.
  const orvex_testing::PdfDocument document{{orvex_testing::PdfPage{{{20, "ab"}, {9, "a page of text"}}}}, "", ""};
  EXPECT_TRUE(orvex_testing::write_text_pdf(dir.path() / "p.pdf", document));
  return orvex_testing::read_file(dir.path() / "p.pdf");
}

struct Fixture {
  Fixture()
      : fetcher(http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>())),
        reader(std::make_shared<DefaultReader>(fetcher, server.url(""))) {}

  Result<Extracted> read(Source source, std::optional<std::string> file = std::nullopt) {
    return orvex_engine::block_on(engine, reader->read(std::move(source), std::move(file)));
  }

  orvex_testing::TempDir dir;
  orvex_testing::ScriptedServer server;
  orvex_engine::Engine engine{2};
  std::shared_ptr<http_client::HttpFetcher> fetcher;
  std::shared_ptr<DefaultReader> reader;
};

Source source_of(std::string id, Kind kind, std::string title, std::string origin, orvex_json::Object meta = {}) {
  Source source;
  source.id = std::move(id);
  source.kind = kind;
  source.title = std::move(title);
  source.origin = std::move(origin);
  source.meta = std::move(meta);
  return source;
}

Source web_source(const std::string& origin, Kind kind = Kind::Web) { return source_of("src_1", kind, origin, origin); }

TEST(SourceReader, WebAddressesReadAsPdfOrHtmlByWhatTheyServe) {
  Fixture f;
  const std::string pdf = untitled_pdf(f.dir);
  const std::string html = "<html><head><title>River Notes</title></head><body><article><h1>River Notes</h1>"
                           "<p>Rivers carry water to the sea, and silt with it, over many long years of time.</p>"
                           "<p>A second paragraph says more about the rivers and the sea they reach at last.</p>"
                           "</article></body></html>";
  f.server.always("GET", "/docs/report%20one.pdf", reply_of(200, "application/pdf", pdf));
  f.server.always("GET", "/docs/", reply_of(200, "application/pdf", pdf));
  f.server.always("GET", "/served-as-html", reply_of(200, "text/html", pdf));
  f.server.always("GET", "/binary", reply_of(200, "application/pdf; charset=binary", "not a pdf at all"));
  f.server.always("GET", "/missing", reply_of(404, "text/html", "<p>gone</p>"));
  f.server.always("GET", "/moved", {.status = 302, .headers = {{"Location", "/final/page.html"}}});
  f.server.always("GET", "/final/page.html", reply_of(200, "text/html; charset=utf-8", html));

  const auto named = f.read(web_source(f.server.url("/docs/report%20one.pdf")));
  ASSERT_TRUE(named) << named.error().to_string();
  EXPECT_EQ(named->kind, Kind::Pdf);
  EXPECT_EQ(named->title, "report%20one.pdf");
  EXPECT_EQ(named->file, pdf);
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(named->blocks.at(0).locator)), R"({"page":1})");

  const auto folder = f.read(web_source(f.server.url("/docs/")));
  ASSERT_TRUE(folder) << folder.error().to_string();
  EXPECT_EQ(folder->title, f.server.url("/docs/"));

  // The body's "%PDF-" decides whatever the content type says; and a pdf source answered with
  // HTML becomes a web source.
  const auto sniffed = f.read(web_source(f.server.url("/served-as-html")));
  ASSERT_TRUE(sniffed) << sniffed.error().to_string();
  EXPECT_EQ(sniffed->kind, Kind::Pdf);
  EXPECT_EQ(sniffed->title, "served-as-html");

  const auto binary = f.read(web_source(f.server.url("/binary")));
  ASSERT_FALSE(binary);
  EXPECT_TRUE(binary.error().to_string().starts_with("this PDF could not be read (")) << binary.error().to_string();

  const auto missing = f.read(web_source(f.server.url("/missing")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "the page answered 404");

  const auto moved = f.read(web_source(f.server.url("/moved"), Kind::Pdf));
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(moved->kind, Kind::Web);
  EXPECT_EQ(moved->title, "River Notes");
  EXPECT_FALSE(moved->file);

  const auto unreachable = f.read(web_source("http://127.0.0.1:1/nothing"));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, IngestError::Kind::Unreachable);
}

TEST(SourceReader, UploadsReadTheStoredBytes) {
  Fixture f;
  const std::string pdf = untitled_pdf(f.dir);
  Source upload = source_of("src_2", Kind::Pdf, "Shown Title.pdf", "file:report.pdf",
                            orvex_json::Object{{"filename", "report.pdf"}, {"bytes", pdf.size()}});
  const auto read = f.read(upload, pdf);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->title, "report.pdf");
  EXPECT_EQ(read->kind, Kind::Pdf);
  EXPECT_FALSE(read->file);
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(read->meta)), R"({"pages":1})");

  // A meta that lost its file name: the source's title is the name.
  upload.meta = {};
  const auto untitled = f.read(upload, pdf);
  ASSERT_TRUE(untitled) << untitled.error().to_string();
  EXPECT_EQ(untitled->title, "Shown Title.pdf");

  const auto missing = f.read(upload, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "the uploaded file is missing");
}

TEST(SourceReader, VideosReadTheTranscriptByTheirIdentifier) {
  Fixture f;
  f.server.always("GET", "/watch",
                  reply_of(200, "text/html",
                           R"(<script>ytcfg.set({"INNERTUBE_API_KEY": "AIzaTest_key-123"});</script>)"));
  const std::string track = f.server.url("/api/timedtext?v=dQw4w9WgXcQ&lang=en");
  f.server.always("POST", "/youtubei/v1/player",
                  orvex_testing::json_reply(200, R"({"playabilityStatus":{"status":"OK"},"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":[{"baseUrl":")" +
                                                     track + R"(","languageCode":"en"}]}}})"));
  f.server.always("GET", "/api/timedtext",
                  reply_of(200, "text/xml", R"(<transcript><text start="1" dur="2">Hello there</text></transcript>)"));
  f.server.reply("GET", "/oembed", orvex_testing::json_reply(200, R"({"title":"A Talk","author_name":"Kim"})"));
  f.server.reply("GET", "/oembed", orvex_testing::json_reply(404, "{}"));

  // A short link without "video_id" in the meta: the identifier comes from the address.
  const auto talk = f.read(web_source("https://youtu.be/dQw4w9WgXcQ", Kind::Youtube));
  ASSERT_TRUE(talk) << talk.error().to_string();
  EXPECT_EQ(talk->title, "A Talk");
  EXPECT_EQ(talk->kind, Kind::Youtube);
  EXPECT_EQ(talk->blocks.at(0).text, "Hello there");
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(talk->meta)),
            R"({"captions":"en","auto_captions":false,"duration":3.0,"video_id":"dQw4w9WgXcQ","author":"Kim"})");

  // oEmbed says nothing: the title names the video.
  Source by_meta = web_source("https://www.youtube.com/watch?v=dQw4w9WgXcQ", Kind::Youtube);
  by_meta.meta = orvex_json::Object{{"video_id", "dQw4w9WgXcQ"}};
  const auto untitled = f.read(by_meta);
  ASSERT_TRUE(untitled) << untitled.error().to_string();
  EXPECT_EQ(untitled->title, "YouTube video dQw4w9WgXcQ");

  const auto no_id = f.read(web_source("https://www.youtube.com/feed/trending", Kind::Youtube));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().to_string(), "not a YouTube video URL");
}

TEST(SourceReader, AnExtractionThatThrowsFailsTheReading) {
  orvex_engine::Engine engine{1};
  const auto thrown = orvex_engine::block_on(engine, blocking<int>([]() -> Result<int> {
    throw std::runtime_error("the parser broke");
  }));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().to_string(), "reading failed: the parser broke");
  const auto own = orvex_engine::block_on(
      engine, blocking<int>([]() -> Result<int> { return std::unexpected(IngestError::unreadable("its own")); }));
  EXPECT_EQ(own.error().to_string(), "its own");
}

TEST(SourceReader, PdfNamesComeFromTheAddressPath) {
  for (const auto& [origin, name] : std::initializer_list<std::pair<std::string, std::string>>{
           {"https://example.org/a/b/Paper%20One.pdf?x=1", "Paper%20One.pdf"},
           {"https://example.org/a/", "https://example.org/a/"},
           {"https://example.org", "https://example.org"},
           {"not an address", "not an address"}}) {
    EXPECT_EQ(pdf_name_of(origin), name) << origin;
  }
}

}  // namespace
}  // namespace sb_ingest::reader
