// Viewer notes of an open memory, the reply context as an audience sees it, and the records of
// the attempts that answer turns for the memory. Commits run on the blocking pool.
#include <exception>
#include <utility>

#include "libs/ai/memory-domain/dag_viewer_notes.h"
#include "libs/ai/memory-domain/ids.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/json/json.h"

namespace memory_service::memory {

namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::audience::NoteStatus;
using memory_domain::audience::ViewerNote;
using orvexcode_message::attempt_record::Phase;

}  // namespace

namespace attempts {

ServiceResult<AttemptView> saved_view(const memory_domain::state::MemoryState& state, std::string_view attempt_id) {
  const auto* attempt = state.attempts.find(attempt_id);
  if (attempt == nullptr) return std::unexpected(ServiceError::not_found("Attempt not found"));
  const auto* node = state.node_of.find(attempt_id);
  if (node == nullptr) return std::unexpected(ServiceError::internal("Attempt has no durable cursor"));
  return AttemptView{*attempt, node->id()};
}

}  // namespace attempts

orvex_engine::Task<ServiceResult<ViewerNote>> Memory::suggest_viewer_note(std::string handle, std::string text,
                                                                         std::optional<std::string> source) const {
  // A source naming no message of this memory is the caller's mistake, not a failed change.
  if (source && !inner_->state.read([&](const auto& s) { return s.message(*source) != nullptr; })) {
    co_return std::unexpected(ServiceError::not_found(std::string(memory_domain::dag::viewer_notes::kSourceMessage)));
  }
  const Memory self = *this;
  auto suggested = std::make_shared<payload::ViewerNoteSuggested>(
      payload::ViewerNoteSuggested{memory_domain::ids::new_id("vn"), std::move(handle), std::move(text), std::move(source)});
  ServiceResult<memory_domain::dag::fold::Folded> folded = std::unexpected(ServiceError::internal("Viewer note task failed"));
  try {
    folded = co_await orvex_engine::blocking([self, suggested] { return self.commit(*suggested); });
  } catch (const std::exception&) {
  }
  if (!folded) co_return std::unexpected(std::move(folded.error()));
  auto note = orvex_json::from_value<ViewerNote>(folded->change);
  if (!note) co_return std::unexpected(ServiceError::internal("unexpected fold result: " + note.error().to_string()));
  co_return std::move(*note);
}

orvex_engine::Task<ServiceResult<void>> Memory::decide_viewer_note(std::string note_id, bool approve) const {
  const Memory self = *this;
  auto decided = std::make_shared<payload::ViewerNoteDecided>(payload::ViewerNoteDecided{std::move(note_id), approve});
  ServiceResult<memory_domain::dag::fold::Folded> folded = std::unexpected(ServiceError::internal("Viewer note task failed"));
  try {
    folded = co_await orvex_engine::blocking([self, decided] { return self.commit(*decided); });
  } catch (const std::exception&) {
  }
  if (!folded) co_return std::unexpected(std::move(folded.error()));
  co_return ServiceResult<void>{};
}

std::vector<ViewerNote> Memory::viewer_notes(bool pending_only) const {
  return inner_->state.read([&](const auto& s) {
    std::vector<ViewerNote> out;
    for (const auto& n : s.viewer_notes)
      if (!pending_only || n.status == NoteStatus::AwaitingHost) out.push_back(n);
    return out;
  });
}

memory_pipeline::context::ResponderContext Memory::context_scoped(std::string_view query,
                                                                  const std::optional<std::string>& conversation,
                                                                  const memory_domain::audience::Scope& scope) const {
  const auto copied = config();
  return inner_->state.read([&](const auto& s) {
    return inner_->responder.builder.build_scoped(s, query, copied, conversation, scope);
  });
}

void Memory::emit_attempt(const AttemptView& view) const {
  const auto& captured = view.state.captured;
  orvex_json::Object changed;
  changed.push_back("memory_id", captured.scope.memory_id);
  changed.push_back("conversation_id", captured.scope.conversation_id);
  changed.push_back("attempt_id", captured.attempt.id);
  changed.push_back("revision", view.state.revision);
  changed.push_back("node", view.node.text);
  changed.push_back("phase", orvex_json::to_value(captured.attempt.phase));
  emit("attempt.changed", orvex_json::Value(std::move(changed)));
}

ServiceResult<AttemptView> Memory::write_attempt_now(const std::string& attempt_id, payload::Payload p) const {
  auto read = ledger()->commit_and_read(std::move(p), [&](const auto& s) { return attempts::saved_view(s, attempt_id); });
  if (!read) return std::unexpected(ServiceError::from(read.error()));
  if (*read) emit_attempt(**read);
  return std::move(*read);
}

orvex_engine::Task<ServiceResult<AttemptView>> Memory::write_attempt(std::string attempt_id, payload::Payload p) const {
  const Memory self = *this;
  auto shared = std::make_shared<payload::Payload>(std::move(p));
  auto id = std::make_shared<std::string>(std::move(attempt_id));
  ServiceResult<AttemptView> view = std::unexpected(ServiceError::internal("Attempt persistence task failed"));
  try {
    view = co_await orvex_engine::blocking([self, shared, id] { return self.write_attempt_now(*id, std::move(*shared)); });
  } catch (const std::exception&) {
  }
  co_return view;
}

orvex_engine::Task<ServiceResult<AttemptView>> Memory::change_attempt(std::string attempt_id, std::uint64_t expected_revision,
                                                                     Phase phase) const {
  payload::AttemptChanged changed{attempt_id, expected_revision, phase};
  co_return co_await write_attempt(std::move(attempt_id), std::move(changed));
}

std::vector<std::pair<std::string, std::uint64_t>> Memory::unfinished_attempts() const {
  return inner_->state.read([](const auto& s) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& [id, a] : s.attempts) {
      const Phase phase = a.captured.attempt.phase;
      if (phase == Phase::Queued || phase == Phase::Running || phase == Phase::AwaitingApproval) out.emplace_back(id, a.revision);
    }
    return out;
  });
}

orvex_engine::Task<ServiceResult<void>> Memory::interrupt_unfinished_attempts() const {
  for (const auto& [id, revision] : unfinished_attempts()) {
    auto changed = co_await change_attempt(id, revision, Phase::Interrupted);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
  }
  co_return ServiceResult<void>{};
}

ServiceResult<void> Memory::interrupt_unfinished_attempts_now() const {
  for (const auto& [id, revision] : unfinished_attempts()) {
    auto changed = write_attempt_now(id, payload::AttemptChanged{id, revision, Phase::Interrupted});
    if (!changed) return std::unexpected(std::move(changed.error()));
  }
  return {};
}

}  // namespace memory_service::memory
