#include "desktop/agents/continuity.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/state.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace continuity = orvex_agents::continuity;
using continuity::Record;
using orvex_json::Value;

namespace {

constexpr const char* kAt = "2026-12-31T10:00:00Z";

Value message(std::string_view json) { return orvex_json::read(json).value(); }

// Counts the times a file was renamed into place in a folder.
class RenameCounter {
 public:
  RenameCounter(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) < 0) throw std::runtime_error("inotify");
  }
  ~RenameCounter() { ::close(fd_); }
  RenameCounter(const RenameCounter&) = delete;
  RenameCounter& operator=(const RenameCounter&) = delete;

  // The renames onto the file since the last call.
  int take() {
    int count = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return count;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_ = -1;
  std::string name_;
};

class ContinuityStore : public ::testing::Test {
 protected:
  void SetUp() override { use_settings(dir_.path() / "settings.json"); }
  void TearDown() override { continuity::settle(*host_); }

  void use_settings(const std::filesystem::path& settings) {
    settings_ = orvex_settings::settings::SettingsStore::empty(settings);
    host_->set_settings(settings_.get());
  }
  std::filesystem::path file() const { return dir_.path() / "agent-continuity.json"; }
  // The records the file holds now, after the writer is done.
  continuity::Records on_disk() {
    continuity::settle(*host_);
    return continuity::decode(orvex_testing::read_file(file())).value();
  }

  orvex_testing::TempDir dir_{"orvex-continuity"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
};

TEST_F(ContinuityStore, FirstRecordWritesThePrivateFileBesideTheSettings) {
  EXPECT_FALSE(continuity::get(*host_, "Ada"));
  continuity::answered(*host_, "Ada");
  continuity::settle(*host_);

  const std::string text = orvex_testing::read_file(file());
  const std::optional<Record> ada = continuity::get(*host_, "Ada");  // read back from the file
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->scratchpad, continuity::Scratchpad{});
  EXPECT_EQ(ada->updated_at.size(), std::string_view(kAt).size());
  EXPECT_EQ(text, "{\n  \"Ada\": {\n    \"scratchpad\": {\n      \"paths\": [],\n      \"memorySubjects\": []\n    },\n"
                  "    \"updatedAt\": \"" + ada->updated_at + "\"\n  }\n}");
  struct stat info{};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(ContinuityStore, FollowsTheSettingsFileToAnotherFolder) {
  orvex_testing::TempDir other{"orvex-continuity-moved"};
  use_settings(other.path() / "elsewhere.json");
  continuity::answered(*host_, "Ada");
  continuity::settle(*host_);
  EXPECT_TRUE(std::filesystem::exists(other.path() / "agent-continuity.json"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ContinuityStore, AFileThatDoesNotReadIsKeptAsideWithOneWarningBeforeTheNextWrite) {
  const std::string cases[] = {
      R"({"Good": {"updatedAt": "x"}, "Bad": {"task": {"at": "x"}}})",  // one record of the wrong form
      R"({"Ada": {"appId": "a"})",                                        // cut short
      R"(["Ada"])",                                                       // not an object
      R"({"Ada": "lead"})",                                               // a record that is not an object
      "{\"Ada\": {\"appId\": \"a\xff\"}}",                               // not UTF-8
      "not json at all",
      // well formed, but over the bound: not read whole, and kept aside whole
      R"({"Ada": {"appId": ")" + std::string(std::size_t{16} << 20, 'a') + R"("}})",
  };
  orvex_testing::captured_log();
  for (const std::string& damaged : cases) {
    SCOPED_TRACE(damaged);
    orvex_testing::TempDir folder{"orvex-continuity-damaged"};
    use_settings(folder.path() / "settings.json");
    const std::filesystem::path path = folder.path() / "agent-continuity.json";
    orvex_testing::write_file(path, damaged);
    (void)orvex_testing::take_warnings();
    EXPECT_FALSE(continuity::get(*host_, "Good"));
    EXPECT_FALSE(continuity::get(*host_, "Ada"));
    EXPECT_EQ(orvex_testing::read_file(path), damaged);  // reading changes nothing

    continuity::answered(*host_, "New");
    continuity::answered(*host_, "Newer");  // the second write finds the file already aside
    continuity::settle(*host_);
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with("agent-continuity.json.corrupt-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(orvex_testing::read_file(kept[0]), damaged);
    struct stat info{};
    ASSERT_EQ(::stat(kept[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    const std::vector<std::string> warnings = orvex_testing::take_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("kept it as " + kept[0].string()), std::string::npos) << warnings[0];
    const std::optional<continuity::Records> records = continuity::decode(orvex_testing::read_file(path));
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 2u);
    EXPECT_TRUE(records->contains("New") && records->contains("Newer"));
  }
}

TEST_F(ContinuityStore, ReadingIsLenientAboutMissingAndUnknownKeys) {
  orvex_testing::write_file(file(), R"({"Ada": {"role": "lead", "future": [1, 2], "task": {"text": "t", "at": "a", "x": 1}}})");
  const std::optional<Record> ada = continuity::get(*host_, "Ada");
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->role, "lead");
  EXPECT_EQ(ada->task, (continuity::Line{.text = "t", .event_id = std::nullopt, .with = std::nullopt, .at = "a"}));
  EXPECT_EQ(ada->updated_at, "");
}

TEST_F(ContinuityStore, TenChangesDuringAWriteCostAtMostTwoWrites) {
  RenameCounter renames(dir_.path(), "agent-continuity.json");
  const std::string role(4 << 20, 'r');  // a file that takes a while to write
  continuity::role_changed(*host_, "Ada", role);
  for (int change = 1; change <= 10; ++change) {
    continuity::opened(*host_, "Ada", "app-" + std::to_string(change), role, std::nullopt);
  }
  const continuity::Records records = on_disk();
  EXPECT_EQ(records.at("Ada").app_id, "app-10");
  EXPECT_LE(renames.take(), 2);
}

TEST_F(ContinuityStore, AnEventThatChangesNothingWritesNothing) {
  RenameCounter renames(dir_.path(), "agent-continuity.json");
  const Value hand = message(R"({"id": "e1", "sender": "Bob"})");
  const std::filesystem::path path = file();
  continuity::at_path::handed(path, "Ada", hand, kAt);
  continuity::at_path::handed(path, "Ada", hand, kAt);
  continuity::settle(*host_);
  EXPECT_EQ(renames.take(), 1);
  continuity::at_path::handed(path, "Ada", hand, "2026-12-31T10:00:01Z");
  continuity::settle(*host_);
  EXPECT_EQ(renames.take(), 1);
}

TEST_F(ContinuityStore, SettleWaitsForTheWriterAndTheNextReadGoesToTheFile) {
  continuity::settle(*host_);  // nothing recorded: returns at once
  EXPECT_FALSE(std::filesystem::exists(file()));

  continuity::opened(*host_, "Ada", "first", std::nullopt, std::nullopt);
  continuity::opened(*host_, "Ada", "last", std::nullopt, std::nullopt);
  continuity::settle(*host_);
  EXPECT_EQ(continuity::decode(orvex_testing::read_file(file()))->at("Ada").app_id, "last");

  orvex_testing::write_file(file(), R"({"Ada": {"appId": "edited"}})");
  EXPECT_EQ(continuity::get(*host_, "Ada")->app_id, "edited");
  continuity::role_changed(*host_, "Ada", "lead");  // recording goes on after a settle
  const continuity::Records records = on_disk();
  EXPECT_EQ(records.at("Ada").app_id, "edited");
  EXPECT_EQ(records.at("Ada").role, "lead");
}

TEST_F(ContinuityStore, AnUnwritableFolderWarnsOnEveryAttemptAndKeepsTheRecords) {
  orvex_testing::captured_log();
  (void)orvex_testing::take_warnings();
  const std::filesystem::path missing = dir_.path() / "missing";
  use_settings(missing / "settings.json");
  std::vector<std::string> warnings;
  const auto warned = [&](std::size_t count) {
    return orvex_testing::eventually([&] {
      for (std::string& line : orvex_testing::take_warnings()) warnings.push_back(std::move(line));
      return warnings.size() >= count;
    });
  };
  continuity::answered(*host_, "Ada");
  ASSERT_TRUE(warned(1));
  EXPECT_TRUE(warnings[0].starts_with("orvex_agents::continuity: continuity: could not write " +
                                      (missing / "agent-continuity.json").string() + ": "))
      << warnings[0];
  EXPECT_TRUE(continuity::get(*host_, "Ada"));
  continuity::answered(*host_, "Bob");
  ASSERT_TRUE(warned(2));
  EXPECT_TRUE(continuity::get(*host_, "Ada"));
  continuity::settle(*host_);
  EXPECT_EQ(warnings.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ContinuityStore, AWriterKilledPartWayLeavesTheLastFileWhole) {
  for (int kills = 0; kills < 3; ++kills) {
    orvex_testing::ReportingChild writer(ORVEX_CONTINUITY_WRITER, {dir_.path().string()});
    ASSERT_TRUE(writer.wait_for_lines(2 + kills));
    writer.kill_now();  // most likely in the middle of the next write
    const std::optional<continuity::Records> records = continuity::decode(orvex_testing::read_file(file()));
    ASSERT_TRUE(records) << "the file was left part-written";
    EXPECT_TRUE(records->at("Ada").app_id->starts_with("round-"));
    EXPECT_EQ(records->at("Ada").role->size(), std::size_t{1} << 20);
  }
}

TEST_F(ContinuityStore, ARenameThatWasWaitedForSurvivesAKillRightAfterIt) {
  orvex_testing::ReportingChild writer(ORVEX_CONTINUITY_WRITER, {dir_.path().string(), "renamed"});
  ASSERT_TRUE(writer.wait_for_lines(1));
  writer.kill_now();
  const std::optional<continuity::Records> records = continuity::decode(orvex_testing::read_file(file()));
  ASSERT_TRUE(records);
  EXPECT_FALSE(records->contains("Ada"));
  ASSERT_TRUE(records->contains("Bob"));
  EXPECT_EQ(records->at("Bob").role, "lead");
}

TEST_F(ContinuityStore, WaitingForTheWriteReturnsAtOnceWhenNothingWaits) {
  continuity::wait_written(file());  // no records yet
  continuity::answered(*host_, "Ada");
  continuity::wait_written(*host_);
  EXPECT_TRUE(continuity::decode(orvex_testing::read_file(file()))->contains("Ada"));
  continuity::wait_written(*host_);  // written already
}

TEST_F(ContinuityStore, ForgetDropsTheRecordAndTheAwaitedReplies) {
  orvex_agents::awaiting::Awaiting& awaited = host_->agent_state().awaiting.get();
  awaited.set("Ada", "e1", "Bob", "please");
  continuity::forget(*host_, "Ada");  // no record: nothing written, replies still dropped
  EXPECT_FALSE(awaited.get("Ada"));
  continuity::settle(*host_);
  EXPECT_FALSE(std::filesystem::exists(file()));

  continuity::answered(*host_, "Ada");
  continuity::answered(*host_, "Bob");
  continuity::forget(*host_, "Ada");
  const continuity::Records records = on_disk();
  EXPECT_FALSE(records.contains("Ada"));
  EXPECT_TRUE(records.contains("Bob"));
}

TEST_F(ContinuityStore, RenamedMovesTheRecordOverAnyOther) {
  orvex_testing::write_file(file(), R"({"Ada": {"role": "a", "updatedAt": "old"}, "Bob": {"role": "b"}})");
  continuity::renamed(*host_, "Ada", "Ada");
  continuity::renamed(*host_, "Nobody", "Bob");
  continuity::settle(*host_);
  EXPECT_EQ(continuity::decode(orvex_testing::read_file(file()))->size(), 2u);  // untouched

  continuity::renamed(*host_, "Ada", "Bob");
  const continuity::Records records = on_disk();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at("Bob").role, "a");
  EXPECT_EQ(records.at("Bob").updated_at, "old");
}

// ---- what each event records ----

struct Recording {
  const char* name;
  std::function<void(orvex_agents::env::AgentsHost&, const std::filesystem::path&)> events;
  const char* record;  // the record without its updatedAt, compact; null for none
};

class ContinuityRecording : public ContinuityStore, public ::testing::WithParamInterface<Recording> {};

TEST_P(ContinuityRecording, RecordsTheEvent) {
  GetParam().events(*host_, file());
  std::optional<Record> record = continuity::get(*host_, "Ada");
  if (GetParam().record == nullptr) {
    EXPECT_FALSE(record);
    return;
  }
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->updated_at.empty());
  record->updated_at.clear();
  EXPECT_EQ(orvex_json::to_string(continuity::to_json(*record)),
            std::string(GetParam().record).substr(0, std::string_view(GetParam().record).size() - 1) +
                R"(,"updatedAt":""})");
}

const std::string kLong(500, 'w');

INSTANTIATE_TEST_SUITE_P(
    Events, ContinuityRecording,
    ::testing::Values(
        Recording{"AnswerWithoutRecord", [](auto& host, auto&) { continuity::answered(host, "Ada"); },
                  R"({"scratchpad":{"paths":[],"memorySubjects":[]}})"},
        Recording{"EmptyNameRecordsNothing", [](auto& host, auto&) { continuity::answered(host, ""); }, nullptr},
        Recording{"OpenedThenReopenedClears",
                  [](auto& host, auto&) {
                    continuity::opened(host, "Ada", "app.one", "lead", "ws1");
                    continuity::opened(host, "Ada", "app.two", std::nullopt, std::nullopt);
                  },
                  R"({"appId":"app.two","scratchpad":{"paths":[],"memorySubjects":[]}})"},
        Recording{"RoleChanged",
                  [](auto& host, auto&) {
                    continuity::opened(host, "Ada", "app", "lead", "ws1");
                    continuity::role_changed(host, "Ada", "review");
                  },
                  R"({"appId":"app","role":"review","workspaceId":"ws1","scratchpad":{"paths":[],"memorySubjects":[]}})"},
        Recording{"HandedWaivedRecordsNothing",
                  [](auto&, auto& path) {
                    continuity::at_path::handed(path, "Ada", message(R"({"id":"e1","expectReply":false})"), kAt);
                  },
                  nullptr},
        Recording{"HandedWithoutIdRecordsNothing",
                  [](auto&, auto& path) { continuity::at_path::handed(path, "Ada", message(R"({"id":7})"), kAt); },
                  nullptr},
        Recording{"HandedWithoutSender",
                  [](auto&, auto& path) {
                    continuity::at_path::handed(path, "Ada", message(R"({"id":"e1","expectReply":true})"), kAt);
                  },
                  R"({"scratchpad":{"paths":[],"memorySubjects":[]},)"
                  R"("awaiting":{"eventId":"e1","from":"someone","at":"2026-12-31T10:00:00Z"},)"
                  R"("lastInstruction":{"eventId":"e1","from":"someone","state":"handed","at":"2026-12-31T10:00:00Z"}})"},
        Recording{"HandedThenDone",
                  [](auto&, auto& path) {
                    continuity::at_path::handed(path, "Ada", message(R"({"id":"e1","sender":"Bob"})"), kAt);
                    continuity::at_path::settled(
                        path, "Ada",
                        message(R"({"id":"e1","state":"done","subject":"   ","body":"\n  fix the build  \nmore","sender":"Bob"})"),
                        "T2");
                  },
                  R"({"task":{"text":"fix the build","eventId":"e1","with":"Bob","at":"T2"},)"
                  R"("scratchpad":{"paths":[],"memorySubjects":[]},)"
                  R"("awaiting":{"eventId":"e1","from":"Bob","at":"2026-12-31T10:00:00Z"},)"
                  R"("lastInstruction":{"eventId":"e1","from":"Bob","state":"accepted","at":"T2"}})"},
        Recording{"HandedThenFailedThenDone",
                  [](auto&, auto& path) {
                    continuity::at_path::handed(path, "Ada", message(R"({"id":"e1","sender":"Bob"})"), kAt);
                    continuity::at_path::settled(path, "Ada", message(R"({"id":"e1","state":"dropped"})"), "T2");
                    continuity::at_path::settled(path, "Ada", message(R"({"id":"e1","state":"done","subject":"s"})"),
                                                 "T3");
                  },
                  R"({"task":{"text":"s","eventId":"e1","at":"T3"},"scratchpad":{"paths":[],"memorySubjects":[]},)"
                  R"("lastInstruction":{"eventId":"e1","from":"Bob","state":"accepted","at":"T3"}})"},
        Recording{"OtherEventFailingKeepsTheInstruction",
                  [](auto&, auto& path) {
                    continuity::at_path::handed(path, "Ada", message(R"({"id":"e1","sender":"Bob"})"), kAt);
                    continuity::at_path::settled(path, "Ada", message(R"({"id":"e2","state":"failed"})"), "T2");
                    continuity::at_path::settled(path, "Ada", message(R"({"id":"e1","state":"pending"})"), "T2");
                  },
                  R"({"scratchpad":{"paths":[],"memorySubjects":[]},)"
                  R"("awaiting":{"eventId":"e1","from":"Bob","at":"2026-12-31T10:00:00Z"},)"
                  R"("lastInstruction":{"eventId":"e1","from":"Bob","state":"handed","at":"2026-12-31T10:00:00Z"}})"},
        Recording{"AnsweredClearsAwaiting",
                  [](auto& host, auto& path) {
                    continuity::at_path::handed(path, "Ada", message(R"({"id":"e1","sender":"Bob"})"), kAt);
                    continuity::answered(host, "Ada");
                  },
                  R"({"scratchpad":{"paths":[],"memorySubjects":[]},)"
                  R"("lastInstruction":{"eventId":"e1","from":"Bob","state":"handed","at":"2026-12-31T10:00:00Z"}})"},
        Recording{"SentPrefersTheSubject",
                  [](auto&, auto& path) {
                    continuity::at_path::sent(
                        path, "Ada", message(R"({"id":"m1","subject":"status","body":"at ~/notes/b.md"})"), kAt);
                  },
                  R"({"handoff":{"text":"status","eventId":"m1","at":"2026-12-31T10:00:00Z"},)"
                  R"("scratchpad":{"paths":["~/notes/b.md"],"memorySubjects":[]}})"}),
    [](const ::testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

TEST_F(ContinuityStore, ALongSentBodyIsCutAndItsReferencesKept) {
  continuity::at_path::sent(file(), "Ada",
                            message(R"({"id":"m1","recipient":"Bob","body":")" + kLong +
                                    R"( see /src/a.cc and memory:Build-Plan; /src/a.cc again"})"),
                            kAt);
  const std::optional<Record> ada = continuity::get(*host_, "Ada");
  ASSERT_TRUE(ada && ada->handoff);
  EXPECT_EQ(ada->handoff->text, std::string(120, 'w') + "\u2026");
  EXPECT_EQ(ada->handoff->with, "Bob");
  EXPECT_EQ(ada->scratchpad.paths, std::vector<std::string>{"/src/a.cc"});
  EXPECT_EQ(ada->scratchpad.memory_subjects, std::vector<std::string>{"build-plan"});
}

// ---- the texts ----

TEST(ContinuityText, KeptTextIsTheFirstLineRedactedAndCut) {
  EXPECT_EQ(continuity::kept_text(""), "");
  EXPECT_EQ(continuity::kept_text(" \r\n\t\n"), "");
  EXPECT_EQ(continuity::kept_text("\r\n   a phrase  \r\nnext"), "a phrase");
  EXPECT_EQ(continuity::kept_text(std::string(120, 'x')), std::string(120, 'x'));
  EXPECT_EQ(continuity::kept_text(std::string(121, 'x')), std::string(120, 'x') + "\u2026");
  std::string wide;
  for (int i = 0; i < 121; ++i) wide += "\u00e9";
  EXPECT_EQ(continuity::kept_text(wide), wide.substr(0, 240) + "\u2026");  // characters, not bytes
  EXPECT_EQ(continuity::kept_text("use ghp_abcdefghijklmnopqrstuvwx now"), "use [key hidden] now");
}

TEST(ContinuityText, ReferencesFindPathsAndMemorySubjects) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
    std::vector<std::string> subjects;
  };
  const Case cases[] = {
      {"see /Users/x/a.txt, ~/notes/b.md; memory:Release Plan and /x/y://z",
       {"/Users/x/a.txt", "~/notes/b.md"},
       {"release"}},
      {"/tmp memory: memory:--- memory:;;", {}, {}},
      {"(`/a/b`) \"/a/b\" '/c/d:' /a/b.", {"/a/b", "/c/d"}, {}},
      {"memory:/a/b", {}, {"a-b"}},
      {"memory:One memory:one", {}, {"one"}},
  };
  for (const Case& c : cases) {
    const continuity::Scratchpad found = continuity::references(c.text);
    EXPECT_EQ(found.paths, c.paths) << c.text;
    EXPECT_EQ(found.memory_subjects, c.subjects) << c.text;
  }
  EXPECT_TRUE(continuity::references("/a/" + std::string(300, 'b')).paths.empty());
  EXPECT_TRUE(continuity::references("/a/" + std::string(118, 'b')).paths.empty());  // cut when kept
  EXPECT_EQ(continuity::references("/a/" + std::string(117, 'b')).paths.size(), 1u);
}

TEST(ContinuityText, MergeKeepsTheEightLatestDistinct) {
  std::vector<std::string> list;
  for (int i = 1; i <= 9; ++i) continuity::merge(list, {"/p/" + std::to_string(i)});
  EXPECT_EQ(list, (std::vector<std::string>{"/p/2", "/p/3", "/p/4", "/p/5", "/p/6", "/p/7", "/p/8", "/p/9"}));
  continuity::merge(list, {"/p/3"});
  EXPECT_EQ(list.front(), "/p/2");
  EXPECT_EQ(list.back(), "/p/3");
  EXPECT_EQ(list.size(), 8u);
}

}  // namespace
