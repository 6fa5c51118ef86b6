#include "libs/ai/memory-storage/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "libs/ai/memory-storage/files.h"
#include "libs/ai/memory-storage/wiki_files.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"

namespace memory_storage::store {

namespace {

// How much of the state file's head the count of folded nodes is looked for in.
constexpr std::size_t kStateHeadBytes = 256;

// The count of folded nodes from the head of a state file as its writer writes it: the digits after
// `{"turn":N,"dag_folded":`; none where the head has another shape (among them a state with nothing
// folded, whose writer leaves the count out).
std::optional<std::uint64_t> folded_from_head(std::string_view head) {
  constexpr std::string_view kTurn = "{\"turn\":";
  constexpr std::string_view kFolded = ",\"dag_folded\":";
  const auto digits = [&](std::size_t from) {
    std::size_t at = from;
    while (at < head.size() && head[at] >= '0' && head[at] <= '9') ++at;
    return at;
  };
  if (!head.starts_with(kTurn)) return std::nullopt;
  const std::size_t turn_end = digits(kTurn.size());
  if (turn_end == kTurn.size() || !head.substr(turn_end).starts_with(kFolded)) return std::nullopt;
  const std::size_t first = turn_end + kFolded.size();
  const std::size_t end = digits(first);
  if (end == first || end - first > 19 || end >= head.size() || (head[end] != ',' && head[end] != '}')) return std::nullopt;
  std::uint64_t folded = 0;
  for (std::size_t at = first; at < end; ++at) folded = folded * 10 + static_cast<std::uint64_t>(head[at] - '0');
  return folded;
}

constexpr std::string_view kTarget = "memory_storage::store";
constexpr std::string_view kCannotMigrate = "; this build cannot migrate it";

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Runs `body` as the debug span `name`; a failure is logged as an error with its text.
template <class F>
auto in_span(std::string_view name, F&& body) {
  ORVEX_LOG_DEBUG(kTarget, "{}", name);
  auto result = body();
  if (!result) ORVEX_LOG_ERROR(kTarget, "{} error={}", name, result.error().display());
  return result;
}

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string pretty_meta(const MemoryMeta& meta) { return orvex_json::to_pretty_string(orvex_json::to_value(meta)); }

// What opening decodes of "state.json" before the whole: the two keys that tell an older layout.
struct StateProbe {
  std::optional<orvex_json::Value> conversations;
  std::optional<std::vector<orvex_json::Value>> messages;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<StateProbe>("StateProbe", field("conversations", &StateProbe::conversations),
                                          field("messages", &StateProbe::messages));
  }
};

// The temporaries that an interrupted write of "meta.json" leaves: ours ("meta.json.tmp-" and six
// characters) and the fixed name older writers used.
bool meta_leftover(std::string_view name) {
  constexpr std::string_view kOurs = "meta.json.tmp-";
  return name == "meta.json.tmp" || (name.size() == kOurs.size() + 6 && name.starts_with(kOurs));
}

bool owned_transcript(std::string_view target) { return target.ends_with(".json"); }

}  // namespace

Result<void> check_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos)
    return std::unexpected(StorageError::invalid_name(std::string(name)));
  return {};
}

namespace {

bool decodes_as_snapshot(std::string_view line, std::string& error);

// Why the snapshot index does not read, none when it does (a torn last line after whole records
// is what an interrupted append leaves; the log trims it) or is missing.
std::optional<std::string> unread_snapshot_index(const fs::path& index) {
  auto checked = files::check_jsonl(index, decodes_as_snapshot, kSnapshotIndexBytes);
  if (!checked) return checked.error().display();
  if (checked->bad) return *checked->bad;
  if (checked->torn_tail && checked->records == 0) return std::string("it holds no whole record");
  return std::nullopt;
}

// Keeps the file `name` of `folder` aside as it is and says in the log that `what` did not read
// (`why`) and how it goes on (`restart`).
Result<void> keep_aside_logged(const fs::path& folder, std::string_view name, std::string_view what,
                               std::string_view why, std::string_view restart);

}  // namespace

FsMemoryStore::FsMemoryStore(fs::path folder, std::unique_ptr<snapshots::SnapshotLog> snapshots)
    : id_(folder.has_filename() ? orvex_json::lossy_utf8(folder.filename().native()) : std::string()),
      folder_(std::move(folder)),
      snapshots_(std::move(snapshots)) {}

Result<std::shared_ptr<FsMemoryStore>> FsMemoryStore::open(const fs::path& folder, snapshots::Options options) {
  const std::string id = folder.has_filename() ? orvex_json::lossy_utf8(folder.filename().native()) : std::string();
  if (!is_regular(folder / "meta.json"))
    return std::unexpected(StorageError::not_found("memory '" + id + "' (" + error::display_path(folder) + ")"));
  if (!present(folder / "queue.json") && present(folder / "transcript.json"))
    return std::unexpected(
        StorageError::legacy_layout(folder, "single transcript.json replay layout" + std::string(kCannotMigrate)));
  // A folder an older build made readable to others is made private like a new one.
  if (auto tightened = orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::tighten); !tightened)
    return std::unexpected(StorageError::io(folder, tightened.error()));
  for (const char* name : {"meta.json", "queue.json", "state.json", "dag.jsonl"})
    (void)orvex_fs::sweep_leftovers(folder / name);
  (void)orvex_fs::sweep_leftovers_in(folder / "queue", &owned_transcript);
  // The snapshot index is checked within its bound before the log reads it: one that does not
  // read is kept aside as it was, and the log starts without the snapshots it listed.
  std::optional<std::string> index_unread = unread_snapshot_index(folder / "snapshots.index.jsonl");
  if (index_unread)
    if (auto kept = keep_aside_logged(folder, "snapshots.index.jsonl", "the snapshot index", *index_unread,
                                      "started without snapshots");
        !kept)
      return std::unexpected(std::move(kept.error()));
  auto log = snapshots::SnapshotLog::open(folder, options);
  if (!log) return std::unexpected(std::move(log.error()));
  auto store = std::make_shared<FsMemoryStore>(folder, std::move(*log));
  store->events_limit_ = options.max_events_bytes;
  store->ledger_line_limit_ = options.max_ledger_line;
  if (index_unread) store->set_aside_.emplace_back("snapshots.index.jsonl");
  for (const char* name : {"events.jsonl", "events.1.jsonl"})
    if (auto checked = store->open_event_log(name); !checked) return std::unexpected(std::move(checked.error()));
  if (auto checked = store->open_queue(); !checked) return std::unexpected(std::move(checked.error()));
  // The ledger's torn last line is cut last, once nothing else can fail the opening, and its bytes
  // are kept: a ledger set aside later is set aside as it was.
  if (present(folder / "dag.jsonl")) {
    if (auto repaired = files::repair_jsonl_tail(folder / "dag.jsonl", nullptr, &store->torn_ledger_tail_); !repaired)
      return std::unexpected(std::move(repaired.error()));
    if (!store->torn_ledger_tail_.empty()) {
      std::error_code ec;
      store->trimmed_ledger_bytes_ = fs::file_size(folder / "dag.jsonl", ec);
      if (ec) store->torn_ledger_tail_.clear();
    }
  }
  return store;
}

Result<void> FsMemoryStore::put_back_torn_tail(const fs::path& ledger) {
  if (torn_ledger_tail_.empty()) return {};
  std::error_code ec;
  // Only onto the ledger as it was cut: one that has grown since holds more than it did.
  if (fs::file_size(ledger, ec) != trimmed_ledger_bytes_ || ec) return {};
  const int raw = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0) return std::unexpected(StorageError::io(ledger, last_error()));
  orvex_fs::Fd fd(raw);
  if (!orvex_fs::write_all(fd.get(), torn_ledger_tail_)) return std::unexpected(StorageError::io(ledger, last_error()));
  torn_ledger_tail_.clear();
  return {};
}

namespace {

// Moves a file out of the way as it is: "<file>.set-aside-<UTC stamp>".
Result<fs::path> keep_file_aside(const fs::path& file) {
  auto kept = orvex_fs::keep_aside(
      file, std::string(kSetAsideMark) + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
  if (!kept) return std::unexpected(StorageError::io(file, kept.error()));
  return std::move(*kept);
}

bool decodes_as_snapshot(std::string_view line, std::string& error) {
  auto record = orvex_json::from_text<memory_domain::memory::SnapshotRecord>(line);
  if (record) return true;
  error = record.error().to_string();
  return false;
}

bool decodes_as_event(std::string_view line, std::string& error) {
  auto event = orvex_json::from_text<Event>(line);
  if (event) return true;
  error = event.error().to_string();
  return false;
}

}  // namespace

Result<void> FsMemoryStore::open_event_log(std::string_view name) {
  const fs::path path = folder_ / std::string(name);
  std::string why;
  // A log is rotated at its limit, so one of more than twice that is none this program wrote:
  // it is not read, not even its tail, which might hold no line feed for as long.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > 2 * events_limit_) {
    return keep_aside_at_open(name, "the event log",
                              "cannot be read: " + std::make_error_code(std::errc::file_too_large).message(),
                              "started afresh");
  }
  auto last = files::last_jsonl_line(path);
  if (last) {
    // A last record that reads, or none, is the common case: only the tail is read.
    if (!*last || decodes_as_event(**last, why)) return files::repair_jsonl_tail(path);
    // A torn last line after records that all read is an interrupted append: it is trimmed. The
    // whole log is read for that, up to twice the size it is rotated at (an append may pass it
    // by one record).
    auto checked = files::check_jsonl(path, decodes_as_event, static_cast<std::size_t>(2 * events_limit_));
    if (checked && !checked->bad && checked->torn_tail && checked->records > 0) return files::repair_jsonl_tail(path);
    if (checked) {
      why = checked->bad ? *checked->bad : checked->torn_tail ? "it holds no whole record" : why;
    } else {
      why = checked.error().display();
    }
  } else if (last.error().kind == StorageError::Kind::Io) {
    why = last.error().display();  // no regular file, or one that cannot be read
  } else {
    return std::unexpected(std::move(last.error()));
  }
  return keep_aside_at_open(name, "the event log", why, "started afresh");
}

namespace {

Result<void> keep_aside_logged(const fs::path& folder, std::string_view name, std::string_view what,
                               std::string_view why, std::string_view restart) {
  const fs::path path = folder / std::string(name);
  auto kept = keep_file_aside(path);
  if (!kept) return std::unexpected(std::move(kept.error()));
  ORVEX_LOG_WARN(kTarget, "{} {} does not read ({}); it is kept as it was in {} and {}", what,
                 error::display_path(path), why, error::display_path(*kept), restart);
  return {};
}

}  // namespace

Result<void> FsMemoryStore::keep_aside_at_open(std::string_view name, std::string_view what, std::string_view why,
                                              std::string_view restart) {
  if (auto kept = keep_aside_logged(folder_, name, what, why, restart); !kept) return kept;
  set_aside_.emplace_back(name);
  return {};
}

Result<void> FsMemoryStore::open_queue() {
  const fs::path path = folder_ / "queue.json";
  std::string why;
  auto content = files::read_optional(path, kQueueBytes);
  if (content && !*content) return {};
  if (content) {
    auto elements = orvex_json::from_text<std::vector<orvex_json::Value>>(**content);
    if (elements) {
      auto moved = move_inline_transcripts(*elements);
      if (moved) return {};
      if (moved.error().kind != StorageError::Kind::Corrupt) return moved;
      why = moved.error().display();
    } else {
      why = elements.error().to_string();
    }
  } else if (content.error().kind == StorageError::Kind::Io) {
    why = content.error().display();
  } else {
    return std::unexpected(std::move(content.error()));
  }
  if (auto kept = keep_aside_at_open("queue.json", "the import queue", why, "started empty"); !kept) return kept;
  return save_queue({});
}

Result<std::string> FsMemoryStore::set_aside(std::string_view name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(std::move(ok.error()));
  std::lock_guard guard(ledger_mu_);
  if (auto open = still_open(); !open) return std::unexpected(std::move(open.error()));
  auto kept = keep_file_aside(folder_ / std::string(name));
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (name == "dag.jsonl")
    if (auto put = put_back_torn_tail(*kept); !put) return std::unexpected(std::move(put.error()));
  return error::display_path(*kept);
}

Result<std::shared_ptr<FsMemoryStore>> FsMemoryStore::create(const fs::path& folder, const MemoryMeta& meta) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) return std::unexpected(StorageError::already_exists(folder));
  const fs::path parent = folder.parent_path();
  if (!parent.empty())
    if (auto made = orvex_fs::ensure_private_folder(parent); !made)
      return std::unexpected(StorageError::io(parent, made.error()));
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return std::unexpected(StorageError::already_exists(folder));
    return std::unexpected(StorageError::io(folder, last_error()));
  }
  return finish_creation(folder, meta);
}

Result<std::shared_ptr<FsMemoryStore>> FsMemoryStore::create_reserved(const fs::path& folder, const MemoryMeta& meta) {
  const std::string name = folder.has_filename() ? folder.filename().native() : std::string();
  if (!orvex_json::valid_utf8(name) || name != meta.id)
    return std::unexpected(StorageError::corrupt(folder, "reserved identity does not match metadata"));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return create(folder, meta);
    return std::unexpected(StorageError::io(folder, last_error()));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(StorageError::already_exists(folder));
  const std::string expected = pretty_meta(meta);
  std::vector<fs::path> leftovers;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(StorageError::io(folder, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    struct stat est {};
    if (::lstat(entry.c_str(), &est) != 0) return std::unexpected(StorageError::io(entry, last_error()));
    if (!meta_leftover(entry.filename().native()) || !S_ISREG(est.st_mode))
      return std::unexpected(StorageError::already_exists(folder));
    const auto mismatch = [&] {
      return StorageError::corrupt(entry, "temporary metadata does not match reserved creation");
    };
    if (static_cast<std::uint64_t>(est.st_size) > expected.size()) return std::unexpected(mismatch());
    auto bytes = orvex_fs::read_file(entry, expected.size());
    if (!bytes) return std::unexpected(StorageError::io(entry, bytes.error()));
    if (!std::string_view(expected).starts_with(*bytes)) return std::unexpected(mismatch());
    leftovers.push_back(entry);
  }
  if (ec) return std::unexpected(StorageError::io(folder, ec));
  for (const auto& leftover : leftovers)
    if (auto removed = files::remove_file_if_exists(leftover); !removed)
      return std::unexpected(std::move(removed.error()));
  return finish_creation(folder, meta);
}

Result<std::shared_ptr<FsMemoryStore>> FsMemoryStore::finish_creation(const fs::path& folder, const MemoryMeta& meta) {
  auto log = snapshots::SnapshotLog::open(folder);
  if (!log) return std::unexpected(std::move(log.error()));
  auto store = std::make_shared<FsMemoryStore>(folder, std::move(*log));
  if (auto saved = store->save_meta(meta); !saved) return std::unexpected(std::move(saved.error()));
  if (auto saved = store->save_state(MemoryState{}); !saved) return std::unexpected(std::move(saved.error()));
  if (auto saved = store->save_queue({}); !saved) return std::unexpected(std::move(saved.error()));
  return store;
}

Result<void> FsMemoryStore::move_inline_transcripts(std::vector<orvex_json::Value>& elements) {
  const fs::path path = folder_ / "queue.json";
  const bool inline_transcripts = std::any_of(elements.begin(), elements.end(), [](const orvex_json::Value& e) {
    return e.is_object() && e.as_object().contains("transcript");
  });
  if (!inline_transcripts) {
    // The queue as it stands must read as queue items.
    auto items = orvex_json::from_value<std::vector<QueueItem>>(orvex_json::Value(orvex_json::Array(std::move(elements))));
    if (!items) return std::unexpected(StorageError::corrupt(path, items.error().to_string()));
    return {};
  }
  ORVEX_LOG_INFO(kTarget, "moving inline queue transcripts to queue/ memory={}", id_);
  std::vector<QueueItem> queue;
  for (auto& element : elements) {
    if (!element.is_object()) return std::unexpected(StorageError::corrupt(path, "queue item is not an object"));
    auto& object = element.as_object();
    const orvex_json::Value* held = object.find("transcript");
    if (held == nullptr) {
      auto item = orvex_json::from_value<QueueItem>(std::move(element));
      if (!item) return std::unexpected(StorageError::corrupt(path, item.error().to_string()));
      queue.push_back(std::move(*item));
      continue;
    }
    auto transcript = orvex_json::from_value<Transcript>(*held);
    if (!transcript) return std::unexpected(StorageError::corrupt(path, transcript.error().to_string()));
    object.erase("transcript");
    orvex_json::Value built = orvex_json::to_value(QueueItem::of(*transcript));
    if (!built.is_object())
      return std::unexpected(StorageError::corrupt(path, "queue item did not serialise to an object"));
    for (auto& [key, value] : object)
      if (orvex_json::Value* slot = built.as_object().find(key); slot != nullptr) *slot = std::move(value);
    auto item = orvex_json::from_value<QueueItem>(std::move(built));
    if (!item) return std::unexpected(StorageError::corrupt(path, item.error().to_string()));
    if (auto saved = save_transcript(item->id, *transcript); !saved) return saved;
    queue.push_back(std::move(*item));
  }
  return save_queue(queue);
}

std::string FsMemoryStore::location() const { return error::display_path(folder_); }

Result<fs::path> FsMemoryStore::transcript_path(std::string_view item_id) const {
  if (auto ok = check_name(item_id); !ok) return std::unexpected(std::move(ok.error()));
  return folder_ / "queue" / (std::string(item_id) + ".json");
}

Result<MemoryMeta> FsMemoryStore::load_meta() const { return read_meta(folder_); }

Result<MemoryMeta> FsMemoryStore::read_meta(const fs::path& folder) {
  const fs::path path = folder / "meta.json";
  auto bytes = orvex_fs::read_file(path, kMetaBytes);
  if (!bytes) return std::unexpected(StorageError::io(path, bytes.error()));
  auto meta = orvex_json::from_text<MemoryMeta>(*bytes);
  if (!meta) return std::unexpected(StorageError::corrupt(path, meta.error().to_string()));
  return std::move(*meta);
}

Result<bool> FsMemoryStore::rebuild_meta(const fs::path& folder) {
  const fs::path path = folder / "meta.json";
  auto meta = read_meta(folder);
  if (meta) return false;
  // The genesis is the ledger's first record: a head of the file is all that is read of it.
  auto head = orvex_fs::read_head(folder / "dag.jsonl", kMetaBytes);
  if (!head) return false;
  const std::string_view first = std::string_view(*head).substr(0, head->find('\n'));
  auto node = orvex_json::from_text<Node>(first);
  if (!node || !node->parents.empty()) return false;
  const auto* genesis = node->payload.get<memory_domain::dag::payload::Genesis>();
  if (genesis == nullptr) return false;
  MemoryMeta rebuilt;
  rebuilt.id = folder.has_filename() ? orvex_json::lossy_utf8(folder.filename().native()) : std::string();
  rebuilt.name = genesis->name;
  rebuilt.created_at = node->time.time();
  rebuilt.config = genesis->config;
  std::string kept = "there was none";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    auto aside = keep_file_aside(path);
    if (!aside) return std::unexpected(std::move(aside.error()));
    kept = "it is kept as it was in " + error::display_path(*aside);
  }
  if (auto written = files::atomic_write(path, pretty_meta(rebuilt)); !written)
    return std::unexpected(std::move(written.error()));
  ORVEX_LOG_WARN(kTarget, "the metadata {} does not read ({}); {}; it is written again from the ledger's genesis",
                 error::display_path(path), meta.error().display(), kept);
  return true;
}

Result<void> FsMemoryStore::save_meta(const MemoryMeta& meta) {
  return in_span("storage.save_meta", [&]() -> Result<void> {
    const std::string bytes = pretty_meta(meta);
    std::lock_guard guard(files_mu_);
    if (auto open = still_open(); !open) return open;
    return files::atomic_write(folder_ / "meta.json", bytes);
  });
}

Result<std::vector<QueueItem>> FsMemoryStore::load_queue() const {
  const fs::path path = folder_ / "queue.json";
  auto content = files::read_optional(path, kQueueBytes);
  if (!content) return std::unexpected(std::move(content.error()));
  if (!*content) return std::vector<QueueItem>();
  auto queue = orvex_json::from_text<std::vector<QueueItem>>(**content);
  if (!queue) return std::unexpected(StorageError::corrupt(path, queue.error().to_string()));
  return std::move(*queue);
}

Result<void> FsMemoryStore::save_queue(const std::vector<QueueItem>& queue) {
  return in_span("storage.save_queue", [&]() -> Result<void> {
    const std::string bytes = orvex_json::to_json(queue);
    std::lock_guard guard(files_mu_);
    if (auto open = still_open(); !open) return open;
    return files::atomic_write(folder_ / "queue.json", bytes);
  });
}

Result<std::optional<MemoryState>> FsMemoryStore::load_state() const {
  return in_span("storage.load_state", [&]() -> Result<std::optional<MemoryState>> {
    const fs::path path = folder_ / "state.json";
    auto content = files::read_optional(path, kStateBytes);
    if (!content) return std::unexpected(std::move(content.error()));
    if (!*content) return std::optional<MemoryState>();
    auto probe = orvex_json::from_text<StateProbe>(**content);
    if (!probe) return std::unexpected(StorageError::corrupt(path, probe.error().to_string()));
    const bool no_conversations = !probe->conversations || probe->conversations->is_null();
    if (probe->messages && !probe->messages->empty() && no_conversations)
      return std::unexpected(
          StorageError::legacy_layout(path, "state from before conversations existed" + std::string(kCannotMigrate)));
    auto state = MemoryState::from_text(**content);
    if (!state) return std::unexpected(StorageError::corrupt(path, state.error().to_string()));
    return std::optional<MemoryState>(std::move(*state));
  });
}

std::optional<std::uint64_t> FsMemoryStore::load_state_folded() const {
  struct Folded {
    std::uint64_t dag_folded = 0;
    static auto json_record() {
      using orvex_json::field;
      return orvex_json::record<Folded>("Folded", field("dag_folded", &Folded::dag_folded, orvex_json::defaulted));
    }
  };
  const std::filesystem::path file = folder_ / "state.json";
  // The state's writer puts the count right after the turn (`{"turn":N,"dag_folded":M,`), so a load
  // reads only the file's head; a head of another shape (a count of 0 is left out) is read whole.
  if (auto head = orvex_fs::read_head(file, kStateHeadBytes)) {
    if (std::optional<std::uint64_t> folded = folded_from_head(*head)) return folded;
  } else if (head.error() == std::errc::no_such_file_or_directory) {
    return std::nullopt;
  }
  auto content = files::read_optional(file, kStateBytes);
  if (!content || !*content) return std::nullopt;
  auto probe = orvex_json::from_text<Folded>(**content);
  if (!probe) return std::nullopt;
  return probe->dag_folded;
}

Result<std::string> FsMemoryStore::save_state(const MemoryState& state) {
  return in_span("storage.save_state", [&]() -> Result<std::string> {
    std::string bytes = state.to_text();
    std::lock_guard guard(files_mu_);
    if (auto open = still_open(); !open) return std::unexpected(std::move(open.error()));
    if (auto written = files::atomic_write(folder_ / "state.json", bytes); !written)
      return std::unexpected(std::move(written.error()));
    if (auto exported = wiki_files::write_wiki_dir(folder_, state.wiki); !exported)
      return std::unexpected(std::move(exported.error()));
    return bytes;
  });
}

Result<std::vector<Event>> FsMemoryStore::load_events() {
  return in_span("storage.load_events", [&]() -> Result<std::vector<Event>> {
    std::lock_guard guard(events_mu_);
    return files::read_jsonl<Event>(folder_ / "events.jsonl", static_cast<std::size_t>(2 * events_limit_));
  });
}

Result<void> FsMemoryStore::append_event(const Event& event) {
  const std::string line = orvex_json::to_json(event);
  const fs::path path = folder_ / "events.jsonl";
  std::lock_guard guard(events_mu_);
  if (auto open = still_open(); !open) return open;
  std::error_code size_error;
  const std::uintmax_t size = fs::file_size(path, size_error);
  if (!size_error && size > 0 && size + line.size() + 1 > events_limit_) {
    const fs::path older = folder_ / "events.1.jsonl";
    if (::rename(path.c_str(), older.c_str()) != 0) return std::unexpected(StorageError::io(older, last_error()));
  }
  return files::append_line(path, line);
}

Result<std::uint64_t> FsMemoryStore::last_event_seq() {
  std::lock_guard guard(events_mu_);
  for (const char* name : {"events.jsonl", "events.1.jsonl"}) {
    const fs::path path = folder_ / name;
    auto line = files::last_jsonl_line(path);
    if (!line) return std::unexpected(std::move(line.error()));
    if (!*line) continue;
    auto value = orvex_json::read(**line);
    const orvex_json::Value* seq = value ? value->find("seq") : nullptr;
    const auto number = seq != nullptr ? seq->to_u64() : std::nullopt;
    if (!number) return std::unexpected(StorageError::corrupt(path, "the last event has no sequence number"));
    return *number;
  }
  return std::uint64_t{0};
}

Result<std::vector<Node>> FsMemoryStore::load_nodes() {
  return in_span("storage.load_nodes", [&]() -> Result<std::vector<Node>> {
    std::lock_guard guard(ledger_mu_);
    const fs::path path = folder_ / "dag.jsonl";
    std::vector<Node> nodes;
    std::optional<std::string> bad;
    auto scanned = files::scan_jsonl(path, static_cast<std::size_t>(ledger_line_limit_), [&](const files::JsonlLine& line) {
      if (line.too_long) {
        bad = "line " + std::to_string(line.number) + ": longer than " + std::to_string(ledger_line_limit_) + " bytes";
        return files::Scan::stop;
      }
      auto node = orvex_json::from_text<Node>(line.text);
      if (node) {
        nodes.push_back(std::move(*node));
        return files::Scan::next;
      }
      if (line.final && !orvex_json::check(line.text)) return files::Scan::stop;  // torn
      bad = "line " + std::to_string(line.number) + ": " + node.error().to_string();
      return files::Scan::stop;
    });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    if (bad) return std::unexpected(StorageError::corrupt(path, *bad));
    return nodes;
  });
}

bool FsMemoryStore::ledger_lines_set_aside() const {
  const std::string mark = "dag.jsonl" + std::string(kSetAsideMark);
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().native().starts_with(mark)) return true;
  return false;
}

Result<LedgerRead> FsMemoryStore::read_nodes(NodeReader& reader) {
  return in_span("storage.load_nodes", [&]() -> Result<LedgerRead> {
    std::lock_guard guard(ledger_mu_);
    const fs::path path = folder_ / "dag.jsonl";
    std::vector<LineAside> aside;
    std::string why;
    auto scanned = files::scan_jsonl(path, static_cast<std::size_t>(ledger_line_limit_), [&](const files::JsonlLine& line) {
      const auto lost = [&](std::string reason) {
        aside.push_back({line.number, line.offset, line.length, std::move(reason)});
        reader.lost_line();
        return files::Scan::next;
      };
      if (line.too_long) return lost("it is longer than the " + std::to_string(ledger_line_limit_) + " bytes a node may hold");
      auto node = orvex_json::from_text<Node>(line.text);
      if (!node) {
        // A torn last line is what an interrupted append leaves; opening cuts it off.
        if (line.final && !orvex_json::check(line.text)) return files::Scan::stop;
        return lost(node.error().to_string());
      }
      why.clear();
      switch (reader.node(std::move(*node), why)) {
        case NodeVisit::keep: return files::Scan::next;
        case NodeVisit::stop: return files::Scan::stop;
        case NodeVisit::set_aside: aside.push_back({line.number, line.offset, line.length, why}); return files::Scan::next;
      }
      return files::Scan::next;
    });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    if (aside.empty()) return LedgerRead{};
    return set_lines_aside(aside);
  });
}

namespace {

// Copies `length` bytes of `in` at `offset` to the end of `out`, a chunk at a time.
bool copy_range(int in, int out, std::uint64_t offset, std::uint64_t length) {
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 20)), '\0');
  while (length > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length));
    std::size_t got = 0;
    while (got < take) {
      const ssize_t n = ::pread(in, chunk.data() + got, take - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    if (!orvex_fs::write_all(out, std::string_view(chunk.data(), take))) return false;
    offset += take;
    length -= take;
  }
  return true;
}

}  // namespace

Result<LedgerRead> FsMemoryStore::set_lines_aside(const std::vector<LineAside>& aside) {
  const fs::path path = folder_ / "dag.jsonl";
  orvex_fs::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return std::unexpected(StorageError::io(path, last_error()));
  // The lines as they were, each on a line of its own, in a file of their own beside the ledger.
  const std::string base = "dag.jsonl" + std::string(kSetAsideMark) +
                           orvex_clock::utc_file_stamp(std::chrono::system_clock::now());
  fs::path kept = folder_ / base;
  int made = -1;
  for (int n = 2; (made = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0; ++n) {
    if (errno != EEXIST) return std::unexpected(StorageError::io(kept, last_error()));
    kept = folder_ / (base + "-" + std::to_string(n));
  }
  orvex_fs::Fd out(made);
  for (const LineAside& line : aside) {
    if (!copy_range(in.get(), out.get(), line.offset, line.length))
      return std::unexpected(StorageError::io(kept, last_error()));
    char last = '\n';
    if (line.length > 0 && ::pread(in.get(), &last, 1, static_cast<off_t>(line.offset + line.length - 1)) != 1)
      return std::unexpected(StorageError::io(path, last_error()));
    if (last != '\n' && !orvex_fs::write_all(out.get(), "\n")) return std::unexpected(StorageError::io(kept, last_error()));
  }
  if (::fdatasync(out.get()) != 0 || !orvex_fs::sync_folder(folder_)) return std::unexpected(StorageError::io(kept, last_error()));
  for (const LineAside& line : aside)
    ORVEX_LOG_WARN(kTarget, "line {} of the ledger {} is not taken ({}); it is kept as it was in {}, and the rest of the "
                   "ledger reads", line.number, error::display_path(path), line.why, error::display_path(kept));
  // The ledger without them, in place of the old one once it is whole on the disk; until then the
  // old one stands, and the next open finds the same lines again.
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(StorageError::io(path, last_error()));
  std::string temporary = (folder_ / "dag.jsonl.tmp-XXXXXX").string();
  const int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (raw < 0) return std::unexpected(StorageError::io(folder_ / "dag.jsonl.tmp", last_error()));
  orvex_fs::Fd rewritten(raw);
  bool copied = true;
  std::uint64_t at = 0;
  for (const LineAside& line : aside) {
    copied = copied && copy_range(in.get(), rewritten.get(), at, line.offset - at);
    at = line.offset + line.length;
  }
  copied = copied && copy_range(in.get(), rewritten.get(), at, static_cast<std::uint64_t>(st.st_size) - at);
  if (!copied || ::fdatasync(rewritten.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::error_code error = last_error();
    ::unlink(temporary.c_str());
    ORVEX_LOG_WARN(kTarget, "the ledger {} could not be written without the lines kept aside ({}); it stands as it was",
                   error::display_path(path), error.message());
  } else {
    (void)orvex_fs::sync_folder(folder_);
    torn_ledger_tail_.clear();  // the ledger it was cut from is replaced
  }
  return LedgerRead{aside.size(), error::display_path(kept)};
}

Result<void> FsMemoryStore::append_node(const Node& node) {
  return in_span("storage.append_node", [&]() -> Result<void> {
    const std::string line = node.to_line();
    std::lock_guard guard(ledger_mu_);
    if (auto open = still_open(); !open) return open;
    return files::append_line_synced(folder_ / "dag.jsonl", line);
  });
}

Result<void> FsMemoryStore::replace_nodes(const std::vector<Node>& nodes) {
  return in_span("storage.replace_nodes", [&]() -> Result<void> {
    std::string bytes;
    for (const auto& node : nodes) {
      bytes += node.to_line();
      bytes.push_back('\n');
    }
    std::lock_guard guard(ledger_mu_);
    if (auto open = still_open(); !open) return open;
    return files::atomic_write(folder_ / "dag.jsonl", bytes);
  });
}

std::vector<SnapshotRecord> FsMemoryStore::snapshot_index() const { return snapshots_->records(); }

Result<SnapshotRecord> FsMemoryStore::append_snapshot(SnapshotRecord record, std::string_view state_json) {
  return in_span("storage.append_snapshot", [&]() -> Result<SnapshotRecord> {
    std::lock_guard guard(files_mu_);
    if (auto open = still_open(); !open) return std::unexpected(std::move(open.error()));
    return snapshots_->append(std::move(record), state_json);
  });
}

Result<std::pair<MemoryState, std::uint64_t>> FsMemoryStore::read_snapshot_state(std::uint64_t position) {
  return in_span("storage.read_snapshot", [&] { return snapshots_->read_state(position); });
}

Result<void> FsMemoryStore::save_transcript(std::string_view item_id, const Transcript& transcript) {
  auto path = transcript_path(item_id);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string bytes = orvex_json::to_json(transcript);
  std::lock_guard guard(files_mu_);
  if (auto open = still_open(); !open) return open;
  const fs::path queue = folder_ / "queue";
  if (auto made = orvex_fs::ensure_private_folder(queue); !made)
    return std::unexpected(StorageError::io(queue, made.error()));
  return files::atomic_write(*path, bytes);
}

Result<Transcript> FsMemoryStore::load_transcript(std::string_view item_id) const {
  return in_span("storage.load_transcript", [&]() -> Result<Transcript> {
    auto path = transcript_path(item_id);
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = orvex_fs::read_file(*path, kTranscriptBytes);
    if (!bytes) return std::unexpected(StorageError::io(*path, bytes.error()));
    auto transcript = orvex_json::from_text<Transcript>(*bytes);
    if (!transcript) return std::unexpected(StorageError::corrupt(*path, transcript.error().to_string()));
    return std::move(*transcript);
  });
}

Result<void> FsMemoryStore::still_open() const {
  if (!closed_.load(std::memory_order_acquire)) return {};
  return std::unexpected(StorageError::io(folder_, std::make_error_code(std::errc::operation_canceled)));
}

void FsMemoryStore::close() {
  closed_.store(true, std::memory_order_release);
  // Each lock once, never two at once: a write that found the store open has ended when its lock
  // is free.
  for (std::mutex* lock : {&files_mu_, &events_mu_, &ledger_mu_}) std::lock_guard guard(*lock);
}

}  // namespace memory_storage::store
