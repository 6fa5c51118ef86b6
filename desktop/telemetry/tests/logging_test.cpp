#include "desktop/telemetry/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop/telemetry/tests/log_test_support.h"
#include "libs/platform/json/codec.h"

namespace orvex_telemetry::logging {
namespace {

using namespace testing_support;
using namespace std::string_literals;

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

class LogTest : public testing::Test {
 protected:
  LogTest() { set_level(Level::info); }
  std::filesystem::path file() const { return dir_.path() / "logs" / "orvex.log"; }

  LevelGuard level_guard_;
  TempDir dir_;
  orvex_clock::ManualClock clock_{fixed_time()};
  Log log_{clock_, file()};
};

// ---------------------------------------------------------------------------------------------
// Lines and their file form.

TEST_F(LogTest, KeepsEachNonBlankLineInTheRingAndTheFile) {
  log_.say("info", "orvex_desktop::boot", "first\r\r\n\n \r\nthird\n");
  log_.say("error", "orvex_desktop::boot", "failed");
  log_.say("notice!", "direct", "a word that names no level is written whole");
  log_.say("warn", "stderr", "bad \xff\xfe bytes \xE2\x82");

  const std::vector<Line> want = {
      {1, 1797532567042, "info", "orvex_desktop::boot", "first"},
      {2, 1797532567042, "info", "orvex_desktop::boot", " "},
      {3, 1797532567042, "info", "orvex_desktop::boot", "third"},
      {4, 1797532567042, "error", "orvex_desktop::boot", "failed"},
      {5, 1797532567042, "notice!", "direct", "a word that names no level is written whole"},
      {6, 1797532567042, "warn", "stderr", "bad \uFFFD\uFFFD bytes \uFFFD"},
  };
  EXPECT_EQ(log_.since(0, 100), want);

  const std::vector<std::string> file_form = {
      "18:36:07.042  info orvex_desktop::boot first",
      "18:36:07.042  info orvex_desktop::boot  ",
      "18:36:07.042  info orvex_desktop::boot third",
      "18:36:07.042 error orvex_desktop::boot failed",
      "18:36:07.042 notice! direct a word that names no level is written whole",
      "18:36:07.042  warn stderr bad \uFFFD\uFFFD bytes \uFFFD",
  };
  EXPECT_EQ(file_lines(file()), file_form);
  EXPECT_EQ(log_.tail(100), file_form);
  EXPECT_EQ(mode_of(file()), 0600u);

  EXPECT_EQ(orvex_json::to_json(want[3]),
            R"({"seq":4,"at":1797532567042,"level":"error","from":"orvex_desktop::boot","text":"failed"})");
}

TEST_F(LogTest, StampsBeforeTheEpochAsZero) {
  orvex_clock::ManualClock early(orvex_clock::WallTime{} - std::chrono::seconds(5));
  Log log(early, dir_.path() / "early.log");
  log.say("info", "orvex", "early");
  ASSERT_EQ(log.since(0, 1).size(), 1u);
  EXPECT_EQ(log.since(0, 1)[0].at, 0u);
  EXPECT_EQ(log.tail(1), std::vector<std::string>{"00:00:00.000  info orvex early"});
}

TEST_F(LogTest, CutsLinesLongerThan4KiB) {
  const auto note = [](std::size_t clipped) {
    return " \xE2\x80\xA6 +"s + std::to_string(clipped) + " bytes clipped at 4 KiB";
  };
  const std::size_t head = 4096 - note(904).size();
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* what;
    std::string text;
    std::string kept;
  } cases[] = {
      {"5000 ASCII bytes", std::string(5000, 'a'), std::string(head, 'a') + note(904)},
      {"exactly 4096 bytes", std::string(4096, 'b'), std::string(4096, 'b')},
      // The cut would fall after the first byte of the euro sign: the whole sign goes.
      {"cut inside a character", std::string(head - 1, 'c') + euro + std::string(5000 - head - 2, 'd'),
       std::string(head - 1, 'c') + note(904)},
  };
  for (const auto& c : cases) {
    log_.say("info", "orvex", c.text);
    const auto kept = log_.since(0, 1);
    ASSERT_EQ(kept.size(), 1u) << c.what;
    EXPECT_EQ(kept[0].text, c.kept) << c.what;
  }
  EXPECT_EQ(log_.since(0, 1)[0].text.size(), 4095u);
  EXPECT_EQ(log_.since(0, 3)[0].text.size(), 4096u);
}

// ---------------------------------------------------------------------------------------------
// The ring.

TEST_F(LogTest, TheRingKeepsTheLast4000Lines) {
  for (int i = 1; i <= 4001; ++i) log_.say("info", "orvex", std::to_string(i));

  const auto all = log_.since(0, 4000);
  ASSERT_EQ(all.size(), 4000u);
  EXPECT_EQ(all.front().seq, 2u);
  EXPECT_EQ(all.back().seq, 4001u);

  EXPECT_EQ(texts(log_.since(3998, 10)), (std::vector<std::string>{"3999", "4000", "4001"}));
  EXPECT_EQ(texts(log_.since(0, 2)), (std::vector<std::string>{"4000", "4001"}));
  EXPECT_TRUE(log_.since(4001, 10).empty());
  EXPECT_TRUE(log_.since(9999, 10).empty());
  EXPECT_TRUE(log_.tail(0).empty());
  EXPECT_EQ(log_.tail(2), (std::vector<std::string>{"18:36:07.042  info orvex 4000", "18:36:07.042  info orvex 4001"}));
  EXPECT_EQ(log_.tail(5000).size(), 4000u);

  log_.clear();
  EXPECT_TRUE(log_.since(0, 10).empty());
  log_.say("info", "orvex", "after clearing");
  const auto after = log_.since(0, 10);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].seq, 4002u);
  EXPECT_EQ(file_lines(file()).size(), 4002u);
}

// ---------------------------------------------------------------------------------------------
// The file: opening, rotation and failures.

TEST(LogRotation, RotatesOnlyAbove20MiB) {
  struct Case {
    const char* what;
    off_t initial;
    bool first_line_rotates;
  } cases[] = {
      {"exactly 20 MiB", 20971520, false},
      {"one byte more", 20971521, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto file = dir.path() / "orvex.log";
    const std::vector<std::string> before = {"one\n", "two\n", "three\n", "four\n"};
    for (unsigned n = 1; n <= 4; ++n) {
      std::ofstream(older(file, n)) << before[n - 1];
      std::filesystem::permissions(older(file, n), std::filesystem::perms(0644));
    }
    std::ofstream(file).close();
    ASSERT_EQ(::truncate(file.c_str(), c.initial), 0);
    std::filesystem::permissions(file, std::filesystem::perms(0644));

    orvex_clock::ManualClock clock(fixed_time());
    Log log(clock, file);
    log.say("error", "orvex", "first");
    const std::uint64_t first_bytes = std::string("18:36:07.042 error orvex first\n").size();
    if (!c.first_line_rotates) {
      EXPECT_EQ(std::filesystem::file_size(file), static_cast<std::uint64_t>(c.initial) + first_bytes);
      EXPECT_EQ(read_file(older(file, 1)), "one\n");
      log.say("error", "orvex", "second");  // the file is now past 20 MiB
    }

    const std::uint64_t rotated_size = static_cast<std::uint64_t>(c.initial) + (c.first_line_rotates ? 0 : first_bytes);
    EXPECT_EQ(std::filesystem::file_size(older(file, 1)), rotated_size);
    EXPECT_EQ(read_file(older(file, 2)), "one\n");
    EXPECT_EQ(read_file(older(file, 3)), "two\n");
    EXPECT_EQ(read_file(older(file, 4)), "three\n");
    EXPECT_FALSE(std::filesystem::exists(older(file, 5)));
    EXPECT_EQ(read_file(file), c.first_line_rotates ? "18:36:07.042 error orvex first\n"
                                                    : "18:36:07.042 error orvex second\n");
    for (unsigned n = 1; n <= 4; ++n) EXPECT_EQ(mode_of(older(file, n)), 0600u) << n;
    EXPECT_EQ(mode_of(file), 0600u);

    log.say("error", "orvex", "third");  // the fresh file is counted from zero
    EXPECT_EQ(file_lines(file).size(), 2u);
    EXPECT_EQ(read_file(older(file, 2)), "one\n");
  }
}

TEST_F(LogTest, KeepsLinesWhileTheFileCannotBeOpenedAndOpensItLater) {
  // A plain file where the log's folder should be.
  std::ofstream(dir_.path() / "logs") << "in the way";
  log_.say("warn", "orvex", "not written");
  EXPECT_EQ(texts(log_.since(0, 10)), std::vector<std::string>{"not written"});

  std::filesystem::remove(dir_.path() / "logs");
  log_.say("warn", "orvex", "written");
  EXPECT_EQ(file_lines(file()), std::vector<std::string>{"18:36:07.042  warn orvex written"});
  EXPECT_EQ(texts(log_.since(0, 10)), (std::vector<std::string>{"not written", "written"}));
}

TEST(LogPaths, OlderFilesAndTheDefaultPath) {
  EXPECT_EQ(older("/a/orvex.log", 1), std::filesystem::path("/a/orvex.log.1"));
  EXPECT_EQ(older("/a/orvex.log", 4), std::filesystem::path("/a/orvex.log.4"));

  TempDir dir;
  const char* home_before = std::getenv("HOME");
  const std::optional<std::string> saved_home = home_before ? std::optional<std::string>(home_before) : std::nullopt;
  ::unsetenv("VAVOVEZ_ER_LOG");
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(path(), dir.path() / ".orvex-desktop" / "orvex.log");
  ::unsetenv("HOME");
  EXPECT_EQ(path(), std::filesystem::path("./.orvex-desktop/orvex.log"));
  ::setenv("VAVOVEZ_ER_LOG", "relative/x.log", 1);
  EXPECT_EQ(path(), std::filesystem::path("relative/x.log"));
  ::setenv("VAVOVEZ_ER_LOG", "bad\xff.log", 1);
  EXPECT_EQ(path(), std::filesystem::path("./.orvex-desktop/orvex.log"));
  // An empty value names no file: the log stays where it would be without the variable.
  ::setenv("VAVOVEZ_ER_LOG", "", 1);
  EXPECT_EQ(path(), std::filesystem::path("./.orvex-desktop/orvex.log"));
  ::unsetenv("VAVOVEZ_ER_LOG");
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
}

TEST(LogPaths, TheLogFolderIsPrivateWhateverTheMask) {
  TempDir dir;
  const char* home_before = std::getenv("HOME");
  const std::optional<std::string> saved_home = home_before ? std::optional<std::string>(home_before) : std::nullopt;
  ::unsetenv("VAVOVEZ_ER_LOG");
  ::setenv("HOME", dir.path().c_str(), 1);
  const mode_t saved_mask = ::umask(0);
  orvex_clock::ManualClock clock{fixed_time()};
  {
    // The per-user folder is ours: one left open by an earlier run is made private.
    std::filesystem::create_directories(dir.path() / ".orvex-desktop");
    ::chmod((dir.path() / ".orvex-desktop").c_str(), 0777);
    Log log(clock);
    log.say("warn", "orvex", "line");
  }
  {
    // A folder made for a log file named by the caller is private too.
    Log log(clock, dir.path() / "made" / "for" / "x.log");
    log.say("warn", "orvex", "line");
  }
  ::umask(saved_mask);
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  EXPECT_EQ(mode_of(dir.path() / ".orvex-desktop"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / ".orvex-desktop" / "orvex.log"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "made"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "made" / "for"), 0700u);
}

// The log in the per-user folder is read back (crash reports, bundles), so it is a regular file:
// a FIFO (whose opening would wait for a reader), a link to a device or a folder in its place is
// kept aside, a new log begun and the first line after says where it went; also when the variable
// names that same place. A log moved elsewhere is the person's choice and is written as it is.
TEST(LogPaths, WhatIsNoRegularFileInTheLogsPlaceIsKeptAsideAndANewLogBegun) {
  enum class Put { fifo, zero_device, folder, null_elsewhere };
  struct Case {
    const char* name;
    Put put;
    bool moved;  // named by the variable
  };
  const Case cases[] = {
      {"a FIFO", Put::fifo, false},
      {"a link to the zero device", Put::zero_device, false},
      {"a folder", Put::folder, false},
      {"a FIFO the variable names in the per-user folder", Put::fifo, true},
      {"a moved log that is the null device", Put::null_elsewhere, true},
  };
  const char* home_before = std::getenv("HOME");
  const std::optional<std::string> saved_home = home_before ? std::optional<std::string>(home_before) : std::nullopt;
  orvex_clock::ManualClock clock{fixed_time()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    const std::filesystem::path folder = dir.path() / ".orvex-desktop";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = c.put == Put::null_elsewhere ? dir.path() / "elsewhere.log" : folder / "orvex.log";
    if (c.moved) {
      ::setenv("VAVOVEZ_ER_LOG", file.c_str(), 1);
    } else {
      ::unsetenv("VAVOVEZ_ER_LOG");
    }
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Put::zero_device: std::filesystem::create_symlink("/dev/zero", file); break;
      case Put::folder: std::filesystem::create_directories(file / "inside"); break;
      case Put::null_elsewhere: std::filesystem::create_symlink("/dev/null", file); break;
    }
    {
      Log log(clock);
      log.say("warn", "orvex", "first");
      log.say("warn", "orvex", "second");
    }
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
      if (e.path().filename().string().starts_with(file.filename().string() + ".not-regular-")) aside.push_back(e.path());
    }
    if (c.put == Put::null_elsewhere) {
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(std::filesystem::is_symlink(file));
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(file_lines(file),
              (std::vector<std::string>{"18:36:07.042  warn orvex first",
                                        "18:36:07.042  warn orvex_telemetry::logging the log " + file.string() +
                                            " was no regular file; it is kept aside as " + aside[0].string() +
                                            " and a new log begun",
                                        "18:36:07.042  warn orvex second"}));
  }
  ::unsetenv("VAVOVEZ_ER_LOG");
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Levels and the facade's filter.

TEST(LogLevels, WordsAndTheAllSwitch) {
  const std::pair<const char*, std::optional<Level>> words[] = {
      {"ERROR", Level::error}, {"warn", Level::warn},     {"Info", Level::info},     {" Debug ", Level::debug},
      {"\tTRACE\n", Level::trace}, {"\u00A0info\u3000", Level::info}, {"nope", std::nullopt}, {"", std::nullopt},
      {"inf", std::nullopt},    {"off", std::nullopt},    {"\xff", std::nullopt},
  };
  for (const auto& [word, want] : words) EXPECT_EQ(parse_level(word), want) << word;

  const std::pair<const char*, bool> all[] = {
      {nullptr, false}, {"", false}, {"0", false},  {"false", false}, {"FALSE", false},
      {"fAlSe", false}, {"1", true}, {"no", true},  {"00", true},     {"\xff", false},
  };
  for (const auto& [value, want] : all) EXPECT_EQ(all_on(value), want) << (value ? value : "(unset)");
}

TEST_F(LogTest, SayKeepsOnlyWithinTheLevel) {
  set_level(Level::warn);
  EXPECT_EQ(orvex_log::max_level(), Level::warn);
  log_.say("info", "orvex_desktop::boot", "refused");
  log_.say("WARN", "orvex", "kept under its own word");
  log_.say("error", "orvex", "kept");
  log_.say("chatter", "orvex", "no level: always kept");
  EXPECT_EQ(texts(log_.since(0, 10)),
            (std::vector<std::string>{"kept under its own word", "kept", "no level: always kept"}));
  EXPECT_EQ(log_.since(0, 10)[0].level, "WARN");
}

TEST_F(LogTest, TheFacadeFilter) {
  struct Case {
    Level current;
    bool all;
    Level level;
    const char* source;
    bool admitted;
  } cases[] = {
      {Level::warn, false, Level::info, "orvex_desktop::boot", false},
      {Level::info, false, Level::info, "orvex_desktop::boot", true},
      {Level::info, false, Level::debug, "orvex_desktop::boot", false},
      {Level::info, false, Level::info, "hyper::client", false},
      {Level::info, false, Level::warn, "hyper::client", true},
      {Level::error, false, Level::warn, "orvex", false},
      {Level::info, false, Level::error, "h", true},
      {Level::info, true, Level::info, "hyper::client", true},
      {Level::info, true, Level::debug, "hyper::client", false},
      {Level::trace, false, Level::trace, "orvex", true},
      {Level::trace, false, Level::trace, "orve", false},
      {Level::trace, false, Level::debug, "rurodi_db::store", true},
      {Level::trace, false, Level::debug, "rurod", false},
      {Level::trace, false, Level::debug, "codex_mcp", true},
      {Level::trace, false, Level::debug, "Orvex", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " at " << int(c.level) << " under " << int(c.current)
                                    << (c.all ? " with ALL" : ""));
    set_level(c.current);
    Facade facade(log_, c.all);
    EXPECT_EQ(facade.enabled(c.level, c.source), c.admitted);
    log_.clear();
    const int n = 7;
    facade.log(orvex_log::Record(c.level, c.source, "n={}\nsecond line", fmt::make_format_args(n)));
    const auto kept = log_.since(0, 10);
    if (!c.admitted) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "n=7");
    EXPECT_EQ(kept[1].text, "second line");
    EXPECT_EQ(kept[1].seq, kept[0].seq + 1);
    const char* words[] = {"off", "error", "warn", "info", "debug", "trace"};
    EXPECT_EQ(kept[0].level, words[static_cast<int>(c.level)]);
    EXPECT_EQ(kept[1].level, kept[0].level);
    EXPECT_EQ(kept[0].from, c.source);
  }
}

TEST_F(LogTest, TheFacadeKeepsAPlainMessageAsItStands) {
  Facade facade(log_, false);
  facade.log(orvex_log::Record(Level::warn, "orvex", "100% {not a field}"));
  EXPECT_EQ(texts(log_.since(0, 1)), std::vector<std::string>{"100% {not a field}"});
}

// ---------------------------------------------------------------------------------------------
// Emergencies and re-entry.

class LogHeld : public testing::Test {
 protected:
  LogHeld() { set_level(Level::info); }
  LevelGuard level_guard_;
  TempDir dir_;
  HookClock clock_;
  Log log_{clock_, dir_.path() / "orvex.log"};
};

TEST_F(LogHeld, EmergencyGivesUpWhileAnotherThreadHoldsTheLog) {
  std::promise<void> entered;
  std::promise<void> release;
  clock_.on_next_reading([&, released = release.get_future().share()] {
    entered.set_value();
    released.wait();
  });
  std::thread writer([&] { log_.say("info", "orvex", "slow"); });
  entered.get_future().wait();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(log_.emergency("error", "orvex", "dropped"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));

  release.set_value();
  writer.join();
  EXPECT_TRUE(log_.emergency("error", "orvex_telemetry::crash", "going down"));
  EXPECT_EQ(texts(log_.since(0, 10)), (std::vector<std::string>{"slow", "going down"}));
  EXPECT_EQ(file_lines(dir_.path() / "orvex.log").back(), "18:36:07.042 error orvex_telemetry::crash going down");
}

TEST_F(LogHeld, TheThreadInsideTheLogIsNeverMadeToWaitForIt) {
  log_.say("info", "orvex", "before");
  bool emergency_kept = true;
  std::vector<std::string> tail = {"unset"};
  std::vector<Line> since = {Line{}};
  // As a crash handler would run on the thread that was writing a line.
  clock_.on_next_reading([&] {
    emergency_kept = log_.emergency("error", "orvex", "from inside");
    tail = log_.tail(10);
    since = log_.since(0, 10);
    log_.say("error", "orvex", "also from inside");
    log_.flush();
    log_.clear();
  });
  log_.say("info", "orvex", "outer");
  EXPECT_FALSE(emergency_kept);
  EXPECT_TRUE(tail.empty());
  EXPECT_TRUE(since.empty());
  EXPECT_EQ(texts(log_.since(0, 10)), (std::vector<std::string>{"before", "outer"}));
}

}  // namespace
}  // namespace orvex_telemetry::logging
