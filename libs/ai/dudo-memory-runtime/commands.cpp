#include "libs/ai/dudo-memory-runtime/commands.h"

#include <algorithm>
#include <utility>

#include "libs/ai/dudo-memory-runtime/manage.h"
#include "libs/ai/dudo-memory-runtime/runtime.h"
#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/engine/engine.h"

namespace dudo_memory_runtime {
namespace commands {

using memory_domain::models::WikiClaim;
using memory_domain::models::WikiPage;
using orvex_json::Value;

WikiPageView page_view(const memory_domain::wiki::Wiki& wiki, const WikiPage& page) {
  WikiPageView view;
  view.slug = page.slug;
  view.title = page.title;
  view.summary = page.summary;
  view.markdown = wiki.to_markdown(page.slug).value_or(std::string());
  if (page.kind) view.kind = enum_str(page.kind->value());
  view.updated_turn = static_cast<std::int64_t>(page.updated_turn);
  view.claims.reserve(page.claims.size());
  for (const WikiClaim& claim : page.claims) {
    view.claims.push_back(ClaimView{claim.id, claim.text, enum_str(claim.status), claim.section});
  }
  return view;
}

std::vector<WikiPageView> page_views(const memory_domain::state::MemoryState& state) {
  std::vector<const WikiPage*> pages;
  pages.reserve(state.wiki.pages.size());
  for (const auto& entry : state.wiki.pages) pages.push_back(&entry.second);
  std::ranges::sort(pages, {}, &WikiPage::slug);
  std::vector<WikiPageView> views;
  views.reserve(pages.size());
  for (const WikiPage* page : pages) views.push_back(page_view(state.wiki, *page));
  return views;
}

namespace {

std::string text_at(const Value& item, std::string_view key) {
  const std::string* text = item.string_at(key);
  return text != nullptr ? *text : std::string();
}

std::vector<std::string> texts_of(const Value& trace, std::string_view key) {
  std::vector<std::string> out;
  const Value* list = trace.find(key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& item : list->as_array()) {
    if (const std::string* text = item.string_at("text")) out.push_back(*text);
  }
  return out;
}

}  // namespace

TraceView trace_view(const Value& trace) {
  TraceView view;
  view.reflections = texts_of(trace, "reflections");
  view.observations = texts_of(trace, "observations");
  if (const Value* messages = trace.find("messages"); messages != nullptr && messages->is_array()) {
    for (const Value& item : messages->as_array()) {
      view.messages.push_back(TraceMessage{text_at(item, "role"), text_at(item, "content")});
    }
  }
  return view;
}

std::optional<TraceView> trace_of(const memory_domain::state::MemoryState& state, std::string_view claim_id) {
  std::optional<memory_domain::state::ClaimTrace> trace = state.trace_claim(claim_id);
  if (!trace) return std::nullopt;
  return trace_view(orvex_json::to_value(*trace));
}

}  // namespace commands

template <class T>
using Outcome = std::expected<T, std::string>;

orvex_engine::Task<Outcome<std::vector<commands::WikiPageView>>> MemoryRuntime::content(std::string id) const {
  auto memory = co_await get(std::move(id));
  if (!memory) co_return std::unexpected(std::move(memory.error()));
  co_return (*memory)->state().read([](const memory_domain::state::MemoryState& s) { return commands::page_views(s); });
}

orvex_engine::Task<Outcome<commands::TraceView>> MemoryRuntime::trace(std::string id, std::string claim) const {
  auto memory = co_await get(std::move(id));
  if (!memory) co_return std::unexpected(std::move(memory.error()));
  std::optional<commands::TraceView> view = (*memory)->state().read(
      [&claim](const memory_domain::state::MemoryState& s) { return commands::trace_of(s, claim); });
  if (!view) co_return std::unexpected(std::string(commands::kFactNotFound));
  co_return std::move(*view);
}

orvex_engine::Task<Outcome<std::string>> MemoryRuntime::rename(std::string id, std::string name) const {
  Outcome<std::string> valid = manage::valid_name(name);
  if (!valid) co_return std::unexpected(std::move(valid.error()));
  auto memory = co_await get(std::move(id));
  if (!memory) co_return std::unexpected(std::move(memory.error()));
  MemoryHandle handle = std::move(*memory);
  auto work = [handle, name = std::move(*valid)]() -> Outcome<std::string> {
    const memory_service::memory::Memory& m = *handle;
    auto committed = m.commit(memory_domain::dag::payload::Renamed{name});
    if (!committed) return std::unexpected(committed.error().to_string());
    std::string before;
    {
      std::lock_guard lock(m.inner()->meta_mu);
      before = std::exchange(m.inner()->meta.name, name);
    }
    m.save_meta();
    for (auto& event : committed->events) m.emit(event.type, std::move(event.payload));
    m.emit("memory.renamed", orvex_json::Object{{"before", orvex_json::Value(std::move(before))}, {"after", orvex_json::Value(name)}});
    return m.meta().name;
  };
  std::optional<Outcome<std::string>> done;
  try {
    done.emplace(co_await orvex_engine::blocking(std::move(work)));
  } catch (...) {
  }
  if (!done) co_return std::unexpected(std::string("Memory rename task failed"));
  co_return std::move(*done);
}

}  // namespace dudo_memory_runtime
