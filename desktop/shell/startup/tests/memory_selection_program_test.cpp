// The memory of the real program, headless in its own HOME, with the fake model endpoint as the
// provider, after its files were left as a restore, a copy or a crash leaves them: a metadata that
// names another memory, a memory folder under the name the trash gave it, a selection that names
// no memory ("" or a path out of the store), a ledger line that does not read in the middle, a
// last line written twice. Every turn said before opens again at the next start, the memory stays
// open, and what is said then is kept. And a turn held unwritten on a full disk is said in the
// answer; a stop while it is held is said at the next start.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/startup/tests/fake_provider.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kAnswer = "Noted, thanks.";

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class MemorySelectionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_.chat("<say>" + std::string(kAnswer) + "</say><stop/>");
    const std::string unsaved = orvex_desktop::testing::use_fake_provider(profile(), server_);
    ASSERT_TRUE(unsaved.empty()) << unsaved;
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  fs::path memory_root() const { return profile() / "memory_engine"; }
  fs::path memories() const { return memory_root() / "store" / "memories"; }
  fs::path selection() const { return memory_root() / "coordination" / "orvex_memory" / "selection.json"; }
  std::vector<fs::path> memory_folders() const {
    std::vector<fs::path> out;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(memories(), ignored))
      if (entry.is_directory()) out.push_back(entry.path());
    return out;
  }

  std::unique_ptr<orvex_testing::Launch> start() {
    auto run = std::make_unique<orvex_testing::Launch>(ORVEX_DESKTOP_BINARY, home(), orvex_testing::LaunchOptions{});
    const auto port = run->port();
    EXPECT_TRUE(port.has_value()) << run->err();
    port_ = static_cast<std::uint16_t>(port.value_or(0));
    return run;
  }
  Value send(const std::string& text) {
    return orvex_testing::command(port_, "chat.send",
                                  orvex_json::to_string(Value(orvex_json::Object{{"message", Value(text)}})));
  }
  void say(const std::string& text) {
    const Value answer = send(text);
    ASSERT_TRUE(answer.is_object() && answer.find("ok") != nullptr && answer.find("ok")->as_bool())
        << orvex_json::to_string(answer);
    const Value* result = answer.find("result");
    ASSERT_TRUE(result != nullptr);
    EXPECT_EQ(*result->find("answer"), Value(std::string(kAnswer)));
    // A turn the memory keeps says nothing of the archive.
    EXPECT_EQ(result->find("archive"), nullptr) << orvex_json::to_string(answer);
  }
  std::string history() { return orvex_json::to_string(orvex_testing::command_result(port_, "chat.history", "{}")); }

  orvex_testing::TempDir dir_{"orvex-memory-selection"};
  orvex_testing::ScriptedServer server_;
  orvex_testing::FakeModelEndpoint endpoint_{server_};
  std::uint16_t port_ = 0;
};

// Three turns said (six messages with the answers), the program ended, its files left as each
// row leaves them: the next start shows all six, the memory is open (nothing says it is not
// kept), and a fourth turn said then is shown with them at the start after.
TEST_F(MemorySelectionProgram, EveryTurnOpensAgainWhateverTheRestoreOrCrashLeft) {
  enum class Left { meta_names_another, folder_under_trash_name, empty_selection, path_selection, bad_middle_line,
                    last_line_twice };
  struct Case {
    const char* name;
    Left left;
    std::string logged;  // said in the log of the start that meets it
  };
  const Case cases[] = {
      {"a metadata naming another memory", Left::meta_names_another, "it is read as"},
      {"the folder under the name the trash gave it", Left::folder_under_trash_name, "it is moved back to"},
      {"a selection naming nothing", Left::empty_selection, "which is no memory kept here"},
      {"a selection naming a path", Left::path_selection, "which is no memory kept here"},
      {"a line in the middle of the ledger that does not read", Left::bad_middle_line, "and the rest of the ledger reads"},
      // Read once; the start that meets it need not say so.
      {"the last line of the ledger written twice", Left::last_line_twice, ""},
  };
  const std::vector<std::string> said = {"a word about otters", "a word about beavers", "a word about voles"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(memory_root(), ignored);
    {
      auto run = start();
      for (const std::string& text : said) say(text);
      EXPECT_TRUE(run->stop()) << run->err();
    }
    const std::vector<fs::path> folders = memory_folders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    const std::string id = folder.filename().string();
    const std::string ledger = orvex_fs::read_file(folder / "dag.jsonl").value_or("");
    switch (c.left) {
      case Left::meta_names_another: {
        std::string meta = orvex_fs::read_file(folder / "meta.json").value_or("");
        const std::size_t at = meta.find("\"" + id + "\"");
        ASSERT_NE(at, std::string::npos) << meta;
        orvex_testing::write_file(folder / "meta.json", meta.replace(at, id.size() + 2, "\"prj_someone_else\""));
        break;
      }
      case Left::folder_under_trash_name: fs::rename(folder, memories() / (id + "-20270104-101500")); break;
      case Left::empty_selection:
        orvex_testing::write_file(selection(), R"({"schema":1,"default_memory":"","selected_memory":""})");
        break;
      case Left::path_selection:
        orvex_testing::write_file(
            selection(), R"({"schema":1,"default_memory":"../../../../tmp","selected_memory":"../../../../tmp"})");
        break;
      case Left::bad_middle_line: {
        // The line that holds the second turn's message, garbled in place.
        const std::size_t start = ledger.rfind('\n', ledger.find("a word about beavers")) + 1;
        const std::size_t end = ledger.find('\n', start);
        std::string garbled = ledger;
        garbled.replace(start, end - start, "{\"garbled\": [1, 2");
        orvex_testing::write_file(folder / "dag.jsonl", garbled);
        break;
      }
      case Left::last_line_twice: {
        const std::size_t last = ledger.rfind('\n', ledger.size() - 2) + 1;
        orvex_testing::write_file(folder / "dag.jsonl", ledger + ledger.substr(last));
        break;
      }
    }
    {
      auto run = start();
      const std::string shown = history();
      const std::string log = run->log();
      // Every turn opens again; of a garbled line's turn, what it held and the answer to it at most
      // are missing.
      std::size_t seen = count_of(shown, kAnswer);
      for (const std::string& text : said) seen += count_of(shown, text);
      if (c.left == Left::bad_middle_line) {
        EXPECT_GE(seen, 4u) << shown << "\n" << log;
        EXPECT_EQ(count_of(shown, "a word about otters") + count_of(shown, "a word about voles"), 2u) << shown;
      } else {
        EXPECT_EQ(seen, 6u) << shown << "\n" << log;
      }
      EXPECT_EQ(log.find("is not being kept"), std::string::npos) << log;
      EXPECT_EQ(log.find("could not be opened"), std::string::npos) << log;
      if (!c.logged.empty()) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(shown.find("\"archive\""), std::string::npos) << shown;
      if (c.left == Left::empty_selection || c.left == Left::path_selection) {
        const Value catalogue = orvex_testing::command_result(port_, "memory.catalogue", "{}");
        EXPECT_EQ(*catalogue.string_at("selectedId"), id) << orvex_json::to_string(catalogue);
        const std::string* notice = catalogue.string_at("selectionNotice");
        ASSERT_TRUE(notice != nullptr) << orvex_json::to_string(catalogue);
        EXPECT_NE(notice->find("is selected"), std::string::npos) << *notice;
        EXPECT_FALSE(fs::exists(fs::path("/tmp") / "meta.json"));
      }
      say("a word about herons");
      EXPECT_TRUE(run->stop()) << run->err();
    }
    auto run = start();
    const std::string shown = history();
    EXPECT_EQ(count_of(shown, "a word about herons"), 1u) << shown;
    EXPECT_EQ(count_of(shown, "a word about otters"), 1u) << shown;
    EXPECT_TRUE(run->stop()) << run->err();
  }
}

using orvex_testing::SmallFileSystem;

// On a full disk the answer says its turn is held unwritten ("archive": {"state": "held"}); the
// program stopped before there is room again leaves the count of what it lost, which the next
// start says in the log and in the history's archive state.
TEST_F(MemorySelectionProgram, ATurnHeldOnAFullDiskIsSaidAndAStopThatLosesItIsSaidNextTime) {
  SmallFileSystem disk(home());
  ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root: " << disk.error();
  const std::string unsaved = orvex_desktop::testing::use_fake_provider(profile(), server_);
  ASSERT_TRUE(unsaved.empty()) << unsaved;
  std::string text = "a word said on a full disk about kestrels";
  for (int i = 0; text.size() < 6000; ++i) text += " and kestrel number " + std::to_string(i);
  {
    auto run = start();
    say("a word said before about rooks");
    ASSERT_TRUE(disk.fill()) << std::strerror(errno);
    const Value answer = send(text);
    const Value* result = answer.find("result");
    ASSERT_TRUE(result != nullptr) << orvex_json::to_string(answer);
    const Value* archive = result->find("archive");
    ASSERT_TRUE(archive != nullptr) << orvex_json::to_string(answer);
    EXPECT_EQ(*archive->string_at("state"), "held") << orvex_json::to_string(*archive);
    const Value* held = archive->find("held");
    EXPECT_TRUE(held != nullptr && held->to_u64().value_or(0) >= 1u) << orvex_json::to_string(*archive);
    // Stopped with the disk still full (whether the stop is orderly or has to be forced).
    (void)run->stop();
  }
  disk.make_room();
  auto run = start();
  const std::string shown = history();
  EXPECT_EQ(count_of(shown, "kestrels"), 0u);
  EXPECT_NE(shown.find("held unwritten when Orvex last stopped"), std::string::npos) << shown << "\n" << run->log();
  EXPECT_NE(run->log().find("held unwritten when Orvex last stopped"), std::string::npos) << run->log();
  say("a word said after about terns");
  EXPECT_TRUE(run->stop()) << run->err();
}

}  // namespace
