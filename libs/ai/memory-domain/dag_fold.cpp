#include "libs/ai/memory-domain/dag_fold.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "libs/ai/memory-domain/dag_attempt.h"
#include "libs/ai/memory-domain/dag_canonical_message.h"
#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-domain/dag_viewer_notes.h"
#include "libs/ai/memory-domain/forget.h"
#include "libs/ai/memory-domain/wiki_entity.h"
#include "libs/platform/json/codec.h"

namespace memory_domain::dag::fold {

namespace {

namespace sr = orvexcode_message::session_record;
using orvex_json::Value;
using P = payload::Payload;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
std::uint64_t plus_one(std::uint64_t n) { return n == kMax ? n : n + 1; }

// An object of the given members, in order.
Value object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  orvex_json::Object o;
  o.reserve(members.size());
  for (const auto& [k, v] : members) o.push_back(std::string(k), v);
  return Value(std::move(o));
}

Value strings(const std::vector<std::string>& items) {
  orvex_json::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return Value(std::move(a));
}

using IdSet = std::unordered_set<std::string_view, detail::KeyHash, std::equal_to<>>;

bool fast(models::ObservationKind k) {
  return k == models::ObservationKind::Correction || k == models::ObservationKind::Deletion;
}

// ---------------------------------------------------------------------------------------------
// Conversations and messages.

Folded conversation_started(state::MemoryState& s, const payload::ConversationStarted& p, Report report) {
  auto c = models::Conversation::create(p.title, p.source);
  if (p.path) c.path = p.path;
  if (p.created_at) c.created_at = *p.created_at;
  c.started_turn = plus_one(s.turn);
  Folded out;
  if (report == Report::Everything) out.change = orvex_json::to_value(c);
  s.conversations.push_back(std::move(c));
  return out;
}

Folded conversation_changed(state::MemoryState& s, const payload::ConversationChanged& p, Report report) {
  auto* at = s.conversation_mut(p.conversation_id);
  if (at == nullptr) return {};
  if (p.title) at->title = *p.title;
  if (p.archived) at->archived = *p.archived;
  if (p.pinned) at->pinned = *p.pinned;
  if (p.status) at->status = *p.status;
  if (report == Report::StateOnly) return {};
  return {{}, orvex_json::to_value(*at)};
}

Folded conversation_removed(state::MemoryState& s, const payload::ConversationRemoved& p, Report report) {
  const auto removed = forget::remove_conversation(s, p.conversation_id, p.forget);
  if (!removed || report == Report::StateOnly) return {};
  return {{}, orvex_json::to_value(*removed)};
}

Folded message(state::MemoryState& s, const payload::Message& p, Report report) {
  auto m = new_message(s, p.conversation_id, p.role, p.content, p.created_at, p.new_turn);
  Folded out;
  if (report == Report::Everything) out.change = orvex_json::to_value(m);
  s.messages.push_back(std::move(m));
  return out;
}

// A record's creation time in milliseconds as an instant; none outside the calendar.
std::optional<ids::Timestamp> created_of(std::int64_t millis) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (millis > kLimit || millis < -kLimit) return std::nullopt;
  return node::instant_of_micros(millis * 1000);
}

Folded canonical_message(state::MemoryState& s, const payload::CanonicalMessage& p, Report report) {
  const auto& record = *p.record;
  const auto* assistant = std::get_if<sr::AssistantMessage>(&record.message);
  const std::int64_t millis =
      std::visit([](const auto& m) -> std::int64_t { return m.time.created; }, record.message);
  auto m = new_message(s, p.conversation_id, assistant ? models::Speaker::Assistant : models::Speaker::User,
                       canonical_message::text_of(record), created_of(millis), p.new_turn);
  m.id = std::string(std::visit([](const auto& r) -> std::string_view { return r.id; }, record.message));
  m.canonical = Box<payload::ChatRecord>(record);
  auto audience = audience::Audience::of_record(record);
  if (assistant != nullptr && audience.is_host()) {
    if (const auto* parent = s.message_mut(assistant->parent_id); parent != nullptr && parent->audience)
      audience = *parent->audience;
  }
  if (!audience.is_host()) m.audience = std::move(audience);
  Folded out;
  if (report == Report::Everything) out.change = orvex_json::to_value(m);
  s.messages.push_back(std::move(m));
  return out;
}

Folded message_notes(state::MemoryState& s, const payload::MessageNotes& p) {
  for (const auto& note : p.notes) {
    auto* m = s.message_mut(note.message_id);
    if (m == nullptr) continue;
    if (note.charge)
      m->charge(note.charge->stage, note.charge->input_tokens, note.charge->output_tokens, note.charge->calls);
    if (note.context_tokens) m->context_tokens = note.context_tokens;
    if (note.lookups) {
      if (note.lookups->empty())
        m->lookups.reset();
      else
        m->lookups = note.lookups;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Observations and reflections.

Folded observations(state::MemoryState& s, const payload::Observations& p, Report report) {
  const IdSet batch(p.batch.begin(), p.batch.end());
  Folded out;
  std::uint64_t created = 0;
  bool any_fast = false;
  for (const auto& draft : p.drafts) {
    std::vector<std::string> sources;
    for (const auto& id : draft.source_message_ids)
      if (batch.contains(id)) sources.push_back(id);
    if (sources.empty()) {
      out.events.push_back({"observation.discarded", object({{"text", Value(draft.text)},
                                                             {"reason", Value("no valid source message")}})});
      continue;
    }
    models::Observation o;
    o.id = ids::new_id("obs");
    o.text = draft.text;
    o.kind = draft.kind;
    o.speaker = draft.speaker;
    o.certainty = draft.certainty;
    o.source_message_ids = std::move(sources);
    o.turn = s.turn;
    o.created_at = ids::now();
    o.status = models::ObservationStatus::Open;
    if (report == Report::Everything)
      out.events.push_back(
          {"observation.created", std::isfinite(draft.certainty) ? orvex_json::to_value(o) : Value()});
    ++created;
    any_fast = any_fast || fast(o.kind);
    s.observations.push_back(std::move(o));
  }
  for (const auto& id : p.batch)
    if (auto* m = s.message_mut(id)) m->observed = true;
  out.change = object({{"created", Value(created)}, {"fast", Value(any_fast)}});
  return out;
}

Folded reflections(state::MemoryState& s, const payload::Reflections& p, Report report) {
  // The batch's observations by id: their kinds.
  std::map<std::string, models::ObservationKind, std::less<>> batch;
  for (const auto& id : p.batch)
    if (const auto* o = s.observation_mut(id)) batch.try_emplace(id, o->kind);
  std::set<std::string, std::less<>> used;
  Folded out;
  std::uint64_t created = 0;
  std::uint64_t discarded = 0;
  for (const auto& draft : p.drafts) {
    std::vector<std::string> sources;
    bool fast_lane = fast(draft.kind);
    for (const auto& id : draft.observation_ids) {
      const auto it = batch.find(id);
      if (it == batch.end()) continue;
      sources.push_back(id);
      fast_lane = fast_lane || fast(it->second);
    }
    if (sources.empty()) continue;
    models::Reflection r;
    r.id = ids::new_id("ref");
    r.text = draft.text;
    r.kind = draft.kind;
    r.confidence = draft.confidence;
    r.promote = draft.promote;
    r.reason = draft.reason;
    r.observation_ids = sources;
    r.fast_lane = fast_lane;
    r.turn = s.turn;
    r.created_at = ids::now();
    used.insert(sources.begin(), sources.end());
    if (report == Report::Everything)
      out.events.push_back(
          {"reflection.created", std::isfinite(draft.confidence) ? orvex_json::to_value(r) : Value()});
    ++created;
    s.reflections.push_back(std::move(r));
  }
  for (const auto& id : p.discard) {
    if (!batch.contains(id) || used.contains(id)) continue;
    if (auto* o = s.observation_mut(id)) o->status = models::ObservationStatus::Discarded;
    out.events.push_back({"observation.discarded", object({{"id", Value(id)}, {"reason", Value("reflector discarded")}})});
    ++discarded;
  }
  for (const auto& id : used)
    if (auto* o = s.observation_mut(id)) o->status = models::ObservationStatus::Reflected;
  out.change = object({{"batch", Value(std::uint64_t{batch.size()})},
                       {"created", Value(created)},
                       {"discarded", Value(discarded)}});
  return out;
}

// ---------------------------------------------------------------------------------------------
// The wiki.

Folded promotion(state::MemoryState& s, const payload::Promotion& p, Report report) {
  Folded out;
  std::uint64_t rejected = 0;
  std::vector<std::string> eligible;
  for (const auto& d : p.decisions) {
    if (d.promote) {
      eligible.push_back(d.id);
      continue;
    }
    set_reflection_status(s, d.id, models::ReflectionStatus::Rejected, d.reason, out.events);
    ++rejected;
  }
  const std::set<std::string> eligible_set(eligible.begin(), eligible.end());
  auto batch = apply_ops(s, p.ops, &eligible_set, report);
  std::ranges::move(batch.events, std::back_inserter(out.events));
  for (const auto& id : eligible) {
    if (batch.applied_reflections.contains(id))
      set_reflection_status(s, id, models::ReflectionStatus::Promoted, "applied to wiki", out.events);
    else
      set_reflection_status(s, id, models::ReflectionStatus::Rejected,
                            "promoter made no wiki change for it", out.events);
  }
  out.change = object({{"eligible", Value(std::uint64_t{eligible.size()})},
                       {"rejected", Value(rejected)},
                       {"applied", Value(batch.applied)},
                       {"failed", Value(batch.failed)}});
  return out;
}

Folded garden(state::MemoryState& s, const payload::Garden& p, Report report) {
  auto batch = apply_ops(s, p.ops, nullptr, report);
  Folded out;
  out.events = std::move(batch.events);
  auto& wiki = s.wiki;
  for (const auto& [a, b] : p.pairs) {
    if (wiki.page(a) == nullptr || wiki.page(b) == nullptr) continue;
    auto key = wiki::entity::pair_key(a, b);
    if (std::ranges::find(wiki.reviewed_pairs, key) == wiki.reviewed_pairs.end())
      wiki.reviewed_pairs.push_back(std::move(key));
  }
  if (!wiki.unresolved.empty() && !p.mentions.empty()) {
    const IdSet mentions(p.mentions.begin(), p.mentions.end());
    for (auto& m : wiki.unresolved)
      if (mentions.contains(m.id)) m.reviewed = true;
  }
  out.change = object({{"applied", Value(batch.applied)}, {"failed", Value(batch.failed)}});
  return out;
}

Folded split(state::MemoryState& s, const payload::Split& p) {
  Folded out;
  const std::uint64_t before = s.wiki.page_chars(p.slug);
  auto parts = s.wiki.split_page(p.slug, p.parts, s.turn);
  if (parts) {
    const std::uint64_t after = s.wiki.page_chars(p.slug);
    out.events.push_back({"wiki.page_split", object({{"slug", Value(p.slug)},
                                                     {"parts", strings(*parts)},
                                                     {"by", Value(p.by)},
                                                     {"chars_before", Value(before)},
                                                     {"chars_after", Value(after)}})});
    out.change = object({{"parts", Value(std::uint64_t{parts->size()})}});
  } else {
    s.wiki.note_split_attempt(p.slug);
    out.events.push_back({"wiki.split_failed", object({{"slug", Value(p.slug)}, {"error", Value(parts.error())}})});
    out.change = object({{"parts", Value(std::uint64_t{0})}});
  }
  return out;
}

Folded turn_summaries(state::MemoryState& s, const payload::TurnSummaries& p) {
  for (const auto& t : p.summaries) s.turn_summaries.insert_or_assign(t.key, t.summary);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Around the payload.

void set_node(state::MemoryState& s, std::string_view record, const node::StoredId& id) { s.node_of.assign(record, id); }

struct Counts {
  std::size_t conversations = 0, messages = 0, observations = 0, reflections = 0;
};

void record_created(state::MemoryState& s, const Counts& before, const node::StoredId& id) {
  for (std::size_t i = before.conversations; i < s.conversations.size(); ++i) set_node(s, s.conversations[i].id, id);
  for (std::size_t i = before.messages; i < s.messages.size(); ++i) set_node(s, s.messages[i].id, id);
  for (std::size_t i = before.messages; i < s.messages.size(); ++i) {
    if (!s.messages[i].canonical) continue;
    for (const auto& part : canonical_message::identities(**s.messages[i].canonical)) set_node(s, part, id);
  }
  for (std::size_t i = before.observations; i < s.observations.size(); ++i) set_node(s, s.observations[i].id, id);
  for (std::size_t i = before.reflections; i < s.reflections.size(); ++i) set_node(s, s.reflections[i].id, id);
}

void record_touched(state::MemoryState& s, const P& p, const node::StoredId& id) {
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, payload::StageWorkCaptured>) {
          set_node(s, k.captured->id, id);
        } else if constexpr (std::is_same_v<K, payload::StageWorkChanged>) {
          set_node(s, k.work_id, id);
        } else if constexpr (std::is_same_v<K, payload::Base>) {
          for (const auto& note : s.viewer_notes) set_node(s, note.id, id);
          for (const auto& [_, work] : s.stage_work) set_node(s, work.captured.id, id);
          for (const auto& [attempt_id, a] : s.attempts) {
            for (const auto& [key, _] : a.tools) set_node(s, key, id);
            for (const auto& [key, _] : a.approvals) set_node(s, key, id);
            set_node(s, attempt_id, id);
            set_node(s, a.captured.scope.request_id, id);
          }
        } else if constexpr (std::is_same_v<K, payload::ViewerNoteSuggested> ||
                             std::is_same_v<K, payload::ViewerNoteDecided>) {
          set_node(s, k.note_id, id);
        } else if constexpr (std::is_same_v<K, payload::AttemptStarted>) {
          set_node(s, k.captured->attempt.id, id);
          set_node(s, k.captured->scope.request_id, id);
        } else if constexpr (std::is_same_v<K, payload::AttemptApprovalUpdated>) {
          set_node(s, k.attempt_id, id);
          set_node(s, k.record->id, id);
        } else if constexpr (std::is_same_v<K, payload::AttemptToolUpdated>) {
          set_node(s, k.attempt_id, id);
          set_node(s, k.record->part.id, id);
        } else if constexpr (requires { k.attempt_id; }) {
          set_node(s, k.attempt_id, id);
        }
      },
      p.kind);
}

}  // namespace

void set_reflection_status(state::MemoryState& s, std::string_view id, models::ReflectionStatus status,
                           std::string_view reason, std::vector<FoldEvent>& events) {
  if (auto* at = s.reflection_mut(id)) {
    at->status = status;
    at->status_reason = std::string(reason);
  }
  events.push_back({"reflection.status",
                    object({{"id", Value(id)},
                            {"status", Value(status == models::ReflectionStatus::Rejected ? "rejected" : "promoted")},
                            {"reason", Value(reason)}})});
}

models::Message new_message(state::MemoryState& s, std::string_view conversation_id, models::Speaker role,
                            std::string content, std::optional<ids::Timestamp> created_at, bool new_turn) {
  std::uint64_t turn = s.turn;
  if (new_turn) {
    s.turn = plus_one(s.turn);
    turn = s.turn;
  } else {
    if (const auto* last = s.last_message_in(conversation_id)) turn = last->turn;
  }
  auto m = models::Message::create(std::string(conversation_id), role, std::move(content), turn);
  if (created_at) m.created_at = *created_at;
  return m;
}

BatchOutcome apply_ops(state::MemoryState& s, std::vector<models::WikiOp> ops, const std::set<std::string>* eligible,
                       Report report) {
  const bool reports = report == Report::Everything;
  BatchOutcome out;
  std::map<std::string, std::string, std::less<>> renamed;
  const auto through = [&](std::string& slug) {
    if (const auto it = renamed.find(slug); it != renamed.end()) slug = it->second;
  };
  for (auto& op : ops) {
    if (eligible != nullptr)
      std::erase_if(op.reflection_ids, [&](const std::string& id) { return !eligible->contains(id); });
    if (!renamed.empty()) {
      through(op.page_slug);
      if (op.target_slug) through(*op.target_slug);
      for (auto& c : op.candidates) through(c);
    }
    std::vector<std::string> sources;
    const bool deletes = op.op == models::WikiOpType::DeleteClaim && op.claim_id && !op.claim_id->empty();
    if (deletes) {
      if (const auto found = s.wiki.find_claim(*op.claim_id)) sources = found->second->source_reflection_ids;
    }
    Value op_json = reports ? orvex_json::to_value(op) : Value();
    auto result = s.wiki.apply(op, s.turn);
    if (!result) {
      ++out.failed;
      std::optional<std::string> attached;
      if (op.op == models::WikiOpType::CreateEntity && op.kind && op.title) {
        auto slug = wiki::entity::derive_slug(*op.kind, *op.title, op.qualifier);
        if (slug && s.wiki.page(*slug) != nullptr) {
          if (!op.page_slug.empty() && op.page_slug != *slug) renamed.insert_or_assign(op.page_slug, *slug);
          attached = std::move(*slug);
        }
      }
      if (!reports) continue;
      orvex_json::Object payload;
      payload.push_back("op", std::move(op_json));
      payload.push_back("error", Value(result.error()));
      if (attached) payload.push_back("attached_to", Value(*attached));
      out.events.push_back({"wiki.op_rejected", Value(std::move(payload))});
      continue;
    }
    const std::string& slug = *result;
    if (op.op == models::WikiOpType::CreateEntity && !op.page_slug.empty() && op.page_slug != slug)
      renamed.insert_or_assign(op.page_slug, slug);
    ++out.applied;
    out.applied_reflections.insert(op.reflection_ids.begin(), op.reflection_ids.end());
    const std::vector<std::string> redacted = deletes ? s.redact_sources(sources) : std::vector<std::string>{};
    if (!reports) continue;
    const auto* page = s.wiki.page(slug);
    out.events.push_back({"wiki.op_applied", object({{"op", std::move(op_json)},
                                                     {"page_version", page ? Value(page->version) : Value()},
                                                     {"page", page ? orvex_json::to_value(*page) : Value()},
                                                     {"redacted", strings(redacted)}})});
  }
  return out;
}

Folded apply_payload(state::MemoryState& s, const P& p, Report report) {
  return std::visit(
      [&](const auto& k) -> Folded {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, payload::StageWorkCaptured> || std::is_same_v<K, payload::StageWorkChanged>) {
          return stage_work::apply(s, p);
        } else if constexpr (std::is_same_v<K, payload::Genesis> || std::is_same_v<K, payload::Config> ||
                             std::is_same_v<K, payload::Renamed>) {
          return {};
        } else if constexpr (std::is_same_v<K, payload::Base>) {
          s = *k.state;
          return {};
        } else if constexpr (std::is_same_v<K, payload::ViewerNoteSuggested> ||
                             std::is_same_v<K, payload::ViewerNoteDecided>) {
          return viewer_notes::apply(s, p);
        } else if constexpr (std::is_same_v<K, payload::ConversationStarted>) {
          return conversation_started(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::ConversationChanged>) {
          return conversation_changed(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::ConversationRemoved>) {
          return conversation_removed(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::Message>) {
          return message(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::CanonicalMessage>) {
          return canonical_message(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::MessageNotes>) {
          return message_notes(s, k);
        } else if constexpr (std::is_same_v<K, payload::Observations>) {
          return observations(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::Reflections>) {
          return reflections(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::Promotion>) {
          return promotion(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::Garden>) {
          return garden(s, k, report);
        } else if constexpr (std::is_same_v<K, payload::Split>) {
          return split(s, k);
        } else if constexpr (std::is_same_v<K, payload::TurnSummaries>) {
          return turn_summaries(s, k);
        } else {
          return attempt::apply(s, p);
        }
      },
      p.kind);
}

Folded apply(state::MemoryState& s, const node::Node& node, Report report) {
  const std::uint64_t folded = s.dag_folded;
  const Counts before{s.conversations.size(), s.messages.size(), s.observations.size(), s.reflections.size()};
  Folded out;
  {
    const ids::NodeSourceGuard source(ids::NodeSource{node.fold_digest(), 0, node.time.time()});
    out = apply_payload(s, node.payload, report);
  }
  const node::StoredId id(node.id);
  if (node.payload.get<payload::Base>() != nullptr) {
    s.node_of.clear();
    record_created(s, Counts{}, id);
  } else {
    record_created(s, before, id);
  }
  record_touched(s, node.payload, id);
  if (const auto* started = node.payload.get<payload::AttemptExecutionStarted>()) {
    if (auto* a = s.attempts.find(started->attempt_id))
      a->execution = attempt::ExecutionContext{started->config, started->heads, node.id};
  }
  s.dag_folded = plus_one(folded);
  // The checks of the next node ask whether a message exists; an index kept up with the fold
  // answers them without a walk over every message.
  s.index_messages();
  return out;
}

std::uint64_t catch_up(state::MemoryState& s, std::span<const node::Node> nodes) {
  const std::uint64_t from = s.dag_folded;
  const std::uint64_t to = nodes.size();
  if (to <= from) return 0;
  // Most nodes create or touch a record: room for one entry per node spares the map's regrowth.
  s.node_of.reserve(s.node_of.size() + static_cast<std::size_t>(to - from));
  // And a conversation or a message for each node that starts or records one: growing the large
  // lists as the fold goes would copy them again and again on a crowded heap.
  std::size_t conversations = 0;
  std::size_t messages = 0;
  for (std::uint64_t i = from; i < to; ++i) {
    const auto& p = nodes[i].payload;
    if (p.get<payload::ConversationStarted>() != nullptr) ++conversations;
    if (p.get<payload::Message>() != nullptr || p.get<payload::CanonicalMessage>() != nullptr) ++messages;
  }
  s.reserve(conversations, messages);
  for (std::uint64_t i = from; i < to; ++i) apply(s, nodes[i], Report::StateOnly);
  return to - from;
}

std::vector<node::NodeId> inputs(const state::MemoryState& s, const P& p) {
  if (const auto* captured = p.get<payload::StageWorkCaptured>()) return captured->captured->heads;
  std::vector<std::string_view> records;
  bool attempt_kind = false;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, payload::StageWorkChanged>) {
          records.push_back(k.work_id);
        } else if constexpr (std::is_same_v<K, payload::AttemptStarted> || requires { k.attempt_id; }) {
          attempt_kind = true;
        } else if constexpr (std::is_same_v<K, payload::ViewerNoteSuggested>) {
          if (k.source) records.push_back(*k.source);
        } else if constexpr (std::is_same_v<K, payload::ViewerNoteDecided>) {
          records.push_back(k.note_id);
        } else if constexpr (std::is_same_v<K, payload::ConversationChanged> ||
                             std::is_same_v<K, payload::ConversationRemoved> || std::is_same_v<K, payload::Message>) {
          records.push_back(k.conversation_id);
        } else if constexpr (std::is_same_v<K, payload::CanonicalMessage>) {
          records.push_back(k.conversation_id);
          if (const auto* a = std::get_if<sr::AssistantMessage>(&k.record->message)) records.push_back(a->parent_id);
        } else if constexpr (std::is_same_v<K, payload::MessageNotes>) {
          for (const auto& n : k.notes) records.push_back(n.message_id);
        } else if constexpr (std::is_same_v<K, payload::Observations> || std::is_same_v<K, payload::Reflections>) {
          for (const auto& id : k.batch) records.push_back(id);
        } else if constexpr (std::is_same_v<K, payload::Promotion>) {
          for (const auto& d : k.decisions) records.push_back(d.id);
        } else if constexpr (std::is_same_v<K, payload::TurnSummaries>) {
          for (const auto& t : k.summaries) records.push_back(t.key);
        }
      },
      p.kind);
  if (attempt_kind) return attempt::inputs(s, p);
  std::vector<node::NodeId> out;
  for (const auto record : records) {
    const auto* id = s.node_of.find(record);
    if (id != nullptr && std::ranges::find(out, id->view(), &node::NodeId::view) == out.end()) out.push_back(id->id());
  }
  return out;
}

}  // namespace memory_domain::dag::fold
