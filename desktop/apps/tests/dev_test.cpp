// The developer rings (bounds, per-package errors against per-instance console lines, unknown
// keys, clearing, stamps, many writers at once), their JSON forms, `report` (the ring, the
// "app.error" event published with the ring's lock released, the standard-error line) and the
// windows of a package.
#include "desktop/apps/dev.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/json/codec.h"
#include "desktop/apps/testing/fake_apps_env.h"

namespace orvex_apps::dev {
namespace {

using namespace std::chrono_literals;
using orvex_clock::ManualClock;
using orvex_clock::WallTime;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using Strings = std::vector<std::string>;

Strings messages(const std::vector<AppError>& errors) {
  Strings out;
  for (const AppError& e : errors) out.push_back(e.message);
  return out;
}
Strings messages(const std::vector<LogLine>& lines) {
  Strings out;
  for (const LogLine& l : lines) out.push_back(l.message);
  return out;
}
Strings numbered(int from, int to) {
  Strings out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

// The page side of the event bus: keeps every event pushed, and runs a test's hook first.
class PageDouble final : public orvex_host::app::App {
 public:
  std::function<void()> on_push;
  bool emit_to(std::string_view, std::string_view, std::string_view payload) override {
    if (on_push) on_push();
    std::lock_guard lock(mu_);
    pushed_.emplace_back(payload);
    return true;
  }
  Strings pushed() const {
    std::lock_guard lock(mu_);
    return pushed_;
  }

 private:
  mutable std::mutex mu_;
  Strings pushed_;
};

class DevTest : public testing::Test {
 protected:
  DevTest() {
    env_->error_log = &errors_;
    env_->console_log = &console_;
    env_->bus().attach_app(page_);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(WallTime(1767225600123456789ns));
  ErrorLog errors_{clock_};
  LogLog console_{clock_};
  std::shared_ptr<PageDouble> page_ = std::make_shared<PageDouble>();
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
};

TEST_F(DevTest, ErrorsKeepTheLastFiftyOfEachPackage) {
  for (int i = 1; i <= 3; ++i) errors_.record("other", "start", "o" + std::to_string(i));
  for (int i = 1; i <= 51; ++i) errors_.record("notes", "command", std::to_string(i));
  EXPECT_EQ(messages(errors_.recent("notes")), numbered(2, 51));
  EXPECT_EQ(messages(errors_.recent("other")), (Strings{"o1", "o2", "o3"}));
}

TEST_F(DevTest, ConsoleLinesKeepTheLastThreeHundredOfEachInstance) {
  for (int i = 1; i <= 301; ++i) console_.record("notes@w1", "stdout", std::to_string(i));
  console_.record("notes@w2", "stderr", "second workspace");
  EXPECT_EQ(messages(console_.recent("notes@w1")), numbered(2, 301));
  EXPECT_EQ(console_.recent("notes@w2"), (std::vector<LogLine>{{1767225600123, "stderr", "second workspace"}}));
}

TEST_F(DevTest, OnePackageInTwoWorkspacesHasTwoConsolesAndOneErrorList) {
  console_.record("notes@w1", "stdout", "from w1");
  console_.record("notes@w2", "stdout", "from w2");
  testing::internal::CaptureStderr();
  report(*env_, "notes", "command", "failed in w1");
  report(*env_, "notes", "command", "failed in w2");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages(console_.recent("notes@w1")), Strings{"from w1"});
  EXPECT_EQ(messages(console_.recent("notes@w2")), Strings{"from w2"});
  EXPECT_EQ(messages(errors_.recent("notes")), (Strings{"failed in w1", "failed in w2"}));
}

TEST_F(DevTest, UnknownKeysReadEmptyAndClearingStartsAFreshList) {
  EXPECT_TRUE(errors_.recent("never").empty());
  EXPECT_TRUE(console_.recent("never@global").empty());
  errors_.record("notes", "start", "old");
  errors_.record("clock", "start", "kept");
  errors_.clear("never");
  EXPECT_EQ(messages(errors_.recent("notes")), Strings{"old"});

  errors_.clear("notes");
  EXPECT_TRUE(errors_.recent("notes").empty());
  errors_.record("notes", "isolate", "new");
  EXPECT_EQ(messages(errors_.recent("notes")), Strings{"new"});
  EXPECT_EQ(messages(errors_.recent("clock")), Strings{"kept"});
}

TEST(DevStamps, MillisecondsSinceTheEpochAndZeroBeforeIt) {
  struct Case {
    WallTime at;
    std::uint64_t at_ms;
  };
  const Case cases[] = {
      {WallTime() - 1h, 0},
      {WallTime() - 1ns, 0},
      {WallTime(), 0},
      {WallTime(999999ns), 0},
      {WallTime(1999999999ns), 1999},
      {WallTime(1767225600123456789ns), 1767225600123},
  };
  for (const Case& c : cases) {
    const auto clock = std::make_shared<ManualClock>(c.at);
    ErrorLog errors(clock);
    LogLog console(clock);
    errors.record("p", "start", "m");
    console.record("p@global", "stdout", "m");
    EXPECT_EQ(errors.recent("p").at(0).at_ms, c.at_ms) << c.at.time_since_epoch().count();
    EXPECT_EQ(console.recent("p@global").at(0).at_ms, c.at_ms) << c.at.time_since_epoch().count();
  }
}

TEST(DevJson, ErrorsAndConsoleLinesHaveTheirOwnKeys) {
  EXPECT_EQ(orvex_json::to_json(AppError{.at_ms = 5, .phase = "reload:validate", .message = "bad"}),
            R"({"at_ms":5,"phase":"reload:validate","message":"bad"})");
  EXPECT_EQ(orvex_json::to_json(LogLine{.at_ms = 7, .stream = "stderr", .message = "warned"}),
            R"({"atMs":7,"stream":"stderr","message":"warned"})");
}

TEST_F(DevTest, ReportKeepsPublishesAndPrints) {
  struct Case {
    const char* phase;
    const char* message;
  };
  const Case cases[] = {
      {"reload:transpile", "file:///orvex-desktop/apps/notes/main.ts:3:1: Expected \";\""},
      {"start", "not_found: cannot read entry main.ts"},
      {"isolate", "out of memory"},
  };
  for (const Case& c : cases) {
    errors_.clear("notes");
    const std::size_t pushed_before = page_->pushed().size();
    testing::internal::CaptureStderr();
    report(*env_, "notes", c.phase, c.message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[orvex-desktop] app notes ") + c.phase + ": " + c.message + "\n");
    const orvex_desktop_model::WmEvent event(
        orvex_desktop_model::events::AppError{.app_id = "notes", .phase = c.phase, .message = c.message});
    const Strings pushed = page_->pushed();
    ASSERT_EQ(pushed.size(), pushed_before + 1) << c.phase;
    EXPECT_EQ(pushed.back(), event.to_json());
    EXPECT_EQ(errors_.recent("notes"), (std::vector<AppError>{{1767225600123, c.phase, c.message}}));
  }
  EXPECT_EQ(page_->pushed().front(),
            R"({"event":"app.error","appId":"notes","phase":"reload:transpile",)"
            R"("message":"file:///orvex-desktop/apps/notes/main.ts:3:1: Expected \";\""})");
}

// The error is in the ring when the event goes out, and the ring's lock is free by then: a reader
// on another thread gets through while the page holds the event.
TEST_F(DevTest, ReportPublishesWithTheRingsLockReleased) {
  std::vector<AppError> seen_by_reader;
  bool reader_done = false;
  std::promise<std::vector<AppError>> read;
  std::thread reader;
  page_->on_push = [&] {
    // The reader is joined only after `report` returns, so a held lock fails the test, not hangs it.
    reader = std::thread([&] { read.set_value(errors_.recent("notes")); });
    std::future<std::vector<AppError>> got = read.get_future();
    reader_done = got.wait_for(30s) == std::future_status::ready;
    if (reader_done) seen_by_reader = got.get();
  };
  testing::internal::CaptureStderr();
  report(*env_, "notes", "command", "boom");
  (void)testing::internal::GetCapturedStderr();
  page_->on_push = nullptr;
  reader.join();
  EXPECT_TRUE(reader_done);
  EXPECT_EQ(messages(seen_by_reader), Strings{"boom"});
}

TEST_F(DevTest, ReportWithoutAnErrorLogStillPublishesAndPrints) {
  env_->error_log = nullptr;
  testing::internal::CaptureStderr();
  report(*env_, "notes", "start", "no log here");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[orvex-desktop] app notes start: no log here\n");
  EXPECT_EQ(page_->pushed().size(), 1u);
  EXPECT_TRUE(errors_.recent("notes").empty());
}

TEST_F(DevTest, TheConsoleRingIsTheScriptHostsConsoleSink) {
  orvex_codemode_host::codemode::hooks::AppConsole& sink = console_;
  {
    std::string key = "notes@global", stream = "stdout", line = "hello";
    sink.record(key, stream, line);
    key.assign("changed");
    line.assign("changed");
  }
  EXPECT_EQ(console_.recent("notes@global"), (std::vector<LogLine>{{1767225600123, "stdout", "hello"}}));
}

// Writers on many threads: the ring stays bounded, and what survives of each writer is the end
// of what it wrote, in its order.
TEST_F(DevTest, ManyWritersAtOnceKeepEachWritersOrder) {
  constexpr int kWriters = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        console_.record("notes@global", "stdout", std::to_string(w) + ":" + std::to_string(i));
        errors_.record("notes", "command", std::to_string(w) + ":" + std::to_string(i));
      }
    });
  }
  for (std::thread& t : writers) t.join();

  const auto check = [&](const Strings& kept, std::size_t bound) {
    EXPECT_EQ(kept.size(), bound);
    std::vector<int> last(kWriters, -1);
    std::vector<bool> seen(kWriters, false);
    for (const std::string& m : kept) {
      const int w = std::stoi(m.substr(0, m.find(':')));
      const int i = std::stoi(m.substr(m.find(':') + 1));
      if (seen[w]) {
        EXPECT_EQ(i, last[w] + 1) << m;
      }
      seen[w] = true;
      last[w] = i;
    }
    for (int w = 0; w < kWriters; ++w) {
      if (seen[w]) EXPECT_EQ(last[w], kEach - 1) << w;
    }
  };
  check(messages(console_.recent("notes@global")), LogLog::kPerInstance);
  check(messages(errors_.recent("notes")), ErrorLog::kPerPackage);
}

TEST_F(DevTest, AppWindowsAreThePackagesAppWindowsInOrder) {
  const auto window = [](std::string id, WindowKind kind, std::optional<std::string> app,
                         std::optional<std::string> host = std::nullopt) {
    WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.app_id = std::move(app);
    w.host_id = std::move(host);
    return w;
  };
  env_->on_windows = [&] {
    return std::vector<WindowInfo>{
        window("w1", WindowKind::App, "notes"),
        window("w2", WindowKind::Browser, "notes"),
        window("w3", WindowKind::App, std::nullopt),
        window("w4", WindowKind::App, "clock"),
        window("w5", WindowKind::App, "notes", "w1"),
        window("w6", WindowKind::Terminal, std::nullopt),
        window("w7", WindowKind::App, "notes-extra"),
    };
  };
  EXPECT_EQ(app_windows(*env_, "notes", [](const WindowInfo& w) { return w.id; }), (Strings{"w1", "w5"}));
  EXPECT_EQ(app_windows(*env_, "notes", [](const WindowInfo& w) { return !w.host_id; }),
            (std::vector<bool>{true, false}));
  EXPECT_EQ(app_windows(*env_, "clock", [](const WindowInfo& w) { return w.id; }), Strings{"w4"});
  EXPECT_TRUE(app_windows(*env_, "gone", [](const WindowInfo& w) { return w.id; }).empty());
}

}  // namespace
}  // namespace orvex_apps::dev
