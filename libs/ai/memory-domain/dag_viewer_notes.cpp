#include "libs/ai/memory-domain/dag_viewer_notes.h"

#include <algorithm>

#include "libs/ai/memory-domain/dag_canonical_message.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::dag::viewer_notes {

namespace {

const audience::ViewerNote* find_note(const state::MemoryState& state, std::string_view id) {
  for (const auto& note : state.viewer_notes)
    if (note.id == id) return &note;
  return nullptr;
}

}  // namespace

std::expected<void, std::string> validate(const state::MemoryState& state, const payload::Payload& payload) {
  if (const auto* s = payload.get<payload::ViewerNoteSuggested>()) {
    if (auto ok = audience::validate_note(s->handle, s->text); !ok) return ok;
    if (!canonical_message::valid_id(s->note_id) || find_note(state, s->note_id) != nullptr ||
        state.node_of.contains(s->note_id))
      return std::unexpected(std::string(kIdentityMessage));
    if (s->source && state.message(*s->source) == nullptr) return std::unexpected(std::string(kSourceMessage));
    return {};
  }
  if (const auto* d = payload.get<payload::ViewerNoteDecided>()) {
    const auto* note = find_note(state, d->note_id);
    if (note == nullptr) return std::unexpected(std::string(kNotFoundMessage));
    if (note->status == audience::NoteStatus::Approved) return std::unexpected(std::string(kApprovedMessage));
  }
  return {};
}

fold::Folded apply(state::MemoryState& state, const payload::Payload& payload) {
  fold::Folded out;
  if (const auto* s = payload.get<payload::ViewerNoteSuggested>()) {
    audience::ViewerNote note;
    note.id = s->note_id;
    note.handle = std::string(orvex_text::trim(s->handle));
    note.text = std::string(orvex_text::trim(s->text));
    note.source = s->source;
    note.created_turn = state.turn;
    note.status = audience::NoteStatus::AwaitingHost;
    out.change = orvex_json::to_value(note);
    state.viewer_notes.push_back(std::move(note));
  } else if (const auto* d = payload.get<payload::ViewerNoteDecided>()) {
    if (d->approve) {
      for (auto& note : state.viewer_notes) {
        if (note.id != d->note_id) continue;
        note.status = audience::NoteStatus::Approved;
        break;
      }
    } else {
      std::erase_if(state.viewer_notes, [&](const auto& note) { return note.id == d->note_id; });
    }
    orvex_json::Object change;
    change.push_back("note_id", orvex_json::Value(d->note_id));
    change.push_back("approved", orvex_json::Value(d->approve));
    out.change = orvex_json::Value(std::move(change));
  }
  return out;
}

}  // namespace memory_domain::dag::viewer_notes
