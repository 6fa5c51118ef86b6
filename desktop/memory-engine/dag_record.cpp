#include "desktop/memory-engine/dag_record.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <variant>

#include "libs/ai/memory-service/conversations.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_memory_engine::dag_record {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using record::Stamp;
using record::Uuid;
using Actor = orvex_chat::chat::stamp::Actor;
using Role = orvex_chat::chat::stamp::Role;
using Trust = orvex_chat::chat::stamp::Trust;
namespace session_record = orvexcode_message::session_record;
namespace external = memory_service::memory::external;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Who every transcript message is written as.
const external::ReplyAuthor& author() {
  static const external::ReplyAuthor kAuthor{"orvex", "orvex", "fast-lane"};
  return kAuthor;
}

std::optional<Uuid> uuid_of(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  auto parsed = Uuid::parse(v->as_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<Stamp> stamp_of(const Value* v) {
  if (v == nullptr) return std::nullopt;
  auto stamp = orvex_json::from_value<Stamp>(*v);
  if (!stamp) return std::nullopt;
  return std::move(*stamp);
}

Value outcome_json(const record::Call& call) {
  if (!call.finished) return nullptr;
  const record::Outcome& outcome = call.finished->outcome;
  if (const Value* ran = outcome.value_if()) return Object{{"ran", *ran}};
  if (const std::string* failed = outcome.failed_if()) return Object{{"failed", *failed}};
  return nullptr;
}

record::Outcome outcome_of(const Value* v) {
  const Object* o = v != nullptr ? v->if_object() : nullptr;
  if (o == nullptr) return record::Outcome::none();
  if (const Value* ran = o->find("ran")) return record::Outcome::value(*ran);
  if (const Value* failed = o->find("failed"); failed != nullptr && failed->is_string()) {
    return record::Outcome::failed(failed->as_string());
  }
  return record::Outcome::none();
}

// The message's id: the user message's or the reply's.
std::string message_id(const ChatRecord& message) {
  return std::visit([](const auto& m) { return std::string(m.id); }, message.message);
}

bool is_user(const ChatRecord& message) {
  return std::holds_alternative<session_record::UserMessage>(message.message);
}

// Every text of a chat value masked; keys and other values as they are.
Value masked(Value value, const orvex_provider::Sources& sources) {
  if (value.is_string()) return Value(orvex_provider::redact(value.as_string(), sources));
  if (value.is_array()) {
    for (Value& item : value.as_array()) item = masked(std::move(item), sources);
  } else if (Object* o = value.if_object()) {
    for (auto& member : o->members()) member.second = masked(std::move(member.second), sources);
  }
  return value;
}

// The sources with the saved keys read once, for masking many texts in a row.
orvex_provider::Sources keys_read_once(const orvex_provider::Sources& sources) {
  orvex_provider::Sources once = sources;
  once.saved_keys = [keys = sources.saved_keys ? sources.saved_keys() : std::map<std::string, std::string>{}] {
    return keys;
  };
  return once;
}

// The chat value's "kind", when it is a text.
std::string_view kind_of(const Value& chat) {
  const std::string* kind = chat.string_at("kind");
  return kind != nullptr ? std::string_view(*kind) : std::string_view();
}

// Whether a failed write is one of the store's, which a later try may make: the ledger's write
// (its errors come as the internal kind) or another file's. A refused request is not held.
bool held_on_failure(const ServiceError& error) {
  return error.is<memory_service::error::service_error::Storage>() ||
         error.is<memory_service::error::service_error::Internal>();
}

// What the problem of entries lost at the last stop begins with.
constexpr std::string_view kLostMark = "Lost: ";

// The memory side of the record: takes the entries off the channel one at a time and writes each
// before it takes the next.
class Writer {
 public:
  Writer(std::shared_ptr<Shared> shared, std::optional<std::string> last_user)
      : shared_(std::move(shared)), last_user_(std::move(last_user)) {}

  std::string conversation() const { return shared_->conversation_id(); }

  void fail(std::string_view error) const {
    ORVEX_LOG_WARN(kLogTarget, "memory: the chat record could not be written: {}", error);
    shared_->set_problem(std::string(kNotWritten) + std::string(error));
  }

  orvex_engine::Task<void> write(Value chat, std::string text, Audience audience, bool user) {
    const std::string conversation_id = conversation();
    const bool as_user = user || !last_user_;
    const std::string parent = last_user_.value_or("");
    const orvex_provider::Sources sources = shared_->sources;
    ChatRecord message = co_await orvex_engine::blocking([&]() {
      const orvex_provider::Sources once = keys_read_once(sources);
      const std::string kept = orvex_provider::redact(text, once);
      ChatRecord made = as_user ? external::user_text(conversation_id, author(), kept)
                                : external::reply_text(conversation_id, parent, author(), kept);
      return with_meta(std::move(made), audience, masked(std::move(chat), once));
    });
    const std::string id = message_id(message);
    // A write the store could not make (a full or read-only disk) is held, and made again until it
    // is kept or the record closes: what was answered is not dropped, and what comes after it
    // waits behind it, so that the memory keeps the conversation's order.
    bool held = false;
    for (std::chrono::milliseconds wait = kRetryFirst;; wait = std::min(wait * 2, kRetryMost)) {
      auto recorded = co_await shared_->memory.record(conversation_id, {{message, as_user}});
      if (recorded) break;
      const std::string error = recorded.error().to_string();
      if (!held_on_failure(recorded.error()) || closed()) {
        fail(error);
        co_return;
      }
      if (!held) {
        ORVEX_LOG_WARN(kLogTarget, "memory: the chat record could not be written ({}); it is held and written when it can be",
                       error);
        shared_->set_problem(std::string(kHeld) + error);
        shared_->holding.store(true, std::memory_order_release);
        shared_->keep_held_count();
        held = true;
      }
      co_await orvex_engine::sleep_for(wait);
    }
    if (held) {
      ORVEX_LOG_INFO(kLogTarget, "memory: the chat record that was held is written");
      shared_->clear_problem(kHeld);
      shared_->holding.store(false, std::memory_order_release);
      shared_->keep_held_count();
    }
    // What the last stop lost is said until something is kept again.
    shared_->clear_problem(kLostMark);
    if (as_user) last_user_ = id;
  }

  // Whether the record is gone (the writer writes what is queued, then ends).
  bool closed() const {
    std::lock_guard lock(shared_->queue_mu);
    return shared_->closed;
  }

  orvex_engine::Task<void> handle(record::Entry entry) {
    if (auto* said = std::get_if<record::Said>(&entry)) {
      bool user = false;
      if (said->stamp.role) {
        user = *said->stamp.role == Role::User || *said->stamp.role == Role::Notice;
      } else {
        user = std::holds_alternative<rurodi_model::model::UserMessage>(said->message);
      }
      co_await write(said_json(*said), text_of(said->message), audience(said->stamp), user);
    } else if (auto* finished = std::get_if<record::CallFinished>(&entry)) {
      co_await write(Value(Object{{"kind", "call"}, {"call", call_json(finished->call)}}), call_line(finished->call),
                     audience(finished->call.stamp), false);
    } else if (std::holds_alternative<record::Cleared>(entry)) {
      auto started = co_await shared_->memory.start_conversation(std::nullopt);
      if (!started) {
        fail(started.error().to_string());
        co_return;
      }
      {
        std::lock_guard lock(shared_->conversation_mu);
        shared_->conversation = started->id;
      }
      last_user_.reset();
    }
    // A call that has only begun is written when it finishes.
  }

  // The notes replace the notes file's content, masked as the messages are.
  orvex_engine::Task<void> keep(record::Notes notes) {
    if (!shared_->notes_file) co_return;
    auto work = [shared = shared_, file = *shared_->notes_file, sources = shared_->sources,
                 conversation = conversation(), notes = std::move(notes)]() -> std::optional<std::string> {
      const orvex_provider::Sources once = keys_read_once(sources);
      const std::string bytes = orvex_json::to_string(masked(notes_json(conversation, notes), once));
      std::lock_guard lock(shared->notes_mu);
      if (shared->notes_closed) return std::nullopt;
      auto written = orvex_fs::write_file_atomic(file, bytes);
      if (!written) return written.error().error.message();
      return std::nullopt;
    };
    const std::optional<std::string> failed = co_await orvex_engine::blocking(std::move(work));
    if (failed) ORVEX_LOG_WARN(kLogTarget, "memory: the chat's notes could not be kept: {}", *failed);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::optional<std::string> last_user_;
};

// Marks the writer gone however its task ends (its engine may free it while it waits, or before
// it ever ran), and settles what it can no longer write. It is the writer's parameter, so the
// task's frame owns it from the spawn on.
struct WriterGone {
  std::shared_ptr<Shared> shared;

  explicit WriterGone(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  WriterGone(WriterGone&&) noexcept = default;
  WriterGone(const WriterGone&) = delete;
  WriterGone& operator=(const WriterGone&) = delete;
  WriterGone& operator=(WriterGone&&) = delete;
  ~WriterGone() {
    if (shared == nullptr) return;  // moved into the task
    std::size_t dropped = 0;
    {
      std::lock_guard lock(shared->queue_mu);
      shared->writer_gone = true;
      dropped = shared->queue.size();
      shared->queue.clear();
    }
    if (dropped > 0) shared->set_problem(std::string(kWriterStopped));
    for (std::size_t i = 0; i < dropped; ++i) shared->pending.done();
  }
};

orvex_engine::Task<void> run_writer(WriterGone gone, std::optional<std::string> last_user) {
  const std::shared_ptr<Shared> shared = gone.shared;
  Writer writer(shared, std::move(last_user));
  for (;;) {
    auto notified = shared->queued.notified();
    std::optional<Queued> next;
    {
      std::lock_guard lock(shared->queue_mu);
      if (!shared->queue.empty()) {
        next.emplace(std::move(shared->queue.front()));
        shared->queue.pop_front();
      } else if (shared->closed) {
        break;
      }
    }
    if (!next) {
      co_await notified;
      continue;
    }
    try {
      if (auto* notes = std::get_if<record::Notes>(&*next)) {
        record::Notes taken = std::move(*notes);
        co_await writer.keep(std::move(taken));
      } else {
        co_await writer.handle(std::get<record::Entry>(std::move(*next)));
      }
    } catch (const orvex_engine::EngineStopped&) {
      shared->pending.done();
      throw;
    } catch (const std::exception& e) {
      writer.fail(e.what());
    }
    shared->pending.done();
  }
}

}  // namespace

// Conversions.

std::string clip(std::string_view text, std::size_t n) { return orvex_text::clip_chars(text, n); }

std::string text_of(const record::Message& message) {
  return std::visit(Overloaded{
                        [](const rurodi_model::model::UserMessage& m) { return m.content; },
                        [](const rurodi_model::model::AssistantMessage& m) { return m.content.value_or(""); },
                        [](const rurodi_model::model::ToolMessage& m) {
                          return clip(orvex_json::to_string(m.content), kToolTextChars);
                        },
                    },
                    message);
}

std::string call_line(const record::Call& call) {
  std::string_view code = call.input;
  if (const auto end = code.find('\n'); end != std::string_view::npos) {
    code = code.substr(0, end);
    if (code.ends_with('\r')) code.remove_suffix(1);
  }
  std::string line = "Ran `" + clip(code, kCallLineChars);
  const record::Outcome* outcome = call.finished ? &call.finished->outcome : nullptr;
  if (const Value* ran = outcome != nullptr ? outcome->value_if() : nullptr) {
    line += "`: " + clip(orvex_json::to_string(*ran), kCallLineChars);
  } else if (const std::string* failed = outcome != nullptr ? outcome->failed_if() : nullptr) {
    line += "`: failed: " + clip(*failed, kCallLineChars);
  } else {
    line += "`";
  }
  return line;
}

Audience audience(const Stamp& stamp) {
  std::optional<Trust> trust = stamp.trust;
  if (!trust && stamp.origin) trust = stamp.origin->trust();
  if (!trust) {
    if (!stamp.actor) return Audience::withheld();
    switch (*stamp.actor) {
      case Actor::Person:
      case Actor::Assistant:
      case Actor::Subagent:
      case Actor::Runtime:
        return Audience::host();
      case Actor::Workbench:
      case Actor::Unknown:
        return Audience::withheld();
    }
    return Audience::withheld();
  }
  if (*trust != Trust::Outside) return Audience::host();
  if (stamp.origin && stamp.origin->channel.holds<orvex_desktop_permissions::provenance::Channel::PublicChat>()) {
    const std::string_view sender = orvex_text::trim(stamp.origin->actor);
    if (!sender.empty()) return Audience::viewer(std::string(sender));
  }
  return Audience::withheld();
}

Value said_json(const record::Said& said) {
  Array claims;
  for (const Uuid& id : said.calls) claims.emplace_back(id.to_string());
  Object out;
  out.push_back("kind", "message");
  out.push_back("id", said.id.to_string());
  out.push_back("at_ms", said.time);
  out.push_back("stamp", orvex_json::to_value(said.stamp));
  out.push_back("message", orvex_json::to_value(said.message));
  out.push_back("claims", Value(std::move(claims)));
  return Value(std::move(out));
}

Value call_json(const record::Call& call) {
  Object out;
  out.push_back("id", call.id.to_string());
  out.push_back("turn", call.at ? Value(*call.at) : Value(nullptr));
  out.push_back("message", call.message ? Value(call.message->to_string()) : Value(nullptr));
  out.push_back("code", call.input);
  out.push_back("run_id", call.name);
  out.push_back("started_ms", call.started);
  out.push_back("stamp", orvex_json::to_value(call.stamp));
  Value outcome = outcome_json(call);
  const bool ended = !outcome.is_null();
  out.push_back("outcome", std::move(outcome));
  out.push_back("ms", ended && call.finished->ms ? Value(*call.finished->ms) : Value(nullptr));
  return Value(std::move(out));
}

std::optional<record::Said> said_of(const Value& chat, std::uint64_t turn) {
  auto id = uuid_of(chat.find("id"));
  auto stamp = stamp_of(chat.find("stamp"));
  const Value* message = chat.find("message");
  const Value* at = chat.find("at_ms");
  if (!id || !stamp || message == nullptr || at == nullptr) return std::nullopt;
  auto decoded = orvex_json::from_value<record::Message>(*message);
  const auto time = at->to_u64();
  if (!decoded || !time) return std::nullopt;
  record::Said said;
  if (const Value* claims = chat.find("claims"); claims != nullptr && claims->is_array()) {
    for (const Value& claim : claims->as_array()) {
      if (auto call = uuid_of(&claim)) said.calls.push_back(*call);
    }
  }
  said.stamp = std::move(*stamp);
  said.message = std::move(*decoded);
  said.time = *time;
  said.id = *id;
  said.index = turn;
  return said;
}

std::optional<record::Call> call_of(const Value& call) {
  auto id = uuid_of(call.find("id"));
  auto stamp = stamp_of(call.find("stamp"));
  const std::string* code = call.string_at("code");
  const std::string* run_id = call.string_at("run_id");
  const Value* started = call.find("started_ms");
  const auto started_ms = started != nullptr ? started->to_i64() : std::nullopt;
  if (!id || !stamp || code == nullptr || run_id == nullptr || !started_ms) return std::nullopt;
  record::Call out;
  if (const Value* turn = call.find("turn")) out.at = turn->to_u64();
  out.message = uuid_of(call.find("message"));
  out.name = *run_id;
  out.input = *code;
  out.stamp = std::move(*stamp);
  out.id = *id;
  out.started = *started_ms;
  record::Finished finished;
  finished.outcome = outcome_of(call.find("outcome"));
  if (const Value* ms = call.find("ms")) finished.ms = ms->to_u64();
  out.finished = std::move(finished);
  return out;
}

std::optional<Value> chat_meta(const ChatRecord& message) {
  for (const auto& part : message.parts) {
    const auto* text = std::get_if<orvexcode_message::session_record::TextPart>(&part);
    if (text == nullptr || !text->metadata) continue;
    if (const Value* chat = text->metadata->find("chat")) return *chat;
    return std::nullopt;
  }
  return std::nullopt;
}

ChatRecord with_meta(ChatRecord message, const Audience& audience, Value chat) {
  for (auto& part : message.parts) {
    auto* text = std::get_if<orvexcode_message::session_record::TextPart>(&part);
    if (text == nullptr) continue;
    Object meta;
    meta.push_back("audience", orvex_json::to_value(audience));
    meta.push_back("chat", std::move(chat));
    text->metadata = Value(std::move(meta));
    break;
  }
  return message;
}

// The pending count.

void Pending::add() {
  std::lock_guard lock(mu_);
  ++count_;
}

void Pending::done() {
  std::lock_guard lock(mu_);
  if (count_ == 0) return;
  if (--count_ == 0) zero_.notify_all();
}

std::uint64_t Pending::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

std::uint64_t Pending::wait(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(mu_);
  zero_.wait_for(lock, limit, [&] { return count_ == 0; });
  return count_;
}

std::string Shared::conversation_id() const {
  std::lock_guard lock(conversation_mu);
  return conversation;
}

Shared::~Shared() {
  if (held_fd >= 0) ::close(held_fd);
}

std::uint64_t Shared::held_count() {
  if (!holding.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(queue_mu);
  std::uint64_t count = 1;
  for (const Queued& queued : queue) count += std::holds_alternative<record::Entry>(queued) ? 1 : 0;
  return count;
}

void Shared::keep_held_count() {
  if (held_fd < 0) return;
  const std::uint64_t count = held_count();
  std::string text = orvex_json::to_string(Value(Object{
      {"held", count}, {"at", orvex_clock::utc_fraction_text(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), 0, "Z")}}));
  text.resize(std::max(text.size(), kHeldFileBytes), ' ');
  std::lock_guard lock(held_mu);
  // In place, within the bytes the file was made with: a full disk has no room for more.
  if (::pwrite(held_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) || ::fdatasync(held_fd) != 0)
    ORVEX_LOG_WARN(kLogTarget, "memory: the count of the chat's held entries ({}) could not be kept: {}", count,
                   std::strerror(errno));
}

void Shared::set_problem(std::string text) {
  std::lock_guard lock(problem_mu);
  problem = std::move(text);
}

void Shared::clear_problem(std::string_view prefix) {
  std::lock_guard lock(problem_mu);
  if (problem && problem->starts_with(prefix)) problem.reset();
}

// The notes file.

Value notes_json(std::string_view conversation, const record::Notes& notes) {
  Array requests;
  requests.reserve(notes.requests.size());
  for (const auto& [index, request] : notes.requests) {
    const std::size_t bytes = orvex_json::to_string(request).size();
    Value kept = bytes <= kRequestRecordBytes
                     ? request
                     : Value(Object{{"omitted", fmt::format("this request record held {} bytes, more than the {} the "
                                                            "notes keep of one",
                                                            bytes, kRequestRecordBytes)}});
    requests.push_back(Value(Object{{"index", index}, {"record", std::move(kept)}}));
  }
  Array timings;
  for (const auto& [index, timing] : notes.timings) timings.push_back(Value(Object{{"index", index}, {"timing", timing.to_json()}}));
  return Value(Object{{"conversation", std::string(conversation)},
                      {"requests", std::move(requests)},
                      {"timings", std::move(timings)}});
}

std::optional<std::pair<std::string, record::Notes>> notes_of(const Value& value) {
  const std::string* conversation = value.string_at("conversation");
  const Value* requests = value.find("requests");
  const Value* timings = value.find("timings");
  if (conversation == nullptr || requests == nullptr || !requests->is_array() || timings == nullptr ||
      !timings->is_array())
    return std::nullopt;
  record::Notes notes;
  for (const Value& item : requests->as_array()) {
    const Value* index = item.find("index");
    const Value* request = item.find("record");
    if (index == nullptr || !index->to_u64() || request == nullptr) return std::nullopt;
    notes.requests.emplace_back(*index->to_u64(), *request);
  }
  for (const Value& item : timings->as_array()) {
    const Value* index = item.find("index");
    const Value* timing = item.find("timing");
    auto read = timing != nullptr ? orvex_chat::chat::usage::Timing::from_json(*timing) : std::nullopt;
    if (index == nullptr || !index->to_u64() || !read) return std::nullopt;
    notes.timings.insert_or_assign(*index->to_u64(), std::move(*read));
  }
  return std::pair{*conversation, std::move(notes)};
}

namespace {

// The notes the file keeps for `conversation`; none for another conversation's, or without a
// file. A file that does not read as notes is kept aside.
std::optional<record::Notes> read_notes(const std::filesystem::path& file, const std::string& conversation) {
  orvex_fs::sweep_leftovers(file);
  auto bytes = orvex_fs::read_within(file, kNotesFileBytes);
  if (!bytes) {
    ORVEX_LOG_WARN(kLogTarget, "memory: the chat's notes could not be read: {}", bytes.error().message());
    return std::nullopt;
  }
  if (bytes->kept_aside) {
    ORVEX_LOG_WARN(kLogTarget, "memory: the chat's notes file is over {} bytes; it is kept aside as {}",
                   kNotesFileBytes, bytes->kept_aside->string());
  }
  if (!bytes->text) return std::nullopt;
  auto value = orvex_json::read(*bytes->text);
  auto notes = value ? notes_of(*value) : std::nullopt;
  if (!notes) {
    ORVEX_LOG_WARN(kLogTarget, "memory: the chat's notes file does not read as notes; it is kept aside");
    (void)orvex_fs::keep_aside(file, ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
    return std::nullopt;
  }
  if (notes->first != conversation) return std::nullopt;
  return std::move(notes->second);
}

// Reads what the last run left in the held file, says it when it held entries, and keeps the file
// open with a count of none, made to its full size while there is room.
void open_held_file(Shared& shared, const std::filesystem::path& file) {
  if (auto kept = orvex_fs::set_aside_unless_regular(file); kept && *kept)
    ORVEX_LOG_WARN(kLogTarget, "memory: {} was no regular file; it is kept aside as {}", file.string(), (*kept)->string());
  if (auto bytes = orvex_fs::read_file(file, 4 * kHeldFileBytes)) {
    auto value = orvex_json::read(orvex_text::trim(*bytes));
    const Value* count = value ? value->find("held") : nullptr;
    const std::optional<std::uint64_t> lost = count != nullptr ? count->to_u64() : std::nullopt;
    if (lost && *lost > 0) {
      const std::string* at = value->string_at("at");
      const std::string text = fmt::format("{}{} entries{} (held since {})", kLostMark, *lost, kLost,
                                           at != nullptr ? *at : std::string("an unknown time"));
      ORVEX_LOG_WARN(kLogTarget, "memory: {}", text);
      shared.set_problem(text);
    }
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ORVEX_LOG_WARN(kLogTarget, "memory: the count of the chat's held entries cannot be kept in {}: {}", file.string(),
                   std::strerror(errno));
    return;
  }
  shared.held_fd = fd;
  shared.keep_held_count();
}

}  // namespace

// The record.

orvex_engine::Task<std::expected<std::shared_ptr<DagRecord>, ServiceError>> DagRecord::open(
    Memory memory, Choice choice, orvex_provider::Sources sources, std::optional<std::filesystem::path> notes_file) {
  auto conversation = co_await memory.live_conversation(std::move(choice));
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));

  auto shared = std::make_shared<Shared>(memory, std::move(sources));
  shared->conversation = conversation->id;
  shared->notes_file = notes_file;
  auto made = std::make_shared<DagRecord>(shared);
  if (notes_file) {
    auto read = [file = *notes_file, id = conversation->id] { return read_notes(file, id); };
    made->notes_ = co_await orvex_engine::blocking(std::move(read));
    auto held = [shared, file = notes_file->parent_path() / std::string(kHeldFile)] { open_held_file(*shared, file); };
    co_await orvex_engine::blocking(std::move(held));
  }
  std::optional<std::string> last_user;
  memory.state().read([&](const memory_domain::state::MemoryState& state) {
    std::uint64_t turn = 0;
    for (const auto& stored : state.messages) {
      if (stored.conversation_id != conversation->id || !stored.canonical) continue;
      const ChatRecord& body = **stored.canonical;
      if (is_user(body)) last_user = message_id(body);
      const auto chat = chat_meta(body);
      if (!chat) continue;
      const std::string_view kind = kind_of(*chat);
      if (kind == "call") {
        const Value* call = chat->find("call");
        if (auto decoded = call != nullptr ? call_of(*call) : std::nullopt) {
          made->copy_.append(record::CallFinished{std::move(*decoded)});
        }
      } else if (kind == "message") {
        if (auto said = said_of(*chat, turn)) {
          made->copy_.append(std::move(*said));
          ++turn;
        }
      }
    }
  });

  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) engine = orvex_engine::Engine::global();
  if (engine == nullptr) co_return std::unexpected(ServiceError::internal(std::string(kWriterStopped)));
  WriterGone gone(shared);
  (void)orvex_engine::spawn(*engine, run_writer(std::move(gone), std::move(last_user)));
  co_return made;
}

void DagRecord::close_notes() {
  std::lock_guard lock(shared_->notes_mu);
  shared_->notes_closed = true;
}

DagRecord::~DagRecord() {
  {
    std::lock_guard lock(shared_->queue_mu);
    shared_->closed = true;
  }
  shared_->queued.notify_all();
}

void DagRecord::append(record::Entry entry) {
  shared_->pending.add();
  bool gone = false;
  {
    // The copy and the channel take entries in the same order, so that the memory's messages
    // come in the order the copy lists them even when several threads append at once.
    std::lock_guard lock(shared_->queue_mu);
    copy_.append(entry);
    gone = shared_->writer_gone;
    if (!gone) shared_->queue.emplace_back(std::move(entry));
  }
  if (!gone) {
    shared_->queued.notify_all();
    // Queued behind a held write, it is held too: the count that outlives a stop says so.
    if (shared_->holding.load(std::memory_order_acquire)) shared_->keep_held_count();
    return;
  }
  shared_->pending.done();
  shared_->set_problem(std::string(kWriterStopped));
}

void DagRecord::keep_notes(record::Notes notes) {
  {
    std::lock_guard lock(shared_->queue_mu);
    if (shared_->writer_gone) return;
    if (!shared_->queue.empty() && std::holds_alternative<record::Notes>(shared_->queue.back())) {
      shared_->queue.back() = std::move(notes);
    } else {
      shared_->pending.add();  // a flush waits for the notes too
      shared_->queue.emplace_back(std::move(notes));
    }
  }
  shared_->queued.notify_all();
}

std::optional<std::uint64_t> DagRecord::observed_upto() const {
  const std::string conversation = conversation_id();
  const std::uint64_t observed = shared_->memory.state().read([&](const memory_domain::state::MemoryState& state) {
    std::uint64_t count = 0;
    for (const auto& stored : state.messages) {
      if (stored.conversation_id != conversation || !stored.canonical) continue;
      const auto chat = chat_meta(**stored.canonical);
      if (!chat || kind_of(*chat) != "message") continue;
      if (!stored.observed) break;
      ++count;
    }
    return count;
  });
  return std::min(observed, copy_.len());
}

std::optional<std::string> DagRecord::problem() const {
  std::lock_guard lock(shared_->problem_mu);
  return shared_->problem;
}

std::uint64_t DagRecord::held() const { return shared_->held_count(); }

std::expected<void, std::string> DagRecord::flush() {
  if (const std::uint64_t left = shared_->pending.wait(kFlushWait); left > 0) {
    if (const std::uint64_t held = shared_->held_count(); held > 0) {
      return std::unexpected(fmt::format("{} entries of the conversation are held unwritten, and are lost if Orvex "
                                         "stops before they can be written: {}",
                                         held, problem().value_or("")));
    }
    return std::unexpected(std::to_string(left) + std::string(kStillWaiting));
  }
  if (auto text = problem()) return std::unexpected(std::move(*text));
  return {};
}

}  // namespace orvex_memory_engine::dag_record
