#include "desktop/host/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/host/time.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace orvex_host::audit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2026-12-17T18:36:07Z, and a quarter second more.
orvex_clock::WallTime fixed_time() {
  return orvex_clock::WallTime(sys_days(year(2026) / December / 17).time_since_epoch() + 18h + 36min + 7s + 250ms);
}

Record rec(std::string kind, std::string action, std::optional<std::string> note = std::nullopt) {
  Record r;
  r.kind = std::move(kind);
  r.action = std::move(action);
  r.note = std::move(note);
  return r;
}

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Throws when the system's temp folder is missing (TMPDIR naming no folder): the test fails
    // here, and the variables saved when the fixture was made are still put back.
    temp_.emplace("orvex-audit");
    dir_ = temp_->path();
    log_ = dir_ / "audit.jsonl";
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("VAVOVEZ_ER_SETTINGS");
  }

  static std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(text_of(p));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  // The notes of a listing, in its order.
  static std::vector<std::string> notes(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const Record& r : records) out.push_back(r.note.value_or("-"));
    return out;
  }
  void append_note(const fs::path& log, std::string kind, std::string note) {
    ASSERT_TRUE(append_at(log, rec(std::move(kind), "did", std::move(note)), clock_));
  }

  // The variables the tests change, as they were: saved when the fixture is made, before anything
  // that can fail.
  orvex_testing::SavedEnv env_{"HOME", "VAVOVEZ_ER_SETTINGS"};
  std::optional<orvex_testing::TempDir> temp_;
  fs::path dir_, log_;
  orvex_clock::ManualClock clock_{fixed_time()};
};

TEST_F(AuditTest, AnAppendIsOneCompactLineStampedWithTheCurrentTime) {
  const fs::path log = dir_ / "missing" / "folder" / "audit.jsonl";
  Record minimal = rec("consent", "grant");
  minimal.at = "1999-01-01T00:00:00Z";  // the caller's time is not kept
  auto stored = append_at(log, minimal, clock_);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->at, "2026-12-17T18:36:07Z");

  Record full = rec("browser", "click", "a note");
  full.recorder = "agent";
  full.recipient = "page";
  full.subject = "button";
  full.source = "task-1";
  full.approver = "person";
  full.outcome = "ok";
  full.external_id = "ext-9";
  full.body_hash = body_hash("body");
  full.origin = *orvex_json::read(R"({"kind":"person","b":[1,2.50]})");
  full.trust = "high";
  full.tier = "t1";
  full.duration_ms = std::numeric_limits<std::uint64_t>::max();
  clock_.advance(1s);
  auto stored_full = append_at(log, full, clock_);
  ASSERT_TRUE(stored_full);

  EXPECT_EQ(lines_of(log),
            (std::vector<std::string>{
                R"({"at":"2026-12-17T18:36:07Z","kind":"consent","action":"grant"})",
                R"({"at":"2026-12-17T18:36:08Z","kind":"browser","action":"click","recorder":"agent",)"
                R"("recipient":"page","subject":"button","source":"task-1","approver":"person","outcome":"ok",)"
                R"("externalId":"ext-9","bodyHash":")" + body_hash("body") + R"(","note":"a note",)"
                R"("origin":{"kind":"person","b":[1,2.50]},"trust":"high","tier":"t1",)"
                R"("durationMs":18446744073709551615})"}));
  EXPECT_EQ(mode_of(log), 0600u);
  // The missing folders were made private, whatever the creation mask.
  EXPECT_EQ(mode_of(dir_ / "missing"), 0700u);
  EXPECT_EQ(mode_of(log.parent_path()), 0700u);
  // What was written reads back as what was answered.
  EXPECT_EQ(list_at(log, std::nullopt, 10), (std::vector<Record>{*stored_full, *stored}));
}

TEST_F(AuditTest, RecordsThatCannotBeStoredAreRefusedAndNothingIsWritten) {
  struct Case {
    Record record;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {rec("   ", "grant"), "invalid_args", "audit: a record needs a kind and an action"},
      {rec("consent", ""), "invalid_args", "audit: a record needs a kind and an action"},
      {rec("\t\n", "\xE3\x80\x80"), "invalid_args", "audit: a record needs a kind and an action"},  // U+3000
      {rec("consent", "grant", "caf\xE9"), "internal", "audit: the record holds text that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = append_at(log_, c.record, clock_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(fs::exists(log_));
  }
}

TEST_F(AuditTest, AnAppendThatTakesTheFileToTwoMebibytesRotatesItAndTheFourthGenerationIsDropped) {
  const std::size_t first_line =
      std::string_view(R"({"at":"2026-12-17T18:36:07Z","kind":"k","action":"did","note":"first"})").size() + 1;
  // An append that leaves the file one byte short of the threshold: no rotation.
  put(log_, std::string(kRotateAt - 2 - first_line, 'x') + "\n");
  append_note(log_, "k", "first");
  EXPECT_FALSE(fs::exists(dir_ / "audit.1.jsonl"));
  EXPECT_EQ(fs::file_size(log_), kRotateAt - 1);

  // One that takes it to the threshold or past it: the file, with that record, becomes
  // audit.1.jsonl, and the next record starts a new one.
  const std::string before = text_of(log_);
  append_note(log_, "k", "second");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_EQ(text_of(dir_ / "audit.1.jsonl"), before + lines_of(dir_ / "audit.1.jsonl").back() + "\n");
  EXPECT_EQ(notes(list_at(log_, std::nullopt, 1)), std::vector<std::string>{"second"});
  append_note(log_, "k", "third");
  EXPECT_EQ(lines_of(log_).size(), 1u);

  // A file found at the threshold before an append (its rotation failed) is rotated first; with
  // every generation present, each moves one step older and the oldest goes.
  put(dir_ / "audit.2.jsonl", "two\n");
  put(dir_ / "audit.3.jsonl", "three\n");
  put(log_, std::string(kRotateAt, 'y'));
  const std::string one = text_of(dir_ / "audit.1.jsonl");
  append_note(log_, "k", "fourth");
  EXPECT_EQ(text_of(dir_ / "audit.3.jsonl"), "two\n");
  EXPECT_EQ(text_of(dir_ / "audit.2.jsonl"), one);
  EXPECT_EQ(text_of(dir_ / "audit.1.jsonl"), std::string(kRotateAt, 'y'));
  EXPECT_EQ(notes(list_at(log_, std::nullopt, 10)), (std::vector<std::string>{"fourth", "second", "first"}));

  // The generations keep their names whatever the log is called.
  const fs::path other = dir_ / "other" / "custom.log";
  fs::create_directories(other.parent_path());
  put(other, std::string(kRotateAt, 'z'));
  append_note(other, "k", "custom");
  EXPECT_EQ(fs::file_size(other.parent_path() / "audit.1.jsonl"), kRotateAt);
  EXPECT_EQ(notes(list_at(other, std::nullopt, 10)), std::vector<std::string>{"custom"});
}

// The size of a text written as a JSON string, quotation marks included.
std::size_t written_size(std::string_view text) {
  std::string out;
  orvex_json::write_string(out, text);
  return out.size();
}

TEST_F(AuditTest, AFieldLongerThanTheLimitIsCutOnACharacterWithAMarkerOfWhatWasLeftOut) {
  const auto repeat = [](std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(unit);
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    bool cut;
  };
  const Case cases[] = {
      {"fits exactly", std::string(kMaxFieldBytes - 2, 'a'), false},
      {"one byte over", std::string(kMaxFieldBytes - 1, 'a'), true},
      {"escapes count: fits as text, not as JSON", std::string(kMaxFieldBytes / 2, '"'), true},
      {"three mebibytes", std::string(3 << 20, 'a'), true},
      {"two-byte characters", repeat("\xC3\xA9", 5000), true},
      {"four-byte characters after one byte", "a" + repeat("\xF0\x9F\x98\x80", 5000), true},
      {"control characters written as six bytes", repeat("\x01", 5000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = append_at(log_, rec("k", "a", c.text), clock_);
    ASSERT_TRUE(stored) << stored.error();
    const std::string& note = *stored->note;
    EXPECT_LE(written_size(note), kMaxFieldBytes);
    // What was stored reads back as what was answered.
    EXPECT_EQ(list_at(log_, std::nullopt, 1), std::vector<Record>{*stored});
    if (!c.cut) {
      EXPECT_EQ(note, c.text);
      continue;
    }
    // The kept start, then "…[cut N bytes]" with N the bytes left out.
    const std::size_t marker = note.rfind("\xE2\x80\xA6[cut ");
    ASSERT_NE(marker, std::string::npos);
    const std::string kept = note.substr(0, marker);
    EXPECT_EQ(note.substr(marker), fmt::format("\xE2\x80\xA6[cut {} bytes]", c.text.size() - kept.size()));
    EXPECT_TRUE(c.text.starts_with(kept));
    EXPECT_TRUE(orvex_json::valid_utf8(kept));  // never inside a character
    // As much is kept as fits beside the marker, give or take one character.
    EXPECT_GT(written_size(note), kMaxFieldBytes - 32);
  }
}

TEST_F(AuditTest, ARecordOfLongFieldsStaysOneBoundedLineAndARotationFollowsIt) {
  const std::string body(10 << 20, 'b');
  const std::string huge(1 << 20, 'h');
  Record big = rec(huge, huge, huge);
  big.recorder = big.recipient = big.subject = big.source = big.approver = big.outcome = big.external_id =
      big.trust = big.tier = huge;
  big.body_hash = body_hash(body);
  orvex_json::Object origin;
  origin.push_back("text", orvex_json::Value(huge));
  big.origin = orvex_json::Value(std::move(origin));
  big.duration_ms = std::numeric_limits<std::uint64_t>::max();

  put(log_, std::string(kRotateAt - 100, 'x') + "\n");
  auto stored = append_at(log_, big, clock_);
  ASSERT_TRUE(stored) << stored.error();
  // The file went past the threshold by one bounded line, and was rotated after it.
  EXPECT_FALSE(fs::exists(log_));
  const std::vector<std::string> lines = lines_of(dir_ / "audit.1.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(lines.back().size() + 1, kMaxLineBytes);
  EXPECT_EQ(list_at(log_, std::nullopt, 10), std::vector<Record>{*stored});

  EXPECT_EQ(stored->body_hash, body_hash(body));
  EXPECT_EQ(stored->duration_ms, big.duration_ms);
  EXPECT_TRUE(stored->kind.starts_with("hhh"));
  // An origin too long becomes a string: the start of its JSON text and the marker.
  ASSERT_TRUE(stored->origin && stored->origin->is_string());
  const std::string& origin_text = stored->origin->as_string();
  EXPECT_TRUE(origin_text.starts_with(R"({"text":"hhh)")) << origin_text.substr(0, 20);
  const std::size_t whole = orvex_json::to_string(*big.origin).size();
  const std::size_t marker = origin_text.rfind("\xE2\x80\xA6[cut ");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(origin_text.substr(marker), fmt::format("\xE2\x80\xA6[cut {} bytes]", whole - marker));
}

TEST_F(AuditTest, FileFailuresNameTheOperationAndThePath) {
  put(dir_ / "plain-file", "x");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    fs::path log;
    std::string message;
  };
  const fs::path blocked = dir_ / "blocked";
  const Case cases[] = {
      {"folder", [] {}, dir_ / "plain-file" / "audit.jsonl",
       fmt::format("audit: cannot create {}: Not a directory", (dir_ / "plain-file").string())},
      {"drop",
       [&] {
         fs::create_directories(blocked / "audit.3.jsonl" / "inside");
         put(blocked / "audit.jsonl", std::string(kRotateAt, 'x'));
       },
       blocked / "audit.jsonl",
       fmt::format("audit: cannot drop {}: Is a directory", (blocked / "audit.3.jsonl").string())},
      {"open", [&] { fs::create_directories(dir_ / "log-is-a-folder.jsonl"); }, dir_ / "log-is-a-folder.jsonl",
       fmt::format("audit: cannot open {}: Is a directory", (dir_ / "log-is-a-folder.jsonl").string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = append_at(c.log, rec("k", "a"), clock_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError("internal", c.message));
  }
  // The failed rotation left the current file in place; it is tried again at the next append.
  EXPECT_EQ(fs::file_size(blocked / "audit.jsonl"), kRotateAt);
  fs::remove_all(blocked / "audit.3.jsonl");
  ASSERT_TRUE(append_at(blocked / "audit.jsonl", rec("k", "a"), clock_));
  EXPECT_EQ(fs::file_size(blocked / "audit.1.jsonl"), kRotateAt);
  EXPECT_EQ(io("write", "/x/audit.jsonl", std::make_error_code(std::errc::no_space_on_device)),
            ApiError("internal", "audit: cannot write /x/audit.jsonl: No space left on device"));
}

TEST_F(AuditTest, ListingIsNewestFirstAcrossGenerationsWithAnExactKindFilterAndALimit) {
  // Oldest generation first, each file oldest first.
  for (const auto& [file, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"audit.3.jsonl", "g3-"}, {"audit.2.jsonl", "g2-"}, {"audit.1.jsonl", "g1-"}, {"audit.jsonl", "cur-"}}) {
    const fs::path scratch = dir_ / "scratch.jsonl";
    for (int i = 1; i <= 3; ++i) append_note(scratch, i == 2 ? "other" : "consent", prefix + std::to_string(i));
    fs::rename(scratch, dir_ / file);
  }
  struct Case {
    std::optional<std::string_view> kind;
    std::uint64_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, 100, {"cur-3", "cur-2", "cur-1", "g1-3", "g1-2", "g1-1", "g2-3", "g2-2", "g2-1", "g3-3", "g3-2", "g3-1"}},
      {"consent", 100, {"cur-3", "cur-1", "g1-3", "g1-1", "g2-3", "g2-1", "g3-3", "g3-1"}},
      {"consent", 3, {"cur-3", "cur-1", "g1-3"}},
      {"other", 2, {"cur-2", "g1-2"}},
      {std::nullopt, 1, {"cur-3"}},
      {"Consent", 100, {}},
      {"consen", 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.kind.value_or("(all)"), c.limit));
    EXPECT_EQ(notes(list_at(log_, c.kind, c.limit)), c.expected);
  }
  // Missing generations are skipped.
  fs::remove(dir_ / "audit.1.jsonl");
  fs::remove(log_);
  EXPECT_EQ(notes(list_at(log_, "other", 100)), (std::vector<std::string>{"g2-2", "g3-2"}));
}

TEST_F(AuditTest, ALineThatIsNotARecordHidesOnlyItself) {
  put(log_, std::string(R"({"at":"t","kind":"k","action":"a","note":"1"})") + "\n" +
                "not json at all\n" +
                R"({"at":"t","kind":"k","note":"no action"})" + "\n" +
                R"({"kind":"k","action":"a","note":"no at","unknown":{"x":1}})" + "\n" +
                R"({"at":"t","kind":"k","action":"a","action":"twice"})" + "\n" +
                R"({"at":"t","kind":"k","action":"a","durationMs":"5"})" + "\n" +
                R"({"at":"t","kind":"k","action":"a","note":"bad )" + "\xC3\x28" + "\"}\n" +
                "\n" +
                R"({"at":"t","kind":"k","action":"a","note":"after the bad bytes"})" + "\n" +
                R"({"at":"t","kind":"k","action":"a","note":"last"})" + "\n" +
                R"({"at":"t","kind":"k","act)");  // torn by a crash
  const auto records = list_at(log_, std::nullopt, 100);
  EXPECT_EQ(notes(records), (std::vector<std::string>{"last", "after the bad bytes", "no at", "1"}));
  EXPECT_EQ(records[2].at, "");
  // A damaged line does not block appends, and the new record follows a whole line.
  append_note(log_, "k", "appended");
  EXPECT_EQ(notes(list_at(log_, std::nullopt, 2)), (std::vector<std::string>{"appended", "last"}));
}

TEST_F(AuditTest, TheCommandAndThePlainFormsUseTheLogBesideTheSettingsFile) {
  auto host = orvex_testing::FakeHost::make();
  // Without VAVOVEZ_ER_SETTINGS: the per-user folder, made private when it was not.
  fs::create_directories(dir_ / ".orvex-desktop");
  fs::permissions(dir_ / ".orvex-desktop", fs::perms(0755));
  ASSERT_TRUE(append(*host, rec("a", "x", "home")));
  EXPECT_EQ(lines_of(dir_ / ".orvex-desktop" / "audit.jsonl").size(), 1u);
  EXPECT_EQ(mode_of(dir_ / ".orvex-desktop"), 0700u);

  // A folder the person chose is left as it is.
  const fs::path settings = dir_ / "profile" / "settings.json";
  fs::create_directories(settings.parent_path());
  fs::permissions(settings.parent_path(), fs::perms(0755));
  ::setenv("VAVOVEZ_ER_SETTINGS", settings.c_str(), 1);
  ASSERT_TRUE(append(*host, rec("odd", "x", "first")));
  EXPECT_EQ(mode_of(settings.parent_path()), 0755u);
  fs::remove(dir_ / "profile" / "audit.jsonl");
  for (int i = 0; i < 520; ++i) ASSERT_TRUE(append(*host, rec(i % 2 ? "odd" : "even", "x", std::to_string(i))));
  EXPECT_EQ(lines_of(dir_ / "profile" / "audit.jsonl").size(), 520u);
  EXPECT_EQ(notes(list(*host, "odd", 2)), (std::vector<std::string>{"519", "517"}));

  struct Case {
    std::optional<std::string> args;  // JSON text; none: no arguments
    std::size_t count;
    std::string first_note;
  };
  const Case cases[] = {
      {std::nullopt, 100, "519"},
      {"null", 100, "519"},
      {"{}", 100, "519"},
      {R"({"limit":0})", 1, "519"},
      {R"({"limit":1000})", 500, "519"},
      {R"({"limit":7,"kind":"even","other":true})", 7, "518"},
      {R"({"kind":"none"})", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.value_or("(none)"));
    std::optional<orvex_json::Value> args;
    if (c.args) args = *orvex_json::read(*c.args);
    auto answer = list_command(*host, args);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->is_object());
    ASSERT_EQ(answer->as_object().size(), 1u);
    const orvex_json::Value* records = answer->find("records");
    ASSERT_TRUE(records && records->is_array());
    ASSERT_EQ(records->as_array().size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(*records->as_array()[0].find("note"), orvex_json::Value(c.first_note));
    }
  }
  // Each record in its JSON form.
  auto first = list_command(*host, *orvex_json::read(R"({"limit":1})"));
  ASSERT_TRUE(first);
  const orvex_json::Value& one = first->find("records")->as_array().at(0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : one.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "kind", "action", "note"}));
  EXPECT_EQ(one.find("at")->as_string().size(), 20u);

  const std::pair<const char*, const char*> bad[] = {
      {R"({"limit":-1})", "audit.list: invalid value: integer `-1`, expected u64"},
      {R"({"kind":5})", "audit.list: invalid type: integer `5`, expected a string"},
      {R"("all")", "audit.list: invalid type: string \"all\", expected struct ListArgs"},
  };
  for (const auto& [args, message] : bad) {
    auto answer = list_command(*host, *orvex_json::read(args));
    ASSERT_FALSE(answer) << args;
    EXPECT_EQ(answer.error(), ApiError("invalid_args", message));
  }
}

TEST_F(AuditTest, ConcurrentAppendsNeverInterleaveEvenAcrossRotations) {
  constexpr int kThreads = 6, kEach = 60;
  const std::string padding(4000, 'p');  // three fields of it: enough to rotate about twice
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Record r = rec("k", padding, fmt::format("{}-{}", t, i));
        r.subject = r.recipient = padding;
        EXPECT_TRUE(append_at(log_, std::move(r)));
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(fs::exists(dir_ / "audit.1.jsonl"));
  std::set<std::string> seen;
  std::size_t lines = 0;
  for (const char* file : {"audit.jsonl", "audit.1.jsonl", "audit.2.jsonl", "audit.3.jsonl"}) {
    for (const std::string& line : lines_of(dir_ / file)) {
      ++lines;
      auto r = orvex_json::from_text<Record>(line);
      ASSERT_TRUE(r) << line.substr(0, 80);
      seen.insert(*r->note);
    }
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Two processes append until the log has rotated three times; the number of records is worked
// out from a line's size so that a fourth rotation (which would drop audit.3.jsonl) cannot be
// reached. Every acknowledged record is then in one of the generations, exactly once: of two
// writers that both saw the file at the limit, only one rotated it.
TEST_F(AuditTest, TwoProcessesAppendingAcrossRotationsKeepEveryRecordOnce) {
  constexpr std::size_t kPadding = 300;
  const fs::path sample = dir_ / "sample" / "audit.jsonl";
  Record longest = rec("probe", "a", "a-99999");
  longest.subject = std::string(kPadding, 'p');
  ASSERT_TRUE(append_at(sample, std::move(longest)));
  const std::uint64_t line = fs::file_size(sample);
  // Three and a half rotations' worth between the two.
  const int each = static_cast<int>(7 * kRotateAt / 4 / line);
  ASSERT_LT(each, 99999);

  orvex_testing::ReportingChild a(ORVEX_AUDIT_APPENDER, {log_.string(), "a", std::to_string(each), std::to_string(kPadding)});
  orvex_testing::ReportingChild b(ORVEX_AUDIT_APPENDER, {log_.string(), "b", std::to_string(each), std::to_string(kPadding)});
  // Each printed every append and then "done": none was refused.
  EXPECT_TRUE(a.wait_for_lines(each + 1));
  EXPECT_TRUE(b.wait_for_lines(each + 1));

  EXPECT_TRUE(fs::exists(dir_ / "audit.3.jsonl"));
  std::map<std::string, int> seen;
  for (const char* file : {"audit.jsonl", "audit.1.jsonl", "audit.2.jsonl", "audit.3.jsonl"}) {
    for (const std::string& text : lines_of(dir_ / file)) {
      if (text.empty()) continue;
      auto r = orvex_json::from_text<Record>(text);
      ASSERT_TRUE(r) << file << ": " << text.substr(0, 80);
      ++seen[r->note.value_or("-")];
    }
  }
  int missing = 0, twice = 0;
  for (const char* name : {"a", "b"}) {
    for (int i = 0; i < each; ++i) {
      const auto at = seen.find(fmt::format("{}-{}", name, i));
      if (at == seen.end()) {
        ++missing;
      } else if (at->second != 1) {
        ++twice;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * each));
  // No generation is a stub left by a second rotation right after the first.
  for (const char* file : {"audit.1.jsonl", "audit.2.jsonl", "audit.3.jsonl"}) {
    EXPECT_GE(fs::file_size(dir_ / file), kRotateAt) << file;
  }
}

TEST(AuditBodyHash, IsTheSha256DigestInLowerCaseHex) {
  EXPECT_EQ(body_hash(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(body_hash("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
  EXPECT_EQ(body_hash(bytes), body_hash("abc"));
}

TEST(TimeStamps, SecondsSinceTheEpochAsText) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86400, "1970-01-02T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(time::rfc3339_at(c.seconds), c.text) << c.seconds;
  // Far from now both ways of making the text meet without a gap.
  for (std::int64_t edge : {std::int64_t{9223372036}, std::int64_t{-9223372036}}) {
    for (std::int64_t s = edge - 3; s <= edge + 3; ++s) {
      const std::string a = time::rfc3339_at(s), b = time::rfc3339_at(s + 1);
      EXPECT_EQ(a.substr(0, a.size() - 3), b.substr(0, b.size() - 3)) << s;  // same minute here
      EXPECT_EQ(std::stoi(b.substr(b.size() - 3, 2)), (std::stoi(a.substr(a.size() - 3, 2)) + 1) % 60) << s;
    }
  }

  orvex_clock::ManualClock now(fixed_time());
  EXPECT_EQ(time::now_rfc3339(now), "2026-12-17T18:36:07Z");
  orvex_clock::ManualClock before_epoch(orvex_clock::WallTime(-5s));
  EXPECT_EQ(time::now_rfc3339(before_epoch), "1970-01-01T00:00:00Z");
  EXPECT_EQ(time::now_rfc3339().size(), 20u);
}

}  // namespace
}  // namespace orvex_host::audit
