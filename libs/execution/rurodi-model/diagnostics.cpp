#include "libs/execution/rurodi-model/diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/fnv.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/utf8_cut.h"

namespace rurodi_model::diagnostics {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// Member names whose values are secrets, after normalisation.
constexpr std::array<std::string_view, 15> kSecretNames{
    "cookie", "apikey", "secret", "passwd", "api_key", "password", "set_cookie", "private_key", "access_token",
    "authorization", "refresh_token", "client_secret", "openai_api_key", "proxy_authorization",
    // A bare "token" is as much a secret as the prefixed ones below.
    "token",
};
// Endings that mark a secret whatever comes before them ("github_token", "db_password").
constexpr std::array<std::string_view, 4> kSecretSuffixes{"_token", "_secret", "_password", "_api_key"};

Value redacted() {
  return Object{{"_redacted", true}, {"reason", "secret-like field name"}};
}

Value truncated_text(const std::string& text) {
  return Object{
      {"_truncated", true},
      {"original_bytes", static_cast<std::uint64_t>(text.size())},
      {"content_hash", fmt::format("fnv1a64:{:016x}", orvex_hash::fnv1a64(text))},
      {"excerpt", orvex_text::prefix_on_char_boundary(text, kMaxTextBytes)},
  };
}

// Appends a record's line to a file opened for appending, one whole line per write.
class FileSink final : public Sink {
 public:
  explicit FileSink(orvex_fs::Fd fd) : fd_(std::move(fd)) {}
  std::expected<void, std::string> write_line(std::string_view line) override {
    if (!orvex_fs::append_whole(fd_.get(), line)) return std::unexpected(orvex_fs::os_error_text(errno));
    return {};
  }

 private:
  orvex_fs::Fd fd_;
};

// The process's log: set once, never removed (it outlives every thread that may still write).
std::atomic<DiagnosticLog*> installed_log{nullptr};

void report_failure(std::string_view event, std::string_view error) noexcept {
  try {
    print_stderr_line(fmt::format("failed writing Rurodi diagnostic event '{}': {}", event, error));
  } catch (...) {  // nothing is left to tell it with
  }
}

}  // namespace

bool is_secret_field(std::string_view name) {
  std::string normal = orvex_text::ascii_lower(name);
  std::replace(normal.begin(), normal.end(), '-', '_');
  if (std::find(kSecretNames.begin(), kSecretNames.end(), normal) != kSecretNames.end()) return true;
  return std::any_of(kSecretSuffixes.begin(), kSecretSuffixes.end(),
                     [&](std::string_view suffix) { return normal.ends_with(suffix); });
}

Value sanitize_value(Value value, std::optional<std::string_view> field) {
  if (field && is_secret_field(*field)) return redacted();
  switch (value.kind()) {
    case orvex_json::Kind::String:
      if (value.as_string().size() > kMaxTextBytes) return truncated_text(value.as_string());
      return value;
    case orvex_json::Kind::Array: {
      Array& items = value.as_array();
      const std::size_t count = items.size();
      if (count > kMaxArrayItems) items.erase(items.begin() + kMaxArrayItems, items.end());
      for (Value& item : items) item = sanitize_value(std::move(item));
      if (count <= kMaxArrayItems) return value;
      return Object{{"_truncated", true},
                    {"original_items", static_cast<std::uint64_t>(count)},
                    {"items", std::move(value)}};
    }
    case orvex_json::Kind::Object:
      for (auto& [key, item] : value.as_object()) item = sanitize_value(std::move(item), key);
      return value;
    case orvex_json::Kind::Null:
    case orvex_json::Kind::Bool:
    case orvex_json::Kind::Number: return value;
  }
  return value;
}

std::expected<std::unique_ptr<Sink>, std::string> append_to_file(const std::filesystem::path& file) {
  orvex_fs::Fd fd(orvex_fs::open_private_append(file));
  if (!fd) return std::unexpected(orvex_fs::os_error_text(errno));
  return std::make_unique<FileSink>(std::move(fd));
}

DiagnosticLog::DiagnosticLog(std::unique_ptr<Sink> sink, std::shared_ptr<const orvex_clock::Clock> clock,
                             orvex_hash::Uuid run_id)
    : sink_(std::move(sink)),
      clock_(clock ? std::move(clock) : std::make_shared<const orvex_clock::SystemClock>()),
      run_id_(run_id),
      made_at_(clock_->steady_now()) {}

void DiagnosticLog::write(std::string_view level, std::string_view event, Value data) noexcept {
  std::string failure;
  try {
    Value clean = sanitize_value(std::move(data));
    std::lock_guard lock(mu_);
    // The number is taken first, so that a record that fails to be written still uses it up.
    const std::uint64_t sequence = next_sequence_++;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->steady_now() - made_at_);
    Object record;
    record.reserve(9);
    record.push_back("schema_version", 1);
    record.push_back("timestamp", orvex_clock::utc_millis_text(clock_->now()));
    record.push_back("monotonic_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(since.count(), 0)));
    record.push_back("run_id", run_id_.to_string());
    record.push_back("sequence", sequence);
    record.push_back("pid", static_cast<std::int64_t>(::getpid()));
    record.push_back("level", level);
    record.push_back("event", event);
    record.push_back("data", std::move(clean));
    std::string line;
    orvex_json::write_value(line, Value(std::move(record)));
    line += '\n';
    if (auto written = sink_->write_line(line); !written) failure = std::move(written.error());
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) report_failure(event, failure);
}

bool install(std::unique_ptr<DiagnosticLog> log) {
  DiagnosticLog* expected = nullptr;
  if (!installed_log.compare_exchange_strong(expected, log.get(), std::memory_order_acq_rel)) return false;
  (void)log.release();  // kept for the life of the process
  return true;
}

std::expected<bool, std::string> install(const std::filesystem::path& file,
                                         std::shared_ptr<const orvex_clock::Clock> clock) {
  if (installed_log.load(std::memory_order_acquire) != nullptr) return false;
  auto sink = append_to_file(file);
  if (!sink) return std::unexpected(std::move(sink.error()));
  return install(std::make_unique<DiagnosticLog>(std::move(*sink), std::move(clock)));
}

void diagnostic_event(std::string_view level, std::string_view event, Value data) noexcept {
  if (DiagnosticLog* log = installed_log.load(std::memory_order_acquire)) log->write(level, event, std::move(data));
}

void print_stderr_line(std::string_view text) noexcept {
  try {
    std::string line = "[rurodi] ";
    line += text;
    line += '\n';
    (void)orvex_fs::write_all(STDERR_FILENO, line);
  } catch (...) {  // no memory for the line: nothing to say it with
  }
}

}  // namespace rurodi_model::diagnostics
