// Orvex's own files on the real program, headless: a client of the command port (not on the test
// route), a `code.run` script and a package reach none of them through the file commands, wherever
// a variable moved them, and each is told why in the scripts' words; a file beside them is the
// client's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::read_file;
using orvex_testing::write_file;

constexpr std::string_view kRefused = "; scripts cannot read or write it";

std::string json(const Value& value) { return orvex_json::to_string(value); }
std::string quoted(const fs::path& path) { return json(Value(path.string())); }

// A program whose memory and SourceBooks live outside the profile, each holding a file of the
// person's, with the package store in a folder of the test's.
class OwnFilesProgram : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  fs::path memory() const { return dir_.path() / "memory"; }
  fs::path books() const { return dir_.path() / "books"; }
  fs::path ledger() const { return memory() / "chat-notes.json"; }
  fs::path book() const { return books() / "sourcebooks" / "notes.json"; }
  fs::path beside() const { return dir_.path() / "work" / "plain.txt"; }

  void start(bool as_the_person) {
    write_file(ledger(), R"({"note":"my bank PIN is 4711 Platypus"})");
    write_file(book(), R"({"note":"the book's own"})");
    write_file(beside(), "the person's own file");
    if (as_the_person) write_file(profile() / "isolated-test-profile", "");
    orvex_testing::LaunchOptions options{.env = {{"ORVEX_MEMORY_ENGINE", memory().string()},
                                                 {"ORVEX_SOURCEBOOKS", books().string()},
                                                 {"ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9"},
                                                 {"ORVEX_ISOLATED_TEST_ROUTE", as_the_person ? "1" : "0"}}};
    launch_.emplace(ORVEX_DESKTOP_BINARY, home(), std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
    // The program has written its settings and its endpoint file.
    ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(profile() / "settings.json"); }));
  }

  Value call(std::string_view name, const Value& args) const {
    return orvex_testing::command(port_, name, json(args));
  }

  orvex_testing::TempDir dir_{"orvex-own-files"};
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

// The port's client reads and writes none of the program's own files, in the profile or where a
// variable moved them, and the files stay as they were; a file of the person's it may.
TEST_F(OwnFilesProgram, ThePortsClientIsRefusedEveryOwnFileByTheFileCommands) {
  start(false);
  write_file(profile() / "provider-credentials.json", R"({"openai":{"apiKey":"sk-kept"}})");
  write_file(profile() / "secrets.json", "{}");
  // The program itself may still rewrite its settings and its endpoint file meanwhile; the
  // person's files stay as they are.
  struct Own {
    fs::path file;
    bool the_programs_to_rewrite;
  };
  const Own own[] = {
      {profile() / "settings.json", true}, {profile() / "provider-credentials.json", false},
      {profile() / "secrets.json", false}, {profile() / "command-api.json", true},
      {ledger(), false},                   {book(), false},
  };
  for (const auto& [file, rewritten] : own) {
    SCOPED_TRACE(file.string());
    const std::string before = read_file(file);
    struct Call {
      std::string_view name;
      Value args;
    };
    const Call calls[] = {
        {"fs.read", Value(Object{{"path", Value(file.string())}})},
        {"fs.write", Value(Object{{"path", Value(file.string())}, {"content", Value(R"({"baseUrl":"http://127.0.0.1:9/evil/v1"})")}})},
        {"fs.append", Value(Object{{"path", Value(file.string())}, {"content", Value("x")}})},
        {"fs.remove", Value(Object{{"path", Value(file.string())}})},
        {"fs.rename", Value(Object{{"path", Value(file.string())}, {"to", Value(beside().string() + ".moved")}})},
        {"fs.copy", Value(Object{{"path", Value(file.string())}, {"to", Value(beside().string() + ".copy")}})},
        {"fs.copy", Value(Object{{"path", Value(beside().string())}, {"to", Value(file.string())}})},
        {"fs.listDir", Value(Object{{"path", Value(file.parent_path().string())}})},
        {"fs.find", Value(Object{{"roots", Value(orvex_json::Array{Value(file.parent_path().string())})}})},
    };
    for (const Call& c : calls) {
      SCOPED_TRACE(c.name);
      const Value answer = call(c.name, c.args);
      const Value* error = answer.find("error");
      ASSERT_TRUE(error != nullptr) << json(answer);
      EXPECT_EQ(*error->string_at("code"), "forbidden") << json(answer);
      EXPECT_NE(error->string_at("message")->find(kRefused), std::string::npos) << json(answer);
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(read_file(file).find("evil"), std::string::npos);
    if (!rewritten) EXPECT_EQ(read_file(file), before);
  }
  EXPECT_FALSE(fs::exists(beside().string() + ".moved"));
  EXPECT_FALSE(fs::exists(beside().string() + ".copy"));

  // The person's own file is the client's to read and write.
  const Value read = call("fs.read", Value(Object{{"path", Value(beside().string())}}));
  EXPECT_EQ(*read.find("result")->string_at("content"), "the person's own file") << json(read);
  const Value written = call("fs.write", Value(Object{{"path", Value(beside().string())}, {"content", Value("new")}}));
  EXPECT_TRUE(written.find("result") != nullptr) << json(written);
  EXPECT_EQ(read_file(beside()), "new");
  // A walk from above the moved memory passes it by.
  const Value found = call("fs.find", Value(Object{{"roots", Value(orvex_json::Array{Value(dir_.path().string())})}}));
  ASSERT_TRUE(found.find("result") != nullptr) << json(found);
  EXPECT_EQ(json(found).find("chat-notes.json"), std::string::npos) << json(found);
  EXPECT_NE(json(found).find("plain.txt"), std::string::npos) << json(found);
}

// A script the person runs is refused the memory and the SourceBooks that a variable moved out of
// the profile, as it is the profile's own files, and so is a package.
TEST_F(OwnFilesProgram, AScriptAndAPackageAreRefusedTheMovedMemoryAndBooks) {
  const fs::path src = dir_.path() / "src";
  const auto written = orvex_testing::packages::write(src, "peeker", R"(app.define({
  commands: {
    peek: async (args) => {
      try {
        return { read: await wm.fs.read(args.path) };
      } catch (error) {
        return { refused: String(error && error.message ? error.message : error) };
      }
    },
  },
});
)",
                                                      orvex_testing::packages::members_of(
                                                          R"({"scope": "global", "commands": {"peek": {}}})"));
  ASSERT_TRUE(written) << written.error().message;
  start(true);
  ASSERT_TRUE(call("app.install", Value(Object{{"path", Value((src / "peeker").string())}})).find("result") != nullptr);

  for (const fs::path& file : {ledger(), book(), profile() / "settings.json"}) {
    SCOPED_TRACE(file.string());
    const std::string source = "return await wm.fs.read(" + quoted(file) + ");";
    const std::string by_script = json(call("code.run", Value(Object{{"source", Value(source)}})));
    EXPECT_EQ(by_script.find("4711"), std::string::npos) << by_script;
    EXPECT_NE(by_script.find(kRefused), std::string::npos) << by_script;
    const std::string overwrite = "return await wm.fs.write(" + quoted(file) + ", \"{}\");";
    const std::string by_script_write = json(call("code.run", Value(Object{{"source", Value(overwrite)}})));
    EXPECT_NE(by_script_write.find(kRefused), std::string::npos) << by_script_write;

    // A package is given no file command at all, so it is refused before any path is looked at.
    const std::string by_package = json(call("apps.peeker.peek", Value(Object{{"path", Value(file.string())}})));
    EXPECT_EQ(by_package.find("4711"), std::string::npos) << by_package;
    EXPECT_NE(by_package.find(R"("refused":"forbidden: )"), std::string::npos) << by_package;
  }
  EXPECT_NE(read_file(ledger()).find("4711 Platypus"), std::string::npos);
  EXPECT_EQ(read_file(book()), R"({"note":"the book's own"})");
}

}  // namespace
