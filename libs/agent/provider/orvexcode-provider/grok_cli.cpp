#include "libs/agent/provider/orvexcode-provider/grok_cli.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <utility>
#include <variant>

#include "libs/agent/provider/orvexcode-provider/child_stream.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::grok_cli {

namespace {

namespace item = orvexcode_message::stream::stream_chunk;
using orvexcode_message::conversation::Role;

constexpr std::string_view kNotFound = "the Grok CLI was not found on PATH (install it, then run `grok login`)";
constexpr std::string_view kNeedsPrompt = "grok -p needs a prompt";
constexpr std::string_view kRefused = "refusing to launch grok with an argv that would write ~/.grok";
// Arguments that would make the program set itself up, sign in or add servers to its own folder.
constexpr std::string_view kForbiddenArguments[] = {"mcp", "login", "setup"};
constexpr std::string_view kForbiddenInside[] = {"GROK_HOME=", "~/.grok"};

error::ProviderError invalid_response(std::string message) {
  return error::ProviderError{error::provider_error::InvalidResponse{std::move(message)}};
}

StreamItem failure(std::string_view prefix, std::string_view text) {
  std::string message(prefix);
  message.append(text);
  return std::unexpected(invalid_response(std::move(message)));
}

bool forbidden(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    for (std::string_view word : kForbiddenArguments) {
      if (argument == word) return true;
    }
    for (std::string_view part : kForbiddenInside) {
      if (argument.find(part) != std::string::npos) return true;
    }
  }
  return false;
}

// One headless run: not started → reading its output → waiting for its exit → ended.
class HeadlessStream final : public ChunkStream {
 public:
  HeadlessStream(std::string program, std::string search_path, std::vector<std::string> arguments)
      : program_(std::move(program)), search_path_(std::move(search_path)), arguments_(std::move(arguments)) {}

  orvex_engine::Task<std::optional<StreamItem>> next() override {
    if (!queued_.empty()) {
      StreamItem front = std::move(queued_.front());
      queued_.pop_front();
      co_return front;
    }
    switch (phase_) {
      case Phase::not_started:
        co_return start();
      case Phase::reading:
        co_return co_await read_line();
      case Phase::ended:
        break;
    }
    co_return std::nullopt;
  }

 private:
  enum class Phase : unsigned char { not_started, reading, ended };

  StreamItem start() {
    phase_ = Phase::ended;
    auto run = child_stream::ChildStream::start(child_stream::Options{
        .spawn = orvex_process::Spawn{.program = program_, .search_path = true, .search_in = search_path_, .args = arguments_}});
    if (!run) return failure("could not start grok: ", run.error().message());
    run_ = std::move(*run);
    phase_ = Phase::reading;
    return item::TextStart{};
  }

  // The next whole line of output as a text item, or what follows the end of the output.
  orvex_engine::Task<std::optional<StreamItem>> read_line() {
    auto line = co_await run_->next_line();
    if (!line) co_return fail("reading grok: ", line.error().to_string());
    if (!*line) co_return co_await finish();
    if (!orvex_json::valid_utf8(**line)) co_return fail("reading grok: ", "stream did not contain valid UTF-8");
    std::string text(**line);
    text.push_back('\n');
    co_return item::TextDelta{std::move(text)};
  }

  // The end of the output: waits for the exit, then the text end and the exit's failure if any.
  orvex_engine::Task<std::optional<StreamItem>> finish() {
    const auto status = co_await run_->wait();
    phase_ = Phase::ended;
    if (!status) co_return failure("waiting for grok: ", status.error().message());
    if (!(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
      queued_.push_back(failure("grok -p exited ", orvex_process::status_text(*status)));
    }
    co_return item::TextEnd{};
  }

  // Ends the stream with an error: the program is stopped, with what it started, and reaped.
  StreamItem fail(std::string_view prefix, std::string_view text) {
    phase_ = Phase::ended;
    run_->stop();
    return failure(prefix, text);
  }

  std::string program_;
  std::string search_path_;
  std::vector<std::string> arguments_;
  Phase phase_ = Phase::not_started;
  std::unique_ptr<child_stream::ChildStream> run_;  // dropping it kills and reaps the program
  std::deque<StreamItem> queued_;
};

// A message's text: its text parts joined by line feeds, trimmed.
std::string message_text(const Message& message) {
  std::string text;
  bool first = true;
  for (const auto& part : message.content) {
    if (const auto* piece = std::get_if<orvexcode_message::conversation::content_part::Text>(&part)) {
      if (!first) text.push_back('\n');
      text.append(piece->text);
      first = false;
    }
  }
  return std::string(orvex_text::trim(text));
}

orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> answer(
    std::expected<ChunkStreamPtr, error::ProviderError> result) {
  co_return result;
}

void append_part(std::string& to, std::string_view label, std::string_view text) {
  if (!to.empty()) to.append("\n\n");
  to.append(label);
  to.append(text);
}

}  // namespace

ProgramLookup ProgramLookup::from_environment() {
  ProgramLookup lookup;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    lookup.path = path;
  } else {
    // What execvp searches without a PATH.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
      lookup.path.resize(size);
      ::confstr(_CS_PATH, lookup.path.data(), size);
      lookup.path.resize(size - 1);
    }
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') lookup.home = home;
  return lookup;
}

std::optional<std::string> find_program(const ProgramLookup& lookup) {
  // A run past the limit is killed, with what it started, and counts as not started.
  const auto ran = orvex_process::run_collecting(
      orvex_process::Spawn{.program = std::string(kProgramName), .search_path = true, .search_in = lookup.path, .args = {"--version"}},
      lookup.version_limit);
  if (ran && ran->status && WIFEXITED(*ran->status) && WEXITSTATUS(*ran->status) == 0) return std::string(kProgramName);
  if (lookup.home) {
    const std::filesystem::path copy = *lookup.home / ".grok/bin/grok";
    std::error_code ec;
    if (std::filesystem::exists(copy, ec)) return copy.string();
  }
  return std::nullopt;
}

FlatPrompt flatten_prompt(std::span<const Message> conversation, std::optional<std::string_view> system_prompt) {
  FlatPrompt flat;
  if (system_prompt) flat.system = orvex_text::trim(*system_prompt);
  for (const Message& message : conversation) {
    const std::string text = message_text(message);
    if (text.empty()) continue;
    switch (message.role) {
      case Role::System:
        append_part(flat.system, "", text);
        break;
      case Role::User:
        append_part(flat.prompt, "", text);
        break;
      case Role::Assistant:
        append_part(flat.prompt, "Assistant:\n", text);
        break;
      case Role::Tool:
        append_part(flat.prompt, "Tool result:\n", text);
        break;
    }
  }
  return flat;
}

std::vector<std::string> headless_argv(std::string_view model_id, std::string_view system, std::string_view prompt) {
  std::vector<std::string> argv = {"-p",
                                   std::string(prompt),
                                   "--model",
                                   std::string(model_id),
                                   "--output-format",
                                   "plain",
                                   "--max-turns",
                                   "1",
                                   "--no-plan",
                                   "--no-subagents",
                                   "--permission-mode",
                                   "dontAsk"};
  if (!system.empty()) {
    argv.emplace_back("--system-prompt-override");
    argv.emplace_back(system);
  }
  return argv;
}

ChunkStreamPtr headless_stream(std::string program, std::string search_path, std::vector<std::string> arguments) {
  return std::make_unique<HeadlessStream>(std::move(program), std::move(search_path), std::move(arguments));
}

std::expected<std::shared_ptr<GrokCliProvider>, error::ProviderError> GrokCliProvider::create(
    ModelInfo model_info, const ProgramLookup& lookup) {
  std::optional<std::string> program = find_program(lookup);
  if (!program) return std::unexpected(invalid_response(std::string(kNotFound)));
  return std::make_shared<GrokCliProvider>(Private{}, std::move(model_info), std::move(*program), lookup.path);
}

GrokCliProvider::GrokCliProvider(Private, ModelInfo model_info, std::string program, std::string search_path)
    : model_info_(std::move(model_info)), program_(std::move(program)), search_path_(std::move(search_path)) {}

orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> GrokCliProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  // Decided at once: the task answers a value that owns everything it needs.
  return answer(prepare(conversation, options));
}

std::expected<ChunkStreamPtr, error::ProviderError> GrokCliProvider::prepare(
    std::span<const Message> conversation, const GenerateOptions& options) const {
  const FlatPrompt flat = flatten_prompt(conversation, options.system);
  if (flat.prompt.empty()) return std::unexpected(invalid_response(std::string(kNeedsPrompt)));
  std::vector<std::string> argv = headless_argv(model_info_.id, flat.system, flat.prompt);
  if (forbidden(argv)) return std::unexpected(invalid_response(std::string(kRefused)));
  return headless_stream(program_, search_path_, std::move(argv));
}

}  // namespace orvexcode_provider::grok_cli
