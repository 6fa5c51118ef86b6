// The assistant chat's transcript kept in the long-term memory.
//
// `DagRecord` is the chat's record when the memory is open: every read is answered from an
// in-memory copy, and one writer task stores each message and each finished call as a message of
// one memory conversation, in the order the chat appended them. `append` never waits for the
// memory: it copies the entry, counts it and queues it. On opening, the record is rebuilt from
// what the memory holds for that conversation.
//
// Each stored message carries one text part whose metadata is {"audience": …, "chat": …}: whom
// the entry is for, and the chat's own form of the entry, which is what the replay reads back.
//
// The chat's notes on its answers (the request records and the timings) are no messages: the
// writer keeps the newest in a notes file of its own, {"conversation", "requests": [{"index",
// "record"}], "timings": [{"index", "timing"}]}, rewritten whole, and the open gives them back
// when they are the notes of the conversation it continues.
// Texts and chat values pass through the provider layer's key masking before they are stored:
// the memory's ledger is kept for good and goes with every export of the memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "desktop/chat/record.h"
#include "desktop/provider/profiles.h"
#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_memory_engine::dag_record {

namespace record = orvex_chat::chat::record;
using memory_domain::audience::Audience;
using memory_domain::models::ChatRecord;
using memory_service::error::ServiceError;
using memory_service::memory::Memory;

inline constexpr std::string_view kLogTarget = "orvex_memory_engine::dag_record";
inline constexpr std::string_view kWriterStopped = "The memory writer has stopped; this conversation is not being kept";
inline constexpr std::string_view kNotWritten = "The conversation could not be written to memory: ";
inline constexpr std::string_view kStillWaiting = " memory writes are still waiting";
inline constexpr std::string_view kHeld = "The conversation is held until it can be written to memory: ";
// Said at the start after a stop that left entries held unwritten.
inline constexpr std::string_view kLost = " of the conversation, held unwritten when Orvex last stopped, could not be "
                                          "written to memory and are lost";
// The file beside the notes that counts the entries held unwritten: a fixed size, made while there
// is room and rewritten in place, so that the count can be kept when the disk is full.
inline constexpr std::string_view kHeldFile = "chat-held.json";
inline constexpr std::size_t kHeldFileBytes = 256;
// How long a held write waits before it is made again: the first wait, doubled up to the most.
inline constexpr std::chrono::milliseconds kRetryFirst{250};
inline constexpr std::chrono::milliseconds kRetryMost{5000};
// How long `flush` waits for the writes.
inline constexpr std::chrono::seconds kFlushWait{5};
// The most the notes file may hold; a larger one is kept aside at the open. The chat holds at most
// 20 request records: each is kept in the file only up to its own bound (a larger one stands
// there as a note of its size), so the whole stays under the file's.
inline constexpr std::size_t kNotesFileBytes = 8u << 20;
inline constexpr std::size_t kRequestRecordBytes = 256u << 10;
// Tool results and call lines are cut to these many characters.
inline constexpr std::size_t kToolTextChars = 4000;
inline constexpr std::size_t kCallLineChars = 300;

// Conversions between chat entries and stored messages.

// The text when it has at most n characters (Unicode scalar values), else its first n and "…".
std::string clip(std::string_view text, std::size_t n);
// A user message's content; an assistant message's content or ""; a tool message's content as
// compact JSON, clipped to 4000 characters.
std::string text_of(const record::Message& message);
// "Ran `<first line of the code>`", then ": <result>" or ": failed: <error>" for a call that ran
// or failed; the code, the result and the error each clipped to 300 characters.
std::string call_line(const record::Call& call);
// Whom an entry is for, from its stamp.
Audience audience(const record::Stamp& stamp);
// {"kind": "message", "id", "at_ms", "stamp", "message", "claims"}.
orvex_json::Value said_json(const record::Said& said);
// {"id", "turn", "message", "code", "run_id", "started_ms", "stamp", "outcome", "ms"}.
orvex_json::Value call_json(const record::Call& call);
// The message back from its chat value, with `turn` as its index; none when it does not decode.
std::optional<record::Said> said_of(const orvex_json::Value& chat, std::uint64_t turn);
// The finished call back from its "call" object; none when it does not decode.
std::optional<record::Call> call_of(const orvex_json::Value& call);
// The "chat" value of the first text part that has metadata; none without one.
std::optional<orvex_json::Value> chat_meta(const ChatRecord& message);
// The message with {"audience", "chat"} as the metadata of its first text part; a message
// without a text part unchanged.
ChatRecord with_meta(ChatRecord message, const Audience& audience, orvex_json::Value chat);

// Entries appended and not yet handled by the writer.
class Pending {
 public:
  void add();
  // One fewer, never below zero; wakes the waiters at zero.
  void done();
  std::uint64_t count() const;
  // Waits up to `limit` for zero; what is still pending.
  std::uint64_t wait(std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable zero_;
  std::uint64_t count_ = 0;
};

// The notes file's form of the notes of a conversation, and back (none when it is not that form).
// A request record whose JSON text is over `kRequestRecordBytes` is kept as {"omitted": a text
// giving its size}.
orvex_json::Value notes_json(std::string_view conversation, const record::Notes& notes);
std::optional<std::pair<std::string, record::Notes>> notes_of(const orvex_json::Value& value);

// What the writer takes off the channel: an entry, or the chat's notes as they stood.
using Queued = std::variant<record::Entry, record::Notes>;

// What the record and its writer share.
struct Shared {
  Shared(Memory memory, orvex_provider::Sources sources) : memory(std::move(memory)), sources(std::move(sources)) {}

  Memory memory;
  orvex_provider::Sources sources;  // where the key masking finds the saved keys
  std::optional<std::filesystem::path> notes_file;  // none: the notes are not kept

  mutable std::mutex conversation_mu;
  std::string conversation;
  mutable std::mutex problem_mu;
  std::optional<std::string> problem;
  Pending pending;

  // The unbounded channel to the writer.
  std::mutex queue_mu;
  std::deque<Queued> queue;  // notes stand at most once in a row: newer ones replace them
  bool closed = false;       // the record is gone
  bool writer_gone = false;  // the writer has ended
  orvex_engine::Notify queued;

  // Held across each write of the notes file; once `notes_closed` is set none is written.
  std::mutex notes_mu;
  bool notes_closed = false;

  // Whether the writer holds an entry it could not write, and the file that counts what is held.
  std::atomic<bool> holding{false};
  std::mutex held_mu;
  int held_fd = -1;  // -1: the count is not kept
  ~Shared();

  std::string conversation_id() const;
  // The entries held unwritten: the one the writer holds and every entry queued behind it.
  std::uint64_t held_count();
  // Writes the count into the held file as it stands now.
  void keep_held_count();
  void set_problem(std::string text);
  // Clears the problem when it is one that begins with `prefix`.
  void clear_problem(std::string_view prefix);
};

class DagRecord final : public record::Record {
 public:
  using Choice = Memory::ConversationChoice;

  // Continues the conversation the choice names and replays it; starts the writer task on the
  // calling task's engine. Fails with the memory's error when it has no conversation to give.
  // With a notes file, the chat's notes are kept there and read back from it (a file that does
  // not read as notes is kept aside).
  static orvex_engine::Task<std::expected<std::shared_ptr<DagRecord>, ServiceError>> open(
      Memory memory, Choice choice, orvex_provider::Sources sources = {},
      std::optional<std::filesystem::path> notes_file = std::nullopt);

  explicit DagRecord(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  DagRecord(const DagRecord&) = delete;
  DagRecord& operator=(const DagRecord&) = delete;
  ~DagRecord() override;  // closes the channel; the writer ends once it has written the rest

  void append(record::Entry entry) override;
  // Queued for the writer after the entries appended so far (counted as pending, replacing notes
  // queued just before); never waits.
  void keep_notes(record::Notes notes) override;
  std::optional<record::Notes> notes() const override { return notes_; }
  std::uint64_t len() const override { return copy_.len(); }
  std::vector<record::Said> messages(std::uint64_t from, std::uint64_t to) const override {
    return copy_.messages(from, to);
  }
  std::vector<record::Call> calls(std::uint64_t from, std::uint64_t to) const override {
    return copy_.calls(from, to);
  }
  std::vector<record::Call> waiting_calls() const override { return copy_.waiting_calls(); }
  std::optional<record::Outcome> call_result(const record::Uuid& call) const override {
    return copy_.call_result(call);
  }
  // The leading messages of this conversation the memory has observed, at most `len`.
  std::optional<std::uint64_t> observed_upto() const override;
  std::optional<std::string> problem() const override;
  std::uint64_t held() const override;
  // Waits up to 5 s for the writer; "N memory writes are still waiting" when it is behind,
  // otherwise the problem text when there is one.
  std::expected<void, std::string> flush() override;

  std::string conversation_id() const { return shared_->conversation_id(); }
  // Writes the notes file no more; a write under way ends first.
  void close_notes();

 private:
  std::shared_ptr<Shared> shared_;
  record::InMemory copy_;
  std::optional<record::Notes> notes_;  // read at the open
};

}  // namespace orvex_memory_engine::dag_record
