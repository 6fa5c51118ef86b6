// `terminal.exec` with real bash on real pseudo-terminals whose output reaches the host's event bus:
// commands that finish with their status and output, lines no shell reads, commands that outlast
// their limit or end the shell, runs side by side in one terminal, other windows' events, the
// refusals; and the typed line, the reading of the output, its tidying and the answer.
#include "desktop/terminal/exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_terminal::pty::exec {
namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
constexpr std::string_view kOther = "0123456789abcdef0123456789abcdef";

std::string start_of(std::string_view nonce) { return "\x1b]777;orvex;" + std::string(nonce) + ";start\x07"; }
std::string head_of(std::string_view nonce) { return "\x1b]777;orvex;" + std::string(nonce) + ";end;"; }
std::string end_of(std::string_view nonce, std::string_view status) {
  return head_of(nonce) + std::string(status) + "\x07";
}

std::string seen_text(const Seen& seen) {
  if (std::holds_alternative<NotStarted>(seen)) return "NotStarted";
  if (const auto* running = std::get_if<Running>(&seen)) return "Running(" + running->output + ")";
  const auto& finished = std::get<Finished>(seen);
  return "Finished(" + finished.output + ", " + std::to_string(finished.exit) + ")";
}

BuildGuard allow_all() {
  return [](orvex_host::host::Host&, std::string_view, const std::optional<std::string>&) -> Result<void> {
    return {};
  };
}

// A home folder of its own and bash as the shell; sessions route their output to the fake host's
// bus.
class TerminalExecTest : public ::testing::Test {
 protected:
  TerminalExecTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
  }
  ~TerminalExecTest() override { manager_.close_all(); }

  void open(const std::string& id, std::optional<std::string> command = std::nullopt) {
    ASSERT_TRUE(manager_.open_in(id, BusRoute{host_}, home_.path().string(), std::move(command)));
  }

  orvex_engine::Task<Result<Value>> start(std::string window, std::string command,
                                          std::optional<std::uint64_t> timeout_ms = std::nullopt,
                                          BuildGuard guard = allow_all(),
                                          std::optional<std::string> workspace = std::nullopt) {
    return run(host_, manager_, ExecArgs{std::move(window), std::move(command), timeout_ms}, std::move(workspace),
               std::move(guard));
  }

  Result<Value> exec(std::string window, std::string command, std::optional<std::uint64_t> timeout_ms = std::nullopt,
                     BuildGuard guard = allow_all(), std::optional<std::string> workspace = std::nullopt) {
    return orvex_engine::block_on(engine_, start(std::move(window), std::move(command), timeout_ms, std::move(guard),
                                                 std::move(workspace)));
  }

  // What a run's watch shows of `command` typed into window `id`, waited for until it finishes
  // or `limit` passes, and the most bytes its collector held meanwhile.
  struct Watched {
    Seen seen;
    std::size_t peak_held = 0;
  };
  Watched watch(const std::string& id, const std::string& command, std::chrono::milliseconds limit) {
    auto w = std::make_shared<Watch>(host_->bus().subscribe(), id, kNonce);
    EXPECT_TRUE(manager_.write(id, wrap(command, kNonce)));
    (void)orvex_engine::block_on(engine_, follow_for(w, limit));
    std::lock_guard lock(w->mu);
    return {w->collector.seen(), w->collector.peak_held()};
  }
  static orvex_engine::Task<bool> follow_for(std::shared_ptr<Watch> w, std::chrono::milliseconds limit) {
    const orvex_clock::SystemClock clock;
    orvex_engine::Race<bool> race(clock);
    race.add(follow(std::move(w)));
    auto first = co_await race.next(orvex_clock::deadline_after(clock, limit));
    co_return first.has_value();
  }

  static std::string shown(const Result<Value>& got) {
    return got ? orvex_json::to_string(*got) : got.error().debug_string();
  }

  orvex_testing::TempDir home_{"orvex-exec-home"};
  orvex_testing::SavedEnv saved_{"HOME", "SHELL"};
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  PtyManager manager_;
  orvex_engine::Engine engine_{2};
};

TEST_F(TerminalExecTest, CommandsThatFinishAnswerTheirStatusAndTidiedOutput) {
  struct Case {
    std::string command;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"true", R"({"ran":true,"exit":0,"output":""})"},
      {"false", R"({"ran":true,"exit":1,"output":""})"},
      {"sh -c 'printf hi; exit 3'", R"({"ran":true,"exit":3,"output":"hi"})"},
      // The terminal turns each LF into CR LF as well: CR CR LF, CR LF and LF all end as LF.
      {R"(printf 'a\r\nb\r\n')", R"({"ran":true,"exit":0,"output":"a\nb"})"},
      {R"(printf '\n\none\ntwo\n\n')", R"({"ran":true,"exit":0,"output":"one\ntwo"})"},
      {R"x(echo "it's $((6*7))")x", R"({"ran":true,"exit":0,"output":"it's 42"})"},
      // Colours the command prints stay.
      {R"(printf '\033[31mred\033[0m\n')", R"({"ran":true,"exit":0,"output":"\u001b[31mred\u001b[0m"})"},
      // A marker of another run is output like any other.
      {"printf '\\033]777;orvex;" + std::string(kOther) + ";end;0\\007'; (exit 4)",
       R"({"ran":true,"exit":4,"output":"\u001b]777;orvex;)" + std::string(kOther) + R"(;end;0\u0007"})"},
  };
  open("w1");
  for (const Case& c : cases) {
    EXPECT_EQ(shown(exec("w1", c.command)), c.answer) << c.command;
  }
}

TEST_F(TerminalExecTest, NoTimeToWaitAnswersAtOnceThatTheLineWasNotSeenToStart) {
  open("w1");
  EXPECT_EQ(shown(exec("w1", "true", 0)), orvex_json::to_string(answer(NotStarted{}, "w1", 0)));
}

// A limit beyond what the clock can hold is no limit: the run waits for the end.
TEST_F(TerminalExecTest, TheLargestLimitStillWaitsForTheEnd) {
  open("w1");
  EXPECT_EQ(shown(exec("w1", "sleep 1; (exit 2)", std::numeric_limits<std::uint64_t>::max())),
            R"({"ran":true,"exit":2,"output":""})");
}

// `cat` holds the terminal: it echoes the line back, markers only as printf formats.
TEST_F(TerminalExecTest, ALineTypedIntoAProgramThatIsNoShellNeverStarts) {
  open("w1", "cat");
  EXPECT_EQ(shown(exec("w1", "true", 1500)), orvex_json::to_string(answer(NotStarted{}, "w1", 1)));
}

TEST_F(TerminalExecTest, ACommandThatOutlastsTheDefaultLimitIsStillRunningWithItsOutputSoFar) {
  open("w1");
  EXPECT_EQ(shown(exec("w1", "printf 'so\\r\\nfar\\n'; sleep 60")),
            orvex_json::to_string(answer(Running{"so\nfar"}, "w1", 15)));
}

TEST_F(TerminalExecTest, AShellThatExitsEndsTheWaitAtOnceUnconfirmed) {
  open("w1");
  const Result<Value> got = exec("w1", "exit");
  ASSERT_TRUE(got) << shown(got);
  ASSERT_TRUE(got->string_at("output"));
  // A login shell may say "logout" on its way out.
  const std::string output = *got->string_at("output");
  bool before_limit = false;
  for (std::uint64_t seconds = 0; seconds < 15; ++seconds) {
    before_limit = before_limit || *got == answer(Running{output}, "w1", seconds);
  }
  EXPECT_TRUE(before_limit) << shown(got);
}

// Both lines are typed before either has run: each answer has its own status and output. The
// shell is held at a line of the test's own until the terminal has echoed both typed lines, so
// that neither is typed (and echoed into the other's output) while the other runs.
TEST_F(TerminalExecTest, RunsSideBySideInOneTerminalFindOnlyTheirOwnMarkers) {
  open("w1");
  const std::filesystem::path gate = home_.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  orvex_host::events::EventBus::Receiver rx = host_->bus().subscribe();
  std::string printed;
  const auto shows = [&](std::string_view text) {
    return orvex_testing::eventually([&] {
      while (auto got = rx.try_recv()) {
        const auto* out = std::get_if<orvex_desktop_model::events::TerminalOutput>(&got->event);
        if (out != nullptr && out->window_id == "w1") printed += out->data;
      }
      return printed.find(text) != std::string::npos;
    });
  };
  // The holding line says that it runs in words its own echo does not hold ("held-here").
  ASSERT_TRUE(manager_.write("w1", "printf '%s-%s\\n' held here; read -r _ < '" + gate.string() + "'\r"));
  ASSERT_TRUE(shows("held-here")) << printed;
  auto slow = orvex_engine::spawn(engine_, start("w1", "sleep 1; printf first; (exit 5)"));
  auto quick = orvex_engine::spawn(engine_, start("w1", "printf second"));
  ASSERT_TRUE(shows("printf first; (exit 5)")) << printed;
  ASSERT_TRUE(shows("printf second;")) << printed;
  std::ofstream(gate) << "go\n";
  EXPECT_EQ(shown(slow.get()), R"({"ran":true,"exit":5,"output":"first"})");
  EXPECT_EQ(shown(quick.get()), R"({"ran":true,"exit":0,"output":"second"})");
}

// Another window echoes this run's start and a complete end marker and exits, over and over:
// none of it ends or enters this run.
TEST_F(TerminalExecTest, OtherWindowsEventsNeverReachTheRun) {
  open("w1");
  std::atomic<bool> done{false};
  std::thread other([&] {
    orvex_host::events::EventBus::Receiver rx = host_->bus().subscribe();
    std::optional<std::string> nonce;
    while (!done.load()) {
      while (auto got = rx.try_recv()) {
        const auto* out = std::get_if<orvex_desktop_model::events::TerminalOutput>(&got->event);
        if (nonce || out == nullptr || out->window_id != "w1") continue;
        const std::size_t at = out->data.find("\x1b]777;orvex;");
        if (at != std::string::npos && out->data.size() >= at + 12 + 32) nonce = out->data.substr(at + 12, 32);
      }
      if (nonce) {
        host_->bus().emit(orvex_desktop_model::WmEvent(orvex_desktop_model::events::TerminalOutput{
            "w2", start_of(*nonce) + "theirs" + end_of(*nonce, "0"), 0}));
        host_->bus().emit(orvex_desktop_model::WmEvent(orvex_desktop_model::events::TerminalExited{"w2"}));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const Result<Value> got = exec("w1", "printf mine; sleep 30", 2000);
  done = true;
  other.join();
  EXPECT_EQ(shown(got), orvex_json::to_string(answer(Running{"mine"}, "w1", 2)));
}

// What an answer carries of an output that the terminal printed as `printed` (line ends as line
// feeds): all of it tidied, or, when longer than the bound, its last `kKeptOutput` bytes from the
// first whole character, without the line feeds at the end, after the line saying what was cut.
std::string kept_of(const std::string& printed) {
  if (printed.size() <= kKeptOutput) return tidy(printed);
  std::string_view tail = std::string_view(printed).substr(printed.size() - kKeptOutput);
  while ((static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.remove_prefix(1);
  const std::size_t trailing = tail.size() - (tail.find_last_not_of('\n') + 1);
  tail.remove_suffix(trailing);
  return cut_line(printed.size() - trailing, tail.size()) + std::string(tail);
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Producers of large outputs on real terminals: each answer carries at most the bound of output
// (after a line that counts what was cut and the whole), fits what a script is handed in one
// piece, and the run's collector never holds more than twice the bound, however much the command
// prints; the count in that line shows every byte came by.
TEST_F(TerminalExecTest, LargeOutputsAreAnsweredAsTheirLastBytesWithinBoundedMemory) {
  std::string lines;
  for (int i = 1; i <= 600'000; ++i) lines += std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string command;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"one huge line", "head -c 8000000 /dev/zero | tr '\\0' a", std::string(8'000'000, 'a')},
      {"many lines", "seq 600000", lines},
      // 2,000,000 bytes: the last 1 MiB begins inside the four-byte character of a line.
      {"characters cut at the bound", R"sh(yes "$(printf '\342\202\254\360\237\230\200\303\251')" | head -n 200000)sh", repeated("\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\n", 200'000)},
      {"exactly the bound", "head -c 1048576 /dev/zero | tr '\\0' b", std::string(kKeptOutput, 'b')},
      {"one byte more", "head -c 1048577 /dev/zero | tr '\\0' b", std::string(kKeptOutput + 1, 'b')},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = "w" + std::to_string(i);
    open(id);
    const Watched got = watch(id, c.command, std::chrono::minutes(2));
    const auto* finished = std::get_if<Finished>(&got.seen);
    ASSERT_NE(finished, nullptr) << seen_text(got.seen).substr(0, 200);
    EXPECT_EQ(finished->exit, 0);
    const std::string expected = kept_of(c.printed);
    EXPECT_EQ(finished->output.size(), expected.size());
    EXPECT_TRUE(finished->output == expected) << finished->output.substr(0, 200);
    EXPECT_TRUE(orvex_json::valid_utf8(finished->output));
    EXPECT_LE(got.peak_held, 2 * kKeptOutput + 4096);
    EXPECT_LE(orvex_json::to_string(answer(got.seen, id, 0)).size(), orvex_wm_types::answer::kScriptAnswerBound);
  }
}

// `yes` prints until the time limit: the answer says it is still running and carries the last
// bytes of what it printed so far, the line before them counting all of it; the run's watch held
// no more than twice the bound.
TEST_F(TerminalExecTest, EndlessOutputStoppedByTheTimeLimitIsAnsweredAsItsLastBytes) {
  const std::regex cut(R"(… ([0-9]+) bytes left out: the output came to ([0-9]+) bytes \([0-9.]+ [KM]?B\), )"
                       R"(of which the last ([0-9]+) follow\n)");
  const auto check = [&](const std::string& output) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(output, found, cut, std::regex_constants::match_continuous))
        << output.substr(0, 200);
    const std::uint64_t left_out = std::stoull(found[1].str());
    const std::uint64_t total = std::stoull(found[2].str());
    const std::uint64_t last = std::stoull(found[3].str());
    const std::string rest = found.suffix().str();
    EXPECT_EQ(left_out + last, total);
    EXPECT_GT(total, kKeptOutput);
    EXPECT_EQ(rest.size(), last);
    EXPECT_GE(last, kKeptOutput - 1);  // without the line feed at its end
    EXPECT_LE(last, kKeptOutput);
    EXPECT_EQ(rest.find_first_not_of("y\n"), std::string::npos);
    EXPECT_EQ(rest.find("yy"), std::string::npos);
    EXPECT_EQ(rest.find("\n\n"), std::string::npos);
  };
  open("w1");
  const Watched got = watch("w1", "yes", std::chrono::milliseconds(3000));
  const auto* running = std::get_if<Running>(&got.seen);
  ASSERT_NE(running, nullptr) << seen_text(got.seen).substr(0, 200);
  check(running->output);
  EXPECT_LE(got.peak_held, 2 * kKeptOutput + 4096);
  manager_.close("w1");

  // The same through the command, in a terminal of its own.
  open("w2");
  const Result<Value> ran = exec("w2", "yes", 3000);
  ASSERT_TRUE(ran) << ran.error().debug_string();
  EXPECT_EQ(ran->find("ran") != nullptr ? *ran->find("ran") : Value(), Value(false));
  ASSERT_TRUE(ran->string_at("output"));
  check(*ran->string_at("output"));
  EXPECT_LE(orvex_json::to_string(*ran).size(), orvex_wm_types::answer::kScriptAnswerBound);
}

TEST_F(TerminalExecTest, RefusedRunsAnswerTheirErrorAndTypeNothing) {
  const std::filesystem::path second = home_.path() / "second-line-ran";
  struct Case {
    std::string window;
    std::string command;
    ApiError error;
  };
  const ApiError one_line("invalid_args", "terminal.exec runs one command line");
  const std::vector<Case> cases = {
      {"app:notes", "true",
       ApiError("invalid_args", "app:notes belongs to an app; drive it through that app, not terminal.exec")},
      {"w-none", "true", ApiError("not_found", "no terminal window w-none")},
      {"w1", "true\ntouch " + second.string(), one_line},
      {"w1", "true\rtouch " + second.string(), one_line},
      {"w1", "true\x03", one_line},
      {"w1", "true\x04", one_line},
      {"w1", "echo \x1b[A", one_line},
      {"w1", "truex\x7f", one_line},
      {"w1", std::string(1'048'576, 'x'),
       ApiError("pty_error", "the program in this terminal is not reading its input: 0 KB already waiting")},
  };
  open("w1");
  open("app:notes");  // a package's window is refused even with a session
  for (const Case& c : cases) {
    const Result<Value> got = exec(c.window, c.command);
    ASSERT_FALSE(got) << c.window << " " << shown(got);
    EXPECT_EQ(got.error(), c.error) << c.window;
  }
  // The shell got none of those lines: the next one is the first it runs.
  EXPECT_EQ(shown(exec("w1", "printf 'first|'; history | wc -l")), R"({"ran":true,"exit":0,"output":"first|1"})");
  EXPECT_FALSE(std::filesystem::exists(second));
}

TEST_F(TerminalExecTest, TheGuardSeesTheCommandAndWorkspaceAndItsRefusalIsTheAnswer) {
  const std::filesystem::path built = home_.path() / "built";
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  const BuildGuard refuse = [&](orvex_host::host::Host&, std::string_view command,
                                const std::optional<std::string>& workspace) -> Result<void> {
    asked.emplace_back(std::string(command), workspace);
    return std::unexpected(ApiError("low_disk_space", "Starting this build needs room"));
  };
  open("w1");
  const std::string command = "touch " + built.string();
  const Result<Value> got = exec("w1", command, std::nullopt, refuse, std::string("ws-1"));
  ASSERT_FALSE(got) << shown(got);
  EXPECT_EQ(got.error(), ApiError("low_disk_space", "Starting this build needs room"));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::optional<std::string>>>{{command, "ws-1"}}));
  EXPECT_EQ(shown(exec("w1", "true")), R"({"ran":true,"exit":0,"output":""})");
  EXPECT_FALSE(std::filesystem::exists(built));
}

TEST(TerminalExecWrapTest, TheLineHoldsTheMarkersOnlyAsPrintfFormats) {
  const std::string line = wrap("make -j8", kNonce);
  EXPECT_EQ(line, "printf '\\033]777;orvex;00112233445566778899aabbccddeeff;start\\007'; make -j8; "
                  "printf '\\033]777;orvex;00112233445566778899aabbccddeeff;end;%d\\007' $?\r");
  // Its echo is no marker.
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find('\x07'), std::string::npos);
  EXPECT_EQ(parse(line, kNonce), Seen(NotStarted{}));
}

TEST(TerminalExecParseTest, TheOutputIsReadBetweenThisRunsMarkers) {
  const std::string start = start_of(kNonce);
  struct Case {
    std::string name;
    std::string output;
    Seen seen;
  };
  const std::vector<Case> cases = {
      {"nothing", "", NotStarted{}},
      {"the echo of the line", "$ " + wrap("ls", kNonce) + "\n", NotStarted{}},
      {"another run's start", start_of(kOther) + "x" + end_of(kOther, "0"), NotStarted{}},
      {"a cut start", "\x1b]777;orvex;" + std::string(kNonce) + ";sta", NotStarted{}},
      {"started", "$ prompt" + start + "\r\npartial\r\n", Running{"partial"}},
      {"finished", "$ prompt" + start + "out\r\n" + end_of(kNonce, "0") + "$ ", Finished{"out", 0}},
      {"negative", start + end_of(kNonce, "-2"), Finished{"", -2}},
      {"plus sign", start + end_of(kNonce, "+3"), Finished{"", 3}},
      {"white space around", start + "a" + end_of(kNonce, " 7\t"), Finished{"a", 7}},
      {"largest", start + end_of(kNonce, "2147483647"), Finished{"", 2147483647}},
      {"smallest", start + end_of(kNonce, "-2147483648"), Finished{"", -2147483647 - 1}},
      {"too large", start + "a" + end_of(kNonce, "2147483648"), Running{"a"}},
      {"cut before the BEL", start + "a\r\n" + head_of(kNonce) + "0", Running{"a"}},
      {"head only", start + "a" + head_of(kNonce), Running{"a"}},
      {"no status", start + "a" + end_of(kNonce, ""), Running{"a"}},
      {"not a number", start + "a" + end_of(kNonce, "x1"), Running{"a"}},
      {"two signs", start + "a" + end_of(kNonce, "+-1"), Running{"a"}},
      {"two numbers", start + "a" + end_of(kNonce, "1 2"), Running{"a"}},
      {"a status too long to be one", start + "a" + end_of(kNonce, std::string(64, ' ') + "1"), Running{"a"}},
      {"invalid text", start + "a" + end_of(kNonce, "1\xff"), Running{"a"}},
      {"another run's end inside", start + "a" + end_of(kOther, "0") + "b", Running{"a" + end_of(kOther, "0") + "b"}},
      {"the first end counts", start + "a" + end_of(kNonce, "1") + "b" + end_of(kNonce, "2"), Finished{"a", 1}},
      {"another run around this one",
       start_of(kOther) + "x" + start + "mine" + end_of(kNonce, "0") + end_of(kOther, "9"), Finished{"mine", 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seen_text(parse(c.output, kNonce)), seen_text(c.seen)) << c.name;
  }
}

// Whatever the cut between two pieces (and a byte at a time), a collector shows what the whole
// shows; one with a bound shows the end of a longer body after the line that counts it.
TEST(TerminalExecCollectorTest, PiecesCutAnywhereShowWhatTheWholeShows) {
  const std::string start = start_of(kNonce);
  const std::vector<std::string> outputs = {
      "$ " + wrap("ls", kNonce) + "\r\n" + start + "\r\nout\r\n" + end_of(kNonce, "0") + "$ ",
      start + "a\r\n" + head_of(kNonce) + "0",
      start + "a" + end_of(kNonce, " 7\t") + "after",
      start + "a" + end_of(kOther, "0") + "b",
      start + "a" + end_of(kNonce, "1") + "b" + end_of(kNonce, "2"),
      start_of(kOther) + "x" + start + "mine" + end_of(kNonce, "0") + end_of(kOther, "9"),
      start + "\x1b]777;orvex;" + std::string(kNonce) + ";en\x1b]777;orvex;" + end_of(kNonce, "5"),
      start + "a" + end_of(kNonce, std::string(65, ' ') + "1"),
  };
  for (const std::string& output : outputs) {
    const std::string whole = seen_text(parse(output, kNonce));
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
      Collector collector(kNonce);
      collector.feed(std::string_view(output).substr(0, cut));
      collector.feed(std::string_view(output).substr(cut));
      EXPECT_EQ(seen_text(collector.seen()), whole) << cut << " in " << output;
    }
    Collector bytewise(kNonce);
    for (const char c : output) bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(seen_text(bytewise.seen()), whole) << output;
  }

  Collector bounded(kNonce, 16);
  const std::string body(100, 'x');
  const std::string output = start + body + end_of(kNonce, "0");
  for (std::size_t at = 0; at < output.size(); at += 7) bounded.feed(std::string_view(output).substr(at, 7));
  EXPECT_EQ(seen_text(bounded.seen()), seen_text(Finished{cut_line(100, 16) + std::string(16, 'x'), 0}));
}

// The tail of a tidied text, fed in pieces and a byte at a time.
TEST(TerminalExecTidyTailTest, ALongTextIsItsLastBytesAfterALineThatCountsWhatWasLeftOut) {
  struct Case {
    std::string name;
    std::size_t keep;
    std::vector<std::string> pieces;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"shorter", 8, {"ab", "cd"}, "abcd"},
      {"as long as the bound", 8, {"abcd", "efgh"}, "abcdefgh"},
      {"one byte over", 8, {"abcdefgh", "i"}, cut_line(9, 8) + "bcdefghi"},
      {"a piece longer than the bound", 4, {"x", "0123456789"}, cut_line(11, 4) + "6789"},
      {"far longer", 4, std::vector<std::string>(50, "ab"), cut_line(100, 4) + "abab"},
      // Carriage returns and the leading line feeds never count; the trailing ones go at the end.
      {"tidied", 4, {"\r\n\r\nab\r\n", "cd\r\n\r\n"}, cut_line(5, 2) + "cd"},
      {"a character cut at the bound", 3, {"a\xE2\x82", "\xAC", "b"}, cut_line(5, 1) + "b"},
      {"a four-byte character across pieces", 5, {"\xF0\x9F\x98\x80\xF0", "\x9F\x98\x80"},
       cut_line(8, 4) + "\xF0\x9F\x98\x80"},
      {"whole", TidyTail::kWhole, {"\n\nx\r\n", std::string(1000, 'y'), "\n"}, "x\n" + std::string(1000, 'y')},
  };
  for (const Case& c : cases) {
    TidyTail pieces(c.keep);
    TidyTail bytes(c.keep);
    for (const std::string& piece : c.pieces) {
      pieces.append(piece);
      for (const char b : piece) bytes.append(std::string_view(&b, 1));
    }
    EXPECT_EQ(pieces.text(), c.text) << c.name;
    EXPECT_EQ(bytes.text(), c.text) << c.name;
  }
  EXPECT_EQ(cut_line(400'000'000, 1'048'576),
            "… 398951424 bytes left out: the output came to 400000000 bytes (381.5 MB), of which the last 1048576 "
            "follow\n");
  EXPECT_EQ(cut_line(9, 8), "… 1 byte left out: the output came to 9 bytes (9 B), of which the last 8 follow\n");
}

TEST(TerminalExecTidyTest, LineEndsBecomeLineFeedsAndTheEndsLoseThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"a\rb\r", "ab"},
      {"a\r\r\nb", "a\nb"},
      {"\n\r\n\nx\n\n", "x"},
      {"\r\n\r\n", ""},
      {"\n a \n", " a "},
      {"\x1b[31mx\x1b[0m\r\n", "\x1b[31mx\x1b[0m"},
      {"a\n\nb", "a\n\nb"},
  };
  for (const auto& [text, tidied] : cases) EXPECT_EQ(tidy(text), tidied) << text;
}

TEST(TerminalExecAnswerTest, TheAnswerSaysWhetherTheCommandIsKnownToHaveRun) {
  const std::vector<std::pair<Seen, std::string>> cases = {
      {Finished{"hi", 3}, R"({"ran":true,"exit":3,"output":"hi"})"},
      {Finished{"", -1}, R"({"ran":true,"exit":-1,"output":""})"},
      {Running{"so far"},
       R"({"ran":false,"exit":null,"output":"so far","unconfirmed":"the command started in w7 and had not finished )"
       R"(after 15s, so it is not known to have succeeded. Do not report it as done; read the terminal again, or )"
       R"(say it is still running."})"},
      {NotStarted{},
       R"({"ran":false,"exit":null,"output":"","unconfirmed":"the line was typed into w7 but the shell never )"
       R"(started it within 15s — something other than a shell prompt may have it. Do not report it as run."})"},
  };
  for (const auto& [seen, json] : cases) EXPECT_EQ(orvex_json::to_string(answer(seen, "w7", 15)), json);
}

}  // namespace
}  // namespace orvex_terminal::pty::exec
