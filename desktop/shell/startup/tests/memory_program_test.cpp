// The long-term memory of the real program, headless in its own HOME, with the fake model
// endpoint on 127.0.0.1 as the "custom" provider: the assistant's conversation outlives an orderly
// end and a SIGKILL, an older layout's memory is retired, a second writer on the profile leaves the
// chat working without memory, and clearing the chat ends the memory's conversation, which the
// memory then consolidates with the model, and learning a stop cut short is finished after the
// next start without a new message; a reply's timing and request outlive a restart; a profile file
// that is no regular file or is over its bound holds neither the start nor the memory; a memory
// that an interrupted removal left half there opens afresh, with what was left kept aside; a
// damaged memory file costs only itself, and a memory set aside whole is listed and brought back.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/flock_holder.h"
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

// A profile whose main provider and fast lane are the fake endpoint, out of demo mode.
class MemoryProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_.chat("<say>" + std::string(kAnswer) + "</say><stop/>");
    const std::string unsaved = orvex_desktop::testing::use_fake_provider(profile(), server_);
    ASSERT_TRUE(unsaved.empty()) << unsaved;
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  fs::path memory_root() const { return profile() / "memory_engine"; }
  fs::path lock_file() const {
    return memory_root() / "coordination" / "session_writer" / "orvex-memory" / "desktop.running.lock";
  }
  // The folder of the profile's one memory; none when there is not exactly one.
  std::optional<fs::path> memory_folder() const {
    std::vector<fs::path> memories;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(memory_root() / "store" / "memories", ignored)) {
      if (entry.is_directory()) memories.push_back(entry.path());
    }
    if (memories.size() != 1) return std::nullopt;
    return memories[0];
  }
  // The ledger of the profile's one memory, read whole.
  std::string ledger() const {
    const auto folder = memory_folder();
    if (!folder) return "(not one memory)";
    return orvex_fs::read_file(*folder / "dag.jsonl").value_or("");
  }

  struct Run {
    Run(const fs::path& home, const orvex_testing::LaunchOptions& options)
        : launch(ORVEX_DESKTOP_BINARY, home, options) {}
    orvex_testing::Launch launch;
    int port = 0;
  };
  // `person`: the port's client may run what is the person's to run (the isolated test route).
  std::unique_ptr<Run> start(bool person = false) {
    orvex_testing::LaunchOptions options;
    if (person) {
      orvex_testing::write_file(profile() / "isolated-test-profile", "");
      options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
    }
    auto run = std::make_unique<Run>(home(), options);
    const auto port = run->launch.port();
    EXPECT_TRUE(port.has_value()) << run->launch.err();
    run->port = port.value_or(0);
    return run;
  }
  // chat.send, answered.
  void say(const Run& run, const std::string& text) {
    const Value answer = orvex_testing::command(static_cast<std::uint16_t>(run.port), "chat.send",
                                                orvex_json::to_string(Value(orvex_json::Object{{"message", Value(text)}})));
    ASSERT_TRUE(answer.is_object() && answer.find("ok") != nullptr && answer.find("ok")->as_bool())
        << orvex_json::to_string(answer);
    EXPECT_EQ(*answer.find("result")->find("answer"), Value(std::string(kAnswer)));
  }
  // The folder of a new profile's memory once it has heard what was `said` and the program ended.
  std::optional<fs::path> memory_that_heard(const std::vector<std::string>& said) {
    std::error_code ignored;
    fs::remove_all(memory_root(), ignored);
    auto run = start();
    for (const std::string& text : said) say(*run, text);
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    return memory_folder();
  }
  // What is said next on `run` is kept with what was `said`, across another start.
  void keeps_what_is_said_next(std::unique_ptr<Run> run, const std::vector<std::string>& said) {
    say(*run, "a word about herons");
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    auto again = start();
    const std::string after = history(*again);
    for (const std::string& text : said) EXPECT_EQ(count_of(after, text), 1u) << text << "\n" << after;
    EXPECT_EQ(count_of(after, "a word about herons"), 1u) << after;
    EXPECT_TRUE(again->launch.stop()) << again->launch.err();
  }
  std::string history(const Run& run) {
    return orvex_json::to_string(orvex_testing::command_result(static_cast<std::uint16_t>(run.port), "chat.history", "{}"));
  }

  orvex_testing::TempDir dir_{"orvex-memory-program"};
  orvex_testing::ScriptedServer server_;
  orvex_testing::FakeModelEndpoint endpoint_{server_};
};

// An orderly end, then a SIGKILL once a turn has been answered: each next start shows the whole
// conversation again, and the memory's ledger holds every message with its chat value.
TEST_F(MemoryProgram, TheConversationOutlivesAnOrderlyEndAndAKill) {
  {
    auto run = start();
    say(*run, "first question about otters");
    say(*run, "second question about beavers");
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    EXPECT_NE(run->launch.log().find("cleanup: the chat was flushed"), std::string::npos) << run->launch.log();
  }
  const std::string stored = ledger();
  // Each message as its text and in its chat value.
  EXPECT_GE(count_of(stored, "first question about otters"), 2u) << stored;
  EXPECT_GE(count_of(stored, "second question about beavers"), 2u);
  EXPECT_GE(count_of(stored, kAnswer), 4u);
  EXPECT_GE(count_of(stored, "\"chat\""), 4u);
  {
    auto run = start();
    const std::string shown = history(*run);
    EXPECT_EQ(count_of(shown, "first question about otters"), 1u) << shown;
    EXPECT_EQ(count_of(shown, "second question about beavers"), 1u) << shown;
    EXPECT_EQ(count_of(shown, kAnswer), 2u) << shown;
    EXPECT_LT(shown.find("otters"), shown.find("beavers"));

    say(*run, "third question about voles");
    ASSERT_EQ(::kill(run->launch.pid(), SIGKILL), 0);
    run->launch.wait_exit();
  }
  auto run = start();
  const std::string shown = history(*run);
  EXPECT_EQ(count_of(shown, "third question about voles"), 1u) << shown;
  EXPECT_EQ(count_of(shown, kAnswer), 3u) << shown;
  EXPECT_LT(shown.find("beavers"), shown.find("voles"));
  EXPECT_EQ(run->launch.log().find("memory: the conversation is not being kept"), std::string::npos)
      << run->launch.log();
}

// A planted `memory` folder of the older layout is retired at the first start; a second program
// holding the profile's writer lock leaves the next start without memory, said once in the log,
// and the chat still answers.
TEST_F(MemoryProgram, OldDataIsRetiredAndASecondWriterLeavesTheChatWithoutMemory) {
  fs::create_directories(profile() / "memory");
  orvex_testing::write_file(profile() / "memory" / "bank.json", "{}");
  {
    auto run = start();
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y%m%d", &local);
    EXPECT_TRUE(fs::exists(profile() / ("retired-" + std::string(today)) / "memory" / "bank.json"));
    EXPECT_FALSE(fs::exists(profile() / "memory"));
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }

  orvex_testing::FlockHolder holder(lock_file());
  ASSERT_TRUE(holder.started());
  // Held once a probe of our own can no longer take it.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const int fd = ::open(lock_file().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // a probe that won lets go again
    return held;
  }));
  auto run = start();
  say(*run, "are you there");
  const std::string line =
      "memory: the conversation is not being kept: This Orvex memory profile already has a writer";
  const std::string log = run->launch.log();
  EXPECT_EQ(count_of(log, line), 1u) << log;
  EXPECT_NE(log.find("orvex_desktop " + line), std::string::npos) << log;
}

// Clearing the chat starts a new conversation in the memory; the one it ends is consolidated, and
// the observer's request carries its messages.
TEST_F(MemoryProgram, ClearingTheChatConsolidatesTheConversationItEnds) {
  std::mutex mu;
  std::vector<std::string> observed;  // the observer requests' inputs
  endpoint_.on_schema("observations", [&](const Value& input) {
    std::lock_guard lock(mu);
    observed.push_back(orvex_json::to_string(input));
    return std::string(R"({"observations":[]})");
  });
  auto run = start();
  say(*run, "my otter is called Pebble");
  const std::string before = ledger();
  orvex_testing::command_result(static_cast<std::uint16_t>(run->port), "chat.clear", "{}");
  say(*run, "a new start");
  EXPECT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(mu);
    for (const std::string& input : observed) {
      if (input.find("my otter is called Pebble") != std::string::npos && input.find(kAnswer) != std::string::npos)
        return true;
    }
    return false;
  })) << run->launch.log();
  {
    std::lock_guard lock(mu);
    for (const std::string& input : observed) EXPECT_EQ(input.find("a new start"), std::string::npos) << input;
  }
  const std::string after = ledger();
  EXPECT_EQ(count_of(after, "\"conversation_started\""), count_of(before, "\"conversation_started\"") + 1) << after;
  EXPECT_TRUE(run->launch.stop()) << run->launch.err();
}

// A fresh profile, in demo mode.
class DemoMemoryProgram : public MemoryProgram {
 protected:
  void SetUp() override {}
};

// One answered message in demo mode, an orderly end, the memory's ledger removed: the next start
// rebuilds the ledger from the memory's state, and the conversation is all still there, also in
// the state file once the next message is kept.
TEST_F(DemoMemoryProgram, ARemovedLedgerIsRebuiltFromTheStateAndTheConversationStays) {
  constexpr std::string_view kQuestion = "a question about otters";
  constexpr std::string_view kCanned = "Demo mode: no model is connected";
  const auto whole = [&](const std::string& shown) {
    return count_of(shown, kQuestion) == 1 && count_of(shown, kCanned) == 1;
  };
  {
    auto run = start();
    const Value answer = orvex_testing::command(static_cast<std::uint16_t>(run->port), "chat.send",
                                                R"({"message": "a question about otters"})");
    ASSERT_TRUE(answer.is_object() && answer.find("ok") != nullptr && answer.find("ok")->as_bool())
        << orvex_json::to_string(answer);
    const std::string shown = history(*run);
    ASSERT_TRUE(whole(shown)) << shown;
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
  const auto folder = memory_folder();
  ASSERT_TRUE(folder);
  ASSERT_TRUE(fs::remove(*folder / "dag.jsonl"));
  auto run = start();
  std::string again;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    again = history(*run);
    return whole(again);
  })) << again << "\n" << run->launch.log();
  const std::string log = run->launch.log();
  EXPECT_EQ(log.find("memory: the conversation is not being kept"), std::string::npos) << log;
  EXPECT_NE(ledger().find("\"base\""), std::string::npos) << ledger();
  const Value answer = orvex_testing::command(static_cast<std::uint16_t>(run->port), "chat.send",
                                              R"({"message": "a second question about voles"})");
  ASSERT_TRUE(answer.is_object() && answer.find("ok") != nullptr && answer.find("ok")->as_bool())
      << orvex_json::to_string(answer);
  EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  const std::string state = orvex_fs::read_file(*folder / "state.json").value_or("");
  EXPECT_GE(count_of(state, kQuestion), 1u) << state;
  EXPECT_GE(count_of(state, "a second question about voles"), 1u) << state;
}

// The turn summaries a stop cut short: the first run's summariser request is held until the
// program has gone, and the next start finishes them with nothing new said.
TEST_F(MemoryProgram, LearningAStopInterruptedFinishesAfterTheNextStart) {
  struct Stage {
    std::mutex mu;
    std::condition_variable changed;
    std::size_t requests = 0;
    bool answering = false;
  };
  auto stage = std::make_shared<Stage>();
  // Held requests go on once the test ends, whatever it met.
  const std::shared_ptr<void> release(nullptr, [stage](void*) {
    std::lock_guard lock(stage->mu);
    stage->answering = true;
    stage->changed.notify_all();
  });
  endpoint_.on_schema("turn_summaries", [stage](const Value& input) {
    std::unique_lock lock(stage->mu);
    ++stage->requests;
    stage->changed.notify_all();
    stage->changed.wait(lock, [&] { return stage->answering; });
    orvex_json::Array summaries;
    if (const Value* turns = input.find("turns"); turns != nullptr && turns->is_array()) {
      for (const Value& turn : turns->as_array()) {
        summaries.push_back(Value(orvex_json::Object{{"turn", *turn.find("turn")}, {"summary", Value("lives in Paris")}}));
      }
    }
    return orvex_json::to_string(Value(orvex_json::Object{{"summaries", Value(std::move(summaries))}}));
  });
  const auto held_requests = [&] {
    std::lock_guard lock(stage->mu);
    return stage->requests;
  };
  {
    auto run = start();
    say(*run, "I live in Paris these days.");
    ASSERT_TRUE(orvex_testing::eventually([&] { return held_requests() > 0; })) << run->launch.log();
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
  EXPECT_EQ(ledger().find("\"turn_summaries\""), std::string::npos);
  {
    std::lock_guard lock(stage->mu);
    stage->answering = true;
    stage->changed.notify_all();
  }
  auto run = start();
  EXPECT_TRUE(orvex_testing::eventually([&] { return ledger().find("lives in Paris") != std::string::npos; }))
      << run->launch.log();
  EXPECT_NE(ledger().find("\"turn_summaries\""), std::string::npos);
  EXPECT_TRUE(run->launch.stop()) << run->launch.err();
}

// The reply's turn in chat.history: its timing and whether a request is held for it, and the
// request chat.request gives for it; each the same after an orderly end and a new start.
TEST_F(MemoryProgram, ARepliesTimingAndRequestOutliveARestart) {
  struct Seen {
    Value timing;
    Value has_request;
    Value request;
  };
  const auto seen = [&](const Run& run) {
    const auto port = static_cast<std::uint16_t>(run.port);
    const Value shown = orvex_testing::command_result(port, "chat.history", "{}");
    Seen out;
    for (const Value& turn : shown.find("turns")->as_array()) {
      if (turn.find("mine")->as_bool()) continue;
      out.timing = turn.find("timing") != nullptr ? *turn.find("timing") : Value();
      out.has_request = *turn.find("hasRequest");
      const std::string asked = orvex_json::to_string(Value(orvex_json::Object{{"turn", *turn.find("turn")}}));
      out.request = orvex_testing::command(port, "chat.request", asked);
    }
    return out;
  };
  Seen before;
  {
    auto run = start();
    say(*run, "how long do otters sleep");
    before = seen(*run);
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
  ASSERT_TRUE(before.timing.is_object());
  ASSERT_EQ(before.has_request, Value(true));
  ASSERT_NE(before.request.find("result"), nullptr) << orvex_json::to_string(before.request);
  EXPECT_NE(orvex_json::to_string(before.request).find("how long do otters sleep"), std::string::npos);

  auto run = start();
  const Seen after = seen(*run);
  EXPECT_EQ(orvex_json::to_string(after.timing), orvex_json::to_string(before.timing));
  EXPECT_EQ(after.has_request, Value(true));
  EXPECT_EQ(orvex_json::to_string(after.request), orvex_json::to_string(before.request));
  EXPECT_TRUE(run->launch.stop()) << run->launch.err();
}

// What an interrupted removal leaves of the memory (its ledger without the genesis it begins with
// and no state, or its state without the metadata and queue) opens as a new memory under the same
// id, with what was left in the trash; what is said then is kept across a restart.
TEST_F(MemoryProgram, AMemoryAnInterruptedRemovalLeftOpensAfreshAndKeepsWhatIsSaidNext) {
  enum class Left { ledger_without_genesis, state_without_meta };
  const Left cases[] = {Left::ledger_without_genesis, Left::state_without_meta};
  for (const Left left : cases) {
    SCOPED_TRACE(static_cast<int>(left));
    std::error_code ignored;
    fs::remove_all(memory_root(), ignored);
    {
      auto run = start();
      say(*run, "the old conversation about herons");
      EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    }
    const auto folder = memory_folder();
    ASSERT_TRUE(folder);
    if (left == Left::ledger_without_genesis) {
      const std::string whole = ledger();
      ASSERT_NE(whole.find('\n'), std::string::npos);
      orvex_testing::write_file(*folder / "dag.jsonl", whole.substr(whole.find('\n') + 1));
      fs::remove(*folder / "state.json");
    } else {
      fs::remove(*folder / "meta.json");
      fs::remove(*folder / "queue.json");
      fs::remove(*folder / "dag.jsonl");
    }
    {
      auto run = start();
      const auto port = static_cast<std::uint16_t>(run->port);
      EXPECT_TRUE(orvex_testing::eventually([&] {
        return orvex_testing::command(port, "memory.searchTurns", R"({"query":"herons"})").find("result") != nullptr;
      }));
      EXPECT_EQ(run->launch.log().find("the conversation is not being kept"), std::string::npos) << run->launch.log();
      EXPECT_NE(run->launch.log().find("it starts afresh"), std::string::npos) << run->launch.log();
      say(*run, "the new conversation about otters");
      EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    }
    EXPECT_EQ(memory_folder(), folder);
    EXPECT_EQ(ledger().find("herons"), std::string::npos);
    EXPECT_TRUE(fs::exists(memory_root() / "store" / "trash"));
    auto run = start();
    const std::string shown = history(*run);
    EXPECT_NE(shown.find("the new conversation about otters"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("herons"), std::string::npos) << shown;
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
}

// A damaged file of the memory costs that file only: a torn last line of the ledger is trimmed and
// said; a ledger cut short of what the state had folded (a torn last line included), a line of the
// event log that is no event, a garbage event log or queue is set aside as it was and listed by
// memory.catalogue; and every
// turn the person had acknowledged opens again, in the chat's history and in the memory's search.
TEST_F(MemoryProgram, ADamagedMemoryFileCostsOnlyItselfAndEveryTurnOpens) {
  enum class Damage {
    torn_last_line, first_lines, first_line_gone, half_the_bytes, bad_event_line, garbage_events, garbage_queue
  };
  struct Case {
    const char* name;
    Damage damage;
    std::string logged;   // in the log of the start that meets it
    std::string listed;   // what memory.catalogue lists as set aside; empty: nothing
  };
  const Case cases[] = {
      {"a torn last line", Damage::torn_last_line, "trimmed torn final line", ""},
      {"the ledger cut to its first lines", Damage::first_lines, "but the state had folded", "dag.jsonl"},
      {"the ledger without its first line", Damage::first_line_gone, "but the state had folded", "dag.jsonl"},
      {"the ledger cut at half its bytes", Damage::half_the_bytes, "but the state had folded", "dag.jsonl"},
      {"a line of the event log that is no event", Damage::bad_event_line, "the event log", "events.jsonl"},
      {"a garbage event log", Damage::garbage_events, "the event log", "events.jsonl"},
      {"a garbage queue", Damage::garbage_queue, "the import queue", "queue.json"},
  };
  const std::vector<std::string> said = {"a word about otters", "a word about beavers", "a word about voles"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = memory_that_heard(said);
    ASSERT_TRUE(folder);
    const std::string whole = ledger();
    ASSERT_GT(count_of(whole, "\n"), 3u);
    switch (c.damage) {
      case Damage::torn_last_line: orvex_testing::write_file(*folder / "dag.jsonl", whole + R"({"id":"u)"); break;
      case Damage::first_lines: {
        std::size_t end = 0;
        for (int line = 0; line < 3; ++line) end = whole.find('\n', end) + 1;
        orvex_testing::write_file(*folder / "dag.jsonl", whole.substr(0, end));
        break;
      }
      case Damage::first_line_gone:
        orvex_testing::write_file(*folder / "dag.jsonl", whole.substr(whole.find('\n') + 1));
        break;
      case Damage::half_the_bytes: orvex_testing::write_file(*folder / "dag.jsonl", whole.substr(0, whole.size() / 2)); break;
      case Damage::bad_event_line:
        orvex_testing::write_file(*folder / "events.jsonl",
                                  orvex_fs::read_file(*folder / "events.jsonl").value_or("") + "{\"type\":\"x\"}\n");
        break;
      case Damage::garbage_events: orvex_testing::write_file(*folder / "events.jsonl", "[{"); break;
      case Damage::garbage_queue: orvex_testing::write_file(*folder / "queue.json", "[{"); break;
    }
    const std::string damaged = c.listed.empty() ? "" : orvex_fs::read_file(*folder / c.listed).value_or("");
    auto run = start();
    const auto port = static_cast<std::uint16_t>(run->port);
    const std::string shown = history(*run);
    for (const std::string& text : said) EXPECT_EQ(count_of(shown, text), 1u) << text << "\n" << shown;
    const Value found = orvex_testing::command_result(port, "memory.searchTurns", R"({"query":"beavers"})");
    EXPECT_NE(orvex_json::to_string(found), "null");
    EXPECT_NE(orvex_json::to_string(found).find("beavers"), std::string::npos) << orvex_json::to_string(found);
    EXPECT_NE(run->launch.log().find(c.logged), std::string::npos) << run->launch.log();
    EXPECT_EQ(run->launch.log().find("could not be opened"), std::string::npos) << run->launch.log();
    const Value catalogue = orvex_testing::command_result(port, "memory.catalogue", "{}");
    const Value* listed = catalogue.find("setAside");
    ASSERT_TRUE(listed != nullptr && listed->is_array()) << orvex_json::to_string(catalogue);
    if (c.listed.empty()) {
      EXPECT_TRUE(listed->as_array().empty()) << orvex_json::to_string(*listed);
    } else {
      ASSERT_EQ(listed->as_array().size(), 1u) << orvex_json::to_string(*listed);
      const Value& entry = listed->as_array()[0];
      EXPECT_EQ(*entry.string_at("what"), c.listed);
      EXPECT_EQ(*entry.string_at("memory"), folder->filename().string());
      EXPECT_FALSE(entry.string_at("at")->empty());
      EXPECT_TRUE(fs::exists(*folder / *entry.string_at("entry")));
      // Kept as the damage left it: a torn last line is not cut from the copy set aside.
      EXPECT_EQ(orvex_fs::read_file(*folder / *entry.string_at("entry")).value_or(""), damaged);
    }
    keeps_what_is_said_next(std::move(run), said);
  }
}

// The ledger is the record: every file derived from it, and the metadata, missing, empty,
// garbage or a FIFO, costs that file only. Every turn opens, in the history and in the memory's
// search, nothing is left closed, what was set aside is listed, and what is said next is kept
// across another start. Metadata that does not read is written again from the ledger, so the
// catalogue lists the memory with its own id and time.
TEST_F(MemoryProgram, EveryDerivedFileAndTheMetadataMissingEmptyGarbageOrAFifoCostOnlyThemselves) {
  enum class Shape { missing, empty, garbage, fifo };
  const char* const files[] = {"meta.json",    "queue.json",           "state.json",
                               "events.jsonl", "snapshots.index.jsonl", "snapshots.states"};
  const std::vector<std::string> said = {"a word about otters", "a word about beavers"};
  for (const char* file : files) {
    for (const Shape shape : {Shape::missing, Shape::empty, Shape::garbage, Shape::fifo}) {
      SCOPED_TRACE(std::string(file) + (shape == Shape::missing ? " missing"
                                        : shape == Shape::empty ? " empty"
                                        : shape == Shape::garbage ? " garbage"
                                                                  : " a FIFO"));
      const auto folder = memory_that_heard(said);
      ASSERT_TRUE(folder);
      const std::string meta = orvex_fs::read_file(*folder / "meta.json").value_or("");
      const fs::path path = *folder / file;
      std::error_code ignored;
      fs::remove(path, ignored);
      switch (shape) {
        case Shape::missing: break;
        case Shape::empty: orvex_testing::write_file(path, ""); break;
        case Shape::garbage: orvex_testing::write_file(path, "[{\x01 not what it should be"); break;
        case Shape::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      }
      auto run = start();
      const auto port = static_cast<std::uint16_t>(run->port);
      const std::string shown = history(*run);
      for (const std::string& text : said) EXPECT_EQ(count_of(shown, text), 1u) << text << "\n" << shown << run->launch.log();
      const Value found = orvex_testing::command_result(port, "memory.searchTurns", R"({"query":"beavers"})");
      EXPECT_NE(orvex_json::to_string(found).find("beavers"), std::string::npos) << orvex_json::to_string(found);
      EXPECT_EQ(run->launch.log().find("could not be opened"), std::string::npos) << run->launch.log();
      EXPECT_EQ(run->launch.log().find("is not being kept"), std::string::npos) << run->launch.log();
      EXPECT_EQ(memory_folder(), folder);
      const Value catalogue = orvex_testing::command_result(port, "memory.catalogue", "{}");
      const Value* memories = catalogue.find("memories");
      ASSERT_TRUE(memories != nullptr && memories->is_array() && memories->as_array().size() == 1u)
          << orvex_json::to_string(catalogue);
      EXPECT_EQ(*memories->as_array()[0].string_at("id"), folder->filename().string());
      if (std::string_view(file) == "meta.json") {
        EXPECT_NE(run->launch.log().find("it is written again from the ledger's genesis"), std::string::npos)
            << run->launch.log();
        // The time the ledger began, to the day, as the metadata had it.
        const Value* created = memories->as_array()[0].find("created_at");
        ASSERT_TRUE(created != nullptr) << orvex_json::to_string(catalogue);
        const std::string day = orvex_json::to_string(*created).substr(0, 11);
        EXPECT_NE(meta.find(day), std::string::npos) << day << " " << meta;
      }
      // What stood there and did not read is listed as set aside, kept as it was.
      const Value* listed = catalogue.find("setAside");
      ASSERT_TRUE(listed != nullptr && listed->is_array()) << orvex_json::to_string(catalogue);
      for (const Value& entry : listed->as_array()) {
        EXPECT_EQ(*entry.string_at("what"), file) << orvex_json::to_string(*listed);
        EXPECT_TRUE(fs::exists(fs::symlink_status(*folder / *entry.string_at("entry"))));
      }
      if (shape == Shape::garbage || shape == Shape::fifo) {
        EXPECT_FALSE(listed->as_array().empty() && std::string_view(file) != "state.json" &&
                     std::string_view(file) != "snapshots.states")
            << orvex_json::to_string(*listed) << run->launch.log();
      }
      keeps_what_is_said_next(std::move(run), said);
    }
  }
}

// A selection that names a memory there is not: the start selects the default memory and says so,
// and what is said is kept, across a restart.
TEST_F(MemoryProgram, ASelectionNamingAMemoryThatIsNotThereSelectsTheDefaultAndKeepsWhatIsSaid) {
  const fs::path selection = memory_root() / "coordination" / "orvex_memory" / "selection.json";
  {
    std::error_code ignored;
    fs::remove_all(memory_root(), ignored);
    {
      auto run = start();
      say(*run, "the first word about herons");
      EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    }
    const auto folder = memory_folder();
    ASSERT_TRUE(folder);
    ASSERT_TRUE(fs::exists(selection));
    const std::string real = folder->filename().string();
    std::string absent = real;
    absent.back() = absent.back() == '0' ? '1' : '0';
    orvex_testing::write_file(selection, R"({"schema":1,"default_memory":")" + real + R"(","selected_memory":")" +
                                             absent + R"(","pending":null})");
    {
      auto run = start();
      const auto port = static_cast<std::uint16_t>(run->port);
      say(*run, "the second word about otters");
      EXPECT_NE(run->launch.log().find("memory: " + absent), std::string::npos) << run->launch.log();
      EXPECT_EQ(run->launch.log().find("is not being kept"), std::string::npos) << run->launch.log();
      const Value catalogue = orvex_testing::command_result(port, "memory.catalogue", "{}");
      EXPECT_EQ(*catalogue.string_at("selectedId"), real) << orvex_json::to_string(catalogue);
      EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    }
    auto run = start();
    const std::string shown = history(*run);
    EXPECT_EQ(count_of(shown, "the first word about herons"), 1u) << shown;
    EXPECT_EQ(count_of(shown, "the second word about otters"), 1u) << shown;
    EXPECT_NE(ledger().find("the second word about otters"), std::string::npos);
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
}

using orvex_testing::SmallFileSystem;

// A turn answered while the disk is full or read-only is kept: the memory's write of it is held
// and made once there is room again, before and after a restart; one refused is not answered ok.
TEST_F(MemoryProgram, ATurnAnsweredOnAFullOrReadOnlyDiskIsKeptOnceThereIsRoom) {
  SmallFileSystem disk(home());
  ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root: " << disk.error();
  const std::string unsaved = orvex_desktop::testing::use_fake_provider(profile(), server_);
  ASSERT_TRUE(unsaved.empty()) << unsaved;
  enum class Disk { full, read_only };
  for (const Disk how : {Disk::full, Disk::read_only}) {
    // Longer than a page, so that the ledger's record of it needs room the full disk has not.
    std::string text = how == Disk::full ? "a word said on a full disk about kestrels"
                                         : "a word said on a read-only disk about plovers";
    for (int i = 0; text.size() < 6000; ++i) text += " and kestrel number " + std::to_string(i);
    SCOPED_TRACE(text.substr(0, 45));
    auto run = start();
    say(*run, "a word said before about " + std::string(how == Disk::full ? "rooks" : "terns"));
    const auto folder = memory_folder();
    ASSERT_TRUE(folder);
    ASSERT_TRUE(how == Disk::full ? disk.fill() : SmallFileSystem::read_only(*folder, true)) << std::strerror(errno);
    const Value answer = orvex_testing::command(static_cast<std::uint16_t>(run->port), "chat.send",
                                                orvex_json::to_string(Value(orvex_json::Object{{"message", Value(text)}})));
    const bool answered = answer.find("result") != nullptr;
    // The memory cannot have written it yet.
    EXPECT_EQ(ledger().find(text), std::string::npos);
    if (how == Disk::full) {
      disk.make_room();
    } else {
      ASSERT_TRUE(SmallFileSystem::read_only(*folder, false)) << std::strerror(errno);
    }
    if (answered) {
      EXPECT_TRUE(orvex_testing::eventually([&] { return ledger().find(text) != std::string::npos; }))
          << run->launch.log();
      EXPECT_TRUE(orvex_testing::eventually(
          [&] { return run->launch.log().find("the chat record that was held is written") != std::string::npos; }))
          << run->launch.log();
    }
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    auto again = start();
    const std::string shown = history(*again);
    EXPECT_EQ(count_of(shown, text), answered ? 1u : 0u) << orvex_json::to_string(answer) << "\n" << shown;
    EXPECT_TRUE(again->launch.stop()) << again->launch.err();
  }
}

// A memory set aside whole is listed by memory.catalogue with when it went, and memory.restore
// brings it back: the memory in use is swapped at the next start, and the one that stood in for it
// is set aside and listed in its turn, so that nothing said in either is lost.
TEST_F(MemoryProgram, AMemorySetAsideWholeIsListedAndBroughtBack) {
  {
    auto run = start();
    say(*run, "the old conversation about herons");
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
  const auto folder = memory_folder();
  ASSERT_TRUE(folder);
  const std::string whole = ledger();
  // A ledger that does not hold together and no state to keep: the memory is set aside whole.
  orvex_testing::write_file(*folder / "dag.jsonl", whole.substr(whole.find('\n') + 1));
  fs::remove(*folder / "state.json");
  std::string entry;
  {
    auto run = start(true);
    const auto port = static_cast<std::uint16_t>(run->port);
    const Value catalogue = orvex_testing::command_result(port, "memory.catalogue", "{}");
    const Value* listed = catalogue.find("setAside");
    ASSERT_TRUE(listed != nullptr && listed->is_array()) << orvex_json::to_string(catalogue);
    ASSERT_EQ(listed->as_array().size(), 1u) << orvex_json::to_string(*listed);
    const Value& aside = listed->as_array()[0];
    EXPECT_EQ(*aside.string_at("what"), "memory");
    EXPECT_EQ(*aside.string_at("memory"), folder->filename().string());
    EXPECT_FALSE(aside.string_at("at")->empty());
    entry = *aside.string_at("entry");
    say(*run, "the stand-in conversation about otters");
    // Mended where it is kept, it is asked back; an entry the trash does not hold is refused.
    orvex_testing::write_file(memory_root() / "store" / "trash" / entry / "dag.jsonl", whole);
    const Value unknown = orvex_testing::command(port, "memory.restore", R"({"entry":"no-such-entry"})");
    EXPECT_EQ(unknown.find("result"), nullptr) << orvex_json::to_string(unknown);
    const Value restored = orvex_testing::command_result(
        port, "memory.restore", orvex_json::to_string(Value(orvex_json::Object{{"entry", Value(entry)}})));
    EXPECT_EQ(orvex_json::to_string(restored),
              R"({"memory":")" + folder->filename().string() + R"(","atNextStart":true})");
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
  auto run = start();
  const std::string shown = history(*run);
  EXPECT_NE(shown.find("herons"), std::string::npos) << shown << run->launch.log();
  EXPECT_NE(run->launch.log().find("to make room for the memory brought back"), std::string::npos) << run->launch.log();
  const Value catalogue = orvex_testing::command_result(static_cast<std::uint16_t>(run->port), "memory.catalogue", "{}");
  const Value* listed = catalogue.find("setAside");
  ASSERT_TRUE(listed != nullptr && listed->is_array()) << orvex_json::to_string(catalogue);
  ASSERT_EQ(listed->as_array().size(), 1u) << orvex_json::to_string(*listed);
  const std::string stand_in = *listed->as_array()[0].string_at("entry");
  EXPECT_NE(stand_in, entry);
  EXPECT_NE(orvex_fs::read_file(memory_root() / "store" / "trash" / stand_in / "dag.jsonl").value_or("").find("otters"),
            std::string::npos);
  EXPECT_TRUE(run->launch.stop()) << run->launch.err();
}

// What stands in place of a profile file is read as a regular file only, within the bound its
// store names: a FIFO nobody writes to or a link to a device that never ends leaves the start and
// the memory working, and a notes file over its bound is kept aside with a line in the log.
TEST_F(MemoryProgram, AProfileFileThatIsNoRegularFileOrTooLargeHoldsNeitherTheStartNorTheMemory) {
  {
    auto run = start();
    say(*run, "a first word so that the memory has notes");
    EXPECT_TRUE(run->launch.stop()) << run->launch.err();
  }
  const fs::path notes = memory_root() / "chat-notes.json";
  ASSERT_TRUE(fs::exists(notes));
  enum class Put { fifo, zero_device, oversized };
  struct Case {
    std::string name;
    fs::path file;
    Put put;
    std::string logged;
  };
  const Case cases[] = {
      {"a FIFO as the settings", profile() / "settings.json", Put::fifo, "not a regular file"},
      {"a FIFO as the notes", notes, Put::fifo, "the chat's notes could not be read: not a regular file"},
      {"the zero device as the notes", notes, Put::zero_device, "the chat's notes could not be read: not a regular file"},
      {"notes over their bound", notes, Put::oversized, "the chat's notes file is over 8388608 bytes; it is kept aside as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = orvex_fs::read_file(c.file).value_or("");
    fs::remove(c.file);
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0); break;
      case Put::zero_device: fs::create_symlink("/dev/zero", c.file); break;
      case Put::oversized:
        orvex_testing::write_file(c.file, R"({"conversation":"x","requests":[],"timings":[],"pad":")" +
                                              std::string(9u << 20, 'a') + R"("})");
        break;
    }
    {
      auto run = start();
      const auto port = static_cast<std::uint16_t>(run->port);
      ASSERT_NE(port, 0);
      EXPECT_TRUE(orvex_testing::eventually([&] {
        return orvex_testing::command(port, "memory.searchTurns", R"({"query":"first"})").find("result") != nullptr;
      }));
      // The settings' refusal goes to the standard error, the notes' to the log.
      EXPECT_TRUE(orvex_testing::eventually(
          [&] { return (run->launch.log() + run->launch.err()).find(c.logged) != std::string::npos; }))
          << run->launch.log() << run->launch.err();
      EXPECT_TRUE(run->launch.stop()) << run->launch.err();
    }
    if (c.put == Put::oversized) {
      bool aside = false;
      for (const auto& entry : fs::directory_iterator(memory_root())) {
        aside = aside || entry.path().filename().string().starts_with("chat-notes.json.too-large-");
      }
      EXPECT_TRUE(aside);
    }
    std::error_code ignored;
    fs::remove(c.file, ignored);
    orvex_testing::write_file(c.file, kept);
  }
}

}  // namespace
