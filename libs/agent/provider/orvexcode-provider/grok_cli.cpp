#include "libs/agent/provider/orvexcode-provider/grok_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::grok_cli {

namespace {

namespace asio = boost::asio;
namespace item = orvexcode_message::stream::stream_chunk;
using orvexcode_message::conversation::Role;

constexpr std::size_t kReadBuffer = 8192;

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

// Kills the process group that `pid` leads; the group lives on while its leader is unreaped.
void kill_group(pid_t pid) noexcept { ::kill(-pid, SIGKILL); }

// One headless run: not started → reading its output → waiting for its exit → ended.
class HeadlessStream final : public ChunkStream {
 public:
  HeadlessStream(std::string program, std::string search_path, std::vector<std::string> arguments)
      : program_(std::move(program)), search_path_(std::move(search_path)), arguments_(std::move(arguments)) {}

  HeadlessStream(const HeadlessStream&) = delete;
  HeadlessStream& operator=(const HeadlessStream&) = delete;

  ~HeadlessStream() override {
    // Dropped before the end: the program and what it started go, and the program is reaped
    // (after SIGKILL its exit is at hand).
    if (pid_ > 0) {
      kill_group(pid_);
      (void)orvex_process::wait_for(pid_);
    }
  }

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
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      return failure("could not start grok: ", std::error_code(errno, std::system_category()).message());
    }
    const auto pid = orvex_process::spawn(orvex_process::Spawn{.program = program_,
                                                               .search_path = true,
                                                               .search_in = search_path_,
                                                               .args = arguments_,
                                                               .stdout_fd = pipe_fds[1],
                                                               .own_process_group = true});
    ::close(pipe_fds[1]);
    if (!pid) {
      ::close(pipe_fds[0]);
      return failure("could not start grok: ", pid.error().message());
    }
    pid_ = *pid;
    orvex_engine::Engine* engine = orvex_engine::Engine::current();
    if (engine == nullptr) std::abort();  // the stream is read by engine tasks only
    output_.emplace(asio::make_strand(orvex_engine::io_of(*engine)), pipe_fds[0]);
    phase_ = Phase::reading;
    return item::TextStart{};
  }

  // The next whole line of output as a text item, or what follows the end of the output.
  orvex_engine::Task<std::optional<StreamItem>> read_line() {
    for (;;) {
      const std::size_t feed = pending_.find('\n', scanned_);
      if (feed != std::string::npos || (at_end_ && !pending_.empty())) {
        const std::size_t taken = feed == std::string::npos ? pending_.size() : feed + 1;
        std::string line = pending_.substr(0, feed == std::string::npos ? taken : feed);
        pending_.erase(0, taken);
        scanned_ = 0;
        if (feed != std::string::npos && line.ends_with('\r')) line.pop_back();
        if (!orvex_json::valid_utf8(line)) co_return co_await fail("reading grok: ", "stream did not contain valid UTF-8");
        line.push_back('\n');
        co_return item::TextDelta{std::move(line)};
      }
      scanned_ = pending_.size();
      if (at_end_) co_return co_await finish();
      auto [ec, n] = co_await output_->async_read_some(asio::buffer(buffer_), orvex_engine::use_task(*output_));
      if (ec == asio::error::eof) {
        at_end_ = true;
      } else if (ec) {
        co_return co_await fail("reading grok: ", ec.message());
      } else {
        pending_.append(buffer_.data(), n);
      }
    }
  }

  // The end of the output: waits for the exit, then the text end and the exit's failure if any.
  orvex_engine::Task<std::optional<StreamItem>> finish() {
    output_.reset();
    const auto status = co_await reap();
    phase_ = Phase::ended;
    if (!status) co_return failure("waiting for grok: ", status.error().message());
    if (!(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
      queued_.push_back(failure("grok -p exited ", orvex_process::status_text(*status)));
    }
    co_return item::TextEnd{};
  }

  // Ends the stream with an error: the program is stopped, with what it started, and reaped.
  orvex_engine::Task<std::optional<StreamItem>> fail(std::string_view prefix, std::string text) {
    output_.reset();
    phase_ = Phase::ended;
    kill_group(pid_);
    (void)co_await reap();
    co_return failure(prefix, text);
  }

  // Waits, without holding a thread, for the program to exit and reaps it.
  orvex_engine::Task<std::expected<int, std::error_code>> reap() {
    const auto pid_fd = orvex_process::open_pid_fd(pid_);
    if (!pid_fd) co_return std::unexpected(pid_fd.error());
    orvex_engine::Engine* engine = orvex_engine::Engine::current();
    if (engine == nullptr) std::abort();
    asio::posix::stream_descriptor exited(asio::make_strand(orvex_engine::io_of(*engine)), *pid_fd);
    auto [ec] = co_await exited.async_wait(asio::posix::stream_descriptor::wait_read, orvex_engine::use_task(exited));
    if (ec) co_return std::unexpected(std::error_code(ec.value(), std::system_category()));
    const auto status = orvex_process::wait_for(pid_);
    if (status || status.error() == std::errc::no_child_process) pid_ = -1;
    co_return status;
  }

  std::string program_;
  std::string search_path_;
  std::vector<std::string> arguments_;
  Phase phase_ = Phase::not_started;
  pid_t pid_ = -1;  // the running program, -1 once reaped
  std::optional<asio::posix::stream_descriptor> output_;
  std::array<char, kReadBuffer> buffer_{};
  std::string pending_;      // output read but not yet taken as lines
  std::size_t scanned_ = 0;  // the part of `pending_` known to hold no line feed
  bool at_end_ = false;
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
  const auto pid = orvex_process::spawn(orvex_process::Spawn{.program = std::string(kProgramName),
                                                             .search_path = true,
                                                             .search_in = lookup.path,
                                                             .args = {"--version"},
                                                             .own_process_group = true});
  if (pid) {
    const auto status = orvex_process::wait_for(*pid, lookup.version_limit);
    if (status && *status && WIFEXITED(**status) && WEXITSTATUS(**status) == 0) return std::string(kProgramName);
    if (!status || !*status) {  // past the limit (or not watchable): it counts as not started
      kill_group(*pid);
      (void)orvex_process::wait_for(*pid);
    }
  }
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
