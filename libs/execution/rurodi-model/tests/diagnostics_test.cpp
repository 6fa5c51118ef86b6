#include "libs/execution/rurodi-model/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace rurodi_model::diagnostics {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

const Value kRedacted = Object{{"_redacted", true}, {"reason", "secret-like field name"}};

Value items(std::size_t n) {
  Array list;
  for (std::size_t i = 0; i < n; ++i) list.emplace_back(i);
  return list;
}

TEST(SanitizeValue, TextsAreCutAtTheLimitOnACharacterBoundary) {
  const std::string a(kMaxTextBytes, 'a');
  EXPECT_EQ(sanitize_value(Value(a)), Value(a));

  struct Case {
    std::string text;
    std::size_t excerpt_bytes;
  } cases[] = {
      {a + "a", kMaxTextBytes},
      // A character that would cross the limit is left out whole: 2-, 3- and 4-byte ones.
      {std::string(kMaxTextBytes - 1, 'a') + "\u00e9", kMaxTextBytes - 1},
      {std::string(kMaxTextBytes - 1, 'a') + "\u20ac", kMaxTextBytes - 1},
      {std::string(kMaxTextBytes - 2, 'a') + "\u20ac", kMaxTextBytes - 2},
      {std::string(kMaxTextBytes - 3, 'a') + "\U0001F600", kMaxTextBytes - 3},
      // One that ends exactly on the limit stays.
      {std::string(kMaxTextBytes - 2, 'a') + "\u00e9" + "b", kMaxTextBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const Value cut = sanitize_value(Value(c.text));
    ASSERT_TRUE(cut.is_object());
    const Object& o = cut.as_object();
    ASSERT_EQ(o.size(), 4U);
    auto member = o.begin();
    EXPECT_EQ(member->first, "_truncated");
    EXPECT_EQ(member->second, Value(true));
    EXPECT_EQ((++member)->first, "original_bytes");
    EXPECT_EQ(member->second.to_u64(), c.text.size());
    EXPECT_EQ((++member)->first, "content_hash");
    EXPECT_EQ((++member)->first, "excerpt");
    EXPECT_EQ(member->second, Value(c.text.substr(0, c.excerpt_bytes)));
  }
}

TEST(SanitizeValue, ContentHashIsFnv1aWithSixteenDigits) {
  // The 64-bit FNV-1a of 131073 "a"s starts with a zero digit, which stays.
  const Value cut = sanitize_value(Value(std::string(kMaxTextBytes + 1, 'a')));
  EXPECT_EQ(*cut.find("content_hash"), Value("fnv1a64:0a6b8463d71fec8c"));
}

TEST(SanitizeValue, ArraysKeepAtMostTheLimitOfItems) {
  EXPECT_EQ(sanitize_value(items(kMaxArrayItems)), items(kMaxArrayItems));
  EXPECT_EQ(sanitize_value(items(kMaxArrayItems + 1)),
            Value(Object{{"_truncated", true}, {"original_items", kMaxArrayItems + 1}, {"items", items(kMaxArrayItems)}}));

  // The items kept are sanitised themselves.
  Array big = items(kMaxArrayItems + 1).as_array();
  big.front() = Value(std::string(kMaxTextBytes + 1, 'x'));
  const Value cut = sanitize_value(Value(std::move(big)));
  const Value* first = &cut.find("items")->as_array().front();
  EXPECT_EQ(*first->find("original_bytes"), Value(kMaxTextBytes + 1));
}

TEST(SanitizeValue, SecretLikeNamesAreRedactedAfterNormalising) {
  struct Case {
    const char* name;
    bool redacted;
  } cases[] = {
      {"password", true},
      {"Set-Cookie", true},
      {"API-KEY", true},
      {"Authorization", true},
      {"Proxy-Authorization", true},
      {"client-secret", true},
      {"OPENAI_API_KEY", true},
      {"passwd", true},
      {"apikey", true},
      {"private_key", true},
      {"cookie", true},
      // Beyond the exact names: "token" and the secret endings, whatever precedes them.
      {"token", true},
      {"Token", true},
      {"github_token", true},
      {"x-api-key", true},
      {"db_password", true},
      {"webhook-secret", true},
      // Names that only resemble one stay.
      {"tokens", false},
      {"token_count", false},
      {"mytoken", false},
      {"passwords", false},
      {"secretary", false},
      {"author", false},
      {"cookies", false},
      {"api", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_secret_field(c.name), c.redacted);
    // Whatever the value's kind.
    for (const Value& v : {Value("s"), Value(7), Value(Object{{"a", 1}}), Value()}) {
      EXPECT_EQ(sanitize_value(v, c.name), c.redacted ? kRedacted : v);
    }
  }
}

TEST(SanitizeValue, RedactsAtEveryDepthAndKeepsOrder) {
  const Value input = *orvex_json::read(
      R"({"z":1,"steps":[{"call":{"user":"ann","password":"hunter2","headers":{"Set-Cookie":["a"]}}},2],"a":null})");
  const Value expected = *orvex_json::read(
      R"({"z":1,"steps":[{"call":{"user":"ann","password":{"_redacted":true,"reason":"secret-like field name"},)"
      R"("headers":{"Set-Cookie":{"_redacted":true,"reason":"secret-like field name"}}}},2],"a":null})");
  const Value clean = sanitize_value(input);
  EXPECT_EQ(orvex_json::to_string(clean), orvex_json::to_string(expected));
}

// A sink that keeps its lines in memory and fails the writes it is told to.
class MemorySink final : public Sink {
 public:
  explicit MemorySink(std::vector<std::string>& lines, int fail_write = -1) : lines_(lines), fail_write_(fail_write) {}
  std::expected<void, std::string> write_line(std::string_view line) override {
    if (writes_++ == fail_write_) return std::unexpected(std::string("disk on fire"));
    lines_.emplace_back(line);
    return {};
  }

 private:
  std::vector<std::string>& lines_;
  int fail_write_;
  int writes_ = 0;
};

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  const std::string text = orvex_fs::read_file(file).value();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the file ends with a whole line";
  return lines;
}

TEST(DiagnosticLog, WritesNumberedRecordsToAPrivateFile) {
  orvex_testing::TempDir dir;
  const auto file = dir.path() / "diagnostics.jsonl";
  auto clock = std::make_shared<orvex_clock::ManualClock>(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                                                          std::chrono::hours{5} + std::chrono::milliseconds{6007});
  const auto run_id = orvex_hash::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  {
    auto sink = append_to_file(file);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    DiagnosticLog log(std::move(*sink), clock, run_id);
    log.write("info", "store.opened", Object{{"path", "/tmp/tasks.sqlite"}, {"api_key", "sk-1"}});
    clock->advance(std::chrono::microseconds{1'500'999});
    log.write("warn", "task.step", Value(std::string(kMaxTextBytes + 1, 'a')));
    log.write("error", "task.failed", Value());
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], fmt::format(R"({{"schema_version":1,"timestamp":"2026-03-04T05:00:06.007Z","monotonic_ms":0,)"
                                  R"("run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sequence":0,"pid":{},)"
                                  R"("level":"info","event":"store.opened","data":{{"path":"/tmp/tasks.sqlite",)"
                                  R"("api_key":{{"_redacted":true,"reason":"secret-like field name"}}}}}})",
                                  ::getpid()));
  const Value second = *orvex_json::read(lines[1]);
  EXPECT_EQ(*second.find("timestamp"), Value("2026-03-04T05:00:07.507Z"));
  EXPECT_EQ(*second.find("monotonic_ms"), Value(1500));
  EXPECT_EQ(*second.find("sequence"), Value(1));
  EXPECT_EQ(*second.find("data")->find("_truncated"), Value(true));
  const Value third = *orvex_json::read(lines[2]);
  EXPECT_EQ(*third.find("sequence"), Value(2));
  EXPECT_EQ(*third.find("data"), Value());

  // A log made again on the same file appends, numbering from 0 under its own run id.
  {
    DiagnosticLog again(std::move(*append_to_file(file)), clock);
    again.write("info", "again", Object{});
    EXPECT_NE(again.run_id(), run_id);
  }
  const auto more = lines_of(file);
  ASSERT_EQ(more.size(), 4U);
  EXPECT_EQ(*orvex_json::read(more[3])->find("sequence"), Value(0));
}

TEST(DiagnosticLog, ConcurrentWritersAppearInSequenceOrder) {
  std::vector<std::string> lines;
  DiagnosticLog log(std::make_unique<MemorySink>(lines));
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kEach; ++i) log.write("debug", "tick", Object{{"thread", t}, {"i", i}});
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(*orvex_json::read(lines[i])->find("sequence"), Value(i));
  }
}

TEST(DiagnosticLog, AFailedWriteIsReportedOnStderrAndUsesItsNumber) {
  std::vector<std::string> lines;
  DiagnosticLog log(std::make_unique<MemorySink>(lines, /*fail_write=*/1));
  ::testing::internal::CaptureStderr();
  for (const char* event : {"first", "second", "third"}) log.write("info", event, Value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[rurodi] failed writing Rurodi diagnostic event 'second': disk on fire\n");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(*orvex_json::read(lines[1])->find("sequence"), Value(2));

  // The same through a real file that refuses every write.
  auto full = append_to_file("/dev/full");
  ASSERT_TRUE(full.has_value()) << full.error();
  DiagnosticLog refused(std::move(*full));
  ::testing::internal::CaptureStderr();
  refused.write("info", "task.step", Object{{"n", 1}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[rurodi] failed writing Rurodi diagnostic event 'task.step': No space left on device (os error 28)\n");
}

// The process-wide log: the only test in this binary that installs it.
TEST(DiagnosticEvent, WritesToTheInstalledLogOnly) {
  orvex_testing::TempDir dir;
  diagnostic_event("info", "before", Object{{"dropped", true}});

  auto missing = install(dir.path() / "no-such-folder" / "log.jsonl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  const auto file = dir.path() / "diagnostics.jsonl";
  EXPECT_EQ(install(file), true);
  EXPECT_EQ(install(dir.path() / "second.jsonl"), false);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "second.jsonl"));

  diagnostic_event("info", "store.opened", Object{{"schemas", 3}});
  diagnostic_event("warn", "task.retry", Object{{"password", "x"}});
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 2U);
  const Value first = *orvex_json::read(lines[0]);
  const Value second = *orvex_json::read(lines[1]);
  EXPECT_EQ(*first.find("event"), Value("store.opened"));
  EXPECT_EQ(*first.find("sequence"), Value(0));
  EXPECT_EQ(*second.find("sequence"), Value(1));
  EXPECT_EQ(*second.find("data"), Value(Object{{"password", kRedacted}}));
  EXPECT_EQ(*first.find("run_id"), *second.find("run_id"));
  EXPECT_TRUE(orvex_hash::Uuid::parse(first.find("run_id")->as_string()).has_value());
}

}  // namespace
}  // namespace rurodi_model::diagnostics
