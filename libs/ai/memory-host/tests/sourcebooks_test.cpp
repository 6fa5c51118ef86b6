#include "libs/ai/memory-host/sourcebooks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/ai/dudo-sourcebook-runtime/view.h"
#include "libs/ai/memory-host/repository.h"
#include "libs/ai/memory-host/tests/library_fixture.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "libs/testing/pdf_fixture.h"
#include "libs/testing/reporting_child.h"
#include "libs/testing/no_stage_models.h"

namespace memory_host::sourcebooks {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using testing::LibraryTest;

constexpr std::string_view kDefault = "fastembed:sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";

std::string json(const Value& value) { return orvex_json::to_string(value); }

TEST(LibraryOptions, DefaultsToTheOnDeviceModelAndLowEffort) {
  const LibraryOptions options = LibraryOptions::create("lane:fast", "orvex-chat.json");
  EXPECT_EQ(options.embedder, kDefault);
  EXPECT_EQ(options.model, "lane:fast");
  EXPECT_EQ(options.effort, "low");
  EXPECT_EQ(options.chat_file, "orvex-chat.json");
  EXPECT_EQ(LibraryOptions::create("m", "c").with_embedder("hash").embedder, "hash");
}

TEST_F(LibraryTest, OpensBesideTheModelsFolder) {
  auto library = open_library();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->root(), profile_ / "sourcebooks");
  EXPECT_EQ(library->chat_file(), profile_ / "sourcebooks" / "orvex-chat.json");
  EXPECT_TRUE(library->chosen().empty());
  auto relative = Library::open_with("relative", std::make_shared<orvex_testing::NoStageModels>(),
                                     LibraryOptions::create("lane:fast", "orvex-chat.json"), fetcher_);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "Choose an absolute Orvex profile");
}

TEST_F(LibraryTest, ChooseTrimsDropsRepeatsAndWritesTheFile) {
  auto library = open_library();
  ASSERT_TRUE(library);
  const std::string a = library->runtime()->create("a")->id;
  const std::string b = library->runtime()->create("b")->id;
  const std::vector<std::string> given = {" " + a + " ", a, "", b};
  auto chosen = library->choose(given);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
  EXPECT_EQ(*chosen, (std::vector<std::string>{a, b}));
  EXPECT_EQ(library->chosen(), *chosen);
  // Names come in the runtime's order of books, whatever the order chosen.
  std::vector<std::string> in_order;
  for (const auto& book : library->runtime()->books().value()) {
    if (book.id == a || book.id == b) in_order.push_back(book.name);
  }
  EXPECT_EQ(library->chosen_names(), in_order);
  EXPECT_EQ(in_order.size(), 2u);
  const std::string written = orvex_testing::read_file(library->chat_file());
  EXPECT_EQ(written, "{\n  \"books\": [\n    \"" + a + "\",\n    \"" + b + "\"\n  ]\n}");
  EXPECT_EQ(fs::status(library->chat_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Seventeen books are refused and nothing is written.
  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back(library->runtime()->create("n" + std::to_string(i))->id);
  EXPECT_EQ(library->choose(seventeen).error(), (LibraryError{"A conversation can use at most 16 SourceBooks", "bad_args"}));
  EXPECT_EQ(orvex_testing::read_file(library->chat_file()), written);
  EXPECT_EQ(library->chosen(), *chosen);
  const std::vector<std::string> missing = {"no-such-book"};
  EXPECT_EQ(library->choose(missing).error(),
            (LibraryError{"An enabled SourceBook was deleted; turn it off for this conversation", "bad_args"}));

  // An empty choice is written too.
  ASSERT_TRUE(library->choose({}).has_value());
  EXPECT_TRUE(library->chosen().empty());
  EXPECT_EQ(orvex_testing::read_file(library->chat_file()), "{\n  \"books\": []\n}");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(library->root())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.find(".tmp") != n.npos; }), 0);
}

TEST_F(LibraryTest, AChoiceOfADeletedBookIsDroppedAtOpenButTheFileKept) {
  std::string kept;
  std::string file;
  {
    auto library = open_library();
    ASSERT_TRUE(library);
    kept = library->runtime()->create("Kept")->id;
    const std::string gone = library->runtime()->create("Gone")->id;
    const std::vector<std::string> ids = {gone, kept};
    ASSERT_TRUE(library->choose(ids).has_value());
    ASSERT_TRUE(library->runtime()->remove(gone).has_value());
    file = orvex_testing::read_file(library->chat_file());
  }
  auto again = open_library();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->chosen(), std::vector<std::string>{kept});
  EXPECT_EQ(orvex_testing::read_file(again->chat_file()), file);
}

TEST(Repository, LoadChoiceIsEmptyOnAnythingButAListOfTexts) {
  orvex_testing::TempDir dir;
  const fs::path file = dir.path() / "choice.json";
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {R"({"books":["a","b"],"other":1})", {"a", "b"}},
      {R"({"books":["a",2]})", {}},
      {R"({"books":"a"})", {}},
      {R"({})", {}},
      {"not json", {}},
      // Both sides of the bound.
      {R"({"books":["a"],"pad":")" + std::string(repository::kChoiceBytes - 24, 'p') + R"("})", {"a"}},
      {R"({"books":["a"],"pad":")" + std::string(repository::kChoiceBytes - 23, 'p') + R"("})", {}},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.text) orvex_testing::write_file(file, *c.text);
    EXPECT_EQ(repository::load_choice(file), c.ids) << c.text.value_or("(none)");
  }
}

// A kill at any point of a write leaves the old choice or the new one, and nothing beside it
// that the next open would not sweep.
TEST(Repository, AKillDuringAWriteLeavesOneWholeChoice) {
  orvex_testing::TempDir dir;
  const fs::path file = dir.path() / "orvex-chat.json";
  for (const int after : {1, 2, 5}) {
    {
      orvex_testing::ReportingChild writer(MEMORY_HOST_CHOICE_HELPER, {file.string()});
      ASSERT_TRUE(writer.wait_for_lines(after));
      writer.kill_now();
    }
    const std::vector<std::string> ids = repository::load_choice(file);
    EXPECT_TRUE(ids == std::vector<std::string>{"a"} || ids == (std::vector<std::string>{"a", "b"})) << after;
  }
}

TEST(Repository, TheModelFolderCountsBytesAndFindsAModelFileAnywhere) {
  orvex_testing::TempDir dir;
  const fs::path models = dir.path() / "models";
  EXPECT_EQ(repository::cache(models), (repository::Cache{0, false}));
  fs::create_directories(models / "a" / "b");
  EXPECT_EQ(repository::cache(models), (repository::Cache{0, false}));
  orvex_testing::write_file(models / "a" / "part.bin", std::string(100, 'x'));
  orvex_testing::write_file(models / "a" / "model.onnx.partial", std::string(20, 'x'));
  EXPECT_EQ(repository::cache(models), (repository::Cache{120, false}));
  // A link to a folder is not walked; a link named .onnx counts when its target exists.
  fs::create_directory_symlink(dir.path(), models / "loop");
  fs::create_symlink(models / "missing", models / "dangling.onnx");
  EXPECT_EQ(repository::cache(models), (repository::Cache{120, false}));
  orvex_testing::write_file(models / "a" / "b" / "model.onnx", std::string(5, 'x'));
  EXPECT_EQ(repository::cache(models), (repository::Cache{125, true}));
}

TEST_F(LibraryTest, TheModelStateFollowsTheFolder) {
  auto hashed = open_library();
  ASSERT_TRUE(hashed);
  orvex_testing::write_file(hashed->runtime()->models_dir() / "x.bin", "abc");
  EXPECT_EQ(json(hashed->model()), R"({"model":"hash","state":"ready","bytes":0,"expected":0,"progress":1.0,"dir":")" +
                                       hashed->runtime()->models_dir().string() + R"("})");
  fs::remove_all(hashed->runtime()->models_dir());

  auto library = open_library(std::string(kDefault));
  ASSERT_TRUE(library);
  const fs::path dir = library->runtime()->models_dir();
  const auto state = [&] {
    const Value model = library->model();
    return *model.string_at("state") + " " + std::to_string(*model.find("progress")->to_f64());
  };
  EXPECT_EQ(*library->model().string_at("model"), "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2");
  EXPECT_EQ(library->model().find("expected")->to_u64(), 235'000'000u);
  EXPECT_EQ(state(), "notDownloaded 0.000000");
  fs::create_directories(dir / "deep");
  std::ofstream(dir / "deep" / "weights.part").close();
  fs::resize_file(dir / "deep" / "weights.part", 117'500'000);
  EXPECT_EQ(state(), "downloading 0.500000");
  fs::resize_file(dir / "deep" / "weights.part", 300'000'000);
  EXPECT_EQ(state(), "downloading 0.990000");
  orvex_testing::write_file(dir / "deep" / "model.onnx", "m");
  EXPECT_EQ(state(), "ready 1.000000");
}

TEST_F(LibraryTest, AddReadsLinksPathsAndFilesAndListsEveryRejection) {
  auto library = open_library();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->add("my-sourcebook", {}, {}, {}, PathReading::Read).error(),
            (LibraryError{"add links (web pages, YouTube videos, PDFs on the web), paths to PDFs, or files", "bad_args"}));
  EXPECT_EQ(library->add("no-such", {"https://example.org/"}, {}, {}, PathReading::Read).error(),
            (LibraryError{"No such sourcebook", "internal"}));

  // Refused inputs only: nothing added, no watcher.
  auto refused = library->add("my-sourcebook", {"not a link"}, {"relative/notes.pdf", "/no/such/file.pdf"}, {},
                               PathReading::Read);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(json(*refused->find("added")), "[]");
  EXPECT_EQ(json(*refused->find("rejected")),
            R"(["not a link is not a link","relative/notes.pdf is not an absolute path","/no/such/file.pdf cannot be read"])");
  EXPECT_FALSE(library->watching());

  const orvex_testing::PdfDocument document{{orvex_testing::PdfPage{{{11, "Rivers carry water to the sea."}}}}, "", ""};
  ASSERT_TRUE(orvex_testing::write_text_pdf(dir_.path() / "report.pdf", document));
  const std::string pdf = orvex_testing::read_file(dir_.path() / "report.pdf");
  const std::string b64 = orvex_text::base64_encode(pdf);
  ASSERT_EQ(b64.back(), '=') << "the test needs a padded text";
  std::vector<Base64File> files = {{"spaced.pdf", "  " + b64 + "\n"},
                                   {"unpadded.pdf", b64.substr(0, b64.find('='))},
                                   {"notes.txt", orvex_text::base64_encode("plain text")}};
  auto added = library->add("my-sourcebook", {}, {(dir_.path() / "report.pdf").string(), dir_.path().string()}, files,
                            PathReading::Read);
  ASSERT_TRUE(added.has_value()) << added.error().message;
  std::vector<std::string> titles;
  for (const Value& row : added->find("added")->as_array()) titles.push_back(*row.string_at("title"));
  EXPECT_EQ(titles, (std::vector<std::string>{"report.pdf", "spaced.pdf"}));
  EXPECT_EQ(json(*added->find("rejected")), "[\"" + dir_.path().string() +
                                                R"( is not a file","unpadded.pdf is not base64","notes.txt is not a PDF"])");
  EXPECT_EQ(*added->find("model")->string_at("state"), "ready");
  // The hash embedder is always ready: no watcher.
  EXPECT_FALSE(library->watching());

  std::vector<std::string> keys;
  for (const auto& [key, value] : added->find("added")->as_array()[0].as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "origin", "status", "error", "chunks", "wikiStatus",
                                            "wikiError", "wikiProgress", "createdAt", "label", "canRetry", "warning"}));
  EXPECT_TRUE(readings_end(*library, "my-sourcebook", 2));
}

TEST(Repository, ReadPdfChecksTheFileItOpened) {
  orvex_testing::TempDir dir;
  orvex_testing::write_file(dir.path() / "a.pdf", "%PDF-1.4 a");
  orvex_testing::write_file(dir.path() / "big.pdf", "%PDF-1.4 too long");
  fs::create_symlink(dir.path() / "a.pdf", dir.path() / "link.pdf");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.pdf").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string answer;  // the name and bytes, or the reason
  };
  const Case cases[] = {
      {"a.pdf", "is not an absolute path"},
      {dir.path() / "missing.pdf", "cannot be read"},
      {dir.path(), "is not a file"},
      {dir.path() / "pipe.pdf", "is not a file"},
      {dir.path() / "big.pdf", "is larger than 200 MB"},
      {dir.path() / "a.pdf", "a.pdf: %PDF-1.4 a"},
      {dir.path() / "link.pdf", "link.pdf: %PDF-1.4 a"},
  };
  for (const Case& c : cases) {
    auto read = repository::read_pdf(c.path, 12);
    EXPECT_EQ(read ? read->name + ": " + read->bytes : read.error(), c.answer) << c.path;
  }
}

TEST_F(LibraryTest, TwoAddsWhileTheModelIsMissingStartOneWatcher) {
  orvex_testing::SavedEnv saved{"ORVEX_SOURCEBOOKS_MODEL_HUB"};
  ::setenv("ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9", 1);
  auto library = open_library(std::string(kDefault));
  ASSERT_TRUE(library);
  orvex_testing::write_file(nginx_.root() / "one.html", sb_service::testing::kPage);
  orvex_testing::write_file(nginx_.root() / "two.html", sb_service::testing::kPage);
  ASSERT_TRUE(library->add("my-sourcebook", {nginx_.url("/one.html")}, {}, {}, PathReading::Read).has_value());
  ASSERT_TRUE(library->add("my-sourcebook", {nginx_.url("/two.html")}, {}, {}, PathReading::Read).has_value());
  EXPECT_TRUE(library->watching());
  std::vector<std::string> started;
  for (const std::string& line : lines()) {
    if (line.starts_with("sourcebooks: downloading the embedding model")) started.push_back(line);
  }
  EXPECT_EQ(started, std::vector<std::string>{"sourcebooks: downloading the embedding model (about 235 MB) into " +
                                              library->runtime()->models_dir().string()});
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
  // The readings ask the environment for the model hub: they end before the variable is put back,
  // since changing the environment while another thread reads it is undefined.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    auto sources = library->runtime()->sources("my-sourcebook");
    return sources && sources->size() == 2 && dudo_sourcebook_runtime::view::settled(*sources);
  }));
}

TEST_F(LibraryTest, TheWatcherLogsEachTenthAndGivesUpAfterAnHour) {
  auto library = open_library(std::string(kDefault));
  ASSERT_TRUE(library);
  const fs::path part = library->runtime()->models_dir() / "blobs" / "weights.part";
  fs::create_directories(part.parent_path());
  std::ofstream(part).close();
  library->watch_download();
  library->watch_download();
  ASSERT_TRUE(library->watching());
  for (int round = 0; round < kWatchRounds; ++round) {
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; })) << round;
    // 23.5 MB more each round for eleven rounds, then nothing new.
    if (round < 11) fs::resize_file(part, static_cast<std::uintmax_t>(round + 1) * 23'500'000);
    clock_->advance(kWatchWait);
  }
  ASSERT_TRUE(orvex_testing::eventually([&] { return !library->watching(); }));
  std::vector<std::string> expected = {"sourcebooks: downloading the embedding model (about 235 MB) into " +
                                       library->runtime()->models_dir().string()};
  for (int tenth = 1; tenth <= 9; ++tenth) {
    expected.push_back("sourcebooks: embedding model " + std::to_string(tenth * 235 / 10) + " of about 235 MB");
  }
  EXPECT_EQ(lines(), expected);

  // The next watcher sees the model arrive and stays set.
  library->watch_download();
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
  orvex_testing::write_file(part.parent_path() / "model.onnx", "m");
  fs::resize_file(part, 234'000'000);
  clock_->advance(kWatchWait);
  ASSERT_TRUE(orvex_testing::eventually([&] { return !lines().empty(); }));
  EXPECT_TRUE(library->watching());
}

TEST_F(LibraryTest, ToolSetsAreKeptPerCallerAndClearedWhole) {
  auto library = open_library();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->tools("console").error(), (LibraryError{"no SourceBook is chosen", "bad_args"}));
  const std::vector<std::string> ids = {"my-sourcebook"};
  ASSERT_TRUE(library->choose(ids).has_value());
  auto first = library->tools("console");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 7u);
  EXPECT_EQ(library->tools("console")->front(), first->front());
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(library->tools("caller-" + std::to_string(i)).has_value());
  EXPECT_EQ(library->tools("console")->front(), first->front());
  // The 33rd key empties the map: the first caller gets a new set.
  ASSERT_TRUE(library->tools("caller-33").has_value());
  EXPECT_NE(library->tools("console")->front(), first->front());
  // Choosing again drops every set.
  auto before = library->tools("caller-33")->front();
  ASSERT_TRUE(library->choose(ids).has_value());
  EXPECT_NE(library->tools("caller-33")->front(), before);
  // A chosen book that was deleted since cannot be shelved.
  const std::string other = library->runtime()->create("Other")->id;
  const std::vector<std::string> both = {"my-sourcebook", other};
  ASSERT_TRUE(library->choose(both).has_value());
  ASSERT_TRUE(library->runtime()->remove(other).has_value());
  EXPECT_EQ(library->tools("fresh").error(),
            (LibraryError{"An enabled SourceBook was deleted; turn it off for this conversation", "bad_args"}));
}

TEST(DagPage, CutsAPageOfNodes) {
  orvex_json::Array nodes;
  for (int i = 0; i < 600; ++i) {
    orvex_json::Object node{{"id", Value("n" + std::to_string(i))}, {"short", Value("s")}, {"kind", Value("chunk")},
                            {"label", Value("L")}, {"bytes", Value(10)}, {"extra", Value(true)}};
    if (i % 2 == 1) node.push_back("derived_from", Value(orvex_json::Array{Value("n0")}));
    nodes.emplace_back(std::move(node));
  }
  const Value dag(orvex_json::Object{{"nodes", Value(std::move(nodes))}, {"sources", Value(3)}});
  struct Case {
    std::uint64_t after, limit;
    std::size_t count;
    std::optional<std::uint64_t> next;
  };
  const Case cases[] = {
      {0, 0, 1, 1}, {0, 1000, 500, 500}, {500, 100, 100, std::nullopt}, {600, 5, 0, std::nullopt},
      {UINT64_MAX, 5, 0, std::nullopt}, {598, 100, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    const Value page = dag_page(dag, c.after, c.limit);
    EXPECT_EQ(page.find("total")->to_u64(), 600u);
    EXPECT_EQ(page.find("after")->to_u64(), c.after);
    EXPECT_EQ(page.find("nodes")->as_array().size(), c.count) << c.after << " " << c.limit;
    EXPECT_EQ(page.find("next")->to_u64(), c.next) << c.after << " " << c.limit;
    EXPECT_EQ(json(*page.find("sources")), "3");
    EXPECT_TRUE(page.find("conversations")->is_null());
  }
  const Value page = dag_page(dag, 0, 2);
  EXPECT_EQ(json(*page.find("nodes")),
            R"([{"id":"n0","short":"s","kind":"chunk","label":"L","derivedFrom":null,"bytes":10},)"
            R"({"id":"n1","short":"s","kind":"chunk","label":"L","derivedFrom":["n0"],"bytes":10}])");
  EXPECT_EQ(json(dag_page(Value(orvex_json::Object{}), 0, 5)),
            R"({"total":0,"after":0,"nodes":[],"next":null,"sources":null,"conversations":null})");
}

TEST(Tagged, MergesByScoreStablyAndTagsEveryHit) {
  std::vector<BookHits> per_book;
  per_book.push_back({"a", *orvex_json::read(R"([{"score":2,"x":1},{"x":2},{"score":"9","x":3}])")});
  per_book.push_back({"b", *orvex_json::read(R"([{"score":2,"x":4,"book":"old"},{"score":-1,"x":5},{"score":5,"x":6}])")});
  per_book.push_back({"c", *orvex_json::read(R"([{"score":0,"x":7}])")});
  EXPECT_EQ(orvex_json::to_string(Value(merge_tagged(std::move(per_book)))),
            R"([{"score":5,"x":6,"book":"b"},{"score":2,"x":1,"book":"a"},{"score":2,"x":4,"book":"b"},)"
            R"({"x":2,"book":"a"},{"score":"9","x":3,"book":"a"},{"score":0,"x":7,"book":"c"},)"
            R"({"score":-1,"x":5,"book":"b"}])");
}

}  // namespace
}  // namespace memory_host::sourcebooks
