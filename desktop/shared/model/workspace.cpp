#include "desktop/shared/model/workspace.h"

#include "libs/platform/text/white_space.h"

namespace orvex_desktop_model {

std::string local_kind() { return "local"; }

std::string Workspace::display_name() const {
  std::string_view trimmed = orvex_text::trim(name);
  return trimmed.empty() ? id : std::string(trimmed);
}

const WorkspaceSource* Workspace::primary() const {
  for (const WorkspaceSource& s : sources) {
    if (s.primary) return &s;
  }
  return sources.empty() ? nullptr : &sources.front();
}

std::optional<std::string> Workspace::primary_path() const {
  const WorkspaceSource* s = primary();
  if (!s) return std::nullopt;
  return s->path;
}

std::optional<std::string> Workspace::branch() const {
  const WorkspaceSource* s = primary();
  if (!s || !s->git) return std::nullopt;
  return s->git->branch;
}

const WorkItem* Workspace::active_work() const {
  if (!active_item) return nullptr;
  for (const WorkItem& item : backlog) {
    if (item.id == *active_item) return &item;
  }
  return nullptr;
}

std::optional<std::string> Workspace::ticket_ref() const {
  const WorkItem* item = active_work();
  if (!item || !item->source || item->source->external_ref.empty()) return std::nullopt;
  return item->source->external_ref;
}

const WorkItem* Workspace::work_by_source(const WorkSource& source) const {
  const auto wanted = source.key();
  for (const WorkItem& item : backlog) {
    if (item.source && item.source->key() == wanted) return &item;
  }
  return nullptr;
}

}  // namespace orvex_desktop_model
