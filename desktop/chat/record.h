// The chat's archive: the stream of entries everything the chat records is also handed to, the
// interface of whatever keeps them, and an in-memory keeper.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "desktop/chat/stamp.h"
#include "desktop/chat/usage.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::chat::record {

using Uuid = orvex_hash::Uuid;
using Message = rurodi_model::model::Message;
using stamp::Stamp;

// The result of a call: none (no result yet, or none given), a JSON value, or an error text.
class Outcome {
 public:
  struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  Outcome() = default;  // none
  static Outcome none() { return {}; }
  static Outcome value(orvex_json::Value value) { return Outcome(Form(std::move(value))); }
  static Outcome failed(std::string error) { return Outcome(Form(Failed{std::move(error)})); }

  bool is_none() const noexcept { return std::holds_alternative<std::monostate>(form_); }
  // The value, or nullptr when the outcome is not a value.
  const orvex_json::Value* value_if() const noexcept { return std::get_if<orvex_json::Value>(&form_); }
  // The error text, or nullptr when the outcome did not fail.
  const std::string* failed_if() const noexcept {
    const Failed* f = std::get_if<Failed>(&form_);
    return f != nullptr ? &f->error : nullptr;
  }

  friend bool operator==(const Outcome&, const Outcome&) = default;

 private:
  using Form = std::variant<std::monostate, orvex_json::Value, Failed>;
  explicit Outcome(Form form) : form_(std::move(form)) {}
  Form form_;
};

// A finished call's outcome as kept: `held` when it was cut for keeping, `full_len` the byte
// length of the whole text, `ms` how long the call ran when the chat knows it.
struct Finished {
  bool held = false;
  std::uint64_t full_len = 0;
  Outcome outcome;
  std::optional<std::uint64_t> ms;
  friend bool operator==(const Finished&, const Finished&) = default;
};

// The archive's form of a call.
struct Call {
  std::optional<std::uint64_t> at;  // index of the message the call belongs to
  std::optional<Finished> finished;  // absent while the call runs
  std::string name;
  std::string input;  // the source the call ran
  Stamp stamp;        // on whose behalf it ran
  Uuid id;
  std::int64_t started = 0;      // milliseconds since the Unix epoch
  std::optional<Uuid> message;   // id of the message it belonged to when it began
  friend bool operator==(const Call&, const Call&) = default;
};

// One recorded message.
struct Said {
  std::vector<Uuid> calls;  // the calls this message made its own when it was recorded
  Stamp stamp;              // role already applied
  Message message;
  std::uint64_t time = 0;  // UTC milliseconds since the Unix epoch when recorded
  Uuid id;
  std::uint64_t index = 0;  // absolute index in the conversation
  friend bool operator==(const Said&, const Said&) = default;
};

// The unit handed to the archive.
struct CallBegun {
  Call call;  // `finished` absent
  friend bool operator==(const CallBegun&, const CallBegun&) = default;
};
struct CallFinished {
  Call call;  // `finished` holds the outcome
  friend bool operator==(const CallFinished&, const CallFinished&) = default;
};
struct Cleared {
  friend bool operator==(const Cleared&, const Cleared&) = default;
};
using Entry = std::variant<Said, CallBegun, CallFinished, Cleared>;

// What the chat knows of its answers beyond the entries: the request records by the index of
// the answer they were made for (oldest first), and the answers' timings by index.
struct Notes {
  std::vector<std::pair<std::uint64_t, orvex_json::Value>> requests;
  std::map<std::uint64_t, usage::Timing> timings;
  friend bool operator==(const Notes&, const Notes&) = default;
};

// Whatever keeps the chat's entries. `append` is called while the chat holds its own locks, so
// an archive never calls back into the chat from it.
class Record {
 public:
  virtual ~Record() = default;

  // The chat's notes as they stand now, for the conversation of the entries appended so far; an
  // archive that outlives no restart has no use for them. Called one at a time, never while the
  // chat holds the locks it appends under.
  virtual void keep_notes(Notes) {}
  // The notes kept with the conversation the archive opened with; none when it keeps none.
  virtual std::optional<Notes> notes() const { return std::nullopt; }

  virtual void append(Entry entry) = 0;
  // The number of said messages: the index the next one will get.
  virtual std::uint64_t len() const = 0;
  // The said messages with index in [from, to), both clamped to len; empty unless from < to.
  virtual std::vector<Said> messages(std::uint64_t from, std::uint64_t to) const = 0;
  // Copies of the calls whose `at` is present and lies in [from, to).
  virtual std::vector<Call> calls(std::uint64_t from, std::uint64_t to) const = 0;
  // Copies of the calls whose `at` is absent.
  virtual std::vector<Call> waiting_calls() const = 0;
  // The outcome of that call, looked up among the cleared calls first; none when the call is not
  // known or has not finished.
  virtual std::optional<Outcome> call_result(const Uuid& call) const = 0;
  // How many messages the memory has already observed.
  virtual std::optional<std::uint64_t> observed_upto() const = 0;
  // The last problem met while writing.
  virtual std::optional<std::string> problem() const = 0;
  // How many appended entries are held unwritten because the store cannot take them now (a full
  // disk): they are written once it can, and lost if the program stops first.
  virtual std::uint64_t held() const { return 0; }
  // Waits until every appended entry is written.
  virtual std::expected<void, std::string> flush() = 0;
};

// Every entry kept in memory, under one mutex. A standalone archive: it observes nothing, meets
// no problem and flushes at once.
class InMemory final : public Record {
 public:
  struct State {
    std::vector<Said> said;     // in index order
    std::vector<Call> calls;
    std::vector<Call> cleared;  // calls of cleared conversations
  };

  void append(Entry entry) override;
  std::uint64_t len() const override;
  std::vector<Said> messages(std::uint64_t from, std::uint64_t to) const override;
  std::vector<Call> calls(std::uint64_t from, std::uint64_t to) const override;
  std::vector<Call> waiting_calls() const override;
  std::optional<Outcome> call_result(const Uuid& call) const override;
  std::optional<std::uint64_t> observed_upto() const override { return std::nullopt; }
  std::optional<std::string> problem() const override { return std::nullopt; }
  std::expected<void, std::string> flush() override { return {}; }

  // A copy of everything held.
  State state() const;

 private:
  struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
  };
  // The call with that id among the calls (first found), then among the cleared ones; nullptr
  // when neither holds it.
  Call* known_call(const Uuid& id);
  const Call* known_call(const Uuid& id) const;

  mutable std::mutex mu_;
  State state_;
  // Where each id stands in `state_.calls` and first stands in `state_.cleared`, so that an entry
  // finds its calls without passing over all of them. An id may stand in more than one place of
  // `state_.calls`: `next_same_id_` links each place to the next one of its id (npos at the last).
  struct Places {
    std::size_t first = 0;
    std::size_t last = 0;
  };
  std::unordered_map<Uuid, Places, UuidHash> calls_by_id_;
  std::vector<std::size_t> next_same_id_;
  std::unordered_map<Uuid, std::size_t, UuidHash> cleared_by_id_;
};

// An outcome cut for keeping in memory.
struct Held {
  Outcome outcome;
  bool held = false;
  std::uint64_t full_len = 0;  // the byte length of the whole text (0 for none)
  friend bool operator==(const Held&, const Held&) = default;
};

// The most bytes of an outcome's text kept in memory.
inline constexpr std::size_t kHeldBytes = 2048;

// A value whose compact JSON text is longer than 2048 bytes becomes the JSON string of its first
// 2048 bytes (cut back to a whole character); a longer error text is cut the same way and stays
// an error. Anything shorter, and none, stays as it is.
Held held_outcome(Outcome outcome);

}  // namespace orvex_chat::chat::record
