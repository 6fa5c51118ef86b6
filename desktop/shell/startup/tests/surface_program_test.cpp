// Every command of the `wm` surface reaches its subsystem on the real program: each name the
// surface lists (its members and the commands deliberately left off it, as `dispatched_wires`
// gives them) is called with empty arguments over the command port of a fresh profile, headless,
// and none answers "unknown_command" or "unavailable", except the few that this machine cannot
// serve, listed below with the reason. The commands that would end or upset the program with empty
// arguments are either the person's alone (a port client is refused them, which is checked) or
// called after all the others, each in a launch of its own. Names are answered a batch at a time,
// concurrently; every wait is for the answers themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/surface/builtin.h"
#include "desktop/surface/generate.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;

struct Excepted {
  std::string_view wire;
  std::string_view reason;
};

// The commands that answer "unavailable" here because this machine lacks what they need.
constexpr Excepted kMachineLacks[] = {
    {"system.requestAccess", "asks the person for a folder through the folder picker, which only the windowed shell has"},
};

// The commands that end the program, each called in a launch of its own once the others have
// answered.
constexpr Excepted kEndTheProgram[] = {
    {"system.shutdown", "ends the program"},
};

// The commands that would end or upset the program, which a port client is refused as the
// person's own: were one let through, the others would not be answered on the profile they began
// with.
constexpr std::string_view kThePersonsOwn[] = {
    "system.factoryReset", "system.installUpdate", "system.testCrash", "workspace.trash",
};

const Excepted* find(std::span<const Excepted> list, std::string_view wire) {
  const auto it = std::ranges::find(list, wire, &Excepted::wire);
  return it == list.end() ? nullptr : &*it;
}

std::string code_of(const Value& answer) {
  const Value* error = answer.find("error");
  const std::string* code = error != nullptr ? error->string_at("code") : nullptr;
  return code != nullptr ? *code : std::string();
}

// The surface's names, each once, in the surface's order.
std::vector<std::string> surface_names() {
  std::vector<std::string> names;
  std::set<std::string_view> seen;
  for (std::string_view wire : orvex_surface::dispatched_wires(orvex_surface::builtin())) {
    if (seen.insert(wire).second) names.emplace_back(wire);
  }
  return names;
}

// The answers to `names` with empty arguments, in their order, asked from `workers` threads at
// once; JSON null for a name that got no answer.
std::vector<Value> answers(std::uint16_t port, const std::vector<std::string>& names, std::size_t workers) {
  std::vector<Value> out(names.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      for (std::size_t at = next++; at < names.size(); at = next++) out[at] = orvex_testing::command(port, names[at], "{}");
    });
  }
  for (std::thread& thread : threads) thread.join();
  return out;
}

// A fresh profile's program, headless, with the browser commands' scratch (a Chromium profile,
// screenshots) inside the test's folder.
struct Program {
  explicit Program(const std::filesystem::path& dir)
      : launch(ORVEX_DESKTOP_BINARY, dir / "home", options(dir)), port(launch.port()) {}
  static orvex_testing::LaunchOptions options(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "tmp");
    return orvex_testing::LaunchOptions{.env = {{"TMPDIR", (dir / "tmp").string()}}};
  }
  orvex_testing::Launch launch;
  std::optional<int> port;
};

TEST(SurfaceProgram, EveryCommandOfTheSurfaceIsReachedWithEmptyArguments) {
  const std::vector<std::string> all = surface_names();
  ASSERT_GT(all.size(), 100u);
  for (const Excepted& e : kMachineLacks) {
    EXPECT_NE(std::ranges::find(all, e.wire), all.end()) << e.wire << " is no longer on the surface";
  }
  for (const Excepted& e : kEndTheProgram) {
    EXPECT_NE(std::ranges::find(all, e.wire), all.end()) << e.wire << " is no longer on the surface";
  }
  std::vector<std::string> names;
  for (const std::string& name : all) {
    if (find(kEndTheProgram, name) == nullptr) names.push_back(name);
  }

  orvex_testing::TempDir dir{"orvex-surface-program"};
  Program program(dir.path() / "all");
  ASSERT_TRUE(program.port.has_value()) << program.launch.err();
  const auto port = static_cast<std::uint16_t>(*program.port);
  const std::vector<Value> answered = answers(port, names, 8);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_FALSE(answered[i].is_null()) << "no answer; the program's errors:\n" << program.launch.err();
    const std::string code = code_of(answered[i]);
    EXPECT_NE(code, "unknown_command") << orvex_json::to_string(answered[i]);
    if (code == "unavailable" && find(kMachineLacks, names[i]) == nullptr) {
      ADD_FAILURE() << "answered unavailable: " << orvex_json::to_string(answered[i]);
    }
    if (std::ranges::find(kThePersonsOwn, names[i]) != std::end(kThePersonsOwn)) {
      EXPECT_EQ(code, "consent_is_the_persons") << orvex_json::to_string(answered[i]);
    }
  }
  // None of them ended the program.
  EXPECT_EQ(orvex_json::to_string(orvex_testing::command_result(port, "system.ping", "{}")), R"({"pong":true})");
  EXPECT_TRUE(program.launch.stop()) << program.launch.err();

  for (const Excepted& e : kEndTheProgram) {
    SCOPED_TRACE(e.wire);
    Program alone(dir.path() / std::string(e.wire));
    ASSERT_TRUE(alone.port.has_value()) << alone.launch.err();
    const Value answer = orvex_testing::command(static_cast<std::uint16_t>(*alone.port), e.wire, "{}");
    const std::string code = code_of(answer);
    EXPECT_NE(code, "unknown_command") << orvex_json::to_string(answer);
    EXPECT_NE(code, "unavailable") << orvex_json::to_string(answer);
    EXPECT_EQ(alone.launch.wait_exit(), 0) << alone.launch.err();
  }
}

}  // namespace
