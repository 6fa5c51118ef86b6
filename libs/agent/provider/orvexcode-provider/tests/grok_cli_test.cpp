#include "libs/agent/provider/orvexcode-provider/grok_cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/processes.h"

namespace orvexcode_provider::grok_cli {
namespace {

namespace fs = std::filesystem;
namespace part = orvexcode_message::conversation::content_part;
namespace item = orvexcode_message::stream::stream_chunk;
using orvex_engine::block_on;
using orvexcode_message::conversation::ContentPart;
using orvexcode_message::conversation::Role;

Message message(Role role, std::vector<ContentPart> content) { return Message{role, std::move(content), {}}; }
Message text(Role role, std::string body) { return message(role, {part::Text{std::move(body)}}); }

ModelInfo model(std::string id = "grok-4") {
  ModelInfo info;
  info.id = std::move(id);
  info.provider_id = "grok-cli";
  info.name = "Grok 4";
  return info;
}

TEST(FlattenPrompt, JoinsTheConversationIntoASystemTextAndAPrompt) {
  const struct {
    const char* name;
    std::vector<Message> conversation;
    std::optional<std::string_view> system_prompt;
    FlatPrompt expected;
  } cases[] = {
      {"the options' prompt comes before the system messages",
       {text(Role::System, "Be brief."), text(Role::User, "Hello")},
       "  You are Grok.\n",
       {"You are Grok.\n\nBe brief.", "Hello"}},
      {"assistant and tool texts are labelled",
       {text(Role::User, "first"), text(Role::Assistant, "answer"), text(Role::Tool, "42"),
        text(Role::User, "second")},
       std::nullopt,
       {"", "first\n\nAssistant:\nanswer\n\nTool result:\n42\n\nsecond"}},
      {"text parts are joined by a line feed; blank messages add no separator",
       {message(Role::User, {part::Text{"one"}, part::Text{"two"}}), text(Role::User, " \n\t "),
        text(Role::User, "three")},
       std::nullopt,
       {"", "one\ntwo\n\nthree"}},
      {"each message is trimmed after joining",
       {message(Role::User, {part::Text{"  a"}, part::Text{"b  "}}), text(Role::System, "\u00a0sys\u2003")},
       "   ",
       {"sys", "a\nb"}},
      {"parts other than text contribute nothing",
       {message(Role::User, {part::Image{orvexcode_message::conversation::image_source::Url{"http://x/i.png"}},
                             part::Text{"look"}, part::Thinking{"hmm"}}),
        message(Role::Assistant, {part::ToolUse{"c1", "read", {}}}),
        message(Role::Tool, {part::ToolResult{"c1", "file body", std::nullopt}}), text(Role::User, "next")},
       std::nullopt,
       {"", "look\n\nnext"}},
      {"system messages alone leave the prompt empty",
       {text(Role::System, "a"), text(Role::System, "b")},
       std::nullopt,
       {"a\n\nb", ""}},
      {"nothing at all", {}, std::nullopt, {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flatten_prompt(c.conversation, c.system_prompt), c.expected) << c.name;
  }
}

TEST(HeadlessArgv, IsTheFixedListWithTheTextsAsSingleArguments) {
  const std::vector<std::string> plain = {"-p",      "say \"hi\"\n\nthen stop", "--model",   "grok-4",
                                          "--output-format", "plain",            "--max-turns", "1",
                                          "--no-plan",       "--no-subagents",   "--permission-mode", "dontAsk"};
  EXPECT_EQ(headless_argv("grok-4", "", "say \"hi\"\n\nthen stop"), plain);
  std::vector<std::string> with_system = plain;
  with_system.emplace_back("--system-prompt-override");
  with_system.emplace_back("be terse\n\nreally");
  EXPECT_EQ(headless_argv("grok-4", "be terse\n\nreally", "say \"hi\"\n\nthen stop"), with_system);
}

class GrokCliTest : public ::testing::Test {
 protected:
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path home_copy() const { return home() / ".grok/bin/grok"; }
  fs::path argv_file() const { return dir_.path() / "argv"; }
  fs::path pid_file() const { return dir_.path() / "pids"; }

  // An executable fake of the program: `--version` runs `version` (an exit by default);
  // otherwise it records its arguments, each followed by a NUL, then runs `body`.
  void write_grok(const fs::path& path, std::string_view body, std::string_view version = "exit 0") const {
    std::string script = "#!/bin/sh\nif [ \"$1\" = --version ]; then " + std::string(version) + "; fi\n";
    script += "printf '%s\\0' \"$@\" > " + orvex_testing::shell_quoted(argv_file().string()) + "\n";
    script += std::string(body) + "\n";
    orvex_testing::write_file(path, script);
    fs::permissions(path, fs::perms::owner_all);
  }

  ProgramLookup lookup() const { return ProgramLookup{.path = bin().string(), .home = home()}; }

  std::shared_ptr<GrokCliProvider> provider() {
    auto made = GrokCliProvider::create(model(), lookup());
    EXPECT_TRUE(made) << made.error().to_string();
    return made ? *made : nullptr;
  }

  std::vector<std::string> recorded_argv() const {
    std::vector<std::string> argv;
    std::istringstream in(orvex_testing::read_file(argv_file()));
    for (std::string argument; std::getline(in, argument, '\0');) argv.push_back(argument);
    return argv;
  }

  static std::string shown(const StreamItem& got) {
    if (!got) return "error: " + got.error().to_string();
    if (const auto* delta = std::get_if<item::TextDelta>(&*got)) return "text: " + delta->delta;
    return std::string(orvexcode_message::stream::kind_name(*got));
  }

  static orvex_engine::Task<std::vector<std::string>> collect(ChunkStream& stream) {
    std::vector<std::string> items;
    while (auto got = co_await stream.next()) items.push_back(shown(*got));
    co_return items;
  }

  // Every item of the stream; then checks that an ended stream stays ended.
  std::vector<std::string> drain(ChunkStream& stream) {
    auto items = block_on(engine_, collect(stream));
    EXPECT_FALSE(block_on(engine_, stream.next()));
    return items;
  }

  ChunkStreamPtr generated(const GrokCliProvider& adapter, std::vector<Message> conversation,
                           GenerateOptions options = {}) {
    auto stream = block_on(engine_, adapter.generate(std::move(conversation), std::move(options)));
    EXPECT_TRUE(stream) << stream.error().to_string();
    return stream ? std::move(*stream) : nullptr;
  }

  orvex_testing::TempDir dir_{"orvex-grok"};
  orvex_engine::Engine engine_{2};
};

TEST_F(GrokCliTest, TheAdapterRunsTheProgramWithTheHeadlessArguments) {
  write_grok(bin() / "grok", "echo hi");
  const auto adapter = provider();
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->provider_id(), "grok-cli");
  EXPECT_EQ(adapter->model_info(), model());
  EXPECT_EQ(adapter->program(), "grok");

  GenerateOptions options;
  options.system = "Be kind.";
  auto stream = generated(*adapter, {text(Role::System, "Be brief."), text(Role::User, "please login now")},
                          options);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(fs::exists(argv_file()));  // started on the first read, not by generate
  EXPECT_EQ(drain(*stream), (std::vector<std::string>{"textStart", "text: hi\n", "textEnd"}));
  EXPECT_EQ(recorded_argv(), headless_argv("grok-4", "Be kind.\n\nBe brief.", "please login now"));
}

TEST_F(GrokCliTest, GenerateRefusesWithoutStartingAnything) {
  write_grok(bin() / "grok", "echo ran");
  const struct {
    const char* name;
    std::vector<Message> conversation;
    std::optional<std::string> system;
    std::string model_id;
    std::string error;
  } cases[] = {
      {"only system messages", {text(Role::System, "sys")}, std::nullopt, "grok-4", "grok -p needs a prompt"},
      {"only blank and non-text messages",
       {text(Role::User, "  "), message(Role::Assistant, {part::ToolUse{"c", "t", {}}})},
       "system",
       "grok-4",
       "grok -p needs a prompt"},
      {"the folder named in the prompt",
       {text(Role::User, "read ~/.grok/config.json")},
       std::nullopt,
       "grok-4",
       "refusing to launch grok with an argv that would write ~/.grok"},
      {"a prompt that is a forbidden word", {text(Role::User, " login\n")}, std::nullopt, "grok-4",
       "refusing to launch grok with an argv that would write ~/.grok"},
      {"a system text that is a forbidden word", {text(Role::User, "hi")}, "mcp", "grok-4",
       "refusing to launch grok with an argv that would write ~/.grok"},
      {"a model id that is a forbidden word", {text(Role::User, "hi")}, std::nullopt, "setup",
       "refusing to launch grok with an argv that would write ~/.grok"},
      {"an environment setting in the system text",
       {text(Role::User, "hi"), text(Role::System, "use GROK_HOME=/tmp/x")},
       std::nullopt,
       "grok-4",
       "refusing to launch grok with an argv that would write ~/.grok"},
  };
  for (const auto& c : cases) {
    auto made = GrokCliProvider::create(model(c.model_id), lookup());
    ASSERT_TRUE(made);
    GenerateOptions options;
    options.system = c.system;
    const auto got = block_on(engine_, (*made)->generate(c.conversation, options));
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().is<error::provider_error::InvalidResponse>()) << c.name;
    EXPECT_EQ(got.error().to_string(), "Invalid response: " + c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(argv_file()));
}

TEST_F(GrokCliTest, TheOutputLinesAndTheExitBecomeItems) {
  using Items = std::vector<std::string>;
  const std::string long_line = std::string(8191, 'a') + "\u00e9" + std::string(9000, 'b');
  const struct {
    const char* body;
    Items expected;
  } cases[] = {
      {"printf 'one\\n\\ntwo\\n'", {"textStart", "text: one\n", "text: \n", "text: two\n", "textEnd"}},
      {"true", {"textStart", "textEnd"}},
      {"echo line; exit 3",
       {"textStart", "text: line\n", "textEnd", "error: Invalid response: grok -p exited exit status: 3"}},
      {"echo line; kill -9 $$",
       {"textStart", "text: line\n", "textEnd", "error: Invalid response: grok -p exited signal: 9 (SIGKILL)"}},
      // One carriage return before a line feed goes; a last line without a line feed still counts.
      {"printf 'crlf\\r\\n\\r\\r\\nlast\\r'", {"textStart", "text: crlf\n", "text: \r\n", "text: last\r\n", "textEnd"}},
      // A line longer than the read buffer, with a character split across two reads.
      {"head -c 8191 /dev/zero | tr '\\0' a; printf '\\303\\251'; head -c 9000 /dev/zero | tr '\\0' b; echo",
       {"textStart", "text: " + long_line + "\n", "textEnd"}},
      // Standard error is never read, and much of it does not stall the program.
      {"head -c 1048576 /dev/zero >&2; echo done", {"textStart", "text: done\n", "textEnd"}},
      // Output that is not UTF-8 ends the stream; the program, still running, is stopped.
      {"printf 'ok\\n\\377\\n'; exec sleep 1000",
       {"textStart", "text: ok\n", "error: Invalid response: reading grok: stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) {
    write_grok(bin() / "grok", c.body);
    const auto adapter = provider();
    ASSERT_TRUE(adapter);
    auto stream = generated(*adapter, {text(Role::User, "go")});
    ASSERT_TRUE(stream);
    EXPECT_EQ(drain(*stream), c.expected) << c.body;
  }
}

TEST_F(GrokCliTest, AStartFailureIsTheOnlyItem) {
  const auto missing = headless_stream((dir_.path() / "missing/grok").string(), bin().string(), {"-p", "x"});
  EXPECT_EQ(drain(*missing),
            std::vector<std::string>{"error: Invalid response: could not start grok: No such file or directory"});

  // An argument over the kernel's limit for one argument: the prompt is not split to fit.
  write_grok(bin() / "grok", "echo ran");
  const auto adapter = provider();
  ASSERT_TRUE(adapter);
  auto stream = generated(*adapter, {text(Role::User, std::string(200 * 1024, 'x'))});
  ASSERT_TRUE(stream);
  EXPECT_EQ(drain(*stream),
            std::vector<std::string>{"error: Invalid response: could not start grok: Argument list too long"});
  EXPECT_FALSE(fs::exists(argv_file()));
}

TEST_F(GrokCliTest, DroppingTheStreamStopsTheProgramAndWhatItStarted) {
  write_grok(bin() / "grok",
             "sleep 1000 & echo \"$$ $!\" > " + orvex_testing::shell_quoted(pid_file().string()) + "; echo ready; wait");
  const auto adapter = provider();
  ASSERT_TRUE(adapter);
  auto stream = generated(*adapter, {text(Role::User, "go")});
  ASSERT_TRUE(stream);
  ASSERT_EQ(shown(**block_on(engine_, stream->next())), "textStart");
  ASSERT_EQ(shown(**block_on(engine_, stream->next())), "text: ready\n");
  std::istringstream pids(orvex_testing::read_file(pid_file()));
  pid_t program = 0;
  pid_t started = 0;
  pids >> program >> started;
  ASSERT_GT(program, 0);
  ASSERT_GT(started, 0);
  EXPECT_FALSE(orvex_testing::process_ended(started));

  stream.reset();
  // The program itself is reaped before the drop returns: no zombie is left.
  EXPECT_EQ(::kill(program, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  // What it started, in its process group, is killed too (its new parent reaps it).
  EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_ended(started); }));
}

TEST_F(GrokCliTest, TheProgramIsFoundOnThePathOrUnderTheHomeFolder) {
  enum class OnPath { none, works, fails, hangs };
  const struct {
    const char* name;
    OnPath on_path;
    bool home_copy;
    bool home_known;
    std::optional<std::string> expected;  // "home" for the copy under the home folder
  } cases[] = {
      {"on the path", OnPath::works, true, true, "grok"},
      {"only under the home folder", OnPath::none, true, true, "home"},
      {"a failing --version falls through", OnPath::fails, true, true, "home"},
      {"a --version past its limit falls through", OnPath::hangs, true, true, "home"},
      {"a failing --version and no copy", OnPath::fails, false, true, std::nullopt},
      {"nowhere", OnPath::none, false, true, std::nullopt},
      {"home folder unknown", OnPath::none, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin());
    fs::remove_all(home());
    fs::create_directories(bin());
    if (c.on_path == OnPath::works) write_grok(bin() / "grok", "echo path");
    if (c.on_path == OnPath::fails) write_grok(bin() / "grok", "echo path", "exit 1");
    if (c.on_path == OnPath::hangs) write_grok(bin() / "grok", "echo path", "exec sleep 1000");
    if (c.home_copy) write_grok(home_copy(), "echo home");
    ProgramLookup where = lookup();
    if (!c.home_known) where.home.reset();
    // A hanging --version cannot end by itself: with no time to spare it is always past the limit.
    if (c.on_path == OnPath::hangs) where.version_limit = std::chrono::milliseconds(0);

    const std::optional<std::string> found = find_program(where);
    const std::optional<std::string> expected =
        c.expected == "home" ? std::optional<std::string>(home_copy().string()) : c.expected;
    EXPECT_EQ(found, expected) << c.name;

    auto made = GrokCliProvider::create(model(), where);
    if (!expected) {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error().to_string(),
                "Invalid response: the Grok CLI was not found on PATH (install it, then run `grok login`)");
      continue;
    }
    ASSERT_TRUE(made) << c.name;
    EXPECT_EQ((*made)->program(), *expected);
    // The copy found is the one that runs.
    auto stream = generated(**made, {text(Role::User, "go")});
    ASSERT_TRUE(stream);
    const std::string printed = *expected == "grok" ? "text: path\n" : "text: home\n";
    EXPECT_EQ(drain(*stream), (std::vector<std::string>{"textStart", printed, "textEnd"})) << c.name;
  }
}

TEST(ProgramLookup, ReadsPathAndHomeFromTheEnvironment) {
  const ProgramLookup lookup = ProgramLookup::from_environment();
  ASSERT_NE(::getenv("PATH"), nullptr);
  EXPECT_EQ(lookup.path, ::getenv("PATH"));
  const char* home = ::getenv("HOME");
  EXPECT_EQ(lookup.home, home != nullptr && *home != '\0' ? std::optional<fs::path>(home) : std::nullopt);
  EXPECT_EQ(lookup.version_limit, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orvexcode_provider::grok_cli
