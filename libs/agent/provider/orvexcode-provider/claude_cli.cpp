#include "libs/agent/provider/orvexcode-provider/claude_cli.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/child_stream.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/base64.h"

namespace orvexcode_provider::claude_cli {

namespace {

namespace part = orvexcode_message::conversation::content_part;
namespace source = orvexcode_message::conversation::image_source;
using orvexcode_message::conversation::Role;

constexpr std::string_view kTarget = kAdapterLogTarget;
constexpr std::size_t kMaxLine = 10 * 1024 * 1024;

std::string_view label(Role role) {
  switch (role) {
    case Role::System:
      return "System";
    case Role::User:
      return "Human";
    case Role::Assistant:
      return "Assistant";
    case Role::Tool:
      break;
  }
  return "Tool Result";
}

std::string_view extension(std::string_view media_type) {
  if (media_type == "image/png") return "png";
  if (media_type == "image/jpeg" || media_type == "image/jpg") return "jpg";
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/webp") return "webp";
  return "png";
}

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The parts of a message for the prompt: its text, then a reference per saved image.
std::vector<std::string> prompt_parts(const Message& message, ImageStore& images) {
  std::vector<std::string> parts;
  std::vector<std::string> saved = images.extract_and_save_images(message);
  if (std::string text = message.text(); !text.empty()) parts.push_back(std::move(text));
  for (const std::string& path : saved) parts.push_back("[Image: " + path + "]");
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(parts[i]);
  }
  return text;
}

orvex_engine::Task<std::optional<std::string>> read_session(SessionHolder session) { co_return session->get(); }

orvex_engine::Task<void> write_session(SessionHolder session, std::optional<std::string> id) {
  std::unique_lock lock(session->mutex);
  session->value = std::move(id);
  co_return;
}

// A file removed when its owner goes, whichever way.
class RemovedFile {
 public:
  explicit RemovedFile(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  ~RemovedFile() { remove(); }
  RemovedFile(const RemovedFile&) = delete;
  RemovedFile& operator=(const RemovedFile&) = delete;
  void remove() {
    if (!path_) return;
    std::error_code ec;
    if (!std::filesystem::remove(*path_, ec) && ec) {
      ORVEX_LOG_DEBUG(kTarget, "Failed to clean up MCP config path={} error={}", path_->string(),
                      orvex_fs::os_error_text(ec));
    }
    path_.reset();
  }
  // Hands the file over: it is no longer removed here.
  void release() { path_.reset(); }

 private:
  std::optional<std::filesystem::path> path_;
};

error::ProviderError internal(std::string text) { return error::ProviderError::internal(text); }

// The output stream of one run: reading → (after the result line) reading to the end → ending.
class OutputStream final : public ChunkStream {
 public:
  OutputStream(std::unique_ptr<child_stream::ChildStream> run, std::optional<std::filesystem::path> mcp_config,
               SessionHolder session, UsageHolder usage, std::optional<orvex_engine::CancelToken> cancel)
      : run_(std::move(run)),
        mcp_config_(std::move(mcp_config)),
        session_(std::move(session)),
        translator_(std::move(usage)),
        cancel_(std::move(cancel)) {}

  orvex_engine::Task<std::optional<StreamItem>> next() override {
    for (;;) {
      if (!queued_.empty()) {
        StreamItem front = std::move(queued_.front());
        queued_.pop_front();
        co_return front;
      }
      switch (phase_) {
        case Phase::reading:
        case Phase::draining:
          co_await read();
          break;
        case Phase::ending:
          co_await end();
          break;
        case Phase::ended:
          co_return std::nullopt;
      }
    }
  }

 private:
  enum class Phase : unsigned char { reading, draining, ending, ended };

  const orvex_engine::CancelToken* token() const { return cancel_ ? &*cancel_ : nullptr; }

  // Reads one line and queues what it makes.
  orvex_engine::Task<void> read() {
    auto line = co_await run_->next_line(token());
    if (!line && line.error().kind == child_stream::ReadFailure::Kind::cancelled) co_return cancel();
    if (line && *line && cancel_ && cancel_->cancelled()) co_return cancel();
    if (!line || !*line || !orvex_json::valid_utf8(**line)) {
      // A read failure ends the reading as the end of the output does; the program, which may
      // still be writing, is stopped so that its exit can be waited for.
      if (!line || *line) run_->kill();
      phase_ = Phase::ending;
      co_return;
    }
    if (phase_ == Phase::draining) co_return;  // after the result line: read to the end, unread
    items_.clear();
    const Translator::Step step = translator_.line(**line, items_);
    for (StreamItem& item : items_) queued_.push_back(std::move(item));
    if (step == Translator::Step::done) {
      saw_result_ = true;
      phase_ = Phase::draining;
    } else if (step == Translator::Step::failed) {
      finish_early();
    }
  }

  // The program is killed and reaped; the stream ends after the queued items.
  void finish_early() {
    run_->stop();
    mcp_config_.remove();
    phase_ = Phase::ended;
  }

  void cancel() {
    finish_early();
    queued_.clear();
    queued_.push_back(std::unexpected(error::ProviderError{error::provider_error::Cancelled{}}));
  }

  orvex_engine::Task<void> end() {
    phase_ = Phase::ended;
    const auto status = co_await run_->wait();
    if (!status) {
      mcp_config_.remove();
      queued_.push_back(std::unexpected(internal("Failed to wait for Claude CLI: " + orvex_fs::os_error_text(status.error()))));
      co_return;
    }
    const bool success = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (!success) {
      ORVEX_LOG_WARN(kTarget, "Claude CLI exited with error code={}",
                     WIFEXITED(*status) ? std::to_string(WEXITSTATUS(*status)) : std::string("none"));
    }
    if (const auto& captured = translator_.captured_session_id()) {
      std::unique_lock lock(session_->mutex);
      std::optional<std::string> old = std::exchange(session_->value, *captured);
      if (old && *old != *captured) {
        ORVEX_LOG_DEBUG(kTarget, "Session ID changed (resume may have failed) old={} new={}", *old, *captured);
      }
    }
    mcp_config_.remove();
    if (!success && !saw_result_) {
      queued_.push_back(
          std::unexpected(internal("Claude CLI exited without a result (" + orvex_process::status_text(*status) + ")")));
    }
  }

  std::unique_ptr<child_stream::ChildStream> run_;  // dropping it kills and reaps the program
  RemovedFile mcp_config_;
  SessionHolder session_;
  Translator translator_;
  std::optional<orvex_engine::CancelToken> cancel_;
  Phase phase_ = Phase::reading;
  bool saw_result_ = false;
  std::vector<StreamItem> items_;
  std::deque<StreamItem> queued_;
};

}  // namespace

ImageStore::~ImageStore() {
  remove_saved();
  std::error_code ec;
  if (temporary_) std::filesystem::remove_all(*temporary_, ec);
}

std::expected<std::filesystem::path, std::error_code> ImageStore::private_folder() {
  if (temporary_) return *temporary_;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec);
  std::string pattern = (base / "orvexcode_images-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
  temporary_ = pattern;
  return *temporary_;
}

std::expected<std::filesystem::path, std::error_code> ImageStore::image_folder() {
  if (!working_folder_) return private_folder();
  const std::filesystem::path folder = *working_folder_ / ".orvexcode" / "images";
  if (auto made = orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::tighten); !made) {
    return std::unexpected(made.error());
  }
  return folder;
}

std::vector<std::string> ImageStore::extract_and_save_images(const Message& message) {
  std::vector<std::string> paths;
  std::size_t count = 0;
  for (const auto& content : message.content) {
    const auto* image = std::get_if<part::Image>(&content);
    if (image == nullptr) continue;
    if (const auto* url = std::get_if<source::Url>(&image->source)) {
      ORVEX_LOG_WARN(kTarget, "URL images not yet supported in Claude CLI provider url={}", url->url);
      continue;
    }
    const auto& data = std::get<source::Base64>(image->source);
    const auto failed = [](std::string text) {
      ORVEX_LOG_WARN(kTarget, "Failed to save image to file error={}", internal(std::move(text)).to_string());
    };
    std::lock_guard lock(mutex_);
    const auto folder = image_folder();
    if (!folder) {
      failed("Failed to create image directory: " + orvex_fs::os_error_text(folder.error()));
      continue;
    }
    const auto bytes = orvex_text::base64_decode(data.data);
    if (!bytes) {
      failed("Failed to decode base64 image: " + bytes.error().to_string());
      continue;
    }
    const std::string stem = fmt::format("image_{}_{}", now_millis(), count);
    // A name taken already (another message saved in the same millisecond) gets a suffix: a file
    // is never replaced, so an earlier reference keeps showing its own image.
    std::filesystem::path path;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      const std::string name = attempt == 0 ? stem : fmt::format("{}-{}", stem, attempt);
      path = *folder / (name + "." + std::string(extension(data.media_type)));
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      failed("Failed to write image to file: " + orvex_fs::os_error_text(errno));
      continue;
    }
    const bool written = orvex_fs::write_all(fd, *bytes);
    const int error = errno;
    if (::close(fd) != 0 || !written) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      failed("Failed to write image to file: " + orvex_fs::os_error_text(written ? errno : error));
      continue;
    }
    saved_.push_back(path);
    ++count;
    ORVEX_LOG_DEBUG(kTarget, "Saved image for Claude CLI path={}", path.string());
    paths.push_back(path.string());
  }
  return paths;
}

void ImageStore::remove_saved() {
  std::lock_guard lock(mutex_);
  for (const auto& path : saved_) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  saved_.clear();
}

std::expected<std::shared_ptr<ClaudeCliProvider>, error::ProviderError> ClaudeCliProvider::create(ModelInfo model_info) {
  if (auto available = check_cli_available(); !available) return std::unexpected(available.error());
  ORVEX_LOG_DEBUG(kTarget, "Created Claude CLI provider (no custom tools) model={}", model_info.id);
  return std::make_shared<ClaudeCliProvider>(Private{}, std::move(model_info), std::nullopt);
}

std::shared_ptr<ClaudeCliProvider> ClaudeCliProvider::with_setup(ModelInfo model_info, ProgramSetup setup) {
  return std::make_shared<ClaudeCliProvider>(Private{}, std::move(model_info), std::move(setup));
}

ClaudeCliProvider::ClaudeCliProvider(Private, ModelInfo model_info, std::optional<ProgramSetup> setup)
    : model_info_(std::move(model_info)),
      setup_(std::move(setup)),
      images_(std::make_unique<ImageStore>(setup_ ? setup_->working_folder : std::nullopt)) {}

std::string ClaudeCliProvider::build_prompt(std::span<const Message> conversation, bool resuming) const {
  if (resuming) {
    for (auto message = conversation.rbegin(); message != conversation.rend(); ++message) {
      if (message->role != Role::User) continue;
      const std::vector<std::string> parts = prompt_parts(*message, *images_);
      if (!parts.empty()) return joined(parts, "\n");
    }
    return {};
  }
  std::vector<std::string> entries;
  for (const Message& message : conversation) {
    const std::vector<std::string> parts = prompt_parts(message, *images_);
    if (parts.empty()) continue;
    entries.push_back(std::string(label(message.role)) + ": " + joined(parts, "\n"));
  }
  return joined(entries, "\n\n");
}

std::vector<std::string> ClaudeCliProvider::arguments(const std::optional<std::string>& session_id,
                                                      const std::optional<std::filesystem::path>& mcp_config,
                                                      const std::vector<std::string>& disallowed) const {
  std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                                   "--model", model_info_.id};
  if (session_id) {
    ORVEX_LOG_DEBUG(kTarget, "Resuming previous CLI session session_id={}", *session_id);
    args.insert(args.end(), {"--resume", *session_id});
  }
  if (mcp_config) {
    const McpCliConfig* config = setup_ && setup_->custom_tools ? &*setup_->custom_tools : nullptr;
    std::string deny;
    for (const std::string& name : disallowed) {
      if (!deny.empty()) deny.push_back(',');
      deny.append(name);
    }
    const std::string allow = get_allowed_tools_pattern(config);
    const std::string path = orvex_json::lossy_utf8(mcp_config->string());
    ORVEX_LOG_DEBUG(kTarget, "Using MCP config for custom tools mcp_config={} allowed_tools={} disallowed_tools={}", path,
                    allow, deny);
    args.insert(args.end(),
                {"--mcp-config", path, "--allowedTools", allow, "--disallowedTools", deny, "--permission-mode", "acceptEdits"});
  }
  return args;
}

orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> ClaudeCliProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const ClaudeCliProvider>(shared_from_this()), std::move(conversation),
                      std::move(options));
}

orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> ClaudeCliProvider::run_generate(
    std::shared_ptr<const ClaudeCliProvider> self, std::vector<Message> conversation, GenerateOptions options) {
  const std::optional<std::string> session_id = self->session_->get();
  // Saving images and locating the program touch the disk and may run probes: the blocking pool.
  std::string prompt =
      co_await orvex_engine::blocking([&] { return self->build_prompt(conversation, session_id.has_value()); });
  const McpCliConfig* custom =
      self->setup_ && self->setup_->custom_tools && self->setup_->custom_tools->use_custom_tools
          ? &*self->setup_->custom_tools
          : nullptr;
  ORVEX_LOG_DEBUG(kTarget, "Checking custom tools config mcp_use_custom_tools={} tools_count={} use_custom_tools={}",
                  self->setup_ && self->setup_->custom_tools && self->setup_->custom_tools->use_custom_tools,
                  options.tools.size(), custom != nullptr);
  std::optional<std::string> program;
  if (self->setup_) {
    program = self->setup_->program;
  } else {
    program = co_await orvex_engine::blocking([] { return claude_cli_path(); });
  }
  std::optional<std::filesystem::path> mcp_config;
  std::vector<std::string> disallowed;
  if (custom != nullptr) {
    auto folder = self->images_->private_folder();
    if (!folder) co_return std::unexpected(internal("Failed to write MCP config: " + orvex_fs::os_error_text(folder.error())));
    auto written = generate_mcp_config(*custom, *folder);
    if (!written) co_return std::unexpected(std::move(written.error()));
    mcp_config = std::move(*written);
    const std::shared_ptr<ToolCache> tools = self->setup_->tools ? self->setup_->tools : ToolCache::process_wide();
    disallowed = co_await orvex_engine::blocking([&] { return tools->discover_builtin_tools(program); });
  }
  RemovedFile config_file(mcp_config);  // removed on every way out until the stream owns it
  ORVEX_LOG_DEBUG(kTarget, "Sending query to Claude CLI model={} prompt_len={} use_custom_tools={} resume_session={}",
                  self->model_info_.id, prompt.size(), custom != nullptr, session_id.has_value());
  std::vector<std::string> args = self->arguments(session_id, mcp_config, disallowed);
  const LocateInputs inputs = self->setup_ ? self->setup_->inputs : LocateInputs::from_environment();
  const std::string enhanced = build_enhanced_path(inputs);
  const std::optional<std::filesystem::path> folder = self->setup_ ? self->setup_->working_folder : std::nullopt;
  ORVEX_LOG_TRACE(kTarget, "Spawning Claude CLI command={} args={} working_directory={}", program.value_or(""),
                  args.size(), folder ? folder->string() : std::string("none"));
  if (!program) co_return std::unexpected(internal(std::string(kNotFound)));
  orvex_process::Spawn spawn{.program = *program, .search_path = true, .search_in = enhanced, .args = std::move(args)};
  spawn.env = {{"PATH", enhanced}};
  if (folder) spawn.working_dir = folder->string();
  auto run = child_stream::ChildStream::start(child_stream::Options{.spawn = std::move(spawn),
                                                                    .input = std::move(prompt),
                                                                    .error_log_target = kTarget,
                                                                    .max_line = kMaxLine});
  if (!run) co_return std::unexpected(internal("Failed to spawn Claude CLI: " + orvex_fs::os_error_text(run.error())));
  ChunkStreamPtr stream = std::make_unique<OutputStream>(std::move(*run), std::move(mcp_config), self->session_,
                                                         self->usage_, std::move(options.cancel));
  config_file.release();
  co_return stream;
}

orvex_engine::Task<void> ClaudeCliProvider::reset_session() const {
  return run_reset(std::static_pointer_cast<const ClaudeCliProvider>(shared_from_this()));
}

orvex_engine::Task<void> ClaudeCliProvider::run_reset(std::shared_ptr<const ClaudeCliProvider> self) {
  {
    std::unique_lock lock(self->session_->mutex);
    self->session_->value.reset();
  }
  {
    std::unique_lock lock(self->usage_->mutex);
    self->usage_->value = AccumulatedUsage{};
  }
  self->images_->remove_saved();
  co_return;
}

orvex_engine::Task<std::optional<std::string>> ClaudeCliProvider::get_cli_session_id() const {
  return read_session(session_);
}

orvex_engine::Task<void> ClaudeCliProvider::set_cli_session_id(std::optional<std::string> session_id) const {
  return write_session(session_, std::move(session_id));
}

}  // namespace orvexcode_provider::claude_cli
