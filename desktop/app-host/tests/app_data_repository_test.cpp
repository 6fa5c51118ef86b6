#include "desktop/app-host/app_data_repository.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace orvex_app_host::app_data_repository {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

// ---- the writer children: this test program started again with a role on its command line ----

constexpr std::string_view kRoleFlag = "--orvex-repository-child=";

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// "race <owner> <out> <name> <count>": appends expecting 0, 1, ... count-1 in turn, writing
// "<expected> appended|conflict|failed ..." lines to <out>, then reports "done".
// "crash <owner>": appends records of 1 MiB for ever, reporting each revision it published.
void run_child(const std::vector<std::string>& role) {
  const fs::path owner = role.at(1);
  if (role[0] == "race") {
    std::ofstream out(role.at(2));
    const std::string name = role.at(3);
    const std::uint64_t count = std::stoull(role.at(4));
    for (std::uint64_t expected = 0; expected < count; ++expected) {
      orvex_json::Object record;
      record.push_back("writer", Value(name));
      record.push_back("expected", Value(expected));
      const AppendOutcome outcome = append(owner, "race", expected, Value(std::move(record)));
      out << expected << ' ';
      if (std::holds_alternative<Appended>(outcome)) {
        out << "appended\n";
      } else if (const auto* conflict = std::get_if<Conflict>(&outcome)) {
        out << "conflict " << conflict->current << '\n';
      } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        out << "failed " << failed->message << '\n';
      } else {
        out << "uncertain " << std::get<Uncertain>(outcome).message << '\n';
      }
    }
    out.close();
    orvex_testing::report_progress("done");
  } else if (role[0] == "crash") {
    const std::string filler(1 << 20, 'x');
    for (std::uint64_t expected = 0;; ++expected) {
      const AppendOutcome outcome = append(owner, "crash", expected, Value(std::to_string(expected + 1) + filler));
      if (!std::holds_alternative<Appended>(outcome)) break;
      orvex_testing::report_progress(std::to_string(expected + 1));
    }
  }
}

// A child's progress lines are all its standard output: what the test runner prints before the
// role runs goes to the null device, set up before the runner starts.
int reporting_fd() {
  for (const std::string& arg : own_command_line()) {
    if (!arg.starts_with(kRoleFlag)) continue;
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    return saved;
  }
  return -1;
}
const int child_stdout = reporting_fd();

// Runs the role given on the command line before any test, and ends the process.
class ChildRole : public ::testing::Environment {
 public:
  void SetUp() override {
    if (child_stdout < 0) return;
    std::fflush(stdout);
    ::dup2(child_stdout, STDOUT_FILENO);
    const std::vector<std::string> args = own_command_line();
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!args[i].starts_with(kRoleFlag)) continue;
      std::vector<std::string> role{args[i].substr(kRoleFlag.size())};
      role.insert(role.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      run_child(role);
      std::fflush(nullptr);
      ::_exit(0);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const child_role = ::testing::AddGlobalTestEnvironment(new ChildRole);

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

std::vector<std::string> child_args(std::string role, std::vector<std::string> rest) {
  std::vector<std::string> args{"--gtest_filter=AppDataRepositoryOwner.*", std::string(kRoleFlag) + role};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// ---- fixtures ----

// A settings file in a fresh folder on the file system of the parameter ("/tmp" is ext4 here,
// "/dev/shm" tmpfs), and the owner folder of "notes" in "ws1" beside it.
class AppDataRepository : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    orvex_testing::SavedEnv saved({"TMPDIR"});
    ::setenv("TMPDIR", GetParam(), 1);
    dir_ = std::make_unique<orvex_testing::TempDir>("orvex-app-data");
    owner_ = owner_dir(settings(), "notes", "ws1");
  }

  fs::path settings() const { return dir_->path() / "settings.json"; }
  fs::path key_dir(std::string_view key) const { return owner_ / key; }

  std::uint64_t appended(std::string_view key, std::uint64_t expected, const Value& record) {
    const AppendOutcome outcome = append(owner_, key, expected, record);
    if (const auto* failed = std::get_if<Failed>(&outcome)) ADD_FAILURE() << failed->message;
    if (const auto* uncertain = std::get_if<Uncertain>(&outcome)) ADD_FAILURE() << uncertain->message;
    if (const auto* conflict = std::get_if<Conflict>(&outcome)) ADD_FAILURE() << "conflict at " << conflict->current;
    return std::holds_alternative<Appended>(outcome) ? std::get<Appended>(outcome).revision : 0;
  }

  std::string failure(std::string_view key, std::uint64_t expected = 0) {
    const AppendOutcome outcome = append(owner_, key, expected, Value("v"));
    if (const auto* failed = std::get_if<Failed>(&outcome)) return failed->message;
    ADD_FAILURE() << "the append did not fail";
    return {};
  }

  std::unique_ptr<orvex_testing::TempDir> dir_;
  fs::path owner_;
};

INSTANTIATE_TEST_SUITE_P(Roots, AppDataRepository, ::testing::Values("/tmp", "/dev/shm"));

std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// ---- owner folders ----

TEST(AppDataRepositoryOwner, IsTheTruncatedDigestOfTheLengthPrefixedDescription) {
  const fs::path owner = owner_dir("/home/p/.orvex-desktop/settings.json", "notes", "ws1");
  EXPECT_EQ(owner, fs::path("/home/p/.orvex-desktop/app-data") / shell("printf '5:notes:3:ws1' | sha256sum | cut -c1-32"));
  EXPECT_EQ(owner_dir("/home/p/.orvex-desktop/settings.json", "notes", std::nullopt).filename(),
            fs::path(shell("printf '5:notes:0:' | sha256sum | cut -c1-32")));
  // A settings path without a folder keeps "app-data" in the current one.
  EXPECT_EQ(owner_dir("settings.json", "notes", "ws1"), fs::path(".") / "app-data" / owner.filename());
}

TEST(AppDataRepositoryOwner, KeepsEveryOwnerApart) {
  // The length prefixes keep descriptions that would join to the same text apart.
  const std::vector<fs::path> owners{
      owner_dir("/s/settings.json", "notes", std::nullopt), owner_dir("/s/settings.json", "notes", "ws1"),
      owner_dir("/s/settings.json", "notes", "ws2"),        owner_dir("/s/settings.json", "notes:3", "ws1"),
      owner_dir("/s/settings.json", "notes", "3:ws1"),
  };
  for (std::size_t i = 0; i < owners.size(); ++i) {
    EXPECT_EQ(owners[i].filename().string().size(), 32u);
    for (std::size_t j = i + 1; j < owners.size(); ++j) EXPECT_NE(owners[i], owners[j]) << i << " " << j;
  }
}

// ---- reading and appending ----

TEST_P(AppDataRepository, KeepsAHistoryThatOnlyGrows) {
  std::expected<Latest, std::string> empty = read_latest(owner_, "k");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->revision, 0u);
  EXPECT_FALSE(empty->record);
  EXPECT_FALSE(fs::exists(owner_.parent_path())) << "a read makes no folder";

  EXPECT_EQ(appended("k", 0, Value("first")), 1u);
  EXPECT_EQ(appended("k", 1, orvex_json::read(R"({"b":[1,2],"a":"x"})").value()), 2u);

  // A stale writer hears of the current revision and writes nothing.
  const AppendOutcome stale = append(owner_, "k", 1, Value("lost"));
  ASSERT_TRUE(std::holds_alternative<Conflict>(stale));
  EXPECT_EQ(std::get<Conflict>(stale).current, 2u);

  std::expected<Latest, std::string> latest = read_latest(owner_, "k");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(latest->revision, 2u);
  EXPECT_EQ(orvex_json::to_string(*latest->record), R"({"b":[1,2],"a":"x"})");
  // Each revision is a file of its own, compact JSON; no pending file stays.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(key_dir("k"))) {
    files[entry.path().filename().string()] = orvex_fs::read_file(entry.path()).value();
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"1.json", R"("first")"}, {"2.json", R"({"b":[1,2],"a":"x"})"}}));

  std::expected<bool, std::string> safe = safe_directories(owner_, key_dir("k"));
  ASSERT_TRUE(safe) << safe.error();
  EXPECT_TRUE(*safe);
  EXPECT_TRUE(confirm(owner_, "k"));
  EXPECT_FALSE(*safe_directories(owner_, key_dir("other")));
  EXPECT_EQ(confirm(owner_, "other").error(), "checkpoint directory disappeared");
}

TEST_P(AppDataRepository, ReadsOnlyCanonicalRevisionNames) {
  struct Case {
    std::string name;
    bool refused;  // "invalid checkpoint revision filename"
  };
  const std::vector<Case> cases{
      {"01.json", true},
      {"0.json", true},
      {"+1.json", true},
      {"-1.json", true},
      {"x.json", true},
      {".json0.json", true},
      {"18446744073709551616.json", true},  // past 64 bits
      {"\xff.json", true},
      {"5.txt", false},
      {".checkpoint-Ab12Cd", false},
      {"json", false},
      {".json", true},  // five bytes: a revision file with no number
      {"5.json.tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(owner_);
    ASSERT_EQ(appended("k", 0, Value("one")), 1u);
    orvex_testing::write_file(key_dir("k") / c.name, R"("stray")");
    std::expected<Latest, std::string> latest = read_latest(owner_, "k");
    if (c.refused) {
      ASSERT_FALSE(latest);
      EXPECT_EQ(latest.error(), "invalid checkpoint revision filename");
      EXPECT_EQ(failure("k", 1), "invalid checkpoint revision filename");
    } else {
      ASSERT_TRUE(latest) << latest.error();
      EXPECT_EQ(latest->revision, 1u);
      EXPECT_EQ(appended("k", 1, Value("two")), 2u);
    }
  }
}

TEST_P(AppDataRepository, RefusesFoldersThatAreNotRealOnes) {
  ASSERT_EQ(appended("k", 0, Value("one")), 1u);
  const fs::path elsewhere = dir_->path() / "elsewhere";
  fs::create_directories(elsewhere / "k");
  orvex_testing::write_file(elsewhere / "k" / "1.json", R"("planted")");

  struct Case {
    std::string what;
    fs::path replaced;     // moved away and made a link to a folder, or a file
    bool with_link;
  };
  const fs::path app_data = owner_.parent_path();
  const std::vector<Case> cases{
      {"the key folder as a link", key_dir("k"), true},
      {"the owner folder as a link", owner_, true},
      {"the app-data folder as a link", app_data, true},
      {"the key folder as a file", key_dir("k"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path kept = dir_->path() / "kept";
    fs::rename(c.replaced, kept);
    if (c.with_link) {
      fs::create_directory_symlink(c.replaced == key_dir("k") ? elsewhere / "k" : elsewhere, c.replaced);
    } else {
      orvex_testing::write_file(c.replaced, "");
    }
    const std::string message = c.replaced.string() + " is not a regular directory";
    EXPECT_EQ(safe_directories(owner_, key_dir("k")).error(), message);
    EXPECT_EQ(read_latest(owner_, "k").error(), message);
    EXPECT_EQ(failure("k", 1), message);
    EXPECT_EQ(confirm(owner_, "k").error(), message);
    fs::remove(c.replaced);
    fs::rename(kept, c.replaced);
  }
  // Nothing was written through a link.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere / "k"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(elsewhere / "k" / "2.json"));
  EXPECT_EQ(read_latest(owner_, "k")->revision, 1u);
}

TEST_P(AppDataRepository, RefusesRevisionsThatAreNotRegularRecords) {
  ASSERT_EQ(appended("k", 0, Value("one")), 1u);
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;  // makes "2.json"
    std::string message;                        // after the path
  };
  const std::vector<Case> cases{
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, " is not a regular record"},
      {"a link", [&](const fs::path& p) { fs::create_symlink(key_dir("k") / "1.json", p); }, " is not a regular record"},
      {"not JSON", [](const fs::path& p) { orvex_testing::write_file(p, "{\"a\":"); },
       " is not JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path second = key_dir("k") / "2.json";
    c.make(second);
    EXPECT_TRUE(read_latest(owner_, "k").error().starts_with(second.string() + c.message))
        << read_latest(owner_, "k").error();
    EXPECT_TRUE(failure("k", 2).starts_with(second.string() + c.message));
    fs::remove(second);
  }
  // Not UTF-8.
  orvex_testing::write_file(key_dir("k") / "2.json", "\"\xff\"");
  EXPECT_EQ(read_latest(owner_, "k").error(),
            "read " + (key_dir("k") / "2.json").string() + ": stream did not contain valid UTF-8");
}

TEST_P(AppDataRepository, BoundsRecordsAtEightMiB) {
  // A string of n bytes is n + 2 bytes of JSON.
  const Value largest(std::string(kMaxRecordBytes - 2, 'a'));
  const Value over(std::string(kMaxRecordBytes - 1, 'a'));
  EXPECT_EQ(std::get<Failed>(append(owner_, "k", 0, over)).message, "checkpoint record exceeds 8 MiB");
  EXPECT_FALSE(fs::exists(key_dir("k")));
  ASSERT_EQ(appended("k", 0, largest), 1u);
  EXPECT_EQ(fs::file_size(key_dir("k") / "1.json"), kMaxRecordBytes);
  EXPECT_EQ(read_latest(owner_, "k")->record->as_string().size(), kMaxRecordBytes - 2);

  // A file that grew past the bound by other hands is refused on reading.
  orvex_testing::write_file(key_dir("k") / "2.json", "\"" + std::string(kMaxRecordBytes - 1, 'a') + "\"");
  EXPECT_EQ(read_latest(owner_, "k").error(), "checkpoint record exceeds 8 MiB");
}

TEST_P(AppDataRepository, RefusesWhatCouldNotBeReadBackOrCounted) {
  // Nesting past what the reader takes is never published.
  Value deep;
  for (int i = 0; i < 200; ++i) deep = Value(orvex_json::Array{std::move(deep)});
  const std::string message = std::get<Failed>(append(owner_, "k", 0, deep)).message;
  EXPECT_TRUE(message.starts_with("checkpoint cannot be read: recursion limit exceeded")) << message;
  EXPECT_FALSE(fs::exists(key_dir("k")));

  // The last 64-bit revision cannot advance.
  fs::create_directories(key_dir("k"));
  orvex_testing::write_file(key_dir("k") / "18446744073709551615.json", "1");
  EXPECT_EQ(read_latest(owner_, "k")->revision, 18446744073709551615u);
  EXPECT_EQ(failure("k", 18446744073709551615u), "checkpoint revision exhausted");
}

TEST_P(AppDataRepository, OfTwoWritersOfOneRevisionExactlyOneWins) {
  constexpr int kCount = 60;
  const fs::path a = dir_->path() / "a.out";
  const fs::path b = dir_->path() / "b.out";
  orvex_testing::ReportingChild first(self(), child_args("race", {owner_.string(), a.string(), "a", std::to_string(kCount)}));
  orvex_testing::ReportingChild second(self(), child_args("race", {owner_.string(), b.string(), "b", std::to_string(kCount)}));
  ASSERT_TRUE(first.wait_for_lines(1));
  ASSERT_TRUE(second.wait_for_lines(1));

  auto outcomes = [](const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(orvex_fs::read_file(file).value());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::vector<std::string> of_a = outcomes(a);
  const std::vector<std::string> of_b = outcomes(b);
  ASSERT_EQ(of_a.size(), static_cast<std::size_t>(kCount));
  ASSERT_EQ(of_b.size(), static_cast<std::size_t>(kCount));
  for (int expected = 0; expected < kCount; ++expected) {
    SCOPED_TRACE(expected);
    const std::string prefix = std::to_string(expected) + " ";
    const bool a_won = of_a[expected] == prefix + "appended";
    const bool b_won = of_b[expected] == prefix + "appended";
    EXPECT_NE(a_won, b_won) << of_a[expected] << " / " << of_b[expected];
    // The loser hears of a revision at least the winner's.
    for (const std::string* line : {&of_a[expected], &of_b[expected]}) {
      if (line->starts_with(prefix + "conflict ")) {
        EXPECT_GE(std::stoull(line->substr(prefix.size() + 9)), static_cast<std::uint64_t>(expected + 1));
      } else {
        EXPECT_EQ(*line, prefix + "appended");
      }
    }
    // The revision holds the winner's record.
    const Value record =
        orvex_json::read(orvex_fs::read_file(key_dir("race") / (std::to_string(expected + 1) + ".json")).value()).value();
    ASSERT_TRUE(record.string_at("writer"));
    EXPECT_EQ(*record.string_at("writer"), a_won ? "a" : "b");
  }
  EXPECT_EQ(read_latest(owner_, "race")->revision, static_cast<std::uint64_t>(kCount));
}

TEST_P(AppDataRepository, AWriterKilledMidAppendLeavesNoPartialRevision) {
  {
    orvex_testing::ReportingChild writer(self(), child_args("crash", {owner_.string()}));
    ASSERT_TRUE(writer.wait_for_lines(3));
    writer.kill_now();
  }
  std::expected<Latest, std::string> latest = read_latest(owner_, "crash");
  ASSERT_TRUE(latest) << latest.error();
  ASSERT_GE(latest->revision, 3u);
  for (const auto& entry : fs::directory_iterator(key_dir("crash"))) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    if (name.starts_with(".checkpoint-")) continue;  // the killed writer's pending file, ignored
    const std::uint64_t revision = std::stoull(name);
    ASSERT_LE(revision, latest->revision);
    const Value record = orvex_json::read(orvex_fs::read_file(entry.path()).value()).value();
    EXPECT_EQ(record.as_string(), std::to_string(revision) + std::string(1 << 20, 'x'));
  }
  // The history goes on from where it stands.
  EXPECT_EQ(appended("crash", latest->revision, Value("after")), latest->revision + 1);
}

}  // namespace
}  // namespace orvex_app_host::app_data_repository
