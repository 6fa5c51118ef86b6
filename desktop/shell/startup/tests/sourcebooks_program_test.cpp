// The SourceBooks of the real program, headless in its own HOME with its library in the folder
// ORVEX_SOURCEBOOKS names and 127.0.0.1 among SourceBooks' private hosts: the start-up line, the
// book commands over the command port, the address rule keeping the program's own port closed,
// and what a port client may not do.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"
#include "libs/testing/onnx_models.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/tiny_hub.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

// A package granted `sourcebook` that lists the books and tries to remove one when asked.
constexpr std::string_view kBookPackage = R"(
const outcome = async (run: () => Promise<unknown>) => {
  try {
    return { answered: await run() };
  } catch (e: any) {
    return { code: e.code, message: e.message };
  }
};
app.define({
  commands: {
    books: () => outcome(() => app.sourcebook.books()),
    create: (p: { name: string }) => outcome(() => app.sourcebook.create(p.name)),
    remove: (p: { book: string }) => outcome(() => app.sourcebook.removeBook(p.book)),
  },
});
)";

class SourcebooksProgram : public ::testing::Test {
 protected:
  void SetUp() override { launch(); }

  // Starts the program (again) on the same HOME and library.
  void launch() {
    orvex_testing::LaunchOptions options;
    options.env = {{"ORVEX_SOURCEBOOKS", books().string()},
                   {"ORVEX_SOURCEBOOKS_PRIVATE_HOSTS", "127.0.0.1"},
                   {"VAVOVEZ_ER_APPS_DIR", apps().string()}};
    // Unless a test serves one, no model can be fetched: the embedding model stays "notDownloaded".
    if (extra_.empty()) extra_ = {{"ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9"}};
    for (auto& variable : extra_) options.env.push_back(variable);
    launch_.reset();
    std::string program = ORVEX_DESKTOP_BINARY;
    if (descriptors_) {
      // Started through prlimit, which runs the program in its own process with the limit set.
      options.args = {"--nofile=" + std::to_string(*descriptors_) + ":" + std::to_string(*descriptors_), "--", program};
      program = "/usr/bin/prlimit";
    }
    launch_ = std::make_unique<orvex_testing::Launch>(program, dir_.path() / "home", std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }

  fs::path books() const { return dir_.path() / "books-root"; }
  fs::path apps() const { return dir_.path() / "apps"; }
  Value call(std::string_view name, std::string_view args = "{}") { return orvex_testing::command(port_, name, args); }
  Value result(std::string_view name, std::string_view args = "{}") {
    return orvex_testing::command_result(port_, name, args);
  }
  static std::string error_of(const Value& answer) {
    const Value* error = answer.find("error");
    return error ? *error->string_at("code") + ": " + *error->string_at("message") : orvex_json::to_string(answer);
  }

  orvex_testing::TempDir dir_{"orvex-sourcebooks-program"};
  std::vector<std::pair<std::string, std::string>> extra_;
  // The program's descriptor limit (soft and hard), when a test sets one before `launch`.
  std::optional<int> descriptors_;
  std::unique_ptr<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

// Under a descriptor limit that far fewer books than the library holds would fill if each stayed
// open, the program lists every book, goes on serving what needs descriptors, and does so again
// after a restart that resumes every book.
TEST_F(SourcebooksProgram, BooksBeyondTheDescriptorLimitAreServed) {
  constexpr int kLimit = 512;
  constexpr std::size_t kBooks = 400;  // three descriptors each if all stayed open
  descriptors_ = kLimit;
  launch();
  for (std::size_t i = 0; i < kBooks; ++i) {
    const Value created = call("sourcebook.create", R"({"name":"Book )" + std::to_string(i) + R"("})");
    ASSERT_EQ(*created.find("ok"), Value(true)) << "book " << i << ": " << error_of(created);
  }
  for (int round = 0; round < 2; ++round) {
    const Value listed = call("sourcebook.books");
    ASSERT_EQ(*listed.find("ok"), Value(true)) << "round " << round << ": " << error_of(listed);
    EXPECT_EQ(listed.find("result")->find("books")->as_array().size(), kBooks + 1) << "round " << round;
    const Value status = call("sourcebook.status");
    EXPECT_EQ(*status.find("ok"), Value(true)) << "round " << round << ": " << error_of(status);
    // What needs a descriptor of its own still works: a file written and read back.
    const fs::path note = dir_.path() / "home" / ("note-" + std::to_string(round) + ".txt");
    const Value written = call("fs.write", R"({"path":")" + note.string() + R"(","content":"kept"})");
    EXPECT_EQ(*written.find("ok"), Value(true)) << "round " << round << ": " << error_of(written);
    EXPECT_EQ(orvex_testing::read_file(note), "kept");
    if (round == 0) {
      ASSERT_TRUE(launch_->stop());
      launch();
    }
  }
}

TEST_F(SourcebooksProgram, TheLibraryOpensAtStartAndServesTheBookCommands) {
  const std::string line = "sourcebooks: opened " + (books() / "sourcebooks").string() +
                           " (1 books); embedding model sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2 is "
                           "notDownloaded, about 235 MB that downloads on first use";
  ASSERT_TRUE(orvex_testing::eventually([&] { return launch_->log().find(line) != std::string::npos; }))
      << launch_->log();

  const Value listed = result("sourcebook.books");
  ASSERT_TRUE(listed.is_object()) << orvex_json::to_string(listed);
  EXPECT_EQ(*listed.find("books")->as_array()[0].string_at("name"), "My sourcebook");
  EXPECT_EQ(listed.find("max")->to_u64(), 16u);
  const Value created = result("sourcebook.create", R"({"name":"Garden"})");
  EXPECT_EQ(*created.find("book")->string_at("id"), "garden");
  EXPECT_EQ(result("sourcebook.books").find("books")->as_array().size(), 2u);
  EXPECT_TRUE(fs::exists(books() / "sourcebooks" / "books" / "garden" / "book.json"));

  // The program's own port stays closed to SourceBooks although 127.0.0.1 is a private host.
  const std::string own = "http://127.0.0.1:" + std::to_string(port_) + "/command";
  const Value added = result("sourcebook.add", R"({"book":"garden","links":[")" + own + R"("]})");
  ASSERT_EQ(added.find("added")->as_array().size(), 1u) << orvex_json::to_string(added);
  const std::string id = *added.find("added")->as_array()[0].string_at("id");
  Value source;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const Value sources = result("sourcebook.sources", R"({"book":"garden"})");
    if (!sources.is_object()) return false;
    source = sources.find("sources")->as_array()[0];
    return *source.string_at("status") == "failed";
  }));
  EXPECT_EQ(*source.string_at("error"), "could not reach the page (SourceBooks never fetches 127.0.0.1 on port " +
                                            std::to_string(port_) + ": that is one of Orvex's own ports on this machine)");
  EXPECT_EQ(*source.find("canRetry"), Value(true));

  // A port client is not the person at the console: it deletes nothing and names no local file.
  EXPECT_EQ(error_of(call("sourcebook.removeSource", R"({"book":"garden","source":")" + id + R"("})")),
            "forbidden: sourcebook.removeSource deletes what was read, for good: the person's to do, in Orvex itself");
  const fs::path file = dir_.path() / "notes.pdf";
  orvex_testing::write_file(file, "%PDF-1.4 notes");
  const Value refused = result("sourcebook.add", R"({"book":"garden","paths":[")" + file.string() + R"("]})");
  EXPECT_EQ(orvex_json::to_string(*refused.find("rejected")),
            "[\"" + file.string() + R"( is not read for this caller; send the file's bytes as files"])");
  EXPECT_EQ(error_of(call("sourcebook.lookup", R"({"question":"anything"})")),
            "bad_args: no SourceBook is chosen for this chat; wm.sourcebook.use({ books }) chooses");

  // A script reaches the same commands through wm.
  const Value ran = result(
      "code.run", R"({"runId": "books", "source": "const b = await wm.sourcebook.books(); return b.books.map(x => x.id);"})");
  ASSERT_NE(ran.find("result"), nullptr) << orvex_json::to_string(ran);
  EXPECT_EQ(orvex_json::to_string(*ran.find("result")), R"(["my-sourcebook","garden"])");
  EXPECT_TRUE(launch_->stop()) << launch_->err();
}

// A package reaches the library through its gate, as itself: it lists and creates books, and
// removing one is refused to a request that did not come from a click in its own window.
class SourcebooksPackage : public SourcebooksProgram {
 protected:
  void SetUp() override {
    auto store = orvex_settings::settings::SettingsStore::empty(dir_.path() / "home" / ".orvex-desktop" / "settings.json");
    auto saved = store->update(
        [](orvex_settings::settings::Settings& s) { s.approved_permissions["book-reader"] = {"sourcebook"}; });
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    ASSERT_TRUE(orvex_testing::packages::write(
        apps(), "book-reader", kBookPackage,
        orvex_json::read(R"({"permissions": {"sourcebook": true}, "commands": {"books": {}, "create": {}, "remove": {}}})")
            ->as_object()));
    SourcebooksProgram::SetUp();
  }
};

TEST_F(SourcebooksPackage, APackageGrantedSourcebookReadsAndCreatesButRemovesNothing) {
  const Value listed = result("apps.book-reader.books");
  ASSERT_NE(listed.find("answered"), nullptr) << orvex_json::to_string(listed);
  EXPECT_EQ(*listed.find("answered")->find("books")->as_array()[0].string_at("id"), "my-sourcebook");
  const Value created = result("apps.book-reader.create", R"({"name":"Recipes"})");
  ASSERT_NE(created.find("answered"), nullptr) << orvex_json::to_string(created);
  EXPECT_EQ(*created.find("answered")->find("book")->string_at("id"), "recipes");
  EXPECT_EQ(result("sourcebook.books").find("books")->as_array().size(), 2u) << "the package's book is the library's";
  EXPECT_EQ(orvex_json::to_string(result("apps.book-reader.remove", R"({"book":"recipes"})")),
            R"({"code":"forbidden","message":"sourcebook.removeBook deletes what was read, for good: the person's )"
            R"(to do, from a click in the package's own window; open it and ask them"})");
  EXPECT_TRUE(fs::exists(books() / "sourcebooks" / "books" / "recipes" / "book.json"));
  EXPECT_TRUE(launch_->stop()) << launch_->err();
}

}  // namespace

namespace {

// A page of the tiny tokenizer's words.
std::string sb_page() {
  return "<html><head><title>The cat</title></head><body><article><h1>The cat</h1>"
         "<p>The cat sat on the mat, and the dog sat on a mat as the cats sat on the mats.</p>"
         "<p>A cat sat on the mat again, the dog on a mat, and the cats sat on the mats.</p></article></body></html>";
}

// Sources read for real: pages and the model hub on nginx, the on-device embedding model (a tiny
// one of the default model's shape, on ONNX Runtime), and the fast lane on the fake model
// endpoint answering the wiki stages.
class SourcebooksReading : public SourcebooksProgram {
 protected:
  void SetUp() override {
    ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
    auto tiny = orvex_testing::make_tiny_models(dir_.path() / "tiny", orvex_testing::kTinyVocabulary);
    ASSERT_TRUE(tiny) << tiny.error();
    orvex_testing::serve_tiny_model(hub_.root(), tiny->embed);
    std::string hub = hub_.url("");
    if (held_) {
      // The model's first download waits at the gate; later ones are served at once.
      const fs::path files = hub_.root() / orvex_testing::kTinyRepository / "resolve" / "main";
      const std::string model = "/" + std::string(orvex_testing::kTinyRepository) + "/resolve/main/" +
                                std::string(orvex_testing::kTinyModelFile);
      const std::string bytes = orvex_testing::read_file(files / orvex_testing::kTinyModelFile);
      slow_hub_.reply("GET", model, {.steps = {orvex_testing::Step::wait(gate_), orvex_testing::Step::write(bytes)},
                                     .content_length = bytes.size()});
      slow_hub_.always("GET", model, {.steps = {orvex_testing::Step::write(bytes)}});
      slow_hub_.always("GET", "/" + std::string(orvex_testing::kTinyRepository) + "/resolve/main/tokenizer.json",
                       {.steps = {orvex_testing::Step::write(std::string(orvex_testing::kTinyTokenizer))}});
      hub = slow_hub_.url("");
    }
    endpoint_.on_schema("wiki_extract", [](const Value&) { return R"({"sections":[],"facts":[],"methods":[],"placements":[]})"; });
    endpoint_.on_schema("source_summary", [](const Value&) { return R"({"summary":"A source about the cat."})"; });
    endpoint_.on_schema("wiki_placements", [](const Value&) { return R"({"placements":[]})"; });
    endpoint_.on_schema("page_summaries", [](const Value&) { return R"({"pages":[]})"; });
    endpoint_.chat("<say>Noted.</say><stop/>");
    const std::string unsaved =
        orvex_desktop::testing::use_fake_provider(dir_.path() / "home" / ".orvex-desktop", server_);
    ASSERT_TRUE(unsaved.empty()) << unsaved;
    extra_ = {{"ORVEX_SOURCEBOOKS_MODEL_HUB", hub}};
    if (const char* named = ::getenv("ORVEX_ONNXRUNTIME")) extra_.emplace_back("ORVEX_ONNXRUNTIME", named);
    SourcebooksProgram::SetUp();
  }

  bool held_ = false;
  orvex_testing::Gate gate_;
  orvex_testing::ScriptedServer slow_hub_;
  orvex_testing::Nginx hub_;
  orvex_testing::ScriptedServer server_;
  orvex_testing::FakeModelEndpoint endpoint_{server_};
};

// What the person reads of the sources: title | heading | locator | text of each passage, and
// title | place | excerpt of each citation. The PDF fetched and the one uploaded read alike: its
// title line and its text are two paragraphs of page 1.
constexpr std::string_view kPageText =
    "The cat sat on the mat, and the dog sat on a mat as the cats sat on the mats.\n\n"
    "A cat sat on the mat again, the dog on a mat, and the cats sat on the mats.";
constexpr std::string_view kPdfText = "The cat\n\nThe cat sat on the mat. The dog sat on a mat.";

TEST_F(SourcebooksReading, APageAPdfAndAnUploadAreReadIntoTheWikiAndAnswerWithCitations) {
  orvex_testing::write_file(hub_.root() / "cat.html", sb_page());
  const orvex_testing::PdfDocument document{
      {orvex_testing::PdfPage{{{24, "The cat"}, {11, "The cat sat on the mat. The dog sat on a mat."}}}}, "", ""};
  ASSERT_TRUE(orvex_testing::write_text_pdf(hub_.root() / "cat.pdf", document));
  const std::string upload = orvex_text::base64_encode(orvex_testing::read_file(hub_.root() / "cat.pdf"));
  // Each reading finds a fact of its own of the topic "Cats", citing the source's first passage.
  auto readings = std::make_shared<std::atomic<int>>(0);
  endpoint_.on_schema("wiki_extract", [readings](const Value&) {
    return R"({"sections":[],"facts":[{"topic":"Cats","text":"The cat of reading )" + std::to_string(++*readings) +
           R"(.","cites":[1]}],"methods":[],"placements":[]})";
  });

  const Value added = result("sourcebook.add", R"({"book":"my-sourcebook","links":[")" + hub_.url("/cat.html") +
                                                   R"(",")" + hub_.url("/cat.pdf") + R"("],"files":[{"name":"up.pdf","base64":")" +
                                                   upload + R"("}]})");
  ASSERT_EQ(added.find("added")->as_array().size(), 3u) << orvex_json::to_string(added);
  Value status;
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        status = result("sourcebook.status", R"({"book":"my-sourcebook"})");
        return status.is_object() && status.find("books")->as_array()[0].find("settled")->as_bool();
      },
      std::chrono::seconds(120)))
      << orvex_json::to_string(status);
  for (const Value& source : status.find("books")->as_array()[0].find("sources")->as_array()) {
    EXPECT_EQ(*source.string_at("status"), "ready") << orvex_json::to_string(source);
    EXPECT_EQ(*source.string_at("wikiStatus"), "ready") << orvex_json::to_string(source);
  }
  const std::string first = *status.find("books")->as_array()[0].find("sources")->as_array()[0].string_at("id");

  // The passages a person finds are the sources' own text, each with the place it stands: the
  // page's section, the PDF's page.
  std::multiset<std::string> found;
  for (const Value& hit : result("sourcebook.passages", R"({"book":"my-sourcebook","query":"cat"})").find("hits")->as_array()) {
    const Value& chunk = *hit.find("chunk");
    found.insert(*hit.find("source")->string_at("title") + " | " + *chunk.string_at("heading") + " | " +
                 orvex_json::to_string(*chunk.find("locator")) + " | " + *chunk.string_at("text"));
  }
  const std::string page_passage = R"(The cat | The cat | {"section":"The cat","para_start":1,"para_end":2} | )" + std::string(kPageText);
  const std::string pdf_passage = R"(The cat |  | {"page_start":1,"page_end":1} | )" + std::string(kPdfText);
  EXPECT_EQ(found, (std::multiset<std::string>{page_passage, pdf_passage, pdf_passage}));
  // The wiki holds one source page per source, each the source's own title and summary, and the
  // one topic page the readings' facts made; nothing still building or failed; a page read by its
  // id is that source's; what the wiki's search finds is the page that holds the fact, with it.
  std::set<std::string> source_pages;
  for (const Value& source : status.find("books")->as_array()[0].find("sources")->as_array()) {
    source_pages.insert("source/" + *source.string_at("id"));
  }
  const Value wiki = result("sourcebook.wiki", R"({"book":"my-sourcebook"})");
  ASSERT_NE(wiki.find("pages"), nullptr) << orvex_json::to_string(wiki);
  std::set<std::string> listed;
  std::vector<std::string> topics;
  for (const Value& page : wiki.find("pages")->as_array()) {
    const std::string id = *page.string_at("id");
    if (*page.string_at("kind") != "source") {
      topics.push_back(*page.string_at("kind") + " " + *page.string_at("title"));
      continue;
    }
    listed.insert(id);
    EXPECT_EQ(*page.string_at("title"), "The cat") << id;
    EXPECT_EQ(*page.string_at("summary"), "A source about the cat.") << id;
    EXPECT_EQ("source/" + *page.string_at("origin"), id);
  }
  EXPECT_EQ(listed, source_pages);
  EXPECT_EQ(topics, std::vector<std::string>{"topic Cats"}) << orvex_json::to_string(wiki);
  EXPECT_EQ(orvex_json::to_string(*wiki.find("building")), "[]");
  EXPECT_EQ(orvex_json::to_string(*wiki.find("failed")), "[]");
  const Value page = result("sourcebook.page", R"({"book":"my-sourcebook","page":"source/)" + first + R"("})");
  ASSERT_NE(page.string_at("id"), nullptr) << orvex_json::to_string(page);
  EXPECT_EQ(*page.string_at("id"), "source/" + first);
  EXPECT_EQ(*page.string_at("origin"), first);
  EXPECT_EQ(*page.string_at("title"), "The cat");
  EXPECT_EQ(*page.string_at("summary"), "A source about the cat.");
  // The wiki's search ranks pages by the claims they hold: the topic page, with the facts the
  // readings found.
  const Value searched = result("sourcebook.search", R"({"book":"my-sourcebook","query":"cat"})");
  ASSERT_NE(searched.find("hits"), nullptr) << orvex_json::to_string(searched);
  EXPECT_EQ(*searched.string_at("query"), "cat");
  const auto& hits = searched.find("hits")->as_array();
  ASSERT_EQ(hits.size(), 1u) << orvex_json::to_string(searched);
  EXPECT_EQ(*hits[0].find("page")->string_at("title"), "Cats") << orvex_json::to_string(searched);
  std::multiset<std::string> facts;
  for (const Value& claim : hits[0].find("claims")->as_array()) facts.insert(*claim.string_at("text"));
  EXPECT_EQ(facts, (std::multiset<std::string>{"The cat of reading 1.", "The cat of reading 2.", "The cat of reading 3."}))
      << orvex_json::to_string(searched);
  EXPECT_GT(result("sourcebook.dag", R"({"book":"my-sourcebook"})").find("total")->to_u64().value_or(0), 0u);

  result("sourcebook.use", R"({"books":["my-sourcebook"]})");
  const Value looked = result("sourcebook.lookup", R"({"question":"the cat sat on the mat"})");
  ASSERT_TRUE(looked.is_object());
  // The answer is the topic page's facts, each citation naming the source and the place of the
  // passage its fact cites, and quoting it.
  std::multiset<std::string> cited;
  for (const Value& citation : looked.find("citations")->as_array()) {
    cited.insert(*citation.string_at("source_title") + " | " + *citation.string_at("label") + " | " +
                 *citation.string_at("excerpt"));
  }
  const std::string pdf_citation = "The cat | p. 1 | " + std::string(kPdfText);
  EXPECT_EQ(cited, (std::multiset<std::string>{"The cat | The cat | " + std::string(kPageText), pdf_citation, pdf_citation}))
      << orvex_json::to_string(looked);
  const Value read = result("sourcebook.readPassages", R"({"passages":[1]})");
  EXPECT_NE(read.string_at("text")->find("cat"), std::string::npos) << orvex_json::to_string(read);
  // A script asks the same through wm, with a numbering of its own caller.
  const Value ran = result("code.run", R"({"runId": "look", "source": "const a = await wm.sourcebook.lookup('the cat sat on the mat'); return { tool: a.tool, cited: a.citations.length, books: a.books };"})");
  ASSERT_NE(ran.find("result"), nullptr) << orvex_json::to_string(ran);
  EXPECT_EQ(*ran.find("result")->string_at("tool"), "sourcebook_lookup");
  EXPECT_GT(ran.find("result")->find("cited")->to_u64().value_or(0), 0u) << orvex_json::to_string(ran);
  EXPECT_EQ(orvex_json::to_string(*ran.find("result")->find("books")), R"(["my-sourcebook"])");
  EXPECT_TRUE(launch_->stop()) << launch_->err();
}

// A real SIGKILL while a source is being read, then a start again: the reading resumes to "ready".
class SourcebooksKilled : public SourcebooksReading {
 protected:
  void SetUp() override {
    held_ = true;
    SourcebooksReading::SetUp();
  }
};

TEST_F(SourcebooksKilled, AReadingCutByAKillResumesAtTheNextStart) {
  orvex_testing::write_file(hub_.root() / "cat.html", sb_page());
  const Value added = result("sourcebook.add", R"({"book":"my-sourcebook","links":[")" + hub_.url("/cat.html") + R"("]})");
  ASSERT_EQ(added.find("added")->as_array().size(), 1u) << orvex_json::to_string(added);
  const std::string id = *added.find("added")->as_array()[0].string_at("id");
  ASSERT_TRUE(gate_.wait_reached());
  const auto status_of = [&] {
    const Value sources = result("sourcebook.sources", R"({"book":"my-sourcebook"})");
    return sources.is_object() ? *sources.find("sources")->as_array()[0].string_at("status") : std::string();
  };
  EXPECT_EQ(status_of(), "indexing");
  ASSERT_EQ(::kill(launch_->pid(), SIGKILL), 0);
  launch_->wait_exit();
  gate_.open();

  launch();
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        const Value sources = result("sourcebook.sources", R"({"book":"my-sourcebook"})");
        return sources.is_object() && *sources.find("sources")->as_array()[0].string_at("status") == "ready" &&
               sources.find("settled")->as_bool();
      },
      std::chrono::seconds(120)));
  EXPECT_EQ(*result("sourcebook.sources", R"({"book":"my-sourcebook"})").find("sources")->as_array()[0].string_at("id"), id);
  EXPECT_TRUE(launch_->stop()) << launch_->err();
}

}  // namespace
