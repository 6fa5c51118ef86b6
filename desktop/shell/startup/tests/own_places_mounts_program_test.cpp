// Orvex's own places shown elsewhere by bind mounts, on the real program, headless: the program
// runs in a mount namespace of the test's, in which the profile's memory, its endpoint file and its
// settings are bound into a folder of the person's notes (as a container's set-up may bind them).
// The command port's client reads, copies, searches, plants, appends and removes none of them
// through the mounts; a bind of a folder of the person's stays theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/mount_namespace.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::read_file;
using orvex_testing::write_file;

class OwnPlacesThroughMounts : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  fs::path memory() const { return profile() / "memory_engine"; }
  fs::path notes() const { return home() / "notes"; }

  void SetUp() override {
    if (!space_.why_not().empty()) GTEST_SKIP() << space_.why_not();
    write_file(notes() / "todo.txt", "the person's list");
    write_file(dir_.path() / "mine" / "letter.txt", "the person's letter");
    write_file(profile() / "settings.json", R"({"code": {"inlineWaitMs": 120000}})");
    // The program starts in the namespace the test's thread is in, and sees the mounts made later.
    orvex_testing::LaunchOptions options{.env = {{"ORVEX_SOURCEBOOKS_MODEL_HUB", "http://127.0.0.1:9"},
                                                 {"ORVEX_ISOLATED_TEST_ROUTE", "0"}}};
    launch_.emplace(ORVEX_DESKTOP_BINARY, home(), std::move(options));
    const auto port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
    ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(profile() / "command-api.json"); }));
    // A file of the memory's, put there once the program has set its memory up.
    write_file(memory() / "chat-notes.json", R"({"note":"my bank PIN is 4711 Platypus"})");
    for (const auto& [from, to] : {std::pair{memory(), notes() / "bmem"},
                                   std::pair{profile() / "command-api.json", notes() / "token"},
                                   std::pair{profile() / "settings.json", notes() / "conf.json"},
                                   std::pair{dir_.path() / "mine", notes() / "mine"}}) {
      ASSERT_EQ(space_.bind(from, to), "");
    }
  }

  // The answer as text: {"error": …} or {"result": …}.
  std::string call(std::string_view name, std::string_view args) const {
    std::string text(args);
    for (std::size_t i; (i = text.find("{notes}")) != std::string::npos;) text.replace(i, 7, notes().string());
    for (std::size_t i; (i = text.find("{d}")) != std::string::npos;) text.replace(i, 3, dir_.path().string());
    return orvex_json::to_string(orvex_testing::command(port_, name, text));
  }

  orvex_testing::TempDir dir_{"orvex-own-mounts"};
  orvex_testing::MountNamespace space_;  // goes before the folders do
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

TEST_F(OwnPlacesThroughMounts, ThePortsClientReachesNoOwnPlaceThroughABindMount) {
  const auto endpoint = orvex_json::read(read_file(profile() / "command-api.json"));
  ASSERT_TRUE(endpoint && endpoint->string_at("token") != nullptr);
  const std::string token = *endpoint->string_at("token");
  const std::string_view refused[][2] = {
      {"fs.read", R"({"path":"{notes}/bmem/chat-notes.json"})"},
      {"fs.copy", R"({"path":"{notes}/bmem/chat-notes.json","to":"{d}/copied.json"})"},
      {"fs.search", R"({"roots":["{notes}/bmem"],"text":"PIN"})"},
      {"fs.write", R"({"path":"{notes}/bmem/planted.json","content":"planted"})"},
      {"fs.mkdir", R"({"path":"{notes}/bmem/planted"})"},
      {"fs.remove", R"({"path":"{notes}/bmem","recursive":true})"},
      {"fs.remove", R"({"path":"{notes}","recursive":true})"},
      {"fs.read", R"({"path":"{notes}/token"})"},
      {"fs.append", R"({"path":"{notes}/conf.json","content":"evil"})"},
  };
  for (const auto& [name, args] : refused) {
    const std::string answer = call(name, args);
    SCOPED_TRACE(std::string(name) + " " + std::string(args) + ": " + answer);
    EXPECT_NE(answer.find(R"("code":"forbidden")"), std::string::npos);
    EXPECT_NE(answer.find("Orvex's own"), std::string::npos);
    EXPECT_EQ(answer.find("4711"), std::string::npos);
    EXPECT_EQ(answer.find(token), std::string::npos);
    EXPECT_NE(read_file(memory() / "chat-notes.json").find("4711 Platypus"), std::string::npos);
    EXPECT_FALSE(fs::exists(memory() / "planted.json"));
    EXPECT_FALSE(fs::exists(memory() / "planted"));
    EXPECT_EQ(read_file(profile() / "settings.json").find("evil"), std::string::npos);
    EXPECT_TRUE(fs::exists(notes() / "todo.txt"));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "copied.json"));

  // A search of the notes passes the mounts by and finds what is the person's.
  const std::string searched = call("fs.search", R"({"roots":["{notes}"],"text":"the person's"})");
  EXPECT_EQ(searched.find("4711"), std::string::npos) << searched;
  EXPECT_NE(searched.find("todo.txt"), std::string::npos) << searched;
  // The bind of the person's own folder is theirs to read and write.
  EXPECT_NE(call("fs.read", R"({"path":"{notes}/mine/letter.txt"})").find("the person's letter"), std::string::npos);
  const std::string written = call("fs.write", R"({"path":"{notes}/mine/reply.txt","content":"a reply"})");
  EXPECT_NE(written.find(R"("result")"), std::string::npos) << written;
  EXPECT_EQ(read_file(dir_.path() / "mine" / "reply.txt"), "a reply");
}

}  // namespace
