// The records a memory stores: conversations and messages with their usage, observations and
// reflections, and the wiki's pages, claims, relations and edit operations. Plain data: copying
// copies everything, and each record's JSON form (the form of the memory's files) keeps its keys in
// declaration order, reads unknown keys as nothing, and refuses a key given twice.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-domain/box.h"
#include "libs/ai/memory-domain/ids.h"
#include "libs/ai/memory-domain/ordered_map.h"
#include "libs/platform/json/record.h"
#include "libs/protocol/types/orvexcode-message/parts.h"

namespace memory_domain::models {

using ids::Timestamp;

// A real number that is always finite: reading refuses a number too large for a double (which
// would otherwise become infinity and be written as null).
struct Finite {
  double value = 0;
  Finite() = default;
  Finite(double v) : value(v) {}  // NOLINT: used as the double it holds
  operator double() const noexcept { return value; }
  friend bool operator==(Finite, Finite) = default;
};

}  // namespace memory_domain::models

namespace orvex_json {

template <>
struct Codec<memory_domain::models::Finite> {
  static std::string_view expecting() { return "a finite f64"; }
  static bool decode(Value&& v, memory_domain::models::Finite& out, Failure& f) {
    if (!v.is_number()) return fail_type(f, v, "f64");
    const double d = number_to_double(v.number_text());
    if (!std::isfinite(d)) return fail_type(f, v, expecting());
    out.value = d;
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, memory_domain::models::Finite d) {
    s.floating(d.value);
  }
};

}  // namespace orvex_json

namespace memory_domain::models {

// ---------------------------------------------------------------------------------------------
// Conversations and messages.

enum class Speaker : std::uint8_t { User, Assistant, Tool, System };
inline auto json_words(std::type_identity<Speaker>) {
  return orvex_json::words<Speaker>({{Speaker::User, "user"},
                                     {Speaker::Assistant, "assistant"},
                                     {Speaker::Tool, "tool"},
                                     {Speaker::System, "system"}});
}

enum class ConversationStatus : std::uint8_t { Active, Ended };
inline auto json_words(std::type_identity<ConversationStatus>) {
  return orvex_json::words<ConversationStatus>(
      {{ConversationStatus::Active, "active"}, {ConversationStatus::Ended, "ended"}});
}

// The model usage one pipeline stage charged to a message.
struct TokenUsage {
  std::uint64_t calls = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  static auto json_record() {
    using orvex_json::field;
    using U = TokenUsage;
    return orvex_json::record<U>("TokenUsage", field("calls", &U::calls, orvex_json::defaulted),
                                 field("input_tokens", &U::input_tokens, orvex_json::defaulted),
                                 field("output_tokens", &U::output_tokens, orvex_json::defaulted));
  }
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

std::string conv_id();
std::string msg_id();

struct Conversation {
  std::string id;
  std::string title;
  std::string source;  // "live" for a chat held in the workbench, else the transcript's source
  std::optional<std::string> path;
  Timestamp created_at;
  std::uint64_t started_turn = 0;
  ConversationStatus status = ConversationStatus::Active;
  bool archived = false;
  bool pinned = false;

  static Conversation create(std::string title, std::string source);
  // Whether the conversation is a chat held in the workbench: the source is exactly "live".
  bool is_live() const noexcept { return source == "live"; }

  static auto json_record() {
    using orvex_json::field;
    using C = Conversation;
    return orvex_json::record<C>("Conversation", field("id", &C::id).default_with(&conv_id), field("title", &C::title),
                                 field("source", &C::source), field("path", &C::path).null_if_absent(),
                                 field("created_at", &C::created_at).default_with(&ids::now),
                                 field("started_turn", &C::started_turn, orvex_json::defaulted),
                                 field("status", &C::status, ConversationStatus::Active),
                                 field("archived", &C::archived, false),
                                 field("pinned", &C::pinned, false).skip_if(orvex_json::if_false));
  }
  friend bool operator==(const Conversation&, const Conversation&) = default;
};

using ChatRecord = orvexcode_message::session_record::MessageWithParts;

struct Message {
  std::string id;
  std::optional<std::string> conversation_id;
  Speaker role = Speaker::User;
  std::string content;
  std::uint64_t turn = 0;
  Timestamp created_at;
  bool observed = false;
  // Per pipeline stage, in the order the stages were first charged.
  std::optional<OrderedMap<std::string, TokenUsage>> usage;
  std::optional<std::uint64_t> context_tokens;
  std::optional<std::vector<std::string>> lookups;
  // The full chat message record this message was recorded from.
  std::optional<Box<ChatRecord>> canonical;
  // Whom the message is for; none for the host (a host audience is never held).
  std::optional<audience::Audience> audience;

  static Message create(std::optional<std::string> conversation_id, Speaker role, std::string content,
                        std::uint64_t turn);
  // Adds one stage's usage, appending the stage's entry when it is new; each sum saturates at
  // 2^64 - 1.
  void charge(std::string_view stage, std::uint64_t input_tokens, std::uint64_t output_tokens, std::uint64_t calls);

  static auto json_record() {
    using orvex_json::field;
    using M = Message;
    return orvex_json::record<M>(
        "Message", field("id", &M::id).default_with(&msg_id),
        field("conversation_id", &M::conversation_id).null_if_absent(), field("role", &M::role),
        field("content", &M::content), field("turn", &M::turn),
        field("created_at", &M::created_at).default_with(&ids::now), field("observed", &M::observed, false),
        field("usage", &M::usage).null_if_absent(), field("context_tokens", &M::context_tokens).null_if_absent(),
        field("lookups", &M::lookups).null_if_absent(), field("canonical", &M::canonical),
        field("audience", &M::audience).skip_if([](const std::optional<audience::Audience>& a) {
          return a && a->is_host();
        }));
  }
  friend bool operator==(const Message&, const Message&) = default;
};

// ---------------------------------------------------------------------------------------------
// Observations and reflections.

enum class ObservationKind : std::uint8_t {
  Fact,
  Preference,
  Decision,
  Event,
  Task,
  Correction,
  Deletion,
  Confirmation
};
inline auto json_words(std::type_identity<ObservationKind>) {
  using K = ObservationKind;
  return orvex_json::words<K>({{K::Fact, "fact"},
                               {K::Preference, "preference"},
                               {K::Decision, "decision"},
                               {K::Event, "event"},
                               {K::Task, "task"},
                               {K::Correction, "correction"},
                               {K::Deletion, "deletion"},
                               {K::Confirmation, "confirmation"}});
}

enum class ObservationStatus : std::uint8_t { Open, Reflected, Discarded };
inline auto json_words(std::type_identity<ObservationStatus>) {
  using S = ObservationStatus;
  return orvex_json::words<S>({{S::Open, "open"}, {S::Reflected, "reflected"}, {S::Discarded, "discarded"}});
}

enum class ReflectionStatus : std::uint8_t { Pending, Promoted, Rejected };
inline auto json_words(std::type_identity<ReflectionStatus>) {
  using S = ReflectionStatus;
  return orvex_json::words<S>({{S::Pending, "pending"}, {S::Promoted, "promoted"}, {S::Rejected, "rejected"}});
}

std::string obs_id();
std::string ref_id();

struct Observation {
  std::string id;
  std::string text;
  ObservationKind kind = ObservationKind::Fact;
  Speaker speaker = Speaker::User;
  Finite certainty;
  std::vector<std::string> source_message_ids;
  std::uint64_t turn = 0;
  Timestamp created_at;
  ObservationStatus status = ObservationStatus::Open;

  static auto json_record() {
    using orvex_json::field;
    using O = Observation;
    return orvex_json::record<O>("Observation", field("id", &O::id).default_with(&obs_id), field("text", &O::text),
                                 field("kind", &O::kind), field("speaker", &O::speaker),
                                 field("certainty", &O::certainty), field("source_message_ids", &O::source_message_ids),
                                 field("turn", &O::turn), field("created_at", &O::created_at).default_with(&ids::now),
                                 field("status", &O::status, ObservationStatus::Open));
  }
  friend bool operator==(const Observation&, const Observation&) = default;
};

struct Reflection {
  std::string id;
  std::string text;
  ObservationKind kind = ObservationKind::Fact;
  Finite confidence;
  std::vector<std::string> observation_ids;
  bool promote = false;
  std::string reason;
  bool fast_lane = false;
  std::uint64_t turn = 0;
  Timestamp created_at;
  ReflectionStatus status = ReflectionStatus::Pending;
  std::optional<std::string> status_reason;

  static auto json_record() {
    using orvex_json::field;
    using R = Reflection;
    return orvex_json::record<R>("Reflection", field("id", &R::id).default_with(&ref_id), field("text", &R::text),
                                 field("kind", &R::kind), field("confidence", &R::confidence),
                                 field("observation_ids", &R::observation_ids), field("promote", &R::promote),
                                 field("reason", &R::reason), field("fast_lane", &R::fast_lane, false),
                                 field("turn", &R::turn), field("created_at", &R::created_at).default_with(&ids::now),
                                 field("status", &R::status, ReflectionStatus::Pending),
                                 field("status_reason", &R::status_reason).null_if_absent());
  }
  friend bool operator==(const Reflection&, const Reflection&) = default;
};

// ---------------------------------------------------------------------------------------------
// The wiki.

enum class EntityKindValue : std::uint8_t { Me, Person, Org, Project, Place, Topic };
inline auto json_words(std::type_identity<EntityKindValue>) {
  using K = EntityKindValue;
  return orvex_json::words<K>({{K::Me, "me"},
                               {K::Person, "person"},
                               {K::Org, "org"},
                               {K::Project, "project"},
                               {K::Place, "place"},
                               {K::Topic, "topic"}});
}

// The kind of an entity page. As JSON only the exact lower-case words are read; `parse` reads a
// kind named in free text.
class EntityKind {
 public:
  static const EntityKind Me, Person, Org, Project, Place, Topic;

  constexpr EntityKind() = default;
  constexpr explicit EntityKind(EntityKindValue v) : value_(v) {}
  constexpr EntityKindValue value() const noexcept { return value_; }

  // The kind a free text names: trimmed of white space, lower-cased, then exactly "me", "person",
  // "org", "project", "place" or "topic"; none for anything else (plurals, folder names).
  static std::optional<EntityKind> parse(std::string_view text);
  // The kind's JSON word.
  std::string_view word() const noexcept { return orvex_json::word_of(value_); }

  friend constexpr bool operator==(EntityKind, EntityKind) = default;

 private:
  EntityKindValue value_ = EntityKindValue::Me;
};

inline constexpr EntityKind EntityKind::Me{EntityKindValue::Me};
inline constexpr EntityKind EntityKind::Person{EntityKindValue::Person};
inline constexpr EntityKind EntityKind::Org{EntityKindValue::Org};
inline constexpr EntityKind EntityKind::Project{EntityKindValue::Project};
inline constexpr EntityKind EntityKind::Place{EntityKindValue::Place};
inline constexpr EntityKind EntityKind::Topic{EntityKindValue::Topic};

}  // namespace memory_domain::models

namespace orvex_json {

template <>
struct Codec<memory_domain::models::EntityKind> {
  using Value_ = memory_domain::models::EntityKindValue;
  static std::string_view expecting() { return Codec<Value_>::expecting(); }
  static bool decode(Value&& v, memory_domain::models::EntityKind& out, Failure& f) {
    Value_ kind{};
    if (!Codec<Value_>::decode(std::move(v), kind, f)) return false;
    out = memory_domain::models::EntityKind(kind);
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, memory_domain::models::EntityKind k) {
    Codec<Value_>::encode(s, k.value());
  }
};

}  // namespace orvex_json

namespace memory_domain::models {

enum class ClaimStatus : std::uint8_t { Active, Superseded, Deleted };
inline auto json_words(std::type_identity<ClaimStatus>) {
  using S = ClaimStatus;
  return orvex_json::words<S>({{S::Active, "active"}, {S::Superseded, "superseded"}, {S::Deleted, "deleted"}});
}

// The text a claim wiped at the person's request keeps.
inline constexpr std::string_view kRedacted = "[redacted at user request]";

struct Relation {
  std::string rel;     // a short snake_case word
  std::string target;  // the slug it points to

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Relation>("Relation", field("rel", &Relation::rel), field("target", &Relation::target));
  }
  friend bool operator==(const Relation&, const Relation&) = default;
};

std::string claim_id();

struct WikiClaim {
  std::string id;
  std::string text;
  ClaimStatus status = ClaimStatus::Active;
  std::optional<std::string> superseded_by;
  std::vector<std::string> source_reflection_ids;
  std::uint64_t created_turn = 0;
  std::uint64_t updated_turn = 0;
  std::vector<std::string> history;  // earlier texts, oldest first
  std::optional<std::string> section;

  static WikiClaim create(std::string text, std::vector<std::string> source_reflection_ids, std::uint64_t turn);

  static auto json_record() {
    using orvex_json::field;
    using C = WikiClaim;
    return orvex_json::record<C>("WikiClaim", field("id", &C::id).default_with(&claim_id), field("text", &C::text),
                                 field("status", &C::status, ClaimStatus::Active),
                                 field("superseded_by", &C::superseded_by).null_if_absent(),
                                 field("source_reflection_ids", &C::source_reflection_ids, orvex_json::defaulted),
                                 field("created_turn", &C::created_turn), field("updated_turn", &C::updated_turn),
                                 field("history", &C::history, orvex_json::defaulted), field("section", &C::section));
  }
  friend bool operator==(const WikiClaim&, const WikiClaim&) = default;
};

struct WikiPage {
  std::string slug;
  std::string title;
  std::string summary;
  std::vector<WikiClaim> claims;
  std::vector<std::string> links;
  std::uint64_t version = 1;
  std::uint64_t created_turn = 0;
  std::uint64_t updated_turn = 0;
  std::string id;  // the entity identifier; empty for a page made without one
  std::optional<EntityKind> kind;
  std::vector<std::string> aliases;
  std::vector<Relation> relations;
  std::optional<std::string> disambiguation;
  bool sensitive = false;
  std::optional<std::string> part_of;

  static WikiPage create(std::string slug, std::string title, std::string summary, std::uint64_t turn);
  // The first claim with that identifier, whatever its status; null when there is none.
  const WikiClaim* claim(std::string_view id) const noexcept;
  WikiClaim* claim(std::string_view id) noexcept;

  static auto json_record() {
    using orvex_json::field;
    using orvex_json::if_empty;
    using P = WikiPage;
    return orvex_json::record<P>(
        "WikiPage", field("slug", &P::slug), field("title", &P::title), field("summary", &P::summary),
        field("claims", &P::claims, orvex_json::defaulted), field("links", &P::links, orvex_json::defaulted),
        field("version", &P::version, std::uint64_t{1}), field("created_turn", &P::created_turn),
        field("updated_turn", &P::updated_turn), field("id", &P::id, orvex_json::defaulted).skip_if(if_empty),
        field("kind", &P::kind), field("aliases", &P::aliases, orvex_json::defaulted).skip_if(if_empty),
        field("relations", &P::relations, orvex_json::defaulted).skip_if(if_empty),
        field("disambiguation", &P::disambiguation),
        field("sensitive", &P::sensitive, false).skip_if(orvex_json::if_false), field("part_of", &P::part_of));
  }
  friend bool operator==(const WikiPage&, const WikiPage&) = default;
};

enum class WikiOpType : std::uint8_t {
  CreatePage,
  SetSummary,
  AddClaim,
  UpdateClaim,
  SupersedeClaim,
  DeleteClaim,
  LinkPages,
  MovePage,
  CreateEntity,
  SetEntity,
  AddAlias,
  AddRelation,
  RemoveRelation,
  MergeEntities,
  UnmergeEntities,
  MoveClaims,
  DeferMention,
  ResolveMention,
};
inline auto json_words(std::type_identity<WikiOpType>) {
  using T = WikiOpType;
  return orvex_json::words<T>({{T::CreatePage, "create_page"},
                               {T::SetSummary, "set_summary"},
                               {T::AddClaim, "add_claim"},
                               {T::UpdateClaim, "update_claim"},
                               {T::SupersedeClaim, "supersede_claim"},
                               {T::DeleteClaim, "delete_claim"},
                               {T::LinkPages, "link_pages"},
                               {T::MovePage, "move_page"},
                               {T::CreateEntity, "create_entity"},
                               {T::SetEntity, "set_entity"},
                               {T::AddAlias, "add_alias"},
                               {T::AddRelation, "add_relation"},
                               {T::RemoveRelation, "remove_relation"},
                               {T::MergeEntities, "merge_entities"},
                               {T::UnmergeEntities, "unmerge_entities"},
                               {T::MoveClaims, "move_claims"},
                               {T::DeferMention, "defer_mention"},
                               {T::ResolveMention, "resolve_mention"}});
}

// One edit operation of the wiki; fields an operation does not use are none or empty.
struct WikiOp {
  WikiOpType op = WikiOpType::CreatePage;
  std::string page_slug;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> claim_id;
  std::optional<std::string> text;
  std::optional<std::string> target_slug;
  std::vector<std::string> reflection_ids;
  std::string reason;
  std::optional<EntityKind> kind;
  std::vector<std::string> aliases;
  std::optional<std::string> qualifier;
  std::optional<std::string> disambiguation;
  std::optional<bool> sensitive;
  std::optional<std::string> relation;
  std::optional<std::string> section;
  std::vector<std::string> claim_ids;
  std::optional<std::string> mention;
  std::vector<std::string> candidates;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    using O = WikiOp;
    return orvex_json::record<O>(
        "WikiOp", field("op", &O::op), field("page_slug", &O::page_slug), field("title", &O::title).null_if_absent(),
        field("summary", &O::summary).null_if_absent(), field("claim_id", &O::claim_id).null_if_absent(),
        field("text", &O::text).null_if_absent(), field("target_slug", &O::target_slug).null_if_absent(),
        field("reflection_ids", &O::reflection_ids, defaulted), field("reason", &O::reason, defaulted),
        field("kind", &O::kind), field("aliases", &O::aliases, defaulted).skip_if(if_empty),
        field("qualifier", &O::qualifier), field("disambiguation", &O::disambiguation),
        field("sensitive", &O::sensitive), field("relation", &O::relation), field("section", &O::section),
        field("claim_ids", &O::claim_ids, defaulted).skip_if(if_empty), field("mention", &O::mention),
        field("candidates", &O::candidates, defaulted).skip_if(if_empty));
  }
  friend bool operator==(const WikiOp&, const WikiOp&) = default;
};

}  // namespace memory_domain::models
