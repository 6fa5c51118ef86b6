#include "desktop/agents/continuity.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop/agents/awaiting.h"
#include "desktop/host/time.h"
#include "desktop/settings/store.h"
#include "desktop/shared/text/privacy.h"
#include "desktop/shared/text/slug.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_agents::continuity {
namespace {

constexpr std::string_view kTarget = "orvex_agents::continuity";
constexpr std::size_t kKeptChars = 120;
constexpr std::size_t kListMax = 8;

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// ---- the file's form ----

Value text_list(const std::vector<std::string>& items) {
  Array out;
  out.reserve(items.size());
  for (const std::string& item : items) out.emplace_back(item);
  return Value(std::move(out));
}

Value line_json(const Line& line) {
  Object out;
  out.push_back("text", Value(line.text));
  if (line.event_id) out.push_back("eventId", Value(*line.event_id));
  if (line.with) out.push_back("with", Value(*line.with));
  out.push_back("at", Value(line.at));
  return Value(std::move(out));
}

// The decoders answer false when the value does not have the form; the whole file then reads empty.
bool read_text(const Object& object, std::string_view key, std::optional<std::string>& out) {
  const Value* value = object.find(key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->as_string();
  return true;
}

bool read_required(const Object& object, std::string_view key, std::string& out) {
  const Value* value = object.find(key);
  if (value == nullptr || !value->is_string()) return false;
  out = value->as_string();
  return true;
}

bool read_list(const Object& object, std::string_view key, std::vector<std::string>& out) {
  const Value* value = object.find(key);
  if (value == nullptr) return true;
  const Array* items = value->if_array();
  if (items == nullptr) return false;
  for (const Value& item : *items) {
    if (!item.is_string()) return false;
    out.push_back(item.as_string());
  }
  return true;
}

bool read_line(const Object& object, std::string_view key, std::optional<Line>& out) {
  const Value* value = object.find(key);
  if (value == nullptr) return true;
  const Object* fields = value->if_object();
  if (fields == nullptr) return false;
  Line line;
  if (!read_required(*fields, "text", line.text) || !read_required(*fields, "at", line.at) ||
      !read_text(*fields, "eventId", line.event_id) || !read_text(*fields, "with", line.with)) {
    return false;
  }
  out = std::move(line);
  return true;
}

bool read_record(const Value& value, Record& record) {
  const Object* fields = value.if_object();
  if (fields == nullptr) return false;
  if (!read_text(*fields, "appId", record.app_id) || !read_text(*fields, "role", record.role) ||
      !read_text(*fields, "workspaceId", record.workspace_id) || !read_line(*fields, "task", record.task) ||
      !read_line(*fields, "handoff", record.handoff)) {
    return false;
  }
  if (const Value* pad = fields->find("scratchpad")) {
    const Object* lists = pad->if_object();
    if (lists == nullptr || !read_list(*lists, "paths", record.scratchpad.paths) ||
        !read_list(*lists, "memorySubjects", record.scratchpad.memory_subjects)) {
      return false;
    }
  }
  if (const Value* owed = fields->find("awaiting")) {
    const Object* parts = owed->if_object();
    Awaited awaited;
    if (parts == nullptr || !read_required(*parts, "eventId", awaited.event_id) ||
        !read_required(*parts, "from", awaited.from) || !read_required(*parts, "at", awaited.at)) {
      return false;
    }
    record.awaiting = std::move(awaited);
  }
  if (const Value* last = fields->find("lastInstruction")) {
    const Object* parts = last->if_object();
    Instruction instruction;
    if (parts == nullptr || !read_required(*parts, "eventId", instruction.event_id) ||
        !read_required(*parts, "from", instruction.from) || !read_required(*parts, "state", instruction.state) ||
        !read_required(*parts, "at", instruction.at)) {
      return false;
    }
    record.last_instruction = std::move(instruction);
  }
  std::optional<std::string> updated;
  if (!read_text(*fields, "updatedAt", updated)) return false;
  record.updated_at = updated.value_or("");
  return true;
}

// What reading the file found: its records, and whether it was there but not continuity records
// (a missing or unreadable file is not damaged: it holds nothing this store could keep aside).
struct Loaded {
  Records records;
  bool damaged = false;
};

Loaded read_records(const std::filesystem::path& path);

// ---- the cache and its writer ----

struct Cached {
  Records records;
  std::uint64_t version = 0;
  std::uint64_t written = 0;
  bool writing = false;
  // The file was there but did not read as continuity records: it goes aside before the first
  // write replaces it.
  bool damaged = false;
};

struct Cache {
  std::mutex mu;
  std::condition_variable stopped;
  std::map<std::filesystem::path, Cached> slots;
};

Cache& cache() {
  static Cache* made = new Cache();  // outlives every writer thread, even at exit
  return *made;
}

Cached& resolve(Cache& store, const std::filesystem::path& path) {
  auto found = store.slots.find(path);
  if (found == store.slots.end()) {
    Loaded loaded = read_records(path);
    found = store.slots.emplace(path, Cached{.records = std::move(loaded.records), .damaged = loaded.damaged}).first;
  }
  return found->second;
}

// Writes the bytes over the file: a temporary beside it, forced to the disk, made 0600 and
// renamed into place, so that a crash leaves the old file or the new one. One warn line per
// failed attempt.
void write_out(const std::filesystem::path& path, const std::string& bytes) {
  // After a factory reset began, nothing of the old agents is written back into the profile.
  const std::optional<orvex_fs::WriteGate::Pass> pass = orvex_fs::profile_writes().enter();
  if (!pass) return;
  const auto replaced = orvex_fs::write_file_atomic(path, bytes, 0600);
  if (!replaced) {
    ORVEX_LOG_WARN(kTarget, "continuity: could not write {}: {}", path.string(), replaced.error().error.message());
  }
}

// Moves a damaged file out of the way of the write that would replace it, with one warn line
// either way. False when it could not be moved: it stays, and the write is not made.
bool keep_damaged(const std::filesystem::path& path) {
  const auto kept =
      orvex_fs::keep_aside(path, ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
  if (kept) {
    ORVEX_LOG_WARN(kTarget, "continuity: {} could not be read as continuity records; kept it as {} and started anew",
                   path.string(), kept->string());
    return true;
  }
  if (kept.error() == std::errc::no_such_file_or_directory) return true;  // gone meanwhile: nothing to keep
  ORVEX_LOG_WARN(kTarget, "continuity: {} could not be read as continuity records and could not be kept aside: {}; "
                 "left it as it is", path.string(), kept.error().message());
  return false;
}

// Writes the records over the file, keeping a damaged one aside first; the cache lock is not held.
// Answers whether the file is still damaged (it could not be kept aside and was not replaced).
bool persist(const std::filesystem::path& path, const Records& records, bool damaged) {
  if (damaged && !keep_damaged(path)) return true;
  write_out(path, encode(records));
  return false;
}

void write_behind(const std::filesystem::path& path) {
  Cache& store = cache();
  std::unique_lock lock(store.mu);
  for (;;) {
    Cached& slot = resolve(store, path);
    const std::uint64_t version = slot.version;
    if (version == slot.written) {
      slot.writing = false;
      store.stopped.notify_all();
      return;
    }
    Records snapshot = slot.records;
    const bool damaged = slot.damaged;
    lock.unlock();
    const bool still = persist(path, snapshot, damaged);
    lock.lock();
    Cached& done = resolve(store, path);
    done.written = version;
    done.damaged = still;
    store.stopped.notify_all();  // for `wait_written`
  }
}

// One change of the file's records; the cache lock is held.
void changed(Cache& store, const std::filesystem::path& path) {
  Cached& slot = resolve(store, path);
  ++slot.version;
  if (slot.writing) return;
  slot.writing = true;
  try {
    orvex_thread::start("orvex-continuity", [path] { write_behind(path); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: this one change is written here and now, so that nothing waits for a
    // writer that does not exist.
    slot.writing = false;
    slot.damaged = persist(path, slot.records, slot.damaged);
    slot.written = slot.version;
  }
}

// ---- text ----

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool blank(std::string_view text) { return trim(text).empty(); }

// The UTF-8 text's first `count` scalar values, and whether there were more.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  std::size_t taken = 0;
  while (at < text.size() && taken < count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++taken;
  }
  return {text.substr(0, at), at < text.size()};
}

// A word boundary of `references`: Unicode white space and " ' ( ) , `.
bool boundary(UChar32 c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '`':
      return true;
    default:
      return c < 0 || u_isUWhiteSpace(c);
  }
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  std::int32_t start = 0;
  while (at < length) {
    const std::int32_t before = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (boundary(c) && c >= 0) {
      if (before > start) out.push_back(text.substr(start, before - start));
      start = at;
    }
  }
  if (length > start) out.push_back(text.substr(start));
  return out;
}

const std::string* text_of(const Value& message, std::string_view key) {
  const Value* value = message.find(key);
  return value != nullptr ? value->if_string() : nullptr;
}

std::optional<std::string> optional_text(const Value& message, std::string_view key) {
  const std::string* text = text_of(message, key);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

std::filesystem::path file_for(env::AgentsHost& host) { return host.settings().path().parent_path() / kFileName; }

Value to_json(const Record& record) {
  Object out;
  if (record.app_id) out.push_back("appId", Value(*record.app_id));
  if (record.role) out.push_back("role", Value(*record.role));
  if (record.workspace_id) out.push_back("workspaceId", Value(*record.workspace_id));
  if (record.task) out.push_back("task", line_json(*record.task));
  if (record.handoff) out.push_back("handoff", line_json(*record.handoff));
  out.push_back("scratchpad", Value(Object{{"paths", text_list(record.scratchpad.paths)},
                                           {"memorySubjects", text_list(record.scratchpad.memory_subjects)}}));
  if (record.awaiting) {
    out.push_back("awaiting", Value(Object{{"eventId", Value(record.awaiting->event_id)},
                                           {"from", Value(record.awaiting->from)},
                                           {"at", Value(record.awaiting->at)}}));
  }
  if (record.last_instruction) {
    const Instruction& last = *record.last_instruction;
    out.push_back("lastInstruction", Value(Object{{"eventId", Value(last.event_id)},
                                                  {"from", Value(last.from)},
                                                  {"state", Value(last.state)},
                                                  {"at", Value(last.at)}}));
  }
  out.push_back("updatedAt", Value(record.updated_at));
  return Value(std::move(out));
}

std::string encode(const Records& records) {
  Object file;
  for (const auto& [name, record] : records) file.push_back(name, to_json(record));
  std::string out;
  out.reserve(128);
  orvex_json::write_pretty(out, Value(std::move(file)));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::optional<Records> decode(std::string_view text) {
  const auto value = orvex_json::read(text);
  if (!value) return std::nullopt;
  const Object* file = value->if_object();
  if (file == nullptr) return std::nullopt;
  Records out;
  for (const auto& [name, fields] : *file) {
    Record record;
    if (!read_record(fields, record)) return std::nullopt;
    out.insert_or_assign(name, std::move(record));
  }
  return out;
}

namespace {

Loaded read_records(const std::filesystem::path& path) {
  // The records of the agents' runs, each small; a larger file is not read, and is damaged: it is
  // kept aside before a write would replace it.
  constexpr std::size_t kRecordsBytes = std::size_t{16} << 20;
  const auto text = orvex_fs::read_file(path, kRecordsBytes);
  if (!text && text.error() == std::errc::file_too_large) return Loaded{.records = {}, .damaged = true};
  if (!text) return {};
  std::optional<Records> records = decode(*text);
  if (!records) return Loaded{.records = {}, .damaged = true};
  return Loaded{.records = std::move(*records)};
}

}  // namespace

Records load(const std::filesystem::path& path) { return read_records(path).records; }

void update(const std::filesystem::path& path, std::string_view name, const std::function<void(Record&)>& change) {
  if (name.empty()) return;
  Cache& store = cache();
  std::lock_guard lock(store.mu);
  Cached& slot = resolve(store, path);
  auto found = slot.records.find(name);
  std::optional<Record> before;
  if (found == slot.records.end()) {
    found = slot.records.emplace(std::string(name), Record{}).first;
  } else {
    before = found->second;
  }
  change(found->second);
  if (!before || *before != found->second) {
    found->second.updated_at = orvex_host::time::now_rfc3339();
    changed(store, path);
  }
}

std::optional<Record> get_at(const std::filesystem::path& path, std::string_view name) {
  Cache& store = cache();
  std::lock_guard lock(store.mu);
  const Cached& slot = resolve(store, path);
  const auto found = slot.records.find(name);
  if (found == slot.records.end()) return std::nullopt;
  return found->second;
}

void settle_writes(const std::filesystem::path& path) {
  Cache& store = cache();
  std::unique_lock lock(store.mu);
  store.stopped.wait(lock, [&] {
    const auto found = store.slots.find(path);
    return found == store.slots.end() || !found->second.writing;
  });
  store.slots.erase(path);
}

void settle(env::AgentsHost& host) { settle_writes(file_for(host)); }

void wait_written(const std::filesystem::path& path) {
  Cache& store = cache();
  std::unique_lock lock(store.mu);
  const auto found = store.slots.find(path);
  if (found == store.slots.end()) return;
  const std::uint64_t wanted = found->second.version;
  store.stopped.wait(lock, [&] {
    const auto slot = store.slots.find(path);
    return slot == store.slots.end() || slot->second.written >= wanted;
  });
}

void wait_written(env::AgentsHost& host) { wait_written(file_for(host)); }

std::optional<Record> get(env::AgentsHost& host, std::string_view name) { return get_at(file_for(host), name); }

void forget(env::AgentsHost& host, std::string_view name) {
  host.agent_state().awaiting.get().finished(name);
  const std::filesystem::path path = file_for(host);
  Cache& store = cache();
  std::lock_guard lock(store.mu);
  Cached& slot = resolve(store, path);
  const auto found = slot.records.find(name);
  if (found == slot.records.end()) return;
  slot.records.erase(found);
  changed(store, path);
}

void renamed(env::AgentsHost& host, std::string_view old_name, std::string_view new_name) {
  at_path::renamed(file_for(host), old_name, new_name);
}

void at_path::renamed(const std::filesystem::path& path, std::string_view old_name, std::string_view new_name) {
  if (old_name == new_name) return;
  Cache& store = cache();
  std::lock_guard lock(store.mu);
  Cached& slot = resolve(store, path);
  const auto found = slot.records.find(old_name);
  if (found == slot.records.end()) return;
  Record moved = std::move(found->second);
  slot.records.erase(found);
  slot.records.insert_or_assign(std::string(new_name), std::move(moved));
  changed(store, path);
}

// ---- recording ----

void opened(env::AgentsHost& host, std::string_view name, std::string_view app_id, std::optional<std::string> role,
            std::optional<std::string> workspace_id) {
  update(file_for(host), name, [&](Record& record) {
    record.app_id = std::string(app_id);
    record.role = role;
    record.workspace_id = workspace_id;
  });
}

void role_changed(env::AgentsHost& host, std::string_view name, std::optional<std::string> role) {
  update(file_for(host), name, [&](Record& record) { record.role = role; });
}

void handed(env::AgentsHost& host, std::string_view name, const Value& message) {
  at_path::handed(file_for(host), name, message, orvex_host::time::now_rfc3339());
}

void settled(env::AgentsHost& host, std::string_view name, const Value& message) {
  at_path::settled(file_for(host), name, message, orvex_host::time::now_rfc3339());
}

void answered(env::AgentsHost& host, std::string_view name) {
  update(file_for(host), name, [](Record& record) { record.awaiting.reset(); });
}

void sent(env::AgentsHost& host, std::string_view name, const Value& message) {
  at_path::sent(file_for(host), name, message, orvex_host::time::now_rfc3339());
}

namespace at_path {

void handed(const std::filesystem::path& path, std::string_view name, const Value& message, const std::string& at) {
  const std::string* id = text_of(message, "id");
  if (id == nullptr) return;
  if (const Value* expect = message.find("expectReply"); expect != nullptr && expect->is_bool() && !expect->as_bool()) {
    return;
  }
  const std::string* sender = text_of(message, "sender");
  const std::string from = sender != nullptr ? *sender : "someone";
  update(path, name, [&](Record& record) {
    record.awaiting = Awaited{.event_id = *id, .from = from, .at = at};
    record.last_instruction = Instruction{.event_id = *id, .from = from, .state = "handed", .at = at};
  });
}

void settled(const std::filesystem::path& path, std::string_view name, const Value& message, const std::string& at) {
  const std::string* id = text_of(message, "id");
  if (id == nullptr) return;
  const std::string state = optional_text(message, "state").value_or("");
  std::string text;
  if (const std::string* subject = text_of(message, "subject"); subject != nullptr && !blank(*subject)) {
    text = *subject;
  } else if (const std::string* body = text_of(message, "body")) {
    text = *body;
  }
  const std::optional<std::string> with = optional_text(message, "sender");
  update(path, name, [&](Record& record) {
    const bool matches = record.last_instruction && record.last_instruction->event_id == *id;
    if (state == "dropped" || state == "failed") {
      if (record.awaiting && record.awaiting->event_id == *id) record.awaiting.reset();
      if (matches) {
        record.last_instruction->state = "failed";
        record.last_instruction->at = at;
      }
    } else if (state == "done") {
      record.task = Line{.text = kept_text(text), .event_id = *id, .with = with, .at = at};
      if (matches) {
        record.last_instruction->state = "accepted";
        record.last_instruction->at = at;
      }
    }
  });
}

void sent(const std::filesystem::path& path, std::string_view name, const Value& message, const std::string& at) {
  const std::string* id = text_of(message, "id");
  if (id == nullptr) return;
  const std::string body = optional_text(message, "body").value_or("");
  const std::string* subject = text_of(message, "subject");
  const std::string kept = subject != nullptr && !blank(*subject) ? kept_text(*subject) : kept_text(body);
  const std::optional<std::string> recipient = optional_text(message, "recipient");
  const Scratchpad refs = references(body);
  update(path, name, [&](Record& record) {
    record.handoff = Line{.text = kept, .event_id = *id, .with = recipient, .at = at};
    merge(record.scratchpad.paths, refs.paths);
    merge(record.scratchpad.memory_subjects, refs.memory_subjects);
  });
}

}  // namespace at_path

std::string kept_text(std::string_view text) {
  std::string_view line;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    piece = trim(piece);
    if (!piece.empty()) {
      line = piece;
      break;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (line.empty()) return {};
  static constexpr std::array kSecrets{orvex_desktop_text::privacy::Category::Secrets};
  const std::string redacted =
      orvex_desktop_text::privacy::redact_text(line, orvex_desktop_text::privacy::Strictness::Standard, kSecrets);
  const auto [kept, more] = first_chars(redacted, kKeptChars);
  std::string out(kept);
  if (more) out += "\u2026";
  return out;
}

Scratchpad references(std::string_view text) {
  Scratchpad out;
  const auto listed = [](const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  for (std::string_view word : words(text)) {
    while (!word.empty() && (word.back() == '.' || word.back() == ':' || word.back() == ';')) word.remove_suffix(1);
    if (word.empty()) continue;
    constexpr std::string_view kMemory = "memory:";
    if (word.size() >= kMemory.size() && word.starts_with(kMemory)) {
      std::string subject = orvex_desktop_text::slug::bounded(word.substr(kMemory.size()), 64);
      if (!subject.empty() && !listed(out.memory_subjects, subject)) out.memory_subjects.push_back(std::move(subject));
      continue;
    }
    if (!word.starts_with("/") && !word.starts_with("~/")) continue;
    if (word.size() > 299 || std::count(word.begin(), word.end(), '/') < 2 ||
        word.find("://") != std::string_view::npos || kept_text(word) != word) {
      continue;
    }
    if (!listed(out.paths, word)) out.paths.emplace_back(word);
  }
  return out;
}

void merge(std::vector<std::string>& list, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    std::erase(list, item);
    list.push_back(item);
  }
  if (list.size() > kListMax) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kListMax));
}

}  // namespace orvex_agents::continuity
