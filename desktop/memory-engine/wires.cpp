#include "desktop/memory-engine/wires.h"

#include <algorithm>
#include <utility>

#include "libs/ai/dudo-memory-runtime/commands.h"
#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-host/tools.h"
#include "libs/ai/memory-host/views.h"
#include "libs/ai/memory-retrieval/navigation.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"
#include "desktop/wm-types/args.h"

namespace orvex_memory_engine::wires {

namespace code = orvex_wm_types::error::code;
namespace error = orvex_wm_types::error;
namespace margs = orvex_wm_types::args::memory;
namespace wargs = orvex_wm_types::args::wiki;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// ---- context ----

Reader reader_of(const Origin& origin) {
  using PublicChat = orvex_desktop_permissions::provenance::Channel::PublicChat;
  if (origin.is_public_chat()) {
    Viewers viewers;
    const auto add = [&viewers](const std::string& handle) {
      if (std::ranges::find(viewers.handles, handle) == viewers.handles.end()) viewers.handles.push_back(handle);
    };
    if (origin.channel.holds<PublicChat>()) add(origin.actor);
    for (const auto& hop : origin.lineage) {
      if (hop.from && hop.from->holds<PublicChat>()) add(hop.via);
    }
    return viewers;
  }
  if (origin.is_outside()) return Outside{};
  return Person{};
}

Ctx Ctx::create(const std::optional<Origin>& origin, bool live_turn, bool console, bool public_mode) {
  Ctx ctx;
  if (origin) {
    ctx.reader = reader_of(*origin);
  } else if (live_turn) {
    ctx.reader = Viewers{};
  }
  ctx.is_console = console;
  ctx.public_mode = public_mode;
  return ctx;
}

// ---- gates and errors ----

namespace {

ApiError forbidden(std::string message) { return ApiError(code::forbidden, std::move(message)); }
ApiError bad_args(std::string message) { return ApiError(code::bad_args, std::move(message)); }

}  // namespace

ApiError internal(std::string message) { return ApiError(code::internal, std::move(message)); }
ApiError not_found(std::string message) { return ApiError(code::not_found, std::move(message)); }

std::string public_mode_refusal(std::string_view name) {
  return "public mode is on, so " + std::string(name) + " stays closed and personal memory stays off the stream";
}

std::optional<ApiError> may_read(const Ctx& ctx, std::string_view name) {
  if (std::holds_alternative<Viewers>(ctx.reader)) return forbidden(std::string(name) + std::string(kViewerRead));
  if (ctx.public_mode && !ctx.is_console) return forbidden(public_mode_refusal(name));
  return std::nullopt;
}

std::optional<ApiError> person_only(const Ctx& ctx, std::string_view name) {
  if (ctx.is_console) return std::nullopt;
  return forbidden(std::string(name) + std::string(kPersonOnly));
}

Result<Grant> write(const Ctx& ctx, std::string_view viewer) {
  if (std::holds_alternative<Person>(ctx.reader)) return Grant::Direct;
  if (std::holds_alternative<Outside>(ctx.reader)) return std::unexpected(forbidden(std::string(kOutsideWrite)));
  const auto& handles = std::get<Viewers>(ctx.reader).handles;
  const bool answered = handles.empty() || std::ranges::any_of(handles, [viewer](const std::string& handle) {
                          return memory_domain::audience::same_viewer(handle, viewer);
                        });
  if (answered) return Grant::Suggestion;
  return std::unexpected(forbidden(std::string(kOtherViewer)));
}

Result<const Engine*> open(const Engine* engine) {
  if (engine == nullptr) return std::unexpected(ApiError(code::unavailable, std::string(kNotOpen)));
  return engine;
}

std::string slug_of(std::string_view page) { return memory_retrieval::navigation::normalise_slug(page, true); }

Value note_value(const memory_domain::audience::ViewerNote& note) { return orvex_json::to_value(note); }

// ---- the changes ----

namespace {

using memory_domain::state::MemoryState;

orvex_engine::Task<Result<Value>> forget(const Engine& engine, Value args) {
  Result<margs::ClaimArgs> parsed = error::parse<margs::ClaimArgs>(std::move(args));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string claim = std::move(parsed->claim);
  // A memory that does not load is a failed read, not a missing fact.
  auto memory = co_await engine.runtime->get(engine.memory->id());
  if (!memory) co_return std::unexpected(internal(std::move(memory.error())));
  const std::optional<std::string> page = (*memory)->state().read([&claim](const MemoryState& s) {
    auto found = s.wiki.find_claim(claim);
    return found ? std::optional<std::string>(found->first->slug) : std::nullopt;
  });
  if (!page) co_return std::unexpected(not_found(std::string(kFactMissing)));
  memory_domain::models::WikiOp op;
  op.op = memory_domain::models::WikiOpType::DeleteClaim;
  op.page_slug = *page;
  op.claim_id = claim;
  op.reason = std::string(kForgottenReason);
  memory_domain::dag::payload::Promotion edit;
  edit.ops.push_back(std::move(op));
  dudo_memory_runtime::MemoryHandle handle = *memory;
  // The fold reports a refused operation as an event, not as a failed commit.
  auto work = [handle, edit = std::move(edit)]() -> Result<std::optional<std::string>> {
    auto folded = handle->commit(edit);
    if (!folded) return std::unexpected(internal(folded.error().to_string()));
    std::optional<std::string> refused;
    for (auto& event : folded->events) {
      if (event.type == "wiki.op_rejected" && !refused) {
        const std::string* text = event.payload.string_at("error");
        refused = text != nullptr ? *text : std::string(kFactMissing);
      }
      handle->emit(event.type, std::move(event.payload));
    }
    return refused;
  };
  std::optional<Result<std::optional<std::string>>> done;
  try {
    done.emplace(co_await orvex_engine::blocking(std::move(work)));
  } catch (...) {
  }
  if (!done) co_return std::unexpected(internal("Memory forget task failed"));
  if (!*done) co_return std::unexpected(std::move(done->error()));
  if (**done) co_return std::unexpected(not_found(std::move(***done)));
  co_return Value(Object{{"forgotten", Value(claim)}});
}

// Brings back a memory set aside whole, as `memory.catalogue` lists it; the memory in use comes
// back at the next start.
orvex_engine::Task<Result<Value>> restore(const Engine& engine, Value args) {
  Result<margs::EntryArgs> parsed = error::parse<margs::EntryArgs>(std::move(args));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  auto restored = co_await engine.runtime->restore(std::move(parsed->entry));
  if (!restored) co_return std::unexpected(bad_args(std::move(restored.error())));
  co_return Value(Object{{"memory", Value(std::move(restored->memory))},
                         {"atNextStart", Value(restored->at_next_start)}});
}

orvex_engine::Task<Result<Value>> rename(const Engine& engine, Value args) {
  Result<margs::NameArgs> parsed = error::parse<margs::NameArgs>(std::move(args));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  auto renamed = co_await engine.runtime->rename(engine.memory->id(), std::move(parsed->name));
  if (!renamed) co_return std::unexpected(bad_args(std::move(renamed.error())));
  co_return Value(Object{{"name", Value(std::move(*renamed))}});
}

orvex_engine::Task<Result<Value>> decide(const Engine& engine, Value args) {
  Result<margs::DecideArgs> parsed = error::parse<margs::DecideArgs>(std::move(args));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::vector<memory_domain::audience::ViewerNote> waiting = engine.memory->viewer_notes(true);
  const bool known = std::ranges::any_of(waiting, [&](const auto& note) { return note.id == parsed->note; });
  if (!known) co_return std::unexpected(not_found("no note " + orvex_json::quoted(parsed->note) + " waits for the host"));
  auto decided = co_await engine.memory->decide_viewer_note(parsed->note, parsed->approve);
  if (!decided) co_return std::unexpected(internal(decided.error().to_string()));
  co_return Value(Object{{"note", Value(std::move(parsed->note))}, {"approved", Value(parsed->approve)}});
}

orvex_engine::Task<Result<Value>> suggest(const Engine& engine, margs::SuggestArgs args, Grant grant) {
  std::string_view handle = orvex_text::trim(args.viewer);
  while (handle.starts_with('@')) handle.remove_prefix(1);
  const std::string_view text = orvex_text::trim(args.note);
  if (handle.empty() || text.empty()) co_return std::unexpected(bad_args(std::string(kNoteNeeds)));
  if (memory_domain::text::char_len(text) > kNoteChars) {
    co_return std::unexpected(bad_args("a viewer note is at most " + std::to_string(kNoteChars) + " characters"));
  }
  auto note = co_await engine.memory->suggest_viewer_note(std::string(handle), std::string(text), std::move(args.source));
  if (!note && note.error().is<memory_service::error::service_error::NotFound>()) {
    co_return std::unexpected(not_found(note.error().to_string()));
  }
  if (!note) co_return std::unexpected(internal(note.error().to_string()));
  const bool direct = grant == Grant::Direct;
  if (direct) {
    auto decided = co_await engine.memory->decide_viewer_note(note->id, true);
    if (!decided) co_return std::unexpected(internal(decided.error().to_string()));
    // The answer shows the note as it now stands.
    note->status = memory_domain::audience::NoteStatus::Approved;
  }
  co_return Value(Object{{"note", note_value(*note)}, {"awaitingHost", Value(!direct)}});
}

// ---- the reads ----

Result<Value> folder(const Engine& engine, Value args) {
  Result<wargs::PathArgs> parsed = error::parse<wargs::PathArgs>(error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string slug = slug_of(parsed->path.value_or(std::string()));
  std::optional<Value> view = memory_host::views::folder(*engine.memory, slug);
  if (!view) return std::unexpected(not_found("memory has no folder " + orvex_json::quoted(slug)));
  return std::move(*view);
}

// `page`, or in its place `path` or `slug`.
Value with_page(Value args) {
  if (Object* object = args.if_object(); object != nullptr && !object->contains("page")) {
    for (std::string_view key : {"path", "slug"}) {
      if (const Value* given = object->find(key); given != nullptr && given->is_string()) {
        Value copy = *given;
        object->push_back("page", std::move(copy));
        break;
      }
    }
  }
  return args;
}

orvex_engine::Task<Result<Value>> page(const Engine& engine, Value args) {
  Result<wargs::PageArgs> parsed = error::parse<wargs::PageArgs>(with_page(std::move(args)));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string slug = slug_of(parsed->page);
  auto pages = co_await engine.runtime->content(engine.memory->id());
  if (!pages) co_return std::unexpected(internal(std::move(pages.error())));
  for (auto& view : *pages) {
    if (view.slug == slug) co_return orvex_json::to_value(view);
  }
  co_return std::unexpected(not_found("memory has no page " + orvex_json::quoted(slug) + "; wm.wiki.search finds pages"));
}

Result<Value> search(const Engine& engine, Value args) {
  Result<wargs::SearchArgs> parsed = error::parse<wargs::SearchArgs>(std::move(args));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::uint64_t limit = std::clamp<std::uint64_t>(parsed->limit.value_or(6), 1, 25);
  Value hits = memory_host::views::search(*engine.memory, parsed->query, limit);
  return Value(Object{{"query", Value(std::move(parsed->query))}, {"hits", std::move(hits)}});
}

orvex_engine::Task<Result<Value>> catalogue(const Engine& engine) {
  auto listed = co_await engine.runtime->catalogue();
  if (!listed) co_return std::unexpected(internal(std::move(listed.error())));
  Array memories;
  memories.reserve(listed->memories.size());
  for (const auto& meta : listed->memories) memories.push_back(orvex_json::to_value(meta));
  Object out;
  out.push_back("defaultId", Value(std::move(listed->default_memory)));
  out.push_back("selectedId", Value(std::move(listed->selected_memory)));
  out.push_back("memories", Value(std::move(memories)));
  out.push_back("live", engine.memory->summary());
  // What was set aside because it did not read, and when: whole memories in the trash, and files
  // of a memory kept beside its own.
  Array set_aside;
  for (auto& entry : listed->set_aside) {
    set_aside.push_back(Value(Object{{"memory", Value(std::move(entry.memory))},
                                     {"what", Value(std::move(entry.what))},
                                     {"at", Value(std::move(entry.at))},
                                     {"entry", Value(std::move(entry.entry))}}));
  }
  out.push_back("setAside", Value(std::move(set_aside)));
  // When the start had to select another memory than the selection named, and why.
  if (listed->notice) out.push_back("selectionNotice", Value(std::move(*listed->notice)));
  co_return Value(std::move(out));
}

orvex_engine::Task<Result<Value>> trace(const Engine& engine, Value args) {
  Result<margs::ClaimArgs> parsed = error::parse<margs::ClaimArgs>(std::move(args));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  auto traced = co_await engine.runtime->trace(engine.memory->id(), std::move(parsed->claim));
  if (!traced) co_return std::unexpected(not_found(std::move(traced.error())));
  co_return orvex_json::to_value(*traced);
}

Result<Value> tool(const Engine& engine, std::string_view name, const Value& args,
                   const std::optional<std::string>& conversation) {
  Value answer = memory_host::tools::call(*engine.memory, {}, conversation, name, args);
  const Value* ok = answer.find("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) return answer;
  const std::string* error = answer.string_at("error");
  return std::unexpected(not_found(error != nullptr ? *error : std::string(kNothing)));
}

bool is_tool_command(std::string_view name) {
  return name == "memory.related" || name == "memory.followLink" || name == "memory.getTurns" ||
         name == "memory.searchTurns";
}

}  // namespace

orvex_engine::Task<Result<Value>> read(const Engine& engine, std::string name, Value args,
                                       std::optional<std::string> conversation) {
  if (name == "memory.catalogue") co_return co_await catalogue(engine);
  if (name == "memory.dag") {
    Result<margs::DagArgs> parsed = error::parse<margs::DagArgs>(error::optional(std::move(args)));
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    co_return memory_host::views::dag(*engine.memory, parsed->after, parsed->limit.value_or(100));
  }
  if (name == "memory.node") {
    Result<margs::IdArgs> parsed = error::parse<margs::IdArgs>(std::move(args));
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    auto node = engine.memory->dag_node(parsed->id);
    if (!node) co_return std::unexpected(not_found(node.error().to_string()));
    co_return std::move(*node);
  }
  if (name == "memory.notes") {
    Result<margs::NotesArgs> parsed = error::parse<margs::NotesArgs>(error::optional(std::move(args)));
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    Array notes;
    for (const auto& note : engine.memory->viewer_notes(!parsed->all)) notes.push_back(note_value(note));
    co_return Value(Object{{"notes", Value(std::move(notes))}});
  }
  if (name == "memory.trace") co_return co_await trace(engine, std::move(args));
  if (name == "wiki.index") co_return folder(engine, std::move(args));
  if (name == "wiki.read") co_return co_await page(engine, std::move(args));
  if (name == "wiki.search") co_return search(engine, std::move(args));
  if (is_tool_command(name)) co_return tool(engine, name, args, conversation);
  co_return std::unexpected(ApiError(code::unknown_command, std::move(name)));
}

orvex_engine::Task<Result<Value>> dispatch_on(Ctx ctx, const Engine* engine, std::string name, Value args,
                                              std::optional<std::string> conversation) {
  if (name == "memory.forget" || name == "memory.rename" || name == "memory.decide" || name == "memory.restore") {
    if (auto refused = person_only(ctx, name)) co_return std::unexpected(std::move(*refused));
    Result<const Engine*> opened = open(engine);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    if (name == "memory.forget") co_return co_await forget(**opened, std::move(args));
    if (name == "memory.rename") co_return co_await rename(**opened, std::move(args));
    if (name == "memory.restore") co_return co_await restore(**opened, std::move(args));
    co_return co_await decide(**opened, std::move(args));
  }
  if (name == "memory.suggest") {
    Result<margs::SuggestArgs> parsed = error::parse<margs::SuggestArgs>(std::move(args));
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    Result<Grant> grant = write(ctx, orvex_text::trim(parsed->viewer));
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    Result<const Engine*> opened = open(engine);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return co_await suggest(**opened, std::move(*parsed), *grant);
  }
  if (auto refused = may_read(ctx, name)) co_return std::unexpected(std::move(*refused));
  Result<const Engine*> opened = open(engine);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return co_await read(**opened, std::move(name), std::move(args), std::move(conversation));
}

}  // namespace orvex_memory_engine::wires
