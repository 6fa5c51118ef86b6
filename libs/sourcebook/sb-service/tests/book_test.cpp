#include "libs/sourcebook/sb-service/book.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-domain/urls.h"
#include "libs/sourcebook/sb-service/tests/library_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/nginx.h"
#include "libs/testing/pdf_fixture.h"

namespace sb_service::book {
namespace {

namespace fs = std::filesystem;
namespace model = sb_domain::model;
using orvex_testing::eventually;

class BookTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ::setenv("ORVEX_PDF_READER", ORVEX_PDF_READER_PATH, 1);
    library_ = opened();
    ASSERT_TRUE(library_);
    book_ = *library_->get("my-sourcebook");
  }

  model::Source source(const std::string& id) { return **book_->store()->source(id); }
  bool reaches(const std::string& id, std::string_view status, std::string_view wiki_status) {
    return eventually([&] {
      const auto s = source(id);
      return s.status == status && s.wiki_status == wiki_status;
    });
  }
  // A source read to "ready" by the store alone, with one chunk.
  model::Source stored(const std::string& title, std::string status = "ready") {
    book_->ingestor()->stop();
    auto added = *book_->store()->add_source(model::Kind::Web, title, "https://example.org/" + title, {});
    model::Chunk chunk;
    chunk.id = added.id + ":0";
    chunk.source_id = added.id;
    chunk.text = title + " passage.";
    const std::vector<model::Chunk> chunks = {chunk};
    EXPECT_TRUE(book_->store()->replace_chunks(added.id, chunks, {}).has_value());
    sb_store::SourceUpdate update;
    update.status = std::move(status);
    EXPECT_TRUE(book_->store()->update_source(added.id, update).has_value());
    return source(added.id);
  }

  std::shared_ptr<library::Library> library_;
  std::shared_ptr<Book> book_;
};

// A link and an upload are read to "ready" and their wiki built through the model.
TEST_F(BookTest, LinksAndUploadsAreReadAndBuilt) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "river.html", testing::kPage);
  const orvex_testing::PdfDocument document{
      {orvex_testing::PdfPage{{{24, "Rivers of the North"}, {11, "Rivers carry water to the sea."}}}}, "", "Ada Lund"};
  ASSERT_TRUE(orvex_testing::write_text_pdf(dir_.path() / "report.pdf", document));
  llm_->reply_for("wiki.extract", R"({"sections":[],"facts":[{"topic":"Rivers","text":"Rivers reach the sea.",)"
                                  R"("cites":[1]}],"methods":[],"placements":[]})");

  auto links = book_->add_urls({nginx.url("/river.html"), "not a link"});
  ASSERT_TRUE(links.has_value()) << links.error().to_string();
  ASSERT_EQ(links->find("added")->as_array().size(), 1u);
  EXPECT_EQ(orvex_json::to_string(*links->find("rejected")), R"(["not a link"])");
  const std::string link = *links->find("added")->as_array()[0].string_at("id");

  auto uploads = book_->upload({{"report.pdf", orvex_testing::read_file(dir_.path() / "report.pdf")}});
  ASSERT_TRUE(uploads.has_value()) << uploads.error().to_string();
  ASSERT_EQ(uploads->find("added")->as_array().size(), 1u);
  const std::string pdf = *uploads->find("added")->as_array()[0].string_at("id");

  ASSERT_TRUE(reaches(link, "ready", "ready")) << source(link).error.value_or("") << source(link).wiki_error.value_or("");
  ASSERT_TRUE(reaches(pdf, "ready", "ready")) << source(pdf).error.value_or("") << source(pdf).wiki_error.value_or("");
  EXPECT_TRUE(book_->store()->page("source/" + link)->has_value());
  EXPECT_TRUE(book_->store()->page("source/" + pdf)->has_value());
  const auto info = book_->info();
  EXPECT_EQ(info.find("sources")->to_i64(), 2);
  EXPECT_EQ(info.find("ready")->to_i64(), 2);

  auto detail = book_->source_detail(pdf);
  ASSERT_TRUE(detail.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : detail->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "origin", "status", "error", "created_at", "meta",
                                            "chunks", "wiki_status", "wiki_error", "wiki_progress", "chunk_list"}));
  ASSERT_FALSE(detail->find("chunk_list")->as_array().empty());
  std::vector<std::string> chunk_keys;
  for (const auto& [key, value] : detail->find("chunk_list")->as_array()[0].as_object()) chunk_keys.push_back(key);
  EXPECT_EQ(chunk_keys, (std::vector<std::string>{"id", "source_id", "seq", "text", "heading", "locator"}));

  // Deleting goes wiki first, then the store, then the file.
  const fs::path file = book_->ingestor()->file_path(pdf);
  ASSERT_TRUE(fs::exists(file));
  auto deleted = book_->delete_source(pdf);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(orvex_json::to_string(*deleted), R"({"deleted":")" + pdf + R"("})");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(book_->store()->source(pdf)->has_value());
  EXPECT_FALSE(book_->store()->page("source/" + pdf)->has_value());
}

TEST_F(BookTest, TheShelfSharesTheBooksStoreAndWiki) {
  const auto shelf = book_->shelf();
  EXPECT_EQ(shelf.id, "my-sourcebook");
  EXPECT_EQ(shelf.name, "My sourcebook");
  EXPECT_EQ(shelf.store.get(), book_->store().get());
  EXPECT_EQ(shelf.wiki.get(), book_->wiki().get());
}

TEST_F(BookTest, UploadsAreCheckedForSizeThenForPdf) {
  book_->ingestor()->stop();
  std::string exact(kUploadMax, '\0');
  exact.replace(0, 5, "%PDF-");
  std::string over = exact + "x";
  auto answer = book_->upload({{"exact.pdf", std::move(exact)},
                               {"over.pdf", std::move(over)},
                               {"big.txt", std::string(kUploadMax + 1, 'a')},
                               {"short.pdf", "%PDF"},
                               {"text.pdf", "hello world"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  ASSERT_EQ(answer->find("added")->as_array().size(), 1u);
  EXPECT_EQ(*answer->find("added")->as_array()[0].string_at("title"), "exact.pdf");
  EXPECT_EQ(orvex_json::to_string(*answer->find("rejected")),
            R"([{"name":"over.pdf","reason":"larger than 200 MB"},{"name":"big.txt","reason":"larger than 200 MB"},)"
            R"({"name":"short.pdf","reason":"not a PDF"},{"name":"text.pdf","reason":"not a PDF"}])");
  const std::string id = *answer->find("added")->as_array()[0].string_at("id");
  EXPECT_EQ(fs::file_size(book_->ingestor()->file_path(id)), kUploadMax);
  EXPECT_EQ(orvex_json::to_string(*book_->add_urls({})), R"({"added":[],"rejected":[]})");
}

// A link added again is the source it made before; an upload whose name makes the origin of a link
// ("//slashes.pdf" is stored as "file://slashes.pdf") is never that source.
TEST_F(BookTest, ALinkIsMatchedToTheLinkAddedBeforeNeverToAnUpload) {
  book_->ingestor()->stop();
  auto uploads = book_->upload({{"//slashes.pdf", "%PDF-1.4 a"}, {"plain.pdf", "%PDF-1.4 b"}});
  ASSERT_TRUE(uploads.has_value()) << uploads.error().to_string();
  ASSERT_EQ(uploads->find("added")->as_array().size(), 2u);
  const std::string upload = *uploads->find("added")->as_array()[0].string_at("id");
  const auto added = [&](const std::string& link) {
    auto answer = book_->add_urls({link});
    EXPECT_TRUE(answer.has_value()) << answer.error().to_string();
    const auto& list = answer->find("added")->as_array();
    EXPECT_EQ(list.size(), 1u) << link;
    return list.empty() ? std::string() : *list[0].string_at("id");
  };
  const struct {
    const char* link;
  } cases[] = {{"file://slashes.pdf"}, {"http://127.0.0.1/plain.pdf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string first = added(c.link);
    EXPECT_NE(first, upload);
    const model::Source made = source(first);
    EXPECT_FALSE(sb_domain::urls::is_upload(made)) << made.origin;
    EXPECT_EQ(added(c.link), first) << "the same link again is the same source";
  }
  EXPECT_EQ(book_->info().find("sources")->to_i64(), 4);
}

TEST_F(BookTest, RebuildNeedsAReadySourceAndRetryReadsAgain) {
  const auto failed = stored("Failed", "failed");
  EXPECT_EQ(book_->rebuild(failed.id).error(), ServiceError::bad_request("The source isn't indexed yet"));
  EXPECT_EQ(source(failed.id).status, "failed");
  EXPECT_EQ(source(failed.id).wiki_status, "pending");
  auto retried = book_->retry(failed.id);
  ASSERT_TRUE(retried.has_value());
  // Read again from the start: its address (no loopback one) is refused this time, with a reason.
  ASSERT_TRUE(eventually([&] { return source(failed.id).status == "failed" && source(failed.id).error.has_value(); }));

  const auto ready = stored("Ready");
  auto rebuilt = book_->rebuild(ready.id);
  ASSERT_TRUE(rebuilt.has_value());
  ASSERT_TRUE(reaches(ready.id, "ready", "ready"));
}

TEST_F(BookTest, TheWikiIndexListsWhatIsBuildingAndWhatFailed) {
  auto wiki_state = [&](const model::Source& s, std::string state) {
    sb_store::SourceUpdate update;
    update.wiki_status = std::move(state);
    update.wiki_progress = "1/2";
    update.wiki_error = std::optional<std::string>("model gone");
    ASSERT_TRUE(book_->store()->update_source(s.id, update).has_value());
  };
  const auto building = stored("Building");
  wiki_state(building, "building");
  const auto failed = stored("Failed");
  wiki_state(failed, "failed");
  const auto reading = stored("Reading", "fetching");
  wiki_state(reading, "queued");
  auto index = book_->wiki_index();
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(orvex_json::to_string(*index->find("building")),
            R"([{"id":")" + building.id + R"(","title":"Building","state":"building","progress":"1/2"}])");
  EXPECT_EQ(orvex_json::to_string(*index->find("failed")),
            R"([{"id":")" + failed.id + R"(","title":"Failed","error":"model gone"}])");
  EXPECT_TRUE(index->find("pages")->as_array().empty());
}

TEST_F(BookTest, WikiSearchCarriesTheFirstThreeClaims) {
  const auto from = stored("Owls");
  auto page = *book_->store()->ensure_page("topic", "Owls", std::nullopt);
  std::vector<model::NewClaim> claims;
  std::vector<std::string> texts;
  for (const char* text : {"Owls hunt owls at night.", "Owls eat owls mice.", "Owls sleep owls by day.",
                           "Owls nest owls in barns.", "Owls hoot owls loudly."}) {
    claims.push_back({"fact", text, {from.id + ":0"}, ""});
    texts.push_back(std::string("Owls: ") + text);
  }
  ASSERT_TRUE(book_->store()->add_claims(page, claims, from.id, *embedder_->embed(texts)).has_value());
  const auto hits = book_->wiki_search("owls", 5);
  ASSERT_FALSE(hits.as_array().empty());
  const auto& first = hits.as_array()[0];
  EXPECT_EQ(*first.find("page")->string_at("id"), page.id);
  EXPECT_EQ(first.find("claims")->as_array().size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"page", "score", "claims"}));
  const auto passages = book_->search("owls passage", 3);
  ASSERT_EQ(passages.as_array().size(), 1u);
  EXPECT_EQ(*passages.as_array()[0].find("chunk")->string_at("id"), from.id + ":0");
}

// Unknown ids, references and broken uploads answer their error and change nothing.
TEST_F(BookTest, BadInputChangesNothing) {
  const auto kept = stored("Kept");
  const std::string before = testing::tree(folder_) + book_->store()->sources()->front().id;
  const auto nf_source = ServiceError::not_found("source");
  EXPECT_EQ(book_->source_detail("nope").error(), nf_source);
  EXPECT_EQ(book_->retry("nope").error(), nf_source);
  EXPECT_EQ(book_->rebuild("").error(), nf_source);
  EXPECT_EQ(book_->delete_source("nope").error(), nf_source);
  EXPECT_EQ(book_->wiki_page("no such page").error(), ServiceError::not_found("page"));
  EXPECT_EQ(library_->get("nope").error(), ServiceError::not_found("sourcebook"));
  auto broken = book_->upload({{"", ""}, {"x.pdf", "%PDF"}});
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->find("added")->as_array().empty());
  EXPECT_EQ(testing::tree(folder_) + book_->store()->sources()->front().id, before);
  EXPECT_EQ(book_->store()->sources()->size(), 1u);
  EXPECT_EQ(source(kept.id).status, "ready");
}

}  // namespace
}  // namespace sb_service::book
