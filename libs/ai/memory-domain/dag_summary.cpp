#include "libs/ai/memory-domain/dag_summary.h"

#include <array>

#include "libs/ai/memory-domain/dag_canonical_message.h"
#include "libs/ai/memory-domain/text.h"

namespace memory_domain::dag::summary {

namespace {

namespace sr = orvexcode_message::session_record;
namespace P = payload;

std::string_view phase_name(P::Phase p) {
  static constexpr std::array<std::string_view, 7> names = {"Queued",    "Running", "AwaitingApproval", "Stopped",
                                                            "Completed", "Failed",  "Interrupted"};
  return names[static_cast<std::size_t>(p)];
}

std::string_view role_name(models::Speaker s) {
  static constexpr std::array<std::string_view, 4> names = {"user", "assistant", "tool", "system"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view decision_name(orvexcode_protocol::approval::ApprovalDecision d) {
  static constexpr std::array<std::string_view, 4> names = {"Allowed", "Denied", "Cancelled", "TimedOut"};
  return names[static_cast<std::size_t>(d)];
}

std::string_view evidence_name(orvexcode_protocol::execution::ToolEvidence e) {
  static constexpr std::array<std::string_view, 4> names = {"None", "ProvenUnexecuted", "Confirmed", "Uncertain"};
  return names[static_cast<std::size_t>(e)];
}

std::string n(std::size_t count) { return std::to_string(count); }

struct Described {
  std::string label;
  std::optional<std::string> conversation;
  std::uint64_t items = 0;
};

std::string changed_label(const P::ConversationChanged& c) {
  std::vector<std::string> parts;
  if (c.title) parts.push_back("renamed \u201c" + clip(*c.title, 40) + "\u201d");
  if (c.archived) parts.emplace_back(*c.archived ? "archived" : "unarchived");
  if (c.pinned) parts.emplace_back(*c.pinned ? "pinned" : "unpinned");
  if (c.status) parts.emplace_back(*c.status == models::ConversationStatus::Active ? "active" : "ended");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

Described describe(const P::Payload& payload) {
  return std::visit(
      [](const auto& k) -> Described {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, P::StageWorkCaptured>) {
          return {"Stage request captured", {}, 1};
        } else if constexpr (std::is_same_v<K, P::StageWorkChanged>) {
          return {"Stage work " + std::string(phase_name(k.phase)), {}, 1};
        } else if constexpr (std::is_same_v<K, P::Genesis>) {
          return {"Genesis \u00b7 " + k.name, {}, 0};
        } else if constexpr (std::is_same_v<K, P::Base>) {
          const auto& s = *k.state;
          return {"Base \u00b7 " + n(s.messages.size()) + " messages, " + n(s.wiki.pages.size()) + " pages", {},
                  s.messages.size()};
        } else if constexpr (std::is_same_v<K, P::Config>) {
          return {"Config changed", {}, 0};
        } else if constexpr (std::is_same_v<K, P::Renamed>) {
          return {"Renamed \u00b7 " + k.name, {}, 0};
        } else if constexpr (std::is_same_v<K, P::ViewerNoteSuggested>) {
          return {"Viewer note suggested \u00b7 " + k.handle, {}, 0};
        } else if constexpr (std::is_same_v<K, P::ViewerNoteDecided>) {
          return {k.approve ? "Viewer note approved" : "Viewer note rejected", {}, 0};
        } else if constexpr (std::is_same_v<K, P::ConversationStarted>) {
          return {k.title + " (" + k.source + ")", {}, 0};
        } else if constexpr (std::is_same_v<K, P::ConversationChanged>) {
          return {changed_label(k), k.conversation_id, 0};
        } else if constexpr (std::is_same_v<K, P::ConversationRemoved>) {
          return {k.forget ? "removed and forgotten" : "removed", k.conversation_id, 0};
        } else if constexpr (std::is_same_v<K, P::Message>) {
          return {std::string(role_name(k.role)) + ": " + clip(k.content, 90), k.conversation_id, 1};
        } else if constexpr (std::is_same_v<K, P::CanonicalMessage>) {
          const bool user = std::holds_alternative<sr::UserMessage>(k.record->message);
          return {std::string(user ? "user" : "assistant") + ": " + clip(canonical_message::text_of(*k.record), 90),
                  k.conversation_id, k.record->parts.size()};
        } else if constexpr (std::is_same_v<K, P::AttemptStarted>) {
          return {"Attempt queued \u00b7 " + k.captured->attempt.model, k.captured->scope.conversation_id, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptExecutionStarted>) {
          return {"Execution context captured", {}, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptApprovalUpdated>) {
          const auto& d = k.record->decision;
          return {"Approval \u00b7 " + (d ? "Some(" + std::string(decision_name(*d)) + ")" : std::string("None")), {}, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptToolUpdated>) {
          return {"Tool " + k.record->part.tool + " \u00b7 " + std::string(evidence_name(k.record->evidence)),
                  k.record->part.session_id, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptFailed>) {
          return {"Attempt failed", {}, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptChanged>) {
          return {"Attempt " + std::string(phase_name(k.phase)), {}, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptProgress>) {
          return {"Partial response", {}, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptRestarted>) {
          return {"Response restarted", {}, 1};
        } else if constexpr (std::is_same_v<K, P::AttemptCompleted>) {
          return {"Attempt completed", {}, 1};
        } else if constexpr (std::is_same_v<K, P::MessageNotes>) {
          std::string stages;
          for (const auto& note : k.notes)
            if (note.charge) stages += (stages.empty() ? "" : ", ") + note.charge->stage;
          return {stages.empty() ? std::string("context size") : "cost: " + stages, {}, k.notes.size()};
        } else if constexpr (std::is_same_v<K, P::Observations>) {
          return {n(k.drafts.size()) + " observations from " + n(k.batch.size()) + " messages", {}, k.drafts.size()};
        } else if constexpr (std::is_same_v<K, P::Reflections>) {
          return {n(k.drafts.size()) + " reflections from " + n(k.batch.size()) + " observations, " +
                      n(k.discard.size()) + " discarded",
                  {},
                  k.drafts.size()};
        } else if constexpr (std::is_same_v<K, P::Promotion>) {
          std::size_t promoted = 0;
          for (const auto& d : k.decisions) promoted += d.promote ? 1 : 0;
          return {n(k.ops.size()) + " wiki ops for " + n(promoted) + " of " + n(k.decisions.size()) + " reflections",
                  {},
                  k.ops.size()};
        } else if constexpr (std::is_same_v<K, P::Garden>) {
          return {n(k.ops.size()) + " ops after reviewing " + n(k.pairs.size()) + " pairs, " + n(k.mentions.size()) +
                      " mentions",
                  {},
                  k.ops.size()};
        } else if constexpr (std::is_same_v<K, P::Split>) {
          return {k.slug + " \u2192 " + n(k.parts.size()) + " parts (" + k.by + ")", {}, k.parts.size()};
        } else {
          static_assert(std::is_same_v<K, P::TurnSummaries>);
          return {n(k.summaries.size()) + " turn summaries", {}, k.summaries.size()};
        }
      },
      payload.kind);
}

}  // namespace

std::string clip(std::string_view text, std::size_t limit) {
  std::string line = text::one_line(text);
  if (text::char_len(line) <= limit) return line;
  std::string out(text::take_chars(line, limit));
  out += "\u2026";
  return out;
}

NodeSummary NodeSummary::of(const node::Node& node, std::uint64_t seq) {
  NodeSummary s;
  s.id = node.id;
  s.short_id = node.id.short_id();
  s.seq = seq;
  s.kind = std::string(node.payload.name());
  s.time = ids::format_time(node.time.time());
  s.author = node.author;
  s.parents = node.parents;
  s.derived_from = node.derived_from;
  auto d = describe(node.payload);
  s.label = std::move(d.label);
  s.conversation = std::move(d.conversation);
  s.items = d.items;
  s.bytes = node.line_size();
  return s;
}

}  // namespace memory_domain::dag::summary
