// The SourceBooks of the real program, headless in its own HOME with its library in the folder
// ORVEX_SOURCEBOOKS names and 127.0.0.1 among SourceBooks' private hosts: the start-up line, the
// book commands over the command port, the address rule keeping the program's own port closed,
// and what a port client may not do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "libs/platform/json/json.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

class SourcebooksProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_testing::LaunchOptions options;
    options.env = {{"ORVEX_SOURCEBOOKS", books().string()},
                   {"ORVEX_SOURCEBOOKS_PRIVATE_HOSTS", "127.0.0.1"},
                   // No model can be fetched here: the embedding model stays "notDownloaded".
                   {"ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9"}};
    launch_ = std::make_unique<orvex_testing::Launch>(ORVEX_DESKTOP_BINARY, dir_.path() / "home", std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }

  fs::path books() const { return dir_.path() / "books-root"; }
  Value call(std::string_view name, std::string_view args = "{}") { return orvex_testing::command(port_, name, args); }
  Value result(std::string_view name, std::string_view args = "{}") {
    return orvex_testing::command_result(port_, name, args);
  }
  static std::string error_of(const Value& answer) {
    const Value* error = answer.find("error");
    return error ? *error->string_at("code") + ": " + *error->string_at("message") : orvex_json::to_string(answer);
  }

  orvex_testing::TempDir dir_{"orvex-sourcebooks-program"};
  std::unique_ptr<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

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

}  // namespace
