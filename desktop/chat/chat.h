// The one conversation between the person and the system assistant.
//
// The chat holds the newest stretch of the conversation as model messages, each with a stamp and
// a random id; the calls run while answering; the request records of the model calls made for
// it; images waiting for the next turn; a revision stamp per message; the token and timing usage;
// and the slot of the person-turn handler that the assistant voice lane installs at start-up.
// With an archive attached (archived.h), everything recorded is also appended there, the window
// is bounded and older messages are read back on demand.
//
// Every message keeps the absolute index it got when recorded (a clear starts again at 0);
// calls, request records, timings and revision stamps are keyed by it.
//
// Concurrency: every operation is synchronous, may come from any thread and never waits for
// anything while it holds a lock. Each part has its own lock; where two are held together the
// order is window, calls, archive (read for appends and lookups, write only while attaching).
// The others are only ever taken alone, and the revisions always after the operation's other
// locks are released. The archive is called while the chat holds `window` and `calls` (a message
// is appended under both, a call under `calls`), so an archive must never call back into the
// chat.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat/record.h"
#include "desktop/chat/revisions.h"
#include "desktop/chat/stamp.h"
#include "desktop/chat/usage.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::core {
class ChatCore;
}
namespace orvex_telemetry::latency {
class Timeline;
}
namespace orvex_wm_types::args::chat {
struct HistoryArgs;
}
namespace orvex_chat::chat::history {
struct RenderContext;
}

namespace orvex_chat::chat {

using Message = rurodi_model::model::Message;
using Uuid = orvex_hash::Uuid;
using orvex_wm_types::error::ApiError;
using revisions::kNoIndex;
using revisions::Revs;
using stamp::Origin;
using stamp::Role;
using stamp::Stamp;

// The newest stretch of the conversation: three lists of the same length.
struct Window {
  std::vector<Message> messages;
  std::vector<Uuid> ids;  // random version-4 ids made when the messages were recorded
  std::vector<Stamp> stamps;
  std::uint64_t first_index = 0;  // the absolute index of messages[0]

  // The conversation length: `first_index` plus the messages held.
  std::uint64_t len() const noexcept { return first_index + messages.size(); }
};

// One call (a small TypeScript program run while answering) as the chat keeps it.
struct ToolCall {
  std::uint64_t call_id = kNoIndex;  // the chat's own number; all ones for one read back from the archive
  Uuid id;                           // the call's identity in the archive
  std::uint64_t at = kNoIndex;       // the message the call belongs to; all ones while none
  std::string name;
  std::string input;  // what the call ran
  Stamp stamp;        // on whose behalf it ran
  std::int64_t started = 0;  // start time, whole seconds since the Unix epoch (0 before it)
  // The start and finish instants in milliseconds since the Unix epoch, for durations that whole
  // seconds cannot give. A call read back from the archive has no finish instant.
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> finished_ms;
  record::Outcome outcome;
  bool held = false;           // `outcome` is a cut copy; the whole one lives only in the archive
  std::uint64_t full_len = 0;  // the whole outcome's byte length when held

  // The archive's form: `at` absent when all ones, `started` in milliseconds (saturating), the
  // given message id, and `finished` (absent for a pending call).
  record::Call recorded(std::optional<Uuid> message, std::optional<record::Finished> finished) const;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

namespace archived {
// What `Chat::page` answers: messages from the absolute index `start` on, and their calls.
struct Page {
  std::vector<Message> messages;
  std::vector<ToolCall> calls;
  std::uint64_t start = 0;
};
}  // namespace archived

// The calls of the conversation.
struct Calls {
  std::vector<ToolCall> open;      // begun here; message still in the window or outcome still missing
  std::vector<ToolCall> orphaned;  // still running when the conversation was cleared
  std::uint64_t next_id = 0;
};

// An image ready for a model, waiting for the next person turn.
struct Attachment {
  std::string media_type;
  std::string data;  // the file's bytes in standard base64 with padding
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// A request record: the absolute index it is filed under and its object.
struct Exchange {
  std::uint64_t index = 0;
  orvex_json::Value record;
};

// The note of an attached image: the index of its notice message and the image's data URL.
struct AttachmentNote {
  std::uint64_t index = 0;
  std::string data_url;
  friend bool operator==(const AttachmentNote&, const AttachmentNote&) = default;
};

// The person-turn handler: called with a shared handle on the environment, the text of the turn,
// the door it came in by, whether it was heard by voice, and the turn's latency timeline; its task
// yields the turn's JSON answer or an error.
using TurnResult = std::expected<orvex_json::Value, ApiError>;
using PersonTurn = std::function<orvex_engine::Task<TurnResult>(
    std::shared_ptr<core::ChatCore>, std::string, stamp::Entry, bool, std::shared_ptr<orvex_telemetry::latency::Timeline>)>;
using PersonTurnHandler = std::shared_ptr<const PersonTurn>;

class Chat {
 public:
  static constexpr std::size_t kMaxExchanges = 20;
  static constexpr std::size_t kMaxAttachmentNotes = 12;
  // With an archive attached, reaching this many messages trims the window to `kKeptWindow`.
  static constexpr std::size_t kTrimAt = 2251;
  static constexpr std::size_t kKeptWindow = 2000;

  // Every list empty, no handler, no archive; `latest` and `reset_at` of the revisions at the
  // clock's time. Every stamp the chat takes reads `clock`.
  explicit Chat(std::shared_ptr<const orvex_clock::Clock> clock);
  Chat(const Chat&) = delete;
  Chat& operator=(const Chat&) = delete;

  // The clock the chat's stamps read; the voice carry-on sleeps on it.
  const orvex_clock::Clock& clock() const noexcept { return *clock_; }

  // The person-turn slot.
  // Stores the handler, releasing any earlier one.
  void set_person_turn(PersonTurnHandler handler);
  // A new shared reference to the stored handler; null when none is installed.
  PersonTurnHandler person_turn_handler() const;
  // The stamp of a new person turn: the clock's time in milliseconds, or the previous stamp plus
  // one when that is not greater. Concurrent callers get distinct, increasing stamps.
  std::uint64_t begin_person_turn();
  // The newest person-turn stamp; 0 before the first.
  std::uint64_t person_turn() const noexcept;

  // Recording messages.
  // The one way a message enters the conversation; answers its absolute index. A given role
  // replaces the stamp's. `mark_calls` makes every open call that belongs to no message yet
  // belong to this one.
  std::uint64_t record(Message message, std::optional<Role> role, bool mark_calls, Stamp stamp);
  // The assistant's message (no tool calls, marking calls) when the stamp's actor is the
  // assistant; otherwise a user message.
  void say(std::string text, Stamp stamp);
  // `record` with no role and without marking calls.
  std::uint64_t push_stamped(Message message, Stamp stamp);
  // Holds an image for the next turn and notes it in the conversation as a notice
  // "[Look at this image: <text>]"; the newest 12 notes are kept.
  void attach(Attachment attachment, std::string_view text, Stamp stamp);
  // Takes every pending attachment.
  std::vector<Attachment> take_attachments();

  // Calls.
  // Opens a call belonging to the message at `index` (or to none, for all ones); answers its id.
  std::uint64_t begin(std::uint64_t index, std::string name, std::string input, Stamp stamp);
  // A call of the assistant voice: it belongs to the newest assistant message in the window (to
  // none when there is none) and is stamped on behalf of the assistant.
  std::uint64_t begin_spoken_call(std::string name, std::string input, const Origin& origin);
  // A call made for a task, stamped on behalf of a subagent.
  std::uint64_t begin_task_call(std::uint64_t index, std::string name, std::string input, const Origin& origin);
  // Gives a begun call its outcome; a call the chat does not know is ignored.
  void finish_spoken_call(std::uint64_t call_id, record::Outcome outcome);

  // Request records of the model calls ("exchanges"), the newest 20.
  // Files the value under the name in the record of that index.
  void record_exchange(std::uint64_t index, std::string name, orvex_json::Value value);
  // A copy of the record filed under exactly that index.
  std::optional<orvex_json::Value> request_at(std::uint64_t index) const;
  // The record under exactly that index, else the one with the smallest greater index.
  std::optional<orvex_json::Value> request_involving(std::uint64_t index) const;

  // Reading.
  std::uint64_t len() const;
  // The whole conversation, window and archive, read in pages of at most 500 messages: "You: …"
  // for the person's messages (results handed back to a model are left out), "Orvex: …" for each
  // reply that has a line, followed by the calls it ran with their code and outcome; lines joined
  // with "\n\n". An empty conversation gives the empty text. (transcript.cpp)
  std::string transcript() const;
  std::vector<Message> snapshot() const;
  std::vector<std::pair<Message, Stamp>> snapshot_stamped() const;
  // Copies of the window, the calls, the revisions, the usage and the attachment notes.
  Window window() const;
  Calls calls() const;
  Revs revisions() const;
  usage::Usage usage() const;
  std::vector<AttachmentNote> attachment_notes() const;

  // Empties the conversation: indices start again at 0, running calls stay reachable until they
  // finish, attachments, notes, request records and usage are forgotten.
  void clear();

  // Archive and usage.
  // Hands the entry to the attached archive; without one it is dropped.
  void append(record::Entry entry);
  // Files the timing under the index (and the context use, when given), then touches the index.
  void record_usage(std::uint64_t index, usage::Timing timing, std::optional<usage::ContextUse> context);

  // The archive side (archived.h).
  std::shared_ptr<record::Record> attached_record() const;
  bool attach_record(std::shared_ptr<record::Record> archive);
  std::optional<std::uint64_t> observed_upto() const;
  std::expected<void, ApiError> flush() const;
  void commit() const;
  archived::Page page(std::uint64_t from, std::uint64_t to) const;
  ToolCall resolved(const ToolCall& call) const;

  // The history pages of the chat pane (history.h).
  // One page of turns, or the turns changed since a revision the reader has: the body of
  // `chat.history`.
  orvex_json::Value history_page(const orvex_wm_types::args::chat::HistoryArgs& args) const;
  // The `n`th call of the message at `turn`, its outcome whole, with "index" and "turn"; none when
  // that message has no such call. The body of `chat.call`.
  std::optional<orvex_json::Value> call_at(std::uint64_t turn, std::uint64_t n) const;
  // The images attached at each message and the indices of the request records.
  history::RenderContext render_context() const;
  // The turn objects of the shown messages in [from, to), in ascending order.
  std::vector<orvex_json::Value> render_range(std::uint64_t from, std::uint64_t to, bool preview) const;

 private:
  std::uint64_t now_ms() const;
  std::uint64_t begin_with(std::uint64_t index, std::optional<Uuid> message, std::string name, std::string input,
                           Stamp stamp);
  void touch(std::uint64_t index);
  // Hands the request records and timings to the attached archive, which keeps them across a
  // restart; without one nothing happens.
  void keep_notes() const;
  void touch(std::span<const std::uint64_t> indices);
  void reset_revisions(std::uint64_t n);

  std::shared_ptr<const orvex_clock::Clock> clock_;

  mutable std::mutex window_mu_;
  Window window_;

  mutable std::mutex handler_mu_;
  PersonTurnHandler handler_;

  mutable std::shared_mutex archive_mu_;
  std::shared_ptr<record::Record> archive_;

  mutable std::mutex calls_mu_;
  Calls calls_;

  mutable std::mutex exchanges_mu_;
  std::vector<Exchange> exchanges_;  // oldest first
  mutable std::mutex keeping_mu_;    // held across one `keep_notes`, before `exchanges` and `usage`

  mutable std::mutex attachments_mu_;
  std::vector<Attachment> attachments_;

  mutable std::mutex notes_mu_;
  std::vector<AttachmentNote> notes_;  // oldest first

  mutable std::mutex revisions_mu_;
  Revs revisions_;

  std::atomic<std::uint64_t> person_turn_{0};

  mutable std::mutex usage_mu_;
  usage::Usage usage_;
};

}  // namespace orvex_chat::chat
