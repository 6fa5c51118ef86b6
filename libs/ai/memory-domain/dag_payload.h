// The change a ledger node records: one of 29 kinds, a JSON object tagged by "kind" (written first,
// read wherever it stands), each kind's fields in their declared order. Optional fields are either
// left out or written as null when absent, field by field, as each record declares; unknown keys
// are ignored. The large members (captures, session records, a whole state) are held in boxes.
//
// The schema level of a payload decides how its node's content is hashed and is what the
// integrity check compares: a constant per kind, except for attempt_completed (by its parts) and
// base (by what the carried state holds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/ai/memory-domain/box.h"
#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/dag_node.h"
#include "libs/ai/memory-domain/dag_records.h"
#include "libs/ai/memory-domain/ids.h"
#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-domain/wiki_split.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/attempt_record.h"
#include "libs/protocol/types/orvexcode-message/parts.h"
#include "libs/protocol/types/orvexcode-protocol/tool_protocol.h"

namespace memory_domain::dag::payload {

using orvexcode_message::attempt_record::Phase;
using ChatRecord = orvexcode_message::session_record::MessageWithParts;

// ---------------------------------------------------------------------------------------------
// Records carried in payloads.

struct NoteCharge {
  std::string stage;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t calls = 0;

  static auto json_record() {
    using orvex_json::field;
    using C = NoteCharge;
    return orvex_json::record<C>("NoteCharge", field("stage", &C::stage), field("input_tokens", &C::input_tokens),
                                 field("output_tokens", &C::output_tokens), field("calls", &C::calls));
  }
  friend bool operator==(const NoteCharge&, const NoteCharge&) = default;
};

// One note on a message per pipeline stage call.
struct MessageNote {
  std::string message_id;
  std::optional<NoteCharge> charge;
  std::optional<std::uint64_t> context_tokens;
  std::optional<std::vector<std::string>> lookups;

  static auto json_record() {
    using orvex_json::field;
    using N = MessageNote;
    return orvex_json::record<N>("MessageNote", field("message_id", &N::message_id), field("charge", &N::charge),
                                 field("context_tokens", &N::context_tokens), field("lookups", &N::lookups));
  }
  friend bool operator==(const MessageNote&, const MessageNote&) = default;
};

struct ObservationDraft {
  std::string text;
  models::ObservationKind kind = models::ObservationKind::Fact;
  models::Speaker speaker = models::Speaker::User;
  double certainty = 0;
  std::vector<std::string> source_message_ids;

  static auto json_record() {
    using orvex_json::field;
    using D = ObservationDraft;
    return orvex_json::record<D>("ObservationDraft", field("text", &D::text), field("kind", &D::kind),
                                 field("speaker", &D::speaker), field("certainty", &D::certainty),
                                 field("source_message_ids", &D::source_message_ids));
  }
  friend bool operator==(const ObservationDraft&, const ObservationDraft&) = default;
};

struct ReflectionDraft {
  std::string text;
  models::ObservationKind kind = models::ObservationKind::Fact;
  std::vector<std::string> observation_ids;
  double confidence = 0;
  bool promote = false;
  std::string reason;

  static auto json_record() {
    using orvex_json::field;
    using D = ReflectionDraft;
    return orvex_json::record<D>("ReflectionDraft", field("text", &D::text), field("kind", &D::kind),
                                 field("observation_ids", &D::observation_ids), field("confidence", &D::confidence),
                                 field("promote", &D::promote), field("reason", &D::reason));
  }
  friend bool operator==(const ReflectionDraft&, const ReflectionDraft&) = default;
};

// The promoter's verdict on one reflection.
struct PolicyDecision {
  std::string id;
  bool promote = false;
  std::string reason;

  static auto json_record() {
    using orvex_json::field;
    using D = PolicyDecision;
    return orvex_json::record<D>("PolicyDecision", field("id", &D::id), field("promote", &D::promote),
                                 field("reason", &D::reason));
  }
  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

struct TurnSummary {
  std::string key;
  std::string summary;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TurnSummary>("TurnSummary", field("key", &TurnSummary::key),
                                           field("summary", &TurnSummary::summary));
  }
  friend bool operator==(const TurnSummary&, const TurnSummary&) = default;
};

// ---------------------------------------------------------------------------------------------
// The 29 kinds, in the order of the variant.

struct StageWorkCaptured {
  Box<stage_work::CapturedStageWork> captured;
  static auto json_record() {
    return orvex_json::record<StageWorkCaptured>("StageWorkCaptured",
                                                 orvex_json::field("captured", &StageWorkCaptured::captured));
  }
  friend bool operator==(const StageWorkCaptured&, const StageWorkCaptured&) = default;
};

struct StageWorkChanged {
  std::string work_id;
  std::uint64_t expected_revision = 0;
  Phase phase = Phase::Queued;
  std::optional<orvex_json::Value> result;
  std::optional<std::string> error;

  static auto json_record() {
    using orvex_json::field;
    using P = StageWorkChanged;
    return orvex_json::record<P>("StageWorkChanged", field("work_id", &P::work_id),
                                 field("expected_revision", &P::expected_revision), field("phase", &P::phase),
                                 field("result", &P::result).null_if_absent(), field("error", &P::error).null_if_absent());
  }
  // The result compares as a JSON value (same_json).
  friend bool operator==(const StageWorkChanged& a, const StageWorkChanged& b);
};

struct Genesis {
  std::string name;
  config::MemoryConfig config;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Genesis>("Genesis", field("name", &Genesis::name), field("config", &Genesis::config));
  }
  friend bool operator==(const Genesis&, const Genesis&) = default;
};

struct Base {
  Box<state::MemoryState> state;
  static auto json_record() { return orvex_json::record<Base>("Base", orvex_json::field("state", &Base::state)); }
  friend bool operator==(const Base&, const Base&) = default;
};

struct Config {
  config::MemoryConfig config;
  static auto json_record() { return orvex_json::record<Config>("Config", orvex_json::field("config", &Config::config)); }
  friend bool operator==(const Config&, const Config&) = default;
};

struct Renamed {
  std::string name;
  static auto json_record() { return orvex_json::record<Renamed>("Renamed", orvex_json::field("name", &Renamed::name)); }
  friend bool operator==(const Renamed&, const Renamed&) = default;
};

struct ViewerNoteSuggested {
  std::string note_id;
  std::string handle;
  std::string text;
  std::optional<std::string> source;
  static auto json_record() {
    using orvex_json::field;
    using P = ViewerNoteSuggested;
    return orvex_json::record<P>("ViewerNoteSuggested", field("note_id", &P::note_id), field("handle", &P::handle),
                                 field("text", &P::text), field("source", &P::source));
  }
  friend bool operator==(const ViewerNoteSuggested&, const ViewerNoteSuggested&) = default;
};

struct ViewerNoteDecided {
  std::string note_id;
  bool approve = false;
  static auto json_record() {
    using orvex_json::field;
    using P = ViewerNoteDecided;
    return orvex_json::record<P>("ViewerNoteDecided", field("note_id", &P::note_id), field("approve", &P::approve));
  }
  friend bool operator==(const ViewerNoteDecided&, const ViewerNoteDecided&) = default;
};

struct ConversationStarted {
  std::string title;
  std::string source;
  std::optional<std::string> path;
  std::optional<ids::Timestamp> created_at;
  static auto json_record() {
    using orvex_json::field;
    using P = ConversationStarted;
    return orvex_json::record<P>("ConversationStarted", field("title", &P::title), field("source", &P::source),
                                 field("path", &P::path), field("created_at", &P::created_at));
  }
  friend bool operator==(const ConversationStarted&, const ConversationStarted&) = default;
};

struct ConversationChanged {
  std::string conversation_id;
  std::optional<std::string> title;
  std::optional<bool> archived;
  std::optional<bool> pinned;
  std::optional<models::ConversationStatus> status;
  static auto json_record() {
    using orvex_json::field;
    using P = ConversationChanged;
    return orvex_json::record<P>("ConversationChanged", field("conversation_id", &P::conversation_id),
                                 field("title", &P::title), field("archived", &P::archived),
                                 field("pinned", &P::pinned), field("status", &P::status));
  }
  friend bool operator==(const ConversationChanged&, const ConversationChanged&) = default;
};

struct ConversationRemoved {
  std::string conversation_id;
  bool forget = false;
  static auto json_record() {
    using orvex_json::field;
    using P = ConversationRemoved;
    return orvex_json::record<P>("ConversationRemoved", field("conversation_id", &P::conversation_id),
                                 field("forget", &P::forget));
  }
  friend bool operator==(const ConversationRemoved&, const ConversationRemoved&) = default;
};

struct Message {
  std::string conversation_id;
  models::Speaker role = models::Speaker::User;
  std::string content;
  std::optional<ids::Timestamp> created_at;
  bool new_turn = false;
  static auto json_record() {
    using orvex_json::field;
    using P = Message;
    return orvex_json::record<P>("Message", field("conversation_id", &P::conversation_id), field("role", &P::role),
                                 field("content", &P::content), field("created_at", &P::created_at),
                                 field("new_turn", &P::new_turn));
  }
  friend bool operator==(const Message&, const Message&) = default;
};

struct CanonicalMessage {
  std::string conversation_id;
  Box<ChatRecord> record;
  bool new_turn = false;
  static auto json_record() {
    using orvex_json::field;
    using P = CanonicalMessage;
    return orvex_json::record<P>("CanonicalMessage", field("conversation_id", &P::conversation_id),
                                 field("record", &P::record), field("new_turn", &P::new_turn));
  }
  friend bool operator==(const CanonicalMessage&, const CanonicalMessage&) = default;
};

struct AttemptStarted {
  Box<orvexcode_message::attempt_record::CapturedAttempt> captured;
  std::optional<Box<ChatRecord>> user;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptStarted;
    return orvex_json::record<P>("AttemptStarted", field("captured", &P::captured), field("user", &P::user));
  }
  friend bool operator==(const AttemptStarted&, const AttemptStarted&) = default;
};

struct AttemptExecutionStarted {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  config::MemoryConfig config;
  std::vector<node::NodeId> heads;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptExecutionStarted;
    return orvex_json::record<P>("AttemptExecutionStarted", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("config", &P::config),
                                 field("heads", &P::heads));
  }
  friend bool operator==(const AttemptExecutionStarted&, const AttemptExecutionStarted&) = default;
};

struct AttemptApprovalUpdated {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  Box<orvexcode_protocol::approval::ToolApproval> record;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptApprovalUpdated;
    return orvex_json::record<P>("AttemptApprovalUpdated", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("record", &P::record));
  }
  friend bool operator==(const AttemptApprovalUpdated&, const AttemptApprovalUpdated&) = default;
};

struct AttemptToolUpdated {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  Box<tool_record::ToolRecord> record;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptToolUpdated;
    return orvex_json::record<P>("AttemptToolUpdated", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("record", &P::record));
  }
  friend bool operator==(const AttemptToolUpdated&, const AttemptToolUpdated&) = default;
};

struct AttemptFailed {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  std::string error;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptFailed;
    return orvex_json::record<P>("AttemptFailed", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("error", &P::error));
  }
  friend bool operator==(const AttemptFailed&, const AttemptFailed&) = default;
};

struct AttemptChanged {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  Phase phase = Phase::Queued;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptChanged;
    return orvex_json::record<P>("AttemptChanged", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("phase", &P::phase));
  }
  friend bool operator==(const AttemptChanged&, const AttemptChanged&) = default;
};

struct AttemptProgress {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  std::uint64_t offset = 0;
  std::string delta;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptProgress;
    return orvex_json::record<P>("AttemptProgress", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("offset", &P::offset),
                                 field("delta", &P::delta));
  }
  friend bool operator==(const AttemptProgress&, const AttemptProgress&) = default;
};

struct AttemptRestarted {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  std::uint64_t offset = 0;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptRestarted;
    return orvex_json::record<P>("AttemptRestarted", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("offset", &P::offset));
  }
  friend bool operator==(const AttemptRestarted&, const AttemptRestarted&) = default;
};

struct AttemptCompleted {
  std::string attempt_id;
  std::uint64_t expected_revision = 0;
  Box<ChatRecord> record;
  orvexcode_message::attempt_record::Usage usage;
  static auto json_record() {
    using orvex_json::field;
    using P = AttemptCompleted;
    return orvex_json::record<P>("AttemptCompleted", field("attempt_id", &P::attempt_id),
                                 field("expected_revision", &P::expected_revision), field("record", &P::record),
                                 field("usage", &P::usage));
  }
  friend bool operator==(const AttemptCompleted&, const AttemptCompleted&) = default;
};

struct MessageNotes {
  std::vector<MessageNote> notes;
  static auto json_record() {
    return orvex_json::record<MessageNotes>("MessageNotes", orvex_json::field("notes", &MessageNotes::notes));
  }
  friend bool operator==(const MessageNotes&, const MessageNotes&) = default;
};

struct Observations {
  std::vector<std::string> batch;
  std::vector<ObservationDraft> drafts;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Observations>("Observations", field("batch", &Observations::batch),
                                            field("drafts", &Observations::drafts));
  }
  friend bool operator==(const Observations&, const Observations&) = default;
};

struct Reflections {
  std::vector<std::string> batch;
  std::vector<ReflectionDraft> drafts;
  std::vector<std::string> discard;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Reflections>("Reflections", field("batch", &Reflections::batch),
                                           field("drafts", &Reflections::drafts),
                                           field("discard", &Reflections::discard));
  }
  friend bool operator==(const Reflections&, const Reflections&) = default;
};

struct Promotion {
  std::vector<PolicyDecision> decisions;
  std::vector<models::WikiOp> ops;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Promotion>("Promotion", field("decisions", &Promotion::decisions),
                                         field("ops", &Promotion::ops));
  }
  friend bool operator==(const Promotion&, const Promotion&) = default;
};

struct Garden {
  std::vector<models::WikiOp> ops;
  std::vector<std::pair<std::string, std::string>> pairs;  // each a two-element array
  std::vector<std::string> mentions;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Garden>("Garden", field("ops", &Garden::ops), field("pairs", &Garden::pairs),
                                      field("mentions", &Garden::mentions));
  }
  friend bool operator==(const Garden&, const Garden&) = default;
};

struct Split {
  std::string slug;
  std::vector<wiki::split::PartPlan> parts;
  std::string by;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Split>("Split", field("slug", &Split::slug), field("parts", &Split::parts),
                                     field("by", &Split::by));
  }
  friend bool operator==(const Split&, const Split&) = default;
};

struct TurnSummaries {
  std::vector<TurnSummary> summaries;
  static auto json_record() {
    return orvex_json::record<TurnSummaries>("TurnSummaries",
                                             orvex_json::field("summaries", &TurnSummaries::summaries));
  }
  friend bool operator==(const TurnSummaries&, const TurnSummaries&) = default;
};

using Kind = std::variant<StageWorkCaptured, StageWorkChanged, Genesis, Base, Config, Renamed, ViewerNoteSuggested,
                          ViewerNoteDecided, ConversationStarted, ConversationChanged, ConversationRemoved, Message,
                          CanonicalMessage, AttemptStarted, AttemptExecutionStarted, AttemptApprovalUpdated,
                          AttemptToolUpdated, AttemptFailed, AttemptChanged, AttemptProgress, AttemptRestarted,
                          AttemptCompleted, MessageNotes, Observations, Reflections, Promotion, Garden, Split,
                          TurnSummaries>;

inline auto json_tagged(std::type_identity<Kind>) {
  using orvex_json::alternative;
  return orvex_json::tagged<Kind>(
      "Payload", "kind", alternative<StageWorkCaptured>("stage_work_captured"),
      alternative<StageWorkChanged>("stage_work_changed"), alternative<Genesis>("genesis"),
      alternative<Base>("base"), alternative<Config>("config"), alternative<Renamed>("renamed"),
      alternative<ViewerNoteSuggested>("viewer_note_suggested"), alternative<ViewerNoteDecided>("viewer_note_decided"),
      alternative<ConversationStarted>("conversation_started"),
      alternative<ConversationChanged>("conversation_changed"),
      alternative<ConversationRemoved>("conversation_removed"), alternative<Message>("message"),
      alternative<CanonicalMessage>("canonical_message"), alternative<AttemptStarted>("attempt_started"),
      alternative<AttemptExecutionStarted>("attempt_execution_started"),
      alternative<AttemptApprovalUpdated>("attempt_approval_updated"),
      alternative<AttemptToolUpdated>("attempt_tool_updated"), alternative<AttemptFailed>("attempt_failed"),
      alternative<AttemptChanged>("attempt_changed"), alternative<AttemptProgress>("attempt_progress"),
      alternative<AttemptRestarted>("attempt_restarted"), alternative<AttemptCompleted>("attempt_completed"),
      alternative<MessageNotes>("message_notes"), alternative<Observations>("observations"),
      alternative<Reflections>("reflections"), alternative<Promotion>("promotion"), alternative<Garden>("garden"),
      alternative<Split>("split"), alternative<TurnSummaries>("turn_summaries"));
}

// A payload: one kind with its fields. JSON: the kind's object, "kind" first.
struct Payload {
  Kind kind;

  Payload() : kind(Genesis{}) {}
  template <class K>
    requires(!std::is_same_v<std::decay_t<K>, Payload> && std::is_constructible_v<Kind, K &&>)
  Payload(K k) : kind(std::move(k)) {}  // NOLINT: a kind is a payload

  // The kind's name, "stage_work_captured" … "turn_summaries".
  std::string_view name() const;
  // The schema level, 1 to 11.
  std::uint16_t schema() const;

  template <class K>
  const K* get() const noexcept {
    return std::get_if<K>(&kind);
  }

  friend bool operator==(const Payload&, const Payload&) = default;
};

// The schema level of a base payload's state (rules in order, the first that holds).
std::uint16_t base_schema(const state::MemoryState& state);

}  // namespace memory_domain::dag::payload

namespace orvex_json {

template <>
struct Codec<memory_domain::dag::payload::Payload> {
  using P = memory_domain::dag::payload::Payload;
  static std::string_view expecting() { return Codec<memory_domain::dag::payload::Kind>::expecting(); }
  static bool decode(Value&& v, P& out, Failure& f) {
    return Codec<memory_domain::dag::payload::Kind>::decode(std::move(v), out.kind, f);
  }
  template <class Sink>
  static void encode(Sink& s, const P& p) {
    Codec<memory_domain::dag::payload::Kind>::encode(s, p.kind);
  }
};

}  // namespace orvex_json
