#include "libs/agent/provider/orvexcode-provider/claude_cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/tests/claude_cli_items.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/processes.h"

namespace orvexcode_provider::claude_cli {
namespace {

namespace fs = std::filesystem;
namespace part = orvexcode_message::conversation::content_part;
namespace source = orvexcode_message::conversation::image_source;
using claude_cli_testing::shown;
using orvex_engine::block_on;
using orvexcode_message::conversation::ContentPart;
using orvexcode_message::conversation::Role;
using Items = std::vector<std::string>;

Message message(Role role, std::vector<ContentPart> content) { return Message{role, std::move(content), {}}; }
Message text(Role role, std::string body) { return message(role, {part::Text{std::move(body)}}); }
part::Image png(std::string_view bytes) {
  return part::Image{source::Base64{"image/png", orvex_text::base64_encode(bytes)}};
}

ModelInfo model() {
  ModelInfo info;
  info.id = "claude-sonnet";
  info.provider_id = "anthropic-cli";
  info.name = "Claude Sonnet";
  return info;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class ClaudeCliTest : public ::testing::Test {
 protected:
  fs::path program() const { return dir_.path() / "bin/claude"; }
  fs::path argv_file() const { return dir_.path() / "argv"; }
  fs::path stdin_file() const { return dir_.path() / "stdin"; }
  fs::path pid_file() const { return dir_.path() / "pid"; }
  fs::path fixture() const { return dir_.path() / "fixture.jsonl"; }

  // The fake program: records its arguments (each followed by a NUL), its standard input and
  // its process id, then runs `body`.
  void write_claude(std::string_view body) const {
    std::string script = "#!/bin/sh\n";
    script += "printf '%s\\0' \"$@\" > " + orvex_testing::shell_quoted(argv_file().string()) + "\n";
    script += "cat > " + orvex_testing::shell_quoted(stdin_file().string()) + "\n";
    script += "echo $$ > " + orvex_testing::shell_quoted(pid_file().string()) + "\n";
    script += std::string(body) + "\n";
    orvex_testing::write_file(program(), script);
    fs::permissions(program(), fs::perms::owner_all);
  }
  // A fake that replays `lines` as its output, then runs `after`.
  void replay(const std::vector<std::string>& lines, std::string_view after = "") const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    orvex_testing::write_file(fixture(), text);
    write_claude("cat " + orvex_testing::shell_quoted(fixture().string()) + "\n" + std::string(after));
  }

  ProgramSetup setup() const {
    ProgramSetup made{.program = program().string(), .inputs = {}};
    made.inputs.env = [](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return "/usr/bin:/bin";
      return std::nullopt;
    };
    made.tools = tools_;
    return made;
  }
  std::shared_ptr<ClaudeCliProvider> adapter(ProgramSetup with) const { return ClaudeCliProvider::with_setup(model(), std::move(with)); }
  std::shared_ptr<ClaudeCliProvider> adapter() const { return adapter(setup()); }

  std::vector<std::string> recorded_argv() const {
    std::vector<std::string> argv;
    std::istringstream in(orvex_testing::read_file(argv_file()));
    for (std::string argument; std::getline(in, argument, '\0');) argv.push_back(argument);
    return argv;
  }
  pid_t recorded_pid() const { return static_cast<pid_t>(std::stol(orvex_testing::read_file(pid_file()))); }

  static orvex_engine::Task<Items> collect(ChunkStream& stream) {
    Items items;
    while (auto got = co_await stream.next()) items.push_back(shown(*got));
    co_return items;
  }

  ChunkStreamPtr generated(const ClaudeCliProvider& model, std::vector<Message> conversation, GenerateOptions options = {}) {
    auto stream = block_on(engine_, model.generate(std::move(conversation), std::move(options)));
    EXPECT_TRUE(stream) << stream.error().to_string();
    return stream ? std::move(*stream) : nullptr;
  }
  Items run(const ClaudeCliProvider& model, std::vector<Message> conversation, GenerateOptions options = {}) {
    auto stream = generated(model, std::move(conversation), std::move(options));
    if (!stream) return {};
    Items items = block_on(engine_, collect(*stream));
    EXPECT_FALSE(block_on(engine_, stream->next()));
    return items;
  }

  orvex_testing::TempDir dir_{"orvex-claude"};
  std::shared_ptr<ToolCache> tools_ = std::make_shared<ToolCache>();
  orvex_engine::Engine engine_{2};
};

constexpr std::string_view kResult =
    R"({"type":"result","result":"hi","session_id":"S1","usage":{"input_tokens":3,"output_tokens":4},"total_cost_usd":0.5})";
const Items kAnswered = {"text start", "text hi", "text end",
                         "finish end_turn usage in 3 out 4 cached 0 reasoning 0 reported --r session 3 4 0 0 0 0.5 3 4 0"};

TEST_F(ClaudeCliTest, TheAdapterDescribesItself) {
  const auto model_adapter = adapter();
  EXPECT_EQ(model_adapter->provider_id(), "anthropic-cli");
  EXPECT_TRUE(model_adapter->is_stateful());
  EXPECT_EQ(model_adapter->tool_timeout(), std::chrono::seconds(45));
  EXPECT_EQ(model_adapter->model_info(), model());
}

TEST_F(ClaudeCliTest, ThePromptGoesToStandardInputAndTheArgumentsAreFixed) {
  replay({std::string(kResult)});
  const auto model_adapter = adapter();
  EXPECT_EQ(run(*model_adapter, {text(Role::System, "Be brief."), text(Role::User, "Hello")}), kAnswered);
  EXPECT_EQ(orvex_testing::read_file(stdin_file()), "System: Be brief.\n\nHuman: Hello");
  // "-p" takes no argument: the prompt is never on the command line.
  const std::vector<std::string> fresh = {"-p",      "--output-format", "stream-json", "--verbose",
                                          "--include-partial-messages", "--model", "claude-sonnet"};
  EXPECT_EQ(recorded_argv(), fresh);

  // The session the program reported is resumed, with the newest user message alone.
  EXPECT_EQ(block_on(engine_, model_adapter->get_cli_session_id()), "S1");
  EXPECT_EQ(run(*model_adapter, {text(Role::User, "A"), text(Role::Assistant, "B"), text(Role::User, "C")}).back(),
            "finish end_turn usage in 3 out 4 cached 0 reasoning 0 reported --r session 6 8 0 0 0 0.5 3 4 0");
  EXPECT_EQ(orvex_testing::read_file(stdin_file()), "C");
  std::vector<std::string> resumed = fresh;
  resumed.insert(resumed.end(), {"--resume", "S1"});
  EXPECT_EQ(recorded_argv(), resumed);

  block_on(engine_, model_adapter->reset_session());
  EXPECT_EQ(block_on(engine_, model_adapter->get_cli_session_id()), std::nullopt);
  EXPECT_EQ(model_adapter->accumulated_usage(), AccumulatedUsage{});
  block_on(engine_, model_adapter->set_cli_session_id("given"));
  EXPECT_EQ(block_on(engine_, model_adapter->get_cli_session_id()), "given");
}

TEST_F(ClaudeCliTest, PromptsFromConversations) {
  const auto model_adapter = adapter();
  const struct {
    const char* name;
    std::vector<Message> conversation;
    bool resuming;
    std::string prompt;
  } cases[] = {
      {"every role with its label",
       {text(Role::System, "s"), text(Role::User, "u"), text(Role::Assistant, "a"), text(Role::Tool, "t")},
       false,
       "System: s\n\nHuman: u\n\nAssistant: a\n\nTool Result: t"},
      {"a message with an image given by URL alone adds nothing",
       {message(Role::User, {part::Image{source::Url{"https://x/i.png"}}}), text(Role::User, "after")},
       false,
       "Human: after"},
      {"nothing at all", {}, false, ""},
      {"resuming with the last user message first", {text(Role::User, "A"), text(Role::Assistant, "B")}, true, "A"},
      {"resuming skips user messages without parts",
       {text(Role::User, "A"), text(Role::User, "")},
       true,
       "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model_adapter->build_prompt(c.conversation, c.resuming), c.prompt) << c.name;
  }
  // An empty prompt still runs, with an empty standard input.
  replay({std::string(kResult)});
  EXPECT_EQ(run(*model_adapter, {}), kAnswered);
  EXPECT_EQ(orvex_testing::read_file(stdin_file()), "");
}

TEST_F(ClaudeCliTest, ImagesArePrivateFilesRemovedAtReset) {
  ProgramSetup with = setup();
  with.working_folder = dir_.path() / "work";
  fs::create_directories(*with.working_folder);
  const auto model_adapter = adapter(with);
  const std::vector<Message> with_images = {message(
      Role::User, {part::Text{"look"}, png("one"), part::Image{source::Base64{"image/png", "not base64!"}}, png("two")})};
  const std::string prompt = model_adapter->build_prompt(with_images, false);
  const fs::path folder = dir_.path() / "work/.orvexcode/images";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2U);
  EXPECT_TRUE(files[0].string().ends_with("_0.png"));
  EXPECT_TRUE(files[1].string().ends_with("_1.png"));
  EXPECT_EQ(prompt, "Human: look\n[Image: " + files[0].string() + "]\n[Image: " + files[1].string() + "]");
  EXPECT_EQ(orvex_testing::read_file(files[0]), "one");
  EXPECT_EQ(mode_of(files[0]), 0600U);
  EXPECT_EQ(mode_of(folder), 0700U);

  // Two messages saved in the same millisecond never share a file.
  const std::vector<Message> two = {message(Role::User, {png("first")}), message(Role::User, {png("second")})};
  const std::string twice = model_adapter->build_prompt(two, false);
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += orvex_testing::read_file(entry.path()) == "first" || orvex_testing::read_file(entry.path()) == "second";
  EXPECT_EQ(count, 2U) << twice;

  block_on(engine_, model_adapter->reset_session());
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ClaudeCliTest, ImagesWithoutAWorkingFolderGoToAPrivateTemporaryFolder) {
  auto model_adapter = adapter();
  const std::vector<Message> conversation = {message(Role::User, {png("x")})};
  const std::string prompt = model_adapter->build_prompt(conversation, false);
  const std::size_t open = prompt.find("[Image: ");
  ASSERT_NE(open, std::string::npos);
  const fs::path file = prompt.substr(open + 8, prompt.size() - open - 9);
  EXPECT_EQ(orvex_testing::read_file(file), "x");
  EXPECT_EQ(mode_of(file.parent_path()), 0700U);
  model_adapter.reset();
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ClaudeCliTest, HowTheRunEnds) {
  const struct {
    const char* name;
    std::string after;  // after the replayed lines
    std::vector<std::string> lines;
    Items expected;
  } cases[] = {
      {"an unsuccessful exit after the result is still an answer", "exit 3", {std::string(kResult)}, kAnswered},
      {"output after the result line is read to its end and not translated",
       "echo '{\"type\":\"result\",\"result\":\"again\"}'",
       {std::string(kResult)},
       kAnswered},
      {"no result and a clean exit just end", "exit 0", {R"({"type":"system","session_id":"S9"})"}, {}},
      {"no result and a failing exit is an error", "exit 1", {"not json"},
       {"error Provider error: Claude CLI exited without a result (exit status: 1)"}},
      {"no result and a signal is an error", "kill -9 $$", {},
       {"error Provider error: Claude CLI exited without a result (signal: 9 (SIGKILL))"}},
      {"an error result ends the stream at once", "exec sleep 1000",
       {R"({"type":"result","result":"boom","is_error":true})"}, {"error Provider error: boom"}},
      {"much standard error does not stall the program", "head -c 1048576 /dev/zero | tr '\\0' e >&2",
       {std::string(kResult)}, kAnswered},
  };
  for (const auto& c : cases) {
    replay(c.lines, c.after);
    EXPECT_EQ(run(*adapter(), {text(Role::User, "go")}), c.expected) << c.name;
    EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_group_gone(recorded_pid()); })) << c.name;
  }
}

TEST_F(ClaudeCliTest, ACapturedSessionIsWrittenBackEvenWithoutAResult) {
  replay({R"({"type":"system","session_id":"S9"})"}, "exit 1");
  const auto model_adapter = adapter();
  EXPECT_EQ(run(*model_adapter, {text(Role::User, "go")}),
            Items{"error Provider error: Claude CLI exited without a result (exit status: 1)"});
  EXPECT_EQ(block_on(engine_, model_adapter->get_cli_session_id()), "S9");
}

TEST_F(ClaudeCliTest, AStartFailureFailsGenerate) {
  ProgramSetup with = setup();
  with.program = (dir_.path() / "missing").string();
  const auto got = block_on(engine_, adapter(with)->generate({text(Role::User, "go")}, {}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Provider error: Failed to spawn Claude CLI: No such file or directory (os error 2)");
}

TEST_F(ClaudeCliTest, APromptLargerThanOneArgumentMayBeReachesTheProgram) {
  replay({std::string(kResult)});
  const std::string big(300 * 1024, 'x');
  EXPECT_EQ(run(*adapter(), {text(Role::User, big)}), kAnswered);
  EXPECT_EQ(orvex_testing::read_file(stdin_file()), "Human: " + big);
}

TEST_F(ClaudeCliTest, CancellingASilentProgramEndsTheStreamAtOnce) {
  write_claude("sleep 1000 & wait");
  const auto model_adapter = adapter();
  GenerateOptions options;
  options.cancel = orvex_engine::CancelToken::make();
  auto stream = generated(*model_adapter, {text(Role::User, "go")}, options);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(pid_file()) && !orvex_testing::read_file(pid_file()).empty(); }));
  const pid_t pid = recorded_pid();
  auto reading = orvex_engine::spawn(engine_, collect(*stream));
  options.cancel->cancel();
  EXPECT_EQ(std::move(reading).get(), Items{"error Operation cancelled"});
  EXPECT_TRUE(orvex_testing::process_ended(pid));
  EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_group_gone(pid); }));
}

TEST_F(ClaudeCliTest, DroppingTheStreamKillsTheProcessGroup) {
  write_claude(std::string("sleep 1000 & echo '{\"type\":\"system\",\"session_id\":\"x\"}'; echo '") +
               R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}}})" +
               std::string("'; wait"));
  auto stream = generated(*adapter(), {text(Role::User, "go")});
  ASSERT_TRUE(stream);
  EXPECT_EQ(shown(**block_on(engine_, stream->next())), "text start");
  const pid_t pid = recorded_pid();
  stream.reset();
  EXPECT_TRUE(orvex_testing::process_ended(pid));
  EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_group_gone(pid); }));
}

TEST_F(ClaudeCliTest, CustomToolsRunWithAPrivateMcpConfigThatIsRemovedAfterwards) {
  ProgramSetup with = setup();
  with.custom_tools = McpCliConfig{.url = "http://127.0.0.1:9/mcp", .headers = {{"Authorization", "Bearer secret"}},
                                   .external_servers = {{"files", ExternalMcpServer{"fs-server", {"--root", "/"}, {}}}},
                                   .use_custom_tools = true};
  // Discovery answers in the program's plain JSON form; the run copies its configuration aside.
  const fs::path copy = dir_.path() / "config-copy";
  write_claude(std::string("case \" $* \" in *' --output-format json '*) printf '%s\\n' '{\"result\":\"- Bash\\n* **Read**\\nWeb_x\"}'; exit 0;; esac\n") +
               "while [ \"$1\" != --mcp-config ]; do shift; done; cp \"$2\" " +
               orvex_testing::shell_quoted(copy.string()) + "; stat -c %a \"$2\" >> " +
               orvex_testing::shell_quoted(copy.string() + ".mode") + "; echo '" + std::string(kResult) + "'");
  const auto model_adapter = adapter(with);
  EXPECT_EQ(run(*model_adapter, {text(Role::User, "go")}), kAnswered);
  const auto argv = recorded_argv();
  ASSERT_EQ(argv.size(), 15U);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 9, argv.end()),
            (std::vector<std::string>{"--allowedTools", "ToolSearch,mcp__orvexcode-tools__*,mcp__files__*",
                                      "--disallowedTools", "Bash,Read", "--permission-mode", "acceptEdits"}));
  EXPECT_EQ(orvex_testing::read_file(copy),
            R"({"mcpServers":{"orvexcode-tools":{"type":"sse","url":"http://127.0.0.1:9/mcp","headers":{"Authorization":"Bearer secret"}},"files":{"command":"fs-server","args":["--root","/"],"env":{}}}})");
  EXPECT_EQ(orvex_testing::read_file(copy.string() + ".mode"), "600\n");
  EXPECT_FALSE(fs::exists(argv[8]));
  EXPECT_EQ(mode_of(fs::path(argv[8]).parent_path()), 0700U);
}

TEST(ClaudeCliMcp, ConfigurationTextAndAllowList) {
  EXPECT_EQ(mcp_config_text(McpCliConfig{.url = "http://h/mcp"}),
            R"({"mcpServers":{"orvexcode-tools":{"type":"sse","url":"http://h/mcp"}}})");
  EXPECT_EQ(get_allowed_tools_pattern(nullptr), "ToolSearch,mcp__orvexcode-tools__*");
  const std::vector<std::string> fallback = fallback_tools();
  EXPECT_EQ(fallback.size(), 27U);
  EXPECT_EQ(fallback.front(), "Agent");
  EXPECT_EQ(fallback.back(), "Write");
  EXPECT_NE(std::find(fallback.begin(), fallback.end(), "ToolSearch"), fallback.end());
}

TEST(ClaudeCliMcp, ToolNamesOfADiscoveryAnswer) {
  EXPECT_EQ(parse_tool_names("- Bash\n* **Read**\n\u2022 WebFetch\nweb_fetch_x\nlowercase\n\nBash\r\n"),
            (std::vector<std::string>{"Bash", "Read", "WebFetch", "Bash"}));
  EXPECT_EQ(parse_tool_names("Tool_Name\n"), std::vector<std::string>{});
}

TEST(ClaudeCliMcp, DiscoveryFailuresFallBackOnceAndAreNotRetried) {
  orvex_testing::TempDir dir("orvex-claude-discovery");
  const fs::path program = dir.path() / "claude";
  const fs::path count = dir.path() / "count";
  const fs::path where = dir.path() / "where";
  const auto write = [&](std::string_view body) {
    orvex_testing::write_file(program, "#!/bin/sh\necho x >> " + orvex_testing::shell_quoted(count.string()) +
                                           "\npwd > " + orvex_testing::shell_quoted(where.string()) +
                                           "\nls -A >> " + orvex_testing::shell_quoted(where.string()) + "\n" +
                                           std::string(body) + "\n");
    fs::permissions(program, fs::perms::owner_all);
  };
  const struct {
    const char* body;
    std::string error;
  } cases[] = {
      // First: killed at once, it may not get to record its folder; the later runs do.
      {"exec sleep 1000", "Provider error: Tool discovery query failed: timed out"},
      {"echo not json", "Provider error: Failed to parse discovery response: expected ident at line 1 column 2"},
      {"echo '{\"other\":1}'", "Provider error: No result in discovery response"},
      {"echo '{\"result\":\"lower\"}'", "Provider error: No valid tool names found in discovery response"},
      {"echo bad >&2; exit 2", "Provider error: Tool discovery query failed: bad\n"},
  };
  for (const auto& c : cases) {
    write(c.body);
    const auto found = discover_tools_uncached(program.string(), std::string_view(c.body).starts_with("exec")
                                                                     ? std::chrono::milliseconds(0)
                                                                     : kDiscoveryLimit);
    ASSERT_FALSE(found) << c.body;
    EXPECT_EQ(found.error().to_string(), c.error) << c.body;
  }
  // It runs in an empty folder of its own, which goes afterwards.
  const std::string folder = orvex_testing::read_file(where).substr(0, orvex_testing::read_file(where).find('\n'));
  EXPECT_EQ(orvex_testing::read_file(where), folder + "\n");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(discover_tools_uncached(std::nullopt).error().to_string(),
            "Provider error: Claude CLI not found for tool discovery");

  fs::remove(count);
  write("echo not json");
  ToolCache cache;
  EXPECT_EQ(cache.discover_builtin_tools(program.string()), fallback_tools());
  write("echo '{\"result\":\"Bash\"}'");
  EXPECT_EQ(cache.discover_builtin_tools(program.string()), fallback_tools());
  EXPECT_EQ(orvex_testing::read_file(count), "x\n");
}

}  // namespace
}  // namespace orvexcode_provider::claude_cli
