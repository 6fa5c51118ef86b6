#include "desktop/tools/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/testing/files.h"

namespace orvex_tools::state {
namespace {

namespace fs = std::filesystem;
using orvex_testing::TempDir;

using Dependants = decltype(State::dependants);

TEST(InstallState, UnreadableFilesReadAsTheDefault) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    std::uint64_t serial;
    Dependants dependants;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 0, {}},
      {"garbage", "\x01garbage{", 0, {}},
      {"an empty file", "", 0, {}},
      {"a bare number", "7", 0, {}},
      {"a negative serial", R"({"lastSerial": -1})", 0, {}},
      {"a serial as text", R"({"lastSerial": "7"})", 0, {}},
      {"a version holding no list", R"({"lastSerial": 7, "dependants": {"jq": ["a"]}})", 0, {}},
      {"the key twice", R"({"lastSerial": 7, "lastSerial": 8})", 0, {}},
      {"only the serial", R"({"lastSerial": 7})", 7, {}},
      {"unknown keys", R"({"note": [1], "lastSerial": 7, "dependants": {"jq": {"1.8.2": ["a"]}}})", 7,
       {{"jq", {{"1.8.2", {"a"}}}}}},
      {"names out of order and twice", R"({"dependants": {"jq": {"1.8.2": ["b", "a", "b"]}}})", 0,
       {{"jq", {{"1.8.2", {"a", "b"}}}}}},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    if (c.content) orvex_testing::write_file(tmp.path() / "state.json", *c.content);
    const State got = read(tmp.path());
    EXPECT_EQ(got.last_serial, c.serial) << c.name;
    EXPECT_EQ(got.dependants, c.dependants) << c.name;
  }
}

TEST(InstallState, AddReplacesAMalformedFileWithACleanOne) {
  TempDir tmp;
  const fs::path file = tmp.path() / "state.json";
  orvex_testing::write_file(file, "not json at all");
  ASSERT_TRUE(add_dependant(tmp.path(), "jq", "1.8.2", "package:notes"));
  EXPECT_EQ(orvex_testing::read_file(file),
            "{\n  \"lastSerial\": 0,\n  \"dependants\": {\n    \"jq\": {\n      \"1.8.2\": [\n"
            "        \"package:notes\"\n      ]\n    }\n  }\n}");
  EXPECT_EQ(recorded(tmp.path(), "jq", "1.8.2"), std::vector<std::string>{"package:notes"});
}

TEST(InstallState, NamesAreASortedSetPerVersion) {
  TempDir tmp;
  for (auto [id, version, name] : {std::tuple{"jq", "1.8.2", "package:b"},
                                   {"jq", "1.8.2", "console"},
                                   {"jq", "1.8.2", "package:b"},
                                   {"jq", "1.7.1", "package:a"},
                                   {"uv", "0.13.1", "console"}})
    ASSERT_TRUE(add_dependant(tmp.path(), id, version, name));
  EXPECT_EQ(recorded(tmp.path(), "jq", "1.8.2"), (std::vector<std::string>{"console", "package:b"}));
  EXPECT_EQ(recorded(tmp.path(), "jq", "1.7.1"), std::vector<std::string>{"package:a"});
  EXPECT_TRUE(recorded(tmp.path(), "jq", "1.9.0").empty());
  EXPECT_TRUE(recorded(tmp.path(), "yq", "1.8.2").empty());
}

TEST(InstallState, ForgetDropsVersionsThenTheToolAndKeepsTheSerial) {
  TempDir tmp;
  ASSERT_TRUE(update(tmp.path(), [](State& s) { s.last_serial = 7; }));
  ASSERT_TRUE(add_dependant(tmp.path(), "jq", "1.8.2", "console"));
  ASSERT_TRUE(add_dependant(tmp.path(), "jq", "1.7.1", "console"));
  ASSERT_TRUE(add_dependant(tmp.path(), "uv", "0.13.1", "console"));

  ASSERT_TRUE(forget(tmp.path(), "jq", {"1.7.1", "1.0.0"}));
  EXPECT_EQ(read(tmp.path()).dependants,
            (Dependants{{"jq", {{"1.8.2", {"console"}}}}, {"uv", {{"0.13.1", {"console"}}}}}));
  ASSERT_TRUE(forget(tmp.path(), "jq", {"1.8.2"}));
  EXPECT_EQ(read(tmp.path()).dependants, (Dependants{{"uv", {{"0.13.1", {"console"}}}}}));
  ASSERT_TRUE(forget(tmp.path(), "uv", {"0.13.1"}));
  EXPECT_EQ(orvex_testing::read_file(tmp.path() / "state.json"), "{\n  \"lastSerial\": 7\n}");
}

TEST(InstallState, WritesMakeTheToolsFolderAndForgetWritesEvenWithNothingToForget) {
  TempDir tmp;
  const fs::path tools = tmp.path() / "home" / ".orvex-desktop" / "tools";
  ASSERT_TRUE(forget(tools, "jq", {"1.8.2"}));
  EXPECT_EQ(orvex_testing::read_file(tools / "state.json"), "{\n  \"lastSerial\": 0\n}");
}

TEST(InstallState, AFailedWriteLeavesTheOldFile) {
  TempDir tmp;
  ASSERT_TRUE(update(tmp.path(), [](State& s) { s.last_serial = 5; }));
  const std::string before = orvex_testing::read_file(tmp.path() / "state.json");

  // A name that is not UTF-8 would make a file that reads back as the default, losing the serial.
  auto refused = add_dependant(tmp.path(), "jq", "1.8.2", "package:\xff");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::illegal_byte_sequence);
  EXPECT_EQ(orvex_testing::read_file(tmp.path() / "state.json"), before);

  // The tools folder cannot be made: a file stands where it should be.
  orvex_testing::write_file(tmp.path() / "blocked", "");
  EXPECT_FALSE(add_dependant(tmp.path() / "blocked" / "tools", "jq", "1.8.2", "console"));

  // The file cannot be replaced: a folder holding something stands in its place.
  TempDir other;
  orvex_testing::write_file(other.path() / "state.json" / "inside", "");
  EXPECT_FALSE(add_dependant(other.path(), "jq", "1.8.2", "console"));
  EXPECT_TRUE(fs::is_directory(other.path() / "state.json"));
}

// Every read-modify-write holds the one state lock: writers on several threads lose nothing.
TEST(InstallState, ConcurrentWritersLoseNoUpdate) {
  TempDir tmp;
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)add_dependant(tmp.path(), "jq", "1.8.2", "package:" + std::to_string(t) + "-" + std::to_string(i));
        if (i % 5 == 0) {
          const std::uint64_t serial = t * 100 + i;
          (void)update(tmp.path(), [&](State& s) { s.last_serial = std::max(s.last_serial, serial); });
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const State got = read(tmp.path());
  EXPECT_EQ(got.dependants.at("jq").at("1.8.2").size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(got.last_serial, static_cast<std::uint64_t>((kThreads - 1) * 100 + 20));
}

}  // namespace
}  // namespace orvex_tools::state
