// The panic logger: the panic line for each kind of payload, place and thread, stored provider
// keys masked (a real credentials file in a temp folder); where the line goes (a real log file, or
// standard error when the log refuses it) and when the stack hint is written; and the installed
// hook, reached through a real crash boundary, handing every panic on to the hook before it.
#include "desktop/shell/startup/panic_logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/crash-reports/boundary.h"
#include "desktop/telemetry/logging.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/thread/thread.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_desktop::panic_logger {
namespace {

namespace boundary = orvex_crash_reports::boundary;
using boundary::PanicInfo;
using orvex_telemetry::logging::Line;
using orvex_telemetry::logging::Log;

constexpr std::string_view kSavedKey = "plain-local-token-42";

// A real log file, standard error kept in a string, the process's own masking over a credentials
// file of the test's own holding one saved key, and an environment that holds only what the test
// puts in it.
class PanicLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VAVOVEZ_ER_CREDENTIALS", credentials().c_str(), 1);
    orvex_testing::write_file(credentials(),
                              R"({"apiKeys":{"custom":)" + orvex_json::to_json(std::string(kSavedKey)) + "}}");
  }

  std::filesystem::path credentials() const { return dir_.path() / "provider-credentials.json"; }

  // The outlets over this fixture; `log_takes` false: the log refuses every line.
  PanicOutlets outlets(bool log_takes = true) {
    return PanicOutlets{
        .log = [this, log_takes](std::string_view level, std::string_view target, std::string_view text) {
          return log_takes && log_.emergency(level, target, text);
        },
        .err =
            [this](std::string_view bytes) {
              std::lock_guard lock(mu_);
              err_.append(bytes);
            },
        .redact = PanicOutlets::process().redact,
        .env = [this](std::string_view name) -> std::optional<std::string> {
          const auto it = env_.find(std::string(name));
          return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
    };
  }

  std::string err() {
    std::lock_guard lock(mu_);
    return err_;
  }
  // The texts the log kept.
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const Line& line : log_.since(0, 100)) out.push_back(line.text);
    return out;
  }

  orvex_testing::SavedEnv saved_env_{"VAVOVEZ_ER_CREDENTIALS"};
  orvex_testing::TempDir dir_{"orvex-panic-logger"};
  orvex_clock::ManualClock clock_;
  Log log_{clock_, dir_.path() / "orvex.log"};
  std::map<std::string, std::string> env_;
  std::mutex mu_;
  std::string err_;
};

std::string place(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

TEST_F(PanicLoggerTest, ThePanicLineForEachPayloadPlaceAndThread) {
  const std::source_location here = std::source_location::current();
  struct Row {
    std::string what;
    std::exception_ptr payload;
    std::optional<std::source_location> location;
    std::optional<std::string> thread;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"a std::exception's text", std::make_exception_ptr(std::out_of_range("index 7 is out of range")), here,
       "orvex-engine", "PANIC on thread 'orvex-engine' at " + place(here) + ": index 7 is out of range"},
      {"a fixed text", std::make_exception_ptr("fixed text"), here, "main",
       "PANIC on thread 'main' at " + place(here) + ": fixed text"},
      {"an owned text", std::make_exception_ptr(std::string("owned text")), here, "main",
       "PANIC on thread 'main' at " + place(here) + ": owned text"},
      {"a payload that is not text", std::make_exception_ptr(42), here, "main",
       "PANIC on thread 'main' at " + place(here) + ": no message"},
      {"a null text", std::make_exception_ptr(static_cast<const char*>(nullptr)), here, "main",
       "PANIC on thread 'main' at " + place(here) + ": no message"},
      {"a thread without a name", std::make_exception_ptr(std::runtime_error("boom")), here, std::nullopt,
       "PANIC on thread 'unnamed' at " + place(here) + ": boom"},
      {"a panic that no boundary caught", std::make_exception_ptr(std::runtime_error("boom")), std::nullopt, "main",
       "PANIC on thread 'main' at <unknown>: boom"},
      {"a stored provider key in the message",
       std::make_exception_ptr(std::runtime_error("the server refused " + std::string(kSavedKey) + " twice")), here,
       "main", "PANIC on thread 'main' at " + place(here) + ": the server refused [redacted key] twice"},
  };
  const PanicOutlets out = outlets();
  for (const Row& row : rows) {
    EXPECT_EQ(panic_line(PanicInfo{row.payload, row.location}, row.thread, out.redact), row.want) << row.what;
  }
}

TEST_F(PanicLoggerTest, TheLineGoesToTheLogOrStandardErrorAndTheHintOnlyWithoutTheVariable) {
  const PanicInfo info{std::make_exception_ptr(std::runtime_error("boom")), std::nullopt};
  const std::string line = "PANIC on thread 'main' at <unknown>: boom";
  const std::string hint = std::string(kBacktraceHint) + "\n";
  struct Row {
    std::string what;
    bool log_takes;
    std::optional<std::string> backtrace;
    std::vector<std::string> want_logged;
    std::string want_err;
  };
  const std::vector<Row> rows = {
      {"logged, no variable", true, std::nullopt, {line}, hint},
      {"refused, no variable", false, std::nullopt, {}, "[orvex-desktop] " + line + "\n" + hint},
      {"logged, variable set", true, "1", {line}, ""},
      {"refused, variable set", false, "1", {}, "[orvex-desktop] " + line + "\n"},
  };
  for (const Row& row : rows) {
    log_.clear();
    err_.clear();
    env_.clear();
    if (row.backtrace) env_["ORVEX_BACKTRACE"] = *row.backtrace;
    log_panic(info, "main", outlets(row.log_takes));
    EXPECT_EQ(logged(), row.want_logged) << row.what;
    EXPECT_EQ(err(), row.want_err) << row.what;
  }
  EXPECT_TRUE(kBacktraceHint.starts_with("[orvex-desktop] "));

  // The kept line is the log's error line of the panic target.
  log_.clear();
  log_panic(info, "main", outlets());
  const std::vector<Line> kept = log_.since(0, 10);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].level, "error");
  EXPECT_EQ(kept[0].from, "orvex_desktop::panic");
}

// The hook names the panicking thread by its own name, whatever the kernel calls it.
TEST_F(PanicLoggerTest, TheHookNamesThePanickingThread) {
  const boundary::PanicHook logger = hook(nullptr, outlets());
  const PanicInfo info{std::make_exception_ptr(std::runtime_error("boom")), std::nullopt};
  orvex_thread::start("panic-probe-thread", [&] { logger(info); }).join();
  std::thread([&] { logger(info); }).join();
  EXPECT_EQ(logged(), (std::vector<std::string>{"PANIC on thread 'panic-probe-thread' at <unknown>: boom",
                                                "PANIC on thread 'unnamed' at <unknown>: boom"}));
}

// Installed, the logger sits in front of the hook that was there: a panic caught by a boundary is
// logged at the boundary's place and then handed on, also when logging itself fails.
TEST_F(PanicLoggerTest, TheInstalledHookLogsAndCallsThePreviousHook) {
  const std::shared_ptr<const boundary::PanicHook> kept = boundary::take_hook();
  struct Row {
    std::string what;
    bool log_throws;
  };
  for (const Row& row : {Row{"logging works", false}, Row{"logging throws", true}}) {
    log_.clear();
    std::vector<std::string> handed_on;
    boundary::set_hook([&](const PanicInfo& info) { handed_on.push_back(boundary::panic_message(info.payload)); });
    PanicOutlets out = outlets();
    if (row.log_throws) {
      out.log = [](std::string_view, std::string_view, std::string_view) -> bool {
        throw std::runtime_error("the log is gone");
      };
    }
    install_panic_logger(std::move(out));

    int line = 0;
    orvex_thread::start("panic-chain", [&] {
      // On one line: the boundary's place is the line of its call.
      line = __LINE__; (void)boundary::contain("the probe", [] { throw std::runtime_error("boom"); });
    }).join();

    EXPECT_EQ(handed_on, std::vector<std::string>{"boom"}) << row.what;
    const std::vector<std::string> lines = logged();
    if (row.log_throws) {
      EXPECT_TRUE(lines.empty()) << row.what;
    } else {
      ASSERT_EQ(lines.size(), 1u) << row.what;
      const std::string start = "PANIC on thread 'panic-chain' at " + std::string(__FILE__) + ":" +
                                std::to_string(line) + ":";
      EXPECT_TRUE(lines[0].starts_with(start)) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(": boom")) << lines[0];
    }
    (void)boundary::take_hook();
  }
  boundary::set_hook(kept ? *kept : boundary::PanicHook());
}

}  // namespace
}  // namespace orvex_desktop::panic_logger
