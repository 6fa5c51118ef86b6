#include "desktop/app-host/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "desktop/app-host/exec_policy.h"
#include "desktop/consent/broker.h"
#include "desktop/app-host/offload.h"
#include "desktop/tools/arg_policy.h"
#include "desktop/tools/installed.h"
#include "desktop/tools/source.h"
#include "desktop/wm-types/exec.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

extern char** environ;

namespace orvex_app_host::exec {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;
using Answer = std::expected<std::string, OpError>;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr std::string_view kCapability = "exec";
// What is kept of an output: the cap, and the three bytes after it that may finish a character cut
// there (one more shows that the output went on).
constexpr std::size_t kKept = kOutputCap + 4;
constexpr std::size_t kReadBuffer = 64 * 1024;
// The longest time limit a steady clock can count in nanoseconds; a longer one is no limit.
constexpr std::uint64_t kLongestLimitMs =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);

OpError plain(std::string message) { return OpError::error(std::move(message)); }

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// ---- the environment the program gets ----

bool is_locale_name(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
}

// The child's whole environment: the person's home, user, temporary folder and locale as this
// process has them, then the package's variables (which may replace the locale), then the fixed
// PATH.
std::vector<std::pair<std::string, std::string>> child_env(
    const std::optional<std::map<std::string, std::string>>& own) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) out.emplace_back(name, value);
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !is_locale_name(text.substr(0, equals))) continue;
    out.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  if (own) {
    for (const auto& [name, value] : *own) {
      const auto same = std::ranges::find(out, name, &std::pair<std::string, std::string>::first);
      if (same != out.end()) {
        same->second = value;
      } else {
        out.emplace_back(name, value);
      }
    }
  }
  out.emplace_back("PATH", std::string(exec_policy::kChildPath));
  return out;
}

// ---- the running program ----

// One output's first bytes, as `output_text` needs them.
struct Captured {
  std::string bytes;
  void take(const char* data, std::size_t size) {
    if (bytes.size() < kKept) bytes.append(data, std::min(size, kKept - bytes.size()));
  }
};

// The program's streams, all handled on one strand: both outputs read to their end, the input
// written and closed, and the program's exit watched. Once all three outputs and the exit are in,
// or at the first failure, `done` is sent (an empty error code for success); nothing is touched
// after `stop`.
class Streams : public std::enable_shared_from_this<Streams> {
 public:
  Streams(asio::io_context& io, orvex_fs::Fd out, orvex_fs::Fd err, orvex_fs::Fd exited, orvex_fs::Fd in,
          std::string input, orvex_engine::OneShotSender<std::error_code> done)
      : strand_(asio::make_strand(io)),
        out_(strand_, out.release()),
        err_(strand_, err.release()),
        exited_(strand_, exited.release()),
        in_(strand_),
        input_(std::move(input)),
        done_(std::move(done)) {
    if (in) in_.assign(asio::local::stream_protocol(), in.release());
  }

  void start() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->begin(); });
  }
  // From any thread.
  void stop() {
    asio::post(strand_, [self = shared_from_this()] { self->close_all(); });
  }

  // Read by the run once `done` said success, when nothing writes them any more.
  Captured out;
  Captured err;

 private:
  using Buffer = std::array<char, kReadBuffer>;

  void begin() {
    if (stopped_) return;
    read(out_, out, out_buffer_);
    read(err_, err, err_buffer_);
    exited_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](boost::system::error_code ec) { self->settle(ec); });
    if (in_.is_open()) {
      // A program that ends without reading its input fails the write: that is no failure of the run.
      asio::async_write(in_, asio::buffer(input_), [self = shared_from_this()](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        self->in_.close(ignored);
      });
    }
  }

  void read(asio::posix::stream_descriptor& from, Captured& into, Buffer& buffer) {
    from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &from, &into, &buffer](
                                                   boost::system::error_code ec, std::size_t size) {
      if (self->stopped_) return;
      if (ec == asio::error::eof) return self->settle({});
      if (ec) return self->settle(ec);
      into.take(buffer.data(), size);
      self->read(from, into, buffer);
    });
  }

  void settle(boost::system::error_code ec) {
    if (stopped_ || !done_) return;
    if (ec) {
      done_->send(std::error_code(ec.value(), std::system_category()));
      done_.reset();
    } else if (--open_ == 0) {
      done_->send(std::error_code());
      done_.reset();
    }
  }

  void close_all() {
    stopped_ = true;
    done_.reset();
    boost::system::error_code ignored;
    out_.close(ignored);
    err_.close(ignored);
    exited_.close(ignored);
    in_.close(ignored);
  }

  Strand strand_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor err_;
  asio::posix::stream_descriptor exited_;
  asio::local::stream_protocol::socket in_;
  std::string input_;
  Buffer out_buffer_{};
  Buffer err_buffer_{};
  int open_ = 3;  // the two outputs and the exit
  bool stopped_ = false;
  std::optional<orvex_engine::OneShotSender<std::error_code>> done_;
};

// The program while the run owns it: when the run ends without having reaped it (the time limit,
// a failure, the op dropped), its whole process group is killed and it is reaped; its streams are
// stopped in every case.
class Child {
 public:
  explicit Child(pid_t pid) noexcept : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill();
    if (streams_) streams_->stop();
  }

  void watch(std::shared_ptr<Streams> streams) { streams_ = std::move(streams); }

  void kill() noexcept {
    if (pid_ <= 0) return;
    // The group outlives a leader that is not reaped; after SIGKILL the leader's end is at hand.
    ::kill(-pid_, SIGKILL);
    (void)orvex_process::wait_for(pid_);
    pid_ = -1;
  }

  // The wait status of a program whose exit was seen.
  std::expected<int, std::error_code> reap() {
    std::expected<int, std::error_code> status = orvex_process::wait_for(pid_);
    if (status) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
  std::shared_ptr<Streams> streams_;
};

struct Pipe {
  orvex_fs::Fd read;
  orvex_fs::Fd write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{orvex_fs::Fd(ends[0]), orvex_fs::Fd(ends[1])};
}

// A socket rather than a pipe for the input: a write to a program that is gone fails rather than
// raising SIGPIPE in this process.
std::expected<Pipe, std::error_code> make_input() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(last_error());
  return Pipe{orvex_fs::Fd(ends[1]), orvex_fs::Fd(ends[0])};
}

std::string result_json(std::optional<int> code, std::string_view out, std::string_view err) {
  orvex_json::Object answer;
  answer.push_back("code", code ? orvex_json::Value(*code) : orvex_json::Value());
  answer.push_back("stdout", orvex_json::Value(output_text(out)));
  answer.push_back("stderr", orvex_json::Value(output_text(err)));
  return orvex_json::to_string(orvex_json::Value(std::move(answer)));
}

// The program started, fed, read, awaited and answered.
orvex_engine::Task<Answer> run_program(fs::path binary, std::vector<std::string> argv, ExecOpts opts,
                                       fs::path working) {
  const std::string name = argv.front();
  const auto failed = [&](const std::error_code& error) {
    return std::unexpected(plain("exec " + orvex_json::quoted(name) + " failed: " + error.message()));
  };
  std::expected<Pipe, std::error_code> out = make_pipe();
  if (!out) co_return failed(out.error());
  std::expected<Pipe, std::error_code> err = make_pipe();
  if (!err) co_return failed(err.error());
  std::optional<Pipe> in;
  if (opts.stdin_text) {
    std::expected<Pipe, std::error_code> made = make_input();
    if (!made) co_return failed(made.error());
    in = std::move(*made);
  }

  orvex_process::Spawn spawn{.program = binary.string()};
  spawn.args.assign(argv.begin() + 1, argv.end());
  spawn.stdin_fd = in ? in->read.get() : -1;
  spawn.stdout_fd = out->write.get();
  spawn.stderr_fd = err->write.get();
  spawn.env = child_env(opts.env);
  spawn.env_only = true;
  spawn.own_process_group = true;
  spawn.working_dir = working.string();
  const std::expected<pid_t, std::error_code> pid = orvex_process::spawn(spawn);
  if (!pid) {
    co_return std::unexpected(
        plain("spawn " + orvex_json::quoted(name) + " failed: " + pid.error().message()));
  }
  Child child(*pid);
  // Only the program holds the far ends now, so each output ends when the program (and whatever it
  // started with them) is done with it.
  out->write.close();
  err->write.close();
  if (in) in->read.close();

  const std::expected<int, std::error_code> exited = orvex_process::open_pid_fd(*pid);
  if (!exited) co_return failed(exited.error());
  // The run is a task of the engine, whose workers then watch its streams too.
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) co_return failed(std::make_error_code(std::errc::operation_not_supported));
  auto [done, finished] = orvex_engine::one_shot<std::error_code>();
  auto streams = std::make_shared<Streams>(orvex_engine::io_of(*engine), std::move(out->read), std::move(err->read),
                                           orvex_fs::Fd(*exited), in ? std::move(in->write) : orvex_fs::Fd(),
                                           opts.stdin_text ? std::move(*opts.stdin_text) : std::string(),
                                           std::move(done));
  child.watch(streams);
  streams->start();

  const orvex_clock::SystemClock clock;
  std::optional<orvex_clock::SteadyTime> deadline;
  const std::uint64_t limit = opts.timeout.value_or(0);
  if (limit > 0 && limit <= kLongestLimitMs) {
    deadline = orvex_clock::deadline_after(clock, std::chrono::milliseconds(limit));
  }
  const std::expected<std::error_code, orvex_engine::OneShotEnd> ended = co_await finished.wait(clock, deadline);
  if (!ended && ended.error() == orvex_engine::OneShotEnd::timeout) {
    child.kill();
    co_return std::unexpected(plain("exec " + orvex_json::quoted(name) + " timed out after " +
                                    std::to_string(limit) + "ms"));
  }
  if (!ended) co_return failed(std::make_error_code(std::errc::operation_canceled));
  if (*ended) co_return failed(*ended);
  const std::expected<int, std::error_code> status = child.reap();
  if (!status) co_return failed(status.error());
  std::optional<int> code;
  if (WIFEXITED(*status)) code = WEXITSTATUS(*status);
  co_return result_json(code, streams->out.bytes, streams->err.bytes);
}

// The declared tool's program, else the system's.
std::expected<fs::path, ApiError> choose_binary(const Instance& instance, std::string_view name) {
  std::expected<std::optional<fs::path>, ApiError> declared =
      exec_policy::resolve_declared(instance.env->installed_tools_dir(), instance.manifest.tools, name);
  if (!declared) return std::unexpected(std::move(declared.error()));
  if (*declared) return std::move(**declared);
  return exec_policy::resolve_program(name);
}

// The values the package chose for the open positions of a matching entry, judged by the
// declared tool's argument policy.
std::optional<ApiError> check_arguments(const Instance& instance, const std::vector<std::string>& argv,
                                        const fs::path& working) {
  // Without declared tools no policy can apply: the registry is not consulted.
  if (instance.manifest.tools.empty()) return std::nullopt;
  const std::vector<std::vector<std::size_t>> open =
      orvex_wm_types::manifest::exec::open_positions(instance.manifest.permissions.exec, argv);
  if (open.empty()) return std::nullopt;
  const auto policy = orvex_tools::arg_policy::policy_for(instance.manifest.tools, argv.front());
  if (!policy) return std::nullopt;
  std::vector<fs::path> permitted;
  if (instance.workspace_folder) permitted.push_back(*instance.workspace_folder);
  permitted.push_back(instance.folder);
  return orvex_tools::arg_policy::check(policy->first, policy->second, argv, open, working, permitted);
}

// The manifest's entries, a grant kept from an earlier answer, or the person's answer now.
orvex_engine::Task<std::expected<void, OpError>> permit(const Instance& instance,
                                                        const std::vector<std::string>& argv) {
  if (instance.manifest.exec_allowed(argv)) co_return std::expected<void, OpError>();
  const std::string line = orvex_text::join(argv, " ");
  const env::Grantee grantee{"app:" + instance.manifest.id, instance.workspace_id};
  if (instance.env->allows_literal(grantee, kCapability, line)) co_return std::expected<void, OpError>();
  PermissionRequest request;
  request.requester = grantee.requester;
  request.capability = std::string(kCapability);
  request.subject = line;
  request.reason = "run " + line;
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace};
  const orvex_consent::security::Outcome outcome = co_await instance.env->request_permission(std::move(request));
  if (outcome.granted) {
    instance.env->record_literal_grant(grantee, kCapability, line, outcome.scope.value_or(PermissionScope::Once));
    co_return std::expected<void, OpError>();
  }
  if (outcome.too_many) {
    // No card was raised: the package has as many waiting as it may. Its refusal says so.
    instance.env->record_refused_unasked(grantee, kCapability, line);
    co_return std::unexpected(plain("exec denied: " + orvex_consent::security::too_many_text(grantee.requester)));
  }
  instance.env->record_denied(grantee, kCapability, line);
  co_return std::unexpected(
      plain("exec denied: " + orvex_json::quoted(line) + " is not in the manifest's exec allowlist"));
}

}  // namespace

Instance Instance::of(const AppCtx& ctx) {
  std::optional<std::string> workspace_id;
  if (ctx.workspace) workspace_id = ctx.workspace->id;
  return Instance{ctx.manifest, ctx.folder, std::move(workspace_id), ctx.workspace_dir(), ctx.env};
}

std::expected<std::vector<std::string>, OpError> read_argv(std::string_view text) {
  std::expected<std::vector<std::string>, orvex_json::Error> argv =
      orvex_json::from_text<std::vector<std::string>>(text);
  if (!argv) return std::unexpected(plain("argv must be a string array: " + argv.error().to_string()));
  if (argv->empty()) return std::unexpected(plain("argv must not be empty"));
  return std::move(*argv);
}

std::expected<ExecOpts, OpError> read_opts(std::string_view text) {
  if (orvex_text::trim(text).empty()) return ExecOpts{};
  std::expected<ExecOpts, orvex_json::Error> opts = orvex_json::from_text<ExecOpts>(text);
  if (!opts) return std::unexpected(plain("exec opts must be an object: " + opts.error().to_string()));
  return std::move(*opts);
}

std::string output_text(std::string_view bytes) {
  std::string text = orvex_json::lossy_utf8(bytes);
  if (text.size() <= kOutputCap) return text;
  text.resize(orvex_text::floor_char_boundary(text, kOutputCap));
  text.append(kTruncatedMark);
  return text;
}

orvex_engine::Task<Answer> run(Instance instance, std::vector<std::string> argv, ExecOpts opts) {
  if (opts.env) {
    if (auto checked = exec_policy::check_env(*opts.env); !checked) {
      co_return std::unexpected(env::coded(checked.error()));
    }
  }
  std::expected<fs::path, ApiError> binary = choose_binary(instance, argv.front());
  if (!binary) co_return std::unexpected(env::coded(binary.error()));
  fs::path working = opts.cwd                       ? fs::path(*opts.cwd)
                     : instance.workspace_folder ? *instance.workspace_folder
                                                 : instance.folder;
  if (std::optional<ApiError> refused = check_arguments(instance, argv, working)) {
    co_return std::unexpected(env::coded(*refused));
  }
  std::expected<void, OpError> permitted = co_await permit(instance, argv);
  if (!permitted) co_return std::unexpected(std::move(permitted.error()));
  Answer answer = co_await run_program(std::move(*binary), std::move(argv), std::move(opts), std::move(working));
  co_return answer;
}

std::expected<std::string, OpError> op_app_tools_path(const AppCtx& ctx, std::string_view id,
                                                      std::string_view program) {
  const orvex_tools::source::Shared registry = orvex_tools::source::current();
  std::expected<fs::path, ApiError> path = orvex_tools::installed::path_for(
      ctx.env->installed_tools_dir(), registry ? &registry->index : nullptr, ctx.manifest.tools, id,
      program.empty() ? std::nullopt : std::optional<std::string_view>(program));
  if (!path) return std::unexpected(env::coded(path.error()));
  return path->string();
}

void add_to(app_ext::Bodies& bodies) {
  using Started = std::expected<orvex_engine::Task<orvex_v8::OpResult>, OpError>;
  bodies.async("op_app_exec", [](app_ext::Call& call) -> Started {
    std::expected<std::vector<std::string>, OpError> argv = read_argv(call.args.text(0));
    if (!argv) return app_ext::rejected(std::move(argv.error()));
    std::expected<ExecOpts, OpError> opts = read_opts(call.args.text(1));
    if (!opts) return app_ext::rejected(std::move(opts.error()));
    auto ended = offload::off_isolate(call.state, run(Instance::of(*call.state.get<AppCtx>()), std::move(*argv),
                                                      std::move(*opts)));
    return [](orvex_engine::Task<offload::Ended<Answer>> ended) -> orvex_engine::Task<orvex_v8::OpResult> {
      offload::Ended<Answer> answer = co_await std::move(ended);
      if (!answer) co_return std::unexpected(plain(std::move(answer.error())));  // the did-not-finish text
      if (!*answer) co_return std::unexpected(std::move(answer->error()));
      co_return orvex_v8::Value(std::move(**answer));
    }(std::move(ended));
  });
  bodies.sync("op_app_tools_path", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto path = op_app_tools_path(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1));
    if (!path) return std::unexpected(std::move(path.error()));
    return orvex_v8::Value(std::move(*path));
  });
}

}  // namespace orvex_app_host::exec
