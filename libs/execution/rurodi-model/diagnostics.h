// The task engine's diagnostic log: one process-wide sink of JSON lines, and the sanitiser that
// keeps secrets and huge values out of it.
//
// Each record is one compact JSON object followed by a line feed, with the members
//   "schema_version" 1, "timestamp" (UTC, RFC 3339 with milliseconds and "Z"), "monotonic_ms"
//   (whole milliseconds since the log was made), "run_id" (a UUID fixed for the log), "sequence"
//   (0, 1, 2, … in the order written), "pid", "level", "event", "data" (sanitised)
// in that order. A host of the task engine that wants the log installs it once at start; until
// then every event is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/value.h"

namespace rurodi_model::diagnostics {

// Texts longer than this many bytes and arrays of more items than this are cut down.
inline constexpr std::size_t kMaxTextBytes = 131072;
inline constexpr std::size_t kMaxArrayItems = 512;

// Whether a member of that name holds a secret: the name with ASCII letters lowered and "-" made
// "_" is one of the known secret names ("password", "set_cookie", "authorization", …), is
// "token", or ends in "_token", "_secret", "_password" or "_api_key".
bool is_secret_field(std::string_view name);

// The value made fit for the log. A member named like a secret becomes
// {"_redacted": true, "reason": "secret-like field name"}; a text over kMaxTextBytes becomes
// {"_truncated": true, "original_bytes", "content_hash": "fnv1a64:<16 hex digits>", "excerpt"}
// (the excerpt its longest prefix within the limit that ends on a character boundary); an array
// over kMaxArrayItems becomes {"_truncated": true, "original_items", "items": the first ones}.
// Objects keep their member order and are sanitised member by member, arrays item by item
// (without a field name); everything else stays as it is. Never fails.
orvex_json::Value sanitize_value(orvex_json::Value value, std::optional<std::string_view> field = std::nullopt);

// Where the log's lines go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one whole line, its line feed included, and forces it out of any buffer; the error's
  // text on failure.
  virtual std::expected<void, std::string> write_line(std::string_view line) = 0;
};

// A sink that appends to `file`, which is created with permission bits 0600 when missing.
std::expected<std::unique_ptr<Sink>, std::string> append_to_file(const std::filesystem::path& file);

// A log: its run identifier, its sink and the next sequence number behind one lock, and the
// monotonic instant it was made.
class DiagnosticLog {
 public:
  // `clock` stamps the records; the system's clock when null.
  explicit DiagnosticLog(std::unique_ptr<Sink> sink, std::shared_ptr<const orvex_clock::Clock> clock = nullptr,
                         orvex_hash::Uuid run_id = orvex_hash::Uuid::new_v4());

  // Writes one record. A record that cannot be written still uses up its number; the failure is
  // reported on standard error ("[rurodi] failed writing Rurodi diagnostic event '<event>': <error>"),
  // never to the caller.
  void write(std::string_view level, std::string_view event, orvex_json::Value data) noexcept;

  const orvex_hash::Uuid& run_id() const noexcept { return run_id_; }

 private:
  std::unique_ptr<Sink> sink_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  orvex_hash::Uuid run_id_;
  orvex_clock::SteadyTime made_at_;
  std::mutex mu_;
  std::uint64_t next_sequence_ = 0;  // guarded by mu_
};

// Installs the process's log. The first log installed stays for the life of the process; a later
// install answers false and drops its log.
bool install(std::unique_ptr<DiagnosticLog> log);

// Installs a log appending to `file` with a new run identifier; the error when the file cannot be
// opened, false when a log was installed already.
std::expected<bool, std::string> install(const std::filesystem::path& file,
                                         std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

// Writes one record to the process's log when one is installed; otherwise drops the value.
void diagnostic_event(std::string_view level, std::string_view event, orvex_json::Value data) noexcept;

// Writes "[rurodi] " + `text` + a line feed to standard error as one write: the task store's form
// of a line for the person running the process.
void print_stderr_line(std::string_view text) noexcept;

}  // namespace rurodi_model::diagnostics
