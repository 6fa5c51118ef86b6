#include "desktop/host/audit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "desktop/host/time.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_host::audit {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kLogTarget = "orvex_host::audit";

// One lock for the appends to every log path of the process (rotations also take the log's lock
// across processes).
std::mutex& write_lock() {
  static std::mutex mu;
  return mu;
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Where the log beside the settings file is, and how its folder is treated: the per-user folder is
// ours and made private even when it exists; a folder the person named is left as it is.
struct Place {
  fs::path log;
  orvex_fs::ExistingFolder folder;
};

// The log beside the settings file the workbench was started with: VAVOVEZ_ER_SETTINGS when set,
// otherwise settings.json in the per-user folder ($HOME/.orvex-desktop, "." in place of an unset
// HOME).
Place log_beside_settings() {
  if (auto given = orvex_fs::env_text("VAVOVEZ_ER_SETTINGS"); given && !given->empty()) {
    return Place{fs::path(*given).replace_filename("audit.jsonl"), orvex_fs::ExistingFolder::keep};
  }
  return Place{orvex_fs::per_user_folder() / "audit.jsonl", orvex_fs::ExistingFolder::tighten};
}

fs::path generation(const fs::path& folder, int n) {
  std::string name = "audit.";
  name.append(std::to_string(n));
  name.append(".jsonl");
  return folder / name;
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Moves the generations one step older and the current log to audit.1.jsonl.
Result<void> rotate(const fs::path& log, const fs::path& folder) {
  const fs::path third = generation(folder, 3);
  if (::unlink(third.c_str()) != 0 && errno != ENOENT) return std::unexpected(io("drop", third, last_error()));
  for (int n = 2; n >= 1; --n) {
    const fs::path from = generation(folder, n);
    if (!present(from)) continue;
    if (::rename(from.c_str(), generation(folder, n + 1).c_str()) != 0) {
      return std::unexpected(io("rotate", from, last_error()));
    }
  }
  if (::rename(log.c_str(), generation(folder, 1).c_str()) != 0) return std::unexpected(io("rotate", log, last_error()));
  return {};
}

// Whether the file at `log` (by its name, not a descriptor that may be of an older generation)
// has reached the size from which it is rotated.
bool full(const fs::path& log) {
  struct stat st {};
  return ::stat(log.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kRotateAt;
}

// Rotates the log when it is full. Other processes append to the same log, and two of them may
// find it full at once: the size is looked at again under the log's lock, which spans processes,
// so that only the first rotates and the second finds the new, short file.
Result<void> rotate_when_full(const fs::path& log, const fs::path& folder) {
  auto lock = orvex_fs::FileLock::acquire(log);
  if (!lock) return std::unexpected(io("lock", log, lock.error()));
  if (!full(log)) return {};
  return rotate(log, folder);
}

std::uint64_t clamp_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return kDefaultLimit;
  return std::clamp<std::uint64_t>(*limit, 1, kMaxLimit);
}

// The records of one file, newest first, appended to `out` until it holds `limit`.
void read_newest_first(const fs::path& file, std::optional<std::string_view> kind, std::uint64_t limit,
                       std::vector<Record>& out) {
  // A file of the log is rotated once it reaches `kRotateAt`, by at most one line: its end within
  // that and a line is all of it; of a larger one (not written so) only that end is read, and its
  // first line, which may be cut, is skipped as a damaged one is.
  auto tail = orvex_fs::read_tail(file, kRotateAt + kMaxLineBytes);
  if (!tail) return;
  std::string_view rest(tail->text);
  while (!rest.empty() && out.size() < limit) {
    // The last line of what is left; a final line feed ends the line before it.
    if (rest.back() == '\n') rest.remove_suffix(1);
    const std::size_t cut = rest.rfind('\n');
    const std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut + 1);
    if (line.empty()) continue;
    // A line that is not a record (damaged, torn by a crash, not text) is skipped alone.
    auto record = orvex_json::from_text<Record>(line);
    if (!record) continue;
    if (kind && record->kind != *kind) continue;
    out.push_back(std::move(*record));
  }
}

struct ListArgs {
  std::optional<std::string> kind;
  std::optional<std::uint64_t> limit;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ListArgs>("ListArgs", field("kind", &ListArgs::kind), field("limit", &ListArgs::limit));
  }
};

// What ends a cut field, with the number of bytes left out.
std::string cut_marker(std::size_t left_out) { return fmt::format("\u2026[cut {} bytes]", left_out); }

// None when the text, written as a JSON string, takes at most `kMaxFieldBytes`; otherwise its
// longest start on a character boundary that fits together with the marker, and the marker.
std::optional<std::string> cut_to_fit(std::string_view text) {
  static const std::size_t marker_room = cut_marker(std::numeric_limits<std::size_t>::max()).size();
  constexpr std::size_t kQuotes = 2;
  const std::size_t room = kMaxFieldBytes - kQuotes - marker_room;
  // The written size is summed one character at a time, through the writer's own escaping, and
  // only until the text is known not to fit: a long text costs no more than a short one.
  std::size_t at = 0, written = 0, cut = std::string_view::npos;
  std::string one;
  while (at < text.size()) {
    const std::size_t length = orvex_json::decode_utf8_at(text, at).second;
    one.clear();
    orvex_json::write_string(one, text.substr(at, length));
    const std::size_t size = one.size() - kQuotes;
    if (cut == std::string_view::npos && written + size > room) cut = at;
    written += size;
    at += length;
    if (written + kQuotes > kMaxFieldBytes) {
      std::string kept(text.substr(0, cut));
      kept.append(cut_marker(text.size() - cut));
      return kept;
    }
  }
  return std::nullopt;
}

void cap(std::string& text) {
  if (auto cut = cut_to_fit(text)) text = std::move(*cut);
}

// The longest line: fourteen capped fields, with the keys, "at" and "durationMs" well inside 1 KiB.
static_assert(14 * kMaxFieldBytes + 1024 <= kMaxLineBytes);

// Cuts the fields that are longer than `kMaxFieldBytes`.
void cap_fields(Record& record) {
  cap(record.kind);
  cap(record.action);
  for (std::optional<std::string>* field :
       {&record.recorder, &record.recipient, &record.subject, &record.source, &record.approver, &record.outcome,
        &record.external_id, &record.body_hash, &record.note, &record.trust, &record.tier}) {
    if (*field) cap(**field);
  }
  if (record.origin && orvex_json::compact_size(*record.origin) > kMaxFieldBytes) {
    std::string text = orvex_json::to_string(*record.origin);
    cap(text);
    record.origin = orvex_json::Value(std::move(text));
  }
}

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

}  // namespace

ApiError io(std::string_view verb, const fs::path& path, const std::error_code& error) {
  std::string message = "audit: cannot ";
  message.append(verb);
  message.push_back(' ');
  message.append(path.string());
  message.append(": ");
  message.append(error.message());
  return ApiError(code::internal, std::move(message));
}

std::string body_hash(std::span<const std::uint8_t> bytes) {
  return "sha256:" + orvex_hash::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string body_hash(std::string_view bytes) {
  return body_hash(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

Result<Record> append_to(const fs::path& log, orvex_fs::ExistingFolder existing, Record record,
                         const orvex_clock::Clock& clock) {
  if (orvex_text::trim(record.kind).empty() || orvex_text::trim(record.action).empty()) {
    return std::unexpected(ApiError(code::invalid_args, "audit: a record needs a kind and an action"));
  }
  cap_fields(record);
  record.at = orvex_host::time::now_rfc3339(clock);
  std::string line = orvex_json::to_json(record);
  // A line that is not UTF-8 could not be read back: the record is refused instead.
  if (!orvex_json::valid_utf8(line)) {
    return std::unexpected(ApiError(code::internal, "audit: the record holds text that is not valid UTF-8"));
  }
  line.push_back('\n');

  std::lock_guard lock(write_lock());
  const fs::path folder = log.parent_path();
  if (auto made = orvex_fs::ensure_private_folder(folder, existing); !made) {
    return std::unexpected(io("create", folder, made.error()));
  }
  // A file left at the limit by a rotation that failed after an earlier append goes first.
  if (full(log)) {
    if (auto rotated = rotate_when_full(log, folder); !rotated) return std::unexpected(std::move(rotated.error()));
  }
  const int fd = orvex_fs::open_private_append_readable(log);
  if (fd < 0) return std::unexpected(io("open", log, last_error()));
  // A line torn by a crash is closed first, so that the new record does not run into it.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  const bool written = orvex_fs::append_whole(fd, line);
  const std::error_code error = last_error();
  // The descriptor may be of a file another process has rotated meanwhile: then the size by the
  // name, looked at under the lock, is the new file's and nothing is rotated.
  const bool reached = written && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kRotateAt;
  ::close(fd);
  if (!written) return std::unexpected(io("write", log, error));
  // The record is stored whatever happens to the rotation: a failure here is only reported.
  if (reached) {
    if (auto rotated = rotate_when_full(log, folder); !rotated) {
      ORVEX_LOG_WARN(kLogTarget, "{}; tried again before the next record", rotated.error().message);
    }
  }
  return record;
}

}  // namespace

Result<Record> append_at(const fs::path& log, Record record, const orvex_clock::Clock& clock) {
  return append_to(log, orvex_fs::ExistingFolder::keep, std::move(record), clock);
}

Result<Record> append_at(const fs::path& log, Record record) {
  return append_at(log, std::move(record), system_clock());
}

Result<Record> append(host::Host&, Record record) {
  const Place place = log_beside_settings();
  return append_to(place.log, place.folder, std::move(record), system_clock());
}

std::vector<Record> list_at(const fs::path& log, std::optional<std::string_view> kind, std::uint64_t limit) {
  std::vector<Record> out;
  const fs::path folder = log.parent_path();
  read_newest_first(log, kind, limit, out);
  for (int n = 1; n <= 3 && out.size() < limit; ++n) read_newest_first(generation(folder, n), kind, limit, out);
  return out;
}

std::vector<Record> list(host::Host&, std::optional<std::string_view> kind, std::optional<std::uint64_t> limit) {
  return list_at(log_beside_settings().log, kind, clamp_limit(limit));
}

Result<orvex_json::Value> list_command(host::Host& host, std::optional<orvex_json::Value> args) {
  ListArgs parsed;
  if (args && !args->is_null()) {
    auto decoded = orvex_json::from_value<ListArgs>(std::move(*args));
    if (!decoded) {
      std::string message = "audit.list: ";
      message.append(decoded.error().message);
      return std::unexpected(ApiError(code::invalid_args, std::move(message)));
    }
    parsed = std::move(*decoded);
  }
  std::optional<std::string_view> kind;
  if (parsed.kind) kind = *parsed.kind;
  const std::vector<Record> records = list(host, kind, parsed.limit);
  orvex_json::Array array;
  array.reserve(records.size());
  for (const Record& r : records) array.push_back(orvex_json::to_value(r));
  orvex_json::Object answer;
  answer.push_back("records", orvex_json::Value(std::move(array)));
  return orvex_json::Value(std::move(answer));
}

}  // namespace orvex_host::audit
