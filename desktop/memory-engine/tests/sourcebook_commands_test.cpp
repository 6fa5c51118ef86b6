#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/browser/web/address_gate.h"
#include "desktop/consent/gates.h"
#include "desktop/memory-engine/sourcebook_serve.h"
#include "libs/ai/memory-host/tests/library_fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-service/tests/library_fixture.h"
#include "libs/testing/files.h"
#include "libs/testing/pdf_fixture.h"

namespace orvex_memory_engine::sourcebooks {
namespace {

namespace fs = std::filesystem;
namespace hosted = memory_host::sourcebooks;
using orvex_json::Value;

std::string json(const Value& value) { return orvex_json::to_string(value); }
Value read(std::string_view text) {
  auto value = orvex_json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

const wires::Ctx kPerson{wires::Person{}, false, false};
const wires::Ctx kConsole{wires::Person{}, true, false};
const wires::Ctx kViewers{wires::Viewers{{"@fan"}}, false, false};
const wires::Ctx kOutside{wires::Outside{}, false, false};

class CommandsTest : public hosted::testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    library_ = open_library();
    ASSERT_TRUE(library_);
  }

  Answer call(std::string_view name, std::string_view args = "null", const wires::Ctx& ctx = kConsole,
              std::shared_ptr<hosted::Library> library = nullptr, std::string caller = "console") {
    if (!library) library = library_;
    return orvex_engine::block_on(sb_ingest::testing::process_engine(),
                                  serve_with(std::move(library), read(args), ctx, std::move(caller), std::string(name)));
  }
  Value ok(std::string_view name, std::string_view args = "null", const wires::Ctx& ctx = kConsole) {
    auto answer = call(name, args, ctx);
    EXPECT_TRUE(answer.has_value()) << name << " " << args << ": " << (answer ? "" : answer.error().debug_string());
    return answer ? std::move(*answer) : Value();
  }

  // A book of `count` ready passages on rivers, each scored by the passage search, stored directly.
  std::string book_of_passages(const std::string& name, int count) {
    const std::string id = library_->runtime()->create(name)->id;
    auto book = *library_->runtime()->book(id);
    book->ingestor()->stop();
    auto source = *book->store()->add_source(sb_domain::model::Kind::Web, name, "https://example.org/" + id, {});
    std::vector<sb_domain::model::Chunk> chunks;
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      sb_domain::model::Chunk chunk;
      chunk.id = source.id + ":" + std::to_string(i);
      chunk.source_id = source.id;
      chunk.seq = i;
      chunk.text = "Rivers carry water " + std::to_string(i) + " to the sea in " + name + ".";
      texts.push_back(chunk.text);
      chunks.push_back(std::move(chunk));
    }
    auto vectors = library_->runtime()->service().embedder->embed(texts);
    EXPECT_TRUE(book->store()->replace_chunks(source.id, chunks, *vectors).has_value());
    sb_store::SourceUpdate update;
    update.status = "ready";
    update.wiki_status = "ready";
    EXPECT_TRUE(book->store()->update_source(source.id, update).has_value());
    return id;
  }

  std::shared_ptr<hosted::Library> library_;
};

TEST_F(CommandsTest, TheGateComesFirstAndDeletingIsThePersons) {
  struct Case {
    wires::Ctx ctx;
    std::string name;
    bool open;
    std::string code, message;
  };
  const Case cases[] = {
      {kOutside, "sourcebook.books", false, "forbidden",
       "sourcebook.books is not for a request from outside the workbench (a mail, or a notice nobody could trace); "
       "offer it to the host"},
      {kViewers, "sourcebook.books", true, "forbidden",
       "sourcebook.books is not for a viewer's request: a run woken by live chat reads nothing in the SourceBooks and "
       "adds nothing to them"},
      {kViewers, "sourcebook.books", false, "forbidden",
       "sourcebook.books is not for a viewer's request: a run woken by live chat reads nothing in the SourceBooks and "
       "adds nothing to them"},
      {kPerson, "sourcebook.removeSource", true, "forbidden",
       "sourcebook.removeSource deletes what was read, for good: the person's to do, in Orvex itself"},
      {kPerson, "sourcebook.removeBook", true, "forbidden",
       "sourcebook.removeBook deletes what was read, for good: the person's to do, in Orvex itself"},
      {kPerson, "sourcebook.books", false, "unavailable", "the SourceBook library is not open; the log says why"},
      {kConsole, "sourcebook.lookup", false, "unavailable", "the SourceBook library is not open; the log says why"},
      {kConsole, "sourcebook.removeSource", true, "not_found", "No such source"},
  };
  for (const Case& c : cases) {
    auto answer = orvex_engine::block_on(
        sb_ingest::testing::process_engine(),
        serve_with(c.open ? library_ : nullptr, read(R"({"book":"my-sourcebook","source":"nope"})"), c.ctx, "console",
                   c.name));
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), ApiError(c.code, c.message)) << c.name;
  }
  // Without a library slot the gate still answers.
  EXPECT_EQ(orvex_engine::block_on(sb_ingest::testing::process_engine(),
                                   serve(Value(), kOutside, "external", "sourcebook.books"))
                .error()
                .code,
            "forbidden");
}

TEST_F(CommandsTest, EveryFailureHasItsCodeAndText) {
  ASSERT_TRUE(library_->runtime()->create("Other").has_value());
  struct Case {
    std::string name, args;
    std::string code, message;
  };
  const Case cases[] = {
      {"sourcebook.use", "null", "invalid_args", ""},
      {"sourcebook.create", R"({"name":7})", "invalid_args", ""},
      {"sourcebook.wiki", R"({"book":"a\"b"})", "not_found", R"(no SourceBook "a\"b"; wm.sourcebook.books lists them)"},
      {"sourcebook.page", R"({"book":"my-sourcebook","page":"No\nsuch"})", "not_found",
       R"(no page "No\nsuch"; wm.sourcebook.wiki lists them)"},
      {"sourcebook.page", R"({"book":"nope","page":"p"})", "not_found", R"(no page "p"; wm.sourcebook.wiki lists them)"},
      {"sourcebook.passages", R"({"book":"my-sourcebook","source":"s-1"})", "not_found", R"(no source "s-1" in that book)"},
      {"sourcebook.retry", R"({"book":"my-sourcebook","source":"s-1"})", "not_found", "No such source"},
      {"sourcebook.create", R"({"name":"   "})", "bad_args", "Name the SourceBook in 1 to 80 characters"},
      {"sourcebook.use", R"({"books":["gone"]})", "bad_args",
       "An enabled SourceBook was deleted; turn it off for this conversation"},
      {"sourcebook.search", R"({"query":"rivers","book":"  "})", "bad_args",
       "name a book, or choose the chat's books with wm.sourcebook.use"},
      {"sourcebook.passages", R"({"source":"s-1","query":"rivers"})", "bad_args", "a source's passages need its book"},
      {"sourcebook.passages", R"({"source":"  ","query":" "})", "bad_args", "passages need a query or a source"},
      {"sourcebook.passages", "null", "bad_args", "passages need a query or a source"},
      {"sourcebook.lookup", R"({"question":"rivers"})", "bad_args",
       "no SourceBook is chosen for this chat; wm.sourcebook.use({ books }) chooses"},
      {"sourcebook.add", R"({"book":"my-sourcebook"})", "bad_args",
       "add links (web pages, YouTube videos, PDFs on the web), paths to PDFs, or files"},
      {"sourcebook.nothing", "{}", "unknown_command", "sourcebook.nothing"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_FALSE(answer.has_value()) << c.name << " " << c.args;
    EXPECT_EQ(answer.error().code, c.code) << c.name << " " << c.args;
    if (!c.message.empty()) EXPECT_EQ(answer.error().message, c.message) << c.name << " " << c.args;
  }
  // The last book stays; deleting it is the runtime's refusal.
  ASSERT_TRUE(call("sourcebook.removeBook", R"({"book":"other"})").has_value());
  EXPECT_EQ(call("sourcebook.removeBook", R"({"book":"my-sourcebook"})").error(),
            ApiError("bad_args", "The last sourcebook can't be deleted"));
  // A tool's own failure is its display text.
  ok("sourcebook.use", R"({"books":["my-sourcebook"]})");
  EXPECT_EQ(call("sourcebook.lookup", R"({"question":"  "})").error(),
            ApiError("bad_args", "Validation error: Enter the question to look up"));
}

// A change the disk cannot hold is the system's failure ("internal", saying what could not be done
// and why), never the caller's ("bad_args"); what the caller got wrong stays its own on the same
// disk; nothing is changed; and once the disk takes writes again the same calls succeed.
TEST_F(CommandsTest, AFullOrReadOnlyDiskIsAStorageFailureNotTheCallersMistake) {
  orvex_testing::SmallFileSystem disk(profile_.parent_path() / "small-disk");
  ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root: " << disk.error();
  auto library = open_library_at(disk.path() / "profile");
  ASSERT_TRUE(library);
  ASSERT_TRUE(library->runtime()->create("Second").has_value());  // two books, so that one may go
  enum class Disk { full, read_only };
  for (const Disk how : {Disk::full, Disk::read_only}) {
    SCOPED_TRACE(how == Disk::full ? "full" : "read-only");
    const std::string why = std::strerror(how == Disk::full ? ENOSPC : EROFS);
    struct Case {
      std::string name, args, code, message;
    };
    std::vector<Case> cases = {
        {"sourcebook.create", R"({"name":"Otters"})", "internal", "The SourceBook could not be created: " + why},
        {"sourcebook.use", R"({"books":["second"]})", "internal", "The choice of SourceBooks could not be saved: " + why},
        {"sourcebook.create", R"({"name":"   "})", "bad_args", "Name the SourceBook in 1 to 80 characters"},
        {"sourcebook.create", R"({"name":7})", "invalid_args", "invalid type: integer `7`, expected a string"},
        {"sourcebook.create", "{}", "invalid_args", "missing field `name`"},
        {"sourcebook.use", R"({"books":["gone"]})", "bad_args",
         "An enabled SourceBook was deleted; turn it off for this conversation"},
        {"sourcebook.removeBook", R"({"book":"gone"})", "not_found",
         R"(no SourceBook "gone"; wm.sourcebook.books lists them)"},
    };
    // Removing needs no room, only a disk that takes changes.
    if (how == Disk::read_only) {
      cases.push_back({"sourcebook.removeBook", R"({"book":"second"})", "internal",
                       "The SourceBook could not be deleted: " + why});
    }
    const std::string before = sb_service::testing::tree(library->root());
    ASSERT_TRUE(how == Disk::full ? disk.fill() : orvex_testing::SmallFileSystem::read_only(library->root(), true))
        << std::strerror(errno);
    for (const Case& c : cases) {
      auto answer = call(c.name, c.args, kConsole, library);
      ASSERT_FALSE(answer.has_value()) << c.name << " " << c.args;
      EXPECT_EQ(answer.error(), ApiError(c.code, c.message)) << c.name << " " << c.args;
    }
    if (how == Disk::full) {
      disk.make_room();
    } else {
      ASSERT_TRUE(orvex_testing::SmallFileSystem::read_only(library->root(), false)) << std::strerror(errno);
    }
    EXPECT_EQ(sb_service::testing::tree(library->root()), before);
    EXPECT_EQ(library->chosen(), std::vector<std::string>{});
  }
  EXPECT_TRUE(call("sourcebook.create", R"({"name":"Otters"})", kConsole, library).has_value());
  EXPECT_TRUE(call("sourcebook.use", R"({"books":["second"]})", kConsole, library).has_value());
  EXPECT_TRUE(call("sourcebook.removeBook", R"({"book":"second"})", kConsole, library).has_value());
}

TEST_F(CommandsTest, BadArgumentsChangeNothing) {
  const std::string before = sb_service::testing::tree(library_->root());
  struct Case {
    std::string name, args;
  };
  const Case cases[] = {
      {"sourcebook.add", "{}"},
      {"sourcebook.add", R"({"book":"my-sourcebook","links":"https://example.org/"})"},
      {"sourcebook.create", "{}"},
      {"sourcebook.create", "null"},
      {"sourcebook.dag", R"({"book":"my-sourcebook","after":-1})"},
      {"sourcebook.dag", R"({"book":"my-sourcebook","limit":1.5})"},
      {"sourcebook.page", R"({"book":"my-sourcebook"})"},
      {"sourcebook.passages", R"({"limit":"3"})"},
      {"sourcebook.removeBook", R"({"id":"my-sourcebook"})"},
      {"sourcebook.removeSource", R"({"book":"my-sourcebook"})"},
      {"sourcebook.retry", R"({"source":"x"})"},
      {"sourcebook.search", R"({"book":"my-sourcebook"})"},
      {"sourcebook.sources", "[]"},
      {"sourcebook.status", R"({"book":3})"},
      {"sourcebook.use", R"({"books":"my-sourcebook"})"},
      {"sourcebook.use", R"({"books":[1]})"},
      {"sourcebook.wiki", "null"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_FALSE(answer.has_value()) << c.name << " " << c.args;
    EXPECT_EQ(answer.error().code, "invalid_args") << c.name << " " << c.args << " " << answer.error().message;
    EXPECT_FALSE(answer.error().message.empty());
  }
  // Unknown keys are ignored.
  EXPECT_TRUE(call("sourcebook.sources", R"({"book":"my-sourcebook","extra":true})").has_value());
  EXPECT_EQ(sb_service::testing::tree(library_->root()), before);
}

TEST_F(CommandsTest, BooksStatusAndUse) {
  const Value books = ok("sourcebook.books", "[1,2]");
  EXPECT_EQ(json(books),
            R"({"books":[{"id":"my-sourcebook","name":"My sourcebook","sources":0,"ready":0,"summary":"No sources yet",)"
            R"("chosen":false}],"chosen":[],"max":16})");
  const Value created = ok("sourcebook.create", R"({"name":" Garden "})");
  EXPECT_EQ(json(created),
            R"({"book":{"id":"garden","name":"Garden","sources":0,"ready":0,"summary":"No sources yet","chosen":false}})");
  EXPECT_EQ(json(ok("sourcebook.use", R"({"books":[" garden ","garden"]})")), R"({"chosen":["garden"]})");
  EXPECT_EQ(json(*ok("sourcebook.books").find("chosen")), R"(["garden"])");

  const Value status = ok("sourcebook.status");
  EXPECT_EQ(*status.find("model")->string_at("state"), "ready");
  ASSERT_EQ(status.find("books")->as_array().size(), 2u);
  EXPECT_EQ(json(status.find("books")->as_array()[0]),
            R"({"book":{"id":"my-sourcebook","name":"My sourcebook","sources":0,"ready":0,"summary":"No sources yet",)"
            R"("chosen":false},"sources":[],"settled":true})");
  EXPECT_EQ(ok("sourcebook.status", R"({"book":"garden"})").find("books")->as_array().size(), 1u);

  // Removing a chosen book chooses again without it.
  EXPECT_EQ(json(ok("sourcebook.removeBook", R"({"book":"garden"})")), R"({"removed":"garden","chosen":[]})");
  EXPECT_TRUE(library_->chosen().empty());
}

TEST_F(CommandsTest, SearchesMergeTheChosenBooksByScore) {
  const std::string a = book_of_passages("Alpha", 30);
  const std::string b = book_of_passages("Beta", 30);
  const std::string c = book_of_passages("Gamma", 30);
  ok("sourcebook.use", R"({"books":[")" + a + R"(",")" + b + R"(",")" + c + R"("]})");
  const auto hits = [&](std::string_view args) {
    const Value answer = ok("sourcebook.passages", args);
    return answer.find("hits")->as_array();
  };
  EXPECT_EQ(hits(R"({"query":"rivers","limit":0})").size(), 3u);
  const orvex_json::Array all = hits(R"({"query":"rivers","limit":100})");
  ASSERT_EQ(all.size(), 75u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_GE(*all[i - 1].find("score")->to_f64(), *all[i].find("score")->to_f64()) << i;
  }
  EXPECT_EQ(hits(R"({"query":"rivers"})").size(), 24u);
  // A book named with spaces around its id searches that book alone.
  const orvex_json::Array one = hits(R"({"query":"rivers","book":"  )" + b + R"(  ","limit":25})");
  ASSERT_EQ(one.size(), 25u);
  for (const Value& hit : one) EXPECT_EQ(*hit.string_at("book"), b);
  // A blank source falls through to the query.
  EXPECT_EQ(hits(R"({"query":"rivers","source":"  ","limit":1})").size(), 3u);

  const Value searched = ok("sourcebook.search", R"({"query":" rivers ","book":")" + a + R"("})");
  EXPECT_EQ(*searched.string_at("query"), " rivers ");
  // The search reads the wiki, which these books of passages alone do not have.
  EXPECT_EQ(json(*searched.find("hits")), "[]");
}

TEST_F(CommandsTest, AReadSourceIsListedPagedAndRead) {
  const std::string id = read_page(*library_->runtime(), "my-sourcebook", "river.html");
  ASSERT_FALSE(id.empty());
  const Value sources = ok("sourcebook.sources", R"({"book":"my-sourcebook"})");
  EXPECT_EQ(*sources.find("settled"), Value(true));
  ASSERT_EQ(sources.find("sources")->as_array().size(), 1u);
  const Value& row = sources.find("sources")->as_array()[0];
  EXPECT_EQ(*row.string_at("status"), "ready");
  EXPECT_EQ(*row.find("canRetry"), Value(false));

  const std::string by_source = R"({"book":"my-sourcebook","source":")" + id + R"(","limit":1})";
  const Value passages = ok("sourcebook.passages", by_source);
  EXPECT_EQ(*passages.string_at("source"), id);
  const std::size_t chunks = static_cast<std::size_t>(*row.find("chunks")->to_u64());
  EXPECT_EQ(passages.find("passages")->as_array().size(), chunks);

  const Value dag = ok("sourcebook.dag", R"({"book":"my-sourcebook"})");
  EXPECT_EQ(dag.find("after")->to_u64(), 0u);
  EXPECT_EQ(dag.find("nodes")->as_array().size(), std::min<std::size_t>(100, *dag.find("total")->to_u64()));
  // The wiki's index and a page are the book's own.
  const auto book = library_->runtime()->book("my-sourcebook");
  ASSERT_TRUE(book);
  EXPECT_EQ(ok("sourcebook.wiki", R"({"book":"my-sourcebook"})"), (*book)->wiki_index().value());
  EXPECT_EQ(ok("sourcebook.page", R"({"book":"my-sourcebook","page":"source/)" + id + R"("})"),
            (*book)->wiki_page("source/" + id).value());

  const Value retried = ok("sourcebook.retry", R"({"book":"my-sourcebook","source":")" + id + R"("})");
  EXPECT_EQ(*retried.find("source")->string_at("id"), id);
  EXPECT_EQ(json(ok("sourcebook.removeSource", R"({"book":"my-sourcebook","source":")" + id + R"("})")),
            R"({"removed":")" + id + R"("})");
}

TEST_F(CommandsTest, ToolCommandsNumberPassagesPerCaller) {
  ASSERT_FALSE(read_page(*library_->runtime(), "my-sourcebook", "river.html").empty());
  ok("sourcebook.use", R"({"books":["my-sourcebook"]})");
  auto looked = call("sourcebook.lookup", R"({"question":"Where do rivers carry water?"})", kPerson, nullptr, "task:1");
  ASSERT_TRUE(looked.has_value()) << looked.error().debug_string();
  std::vector<std::string> keys;
  for (const auto& [key, value] : looked->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tool", "ok", "text", "step", "citations", "books"}));
  EXPECT_EQ(*looked->string_at("tool"), "sourcebook_lookup");
  EXPECT_EQ(*looked->string_at("step"), "Looked in the SourceBooks");
  EXPECT_EQ(json(*looked->find("books")), R"(["my-sourcebook"])");
  const std::size_t cited = looked->find("citations")->as_array().size();
  ASSERT_GE(cited, 1u);

  auto read_back = call("sourcebook.readPassages", R"({"passages":[1]})", kPerson, nullptr, "task:1");
  ASSERT_TRUE(read_back.has_value());
  EXPECT_NE(read_back->string_at("text")->find("Rivers carry water"), std::string::npos);
  EXPECT_EQ(read_back->find("citations")->as_array().size(), cited);
  // Another caller has numbered nothing yet.
  auto elsewhere = call("sourcebook.readPassages", R"({"passages":[1]})", kPerson, nullptr, "task:2");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere->find("citations")->as_array().empty());
}

TEST_F(CommandsTest, LocalPathsAreReadOnlyForThePersonOrARunsPolicy) {
  const orvex_testing::PdfDocument document{{orvex_testing::PdfPage{{{11, "Rivers carry water to the sea."}}}}, "", ""};
  const fs::path pdf = dir_.path() / "report.pdf";
  ASSERT_TRUE(orvex_testing::write_text_pdf(pdf, document));
  const std::string args = R"({"book":"my-sourcebook","paths":[")" + pdf.string() + R"("]})";
  const auto added = [&](const Answer& answer) {
    EXPECT_TRUE(answer.has_value());
    return answer ? answer->find("added")->as_array().size() : 0u;
  };

  const Answer refused = call("sourcebook.add", args, kPerson, nullptr, "external");
  EXPECT_EQ(added(refused), 0u);
  EXPECT_EQ(json(*refused->find("rejected")),
            "[\"" + pdf.string() + R"( is not read for this caller; send the file's bytes as files"])");
  EXPECT_EQ(added(call("sourcebook.add", args, kConsole)), 1u);
  // A script's or task's command runs with its run's mode: the run's policy judged the path.
  auto in_run = orvex_consent::gates::in_mode(orvex_policy::diagnostics::Mode::Normal,
                                              serve_with(library_, read(args), kPerson, "task:7", "sourcebook.add"));
  EXPECT_EQ(added(orvex_engine::block_on(sb_ingest::testing::process_engine(), std::move(in_run))), 1u);
  EXPECT_TRUE(readings_end(*library_, "my-sourcebook", 2));
}

// The library reading through SourceBooks' own address gate, as the program's does.
class GatedCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    fetcher_ = sb_ingest::http_client::HttpFetcher::create(orvex_browser::web::sourcebooks_gate());
    CommandsTest::SetUp();
  }
};

// A link to this machine, by any name or address, or to a file is added, and its reading fails
// with the address rule's reason, as one to 127.0.0.1 does; a word is no link.
TEST_F(GatedCommandsTest, LinksTheAddressRuleRefusesFailWithItsReason) {
  const std::string kNamed = "; SourceBooks reaches it when ORVEX_SOURCEBOOKS_PRIVATE_HOSTS names it)";
  const struct {
    std::string link;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1/notes", "could not reach the page (SourceBooks may not reach 127.0.0.1: it is this machine" + kNamed},
      {"http://localhost/notes", "could not reach the page (SourceBooks may not reach localhost: it is this machine" + kNamed},
      {"localhost:8080", "could not reach the page (SourceBooks may not reach localhost: it is this machine" + kNamed},
      {"http://[::1]/notes", "could not reach the page (SourceBooks may not reach ::1: it is this machine" + kNamed},
      {"[::ffff:127.0.0.1]", "could not reach the page (SourceBooks may not reach ::ffff:127.0.0.1: it is this machine" + kNamed},
      {"file:///etc/passwd", "could not reach the page (only http and https URLs are fetched)"},
  };
  std::string links = R"("not a link")";
  for (const auto& c : cases) links += ",\"" + c.link + "\"";
  const Value added = ok("sourcebook.add", R"({"book":"my-sourcebook","links":[)" + links + "]}");
  EXPECT_EQ(json(*added.find("rejected")), R"(["not a link is not a link"])");
  ASSERT_EQ(added.find("added")->as_array().size(), std::size(cases)) << json(added);
  ASSERT_TRUE(readings_end(*library_, "my-sourcebook", std::size(cases)));
  const auto sources = *library_->runtime()->sources("my-sourcebook");
  for (const auto& c : cases) {
    const auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) {
      return s.origin == orvex_text::trim(c.link) || s.origin == "https://" + c.link;
    });
    ASSERT_NE(source, sources.end()) << c.link;
    EXPECT_EQ(source->status, "failed") << c.link;
    EXPECT_EQ(source->error.value_or("(none)"), c.error) << c.link;
  }
}

}  // namespace
}  // namespace orvex_memory_engine::sourcebooks
