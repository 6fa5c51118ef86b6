#include "desktop/chat/context.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/chat/operations.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/work.h"
#include "desktop/shared/model/workspace.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace orvex_chat::context {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WorkItem;
using orvex_desktop_model::Workspace;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;

constexpr std::string_view kMemoryKey = "memory";

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value texts(const std::vector<std::string>& list) {
  Array out;
  out.reserve(list.size());
  for (const std::string& text : list) out.emplace_back(text);
  return out;
}

Value workspace_value(const Workspace* workspace) {
  if (workspace == nullptr) return {};
  Value git;
  if (const orvex_desktop_model::WorkspaceSource* source = workspace->primary(); source != nullptr && source->git) {
    git = Object{{"repo", source->git->repo}, {"branch", source->git->branch}};
  }
  return Object{{"id", workspace->id},
                {"name", workspace->name},
                {"folder", text_or_null(workspace->primary_path())},
                {"git", std::move(git)}};
}

Value active_item_value(const WorkItem& item) {
  return Object{{"id", item.id},
                {"title", item.title},
                {"status", orvex_json::word_of(item.status)},
                {"brief", item.description},
                {"priority", text_or_null(item.priority)},
                {"labels", texts(item.labels)},
                {"assignee", text_or_null(item.assignee)},
                {"checklist", orvex_json::to_value(item.checklist)},
                {"url", text_or_null(item.url)},
                {"source", item.source ? orvex_json::to_value(*item.source) : Value()}};
}

// The work value of a workspace whose backlog is not empty.
Value work_value(const Workspace& workspace) {
  const WorkItem* active = workspace.active_work();
  Array others;
  for (const WorkItem& item : workspace.backlog) {
    if (&item == active) continue;
    std::string line = item.id;
    line += " \u00b7 ";
    line += item.title;
    line += " [";
    line += orvex_json::word_of(item.status);
    line += "]";
    others.emplace_back(std::move(line));
  }
  return Object{{"active", active != nullptr ? active_item_value(*active) : Value()},
                {"backlogCount", static_cast<std::uint64_t>(workspace.backlog.size())},
                {"others", std::move(others)}};
}

Value window_value(const WindowInfo& window, bool folded) {
  Object out{{"id", window.id},
             {"kind", orvex_json::to_value(window.kind)},
             {"title", text_or_null(window.title)},
             {"url", text_or_null(window.url)},
             {"appId", text_or_null(window.app_id)}};
  if (folded) out.push_back("gadget", true);
  if (window.sticky) {
    out.push_back("sticky", true);
    out.push_back("workspaceId", text_or_null(window.workspace_id));
  }
  if (!window.tabs.empty()) {
    out.push_back("tabs", texts(window.tabs));
    out.push_back("activeTab", text_or_null(window.active_tab));
  }
  return out;
}

Value windows_value(core::ChatCore& core, const std::optional<std::string>& workspace_id) {
  const std::optional<std::string_view> shown = workspace_id ? std::optional<std::string_view>(*workspace_id)
                                                             : std::nullopt;
  Array out;
  for (const auto& [window, folded] : core.windows()) {
    if (window.host_id || !window.shown_in(shown)) continue;
    out.push_back(window_value(window, folded));
  }
  return out;
}

Value package_value(const AppManifest& manifest, const std::vector<std::string>& running) {
  Array commands;
  for (const auto& [name, command] : manifest.commands) {
    Object entry{{"name", name}};
    if (command.help) entry.push_back("help", *command.help);
    if (command.args) {
      if (const Object* args = command.args->if_object(); args != nullptr && !args->empty()) {
        Array keys;
        for (const auto& [key, shape] : *args) keys.emplace_back(key);
        entry.push_back("args", std::move(keys));
      }
    }
    commands.emplace_back(std::move(entry));
  }
  bool is_running = false;
  for (const std::string& id : running) is_running = is_running || id == manifest.id;
  Object out{{"id", manifest.id},
             {"call", "wm.apps." + manifest.id + ".<command>(args)"},
             {"running", is_running},
             {"commands", std::move(commands)}};
  if (manifest.tabs) out.push_back("everyCommandTakes", "tabId?: omit for the active tab");
  return out;
}

Value apps_value(core::ChatCore& core) {
  const std::vector<std::string> running = core.running_app_ids();
  Array out;
  for (const AppManifest& manifest : core.installed_apps()) out.push_back(package_value(manifest, running));
  return out;
}

Block block(std::string_view key, std::string_view label, Value value) {
  const std::uint64_t tokens = estimate_tokens(value);
  return Block{key, label, std::move(value), tokens};
}

void sum_tokens(Context& context) {
  context.total_tokens = 0;
  for (const Block& b : context.blocks) context.total_tokens += b.tokens;
}

}  // namespace

std::uint64_t estimate_tokens(const Value& value) {
  const std::uint64_t bytes = value.is_string() ? value.as_string().size() : orvex_json::compact_size(value);
  return (bytes + 3) / 4;
}

Context Context::with_memory(Value memory) const {
  Context out = *this;
  for (Block& b : out.blocks) {
    if (b.key != kMemoryKey) continue;
    b.tokens = estimate_tokens(memory);
    b.value = std::move(memory);
    break;
  }
  sum_tokens(out);
  return out;
}

Value Context::to_json() const {
  Array list;
  list.reserve(blocks.size());
  for (const Block& b : blocks) {
    list.emplace_back(Object{{"key", b.key}, {"label", b.label}, {"value", b.value}, {"tokens", b.tokens}});
  }
  return Object{{"blocks", std::move(list)}, {"totalTokens", total_tokens}};
}

std::string Context::to_text() const { return orvex_json::to_pretty_string(to_json()); }

namespace {

Context assemble_blocks(core::ChatCore& core, bool with_work) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = core.settings().get();
  const std::optional<std::string>& workspace_id = settings->active_workspace;
  const Workspace* workspace = nullptr;
  if (workspace_id) {
    for (const Workspace& candidate : settings->workspaces) {
      if (candidate.id == *workspace_id) {
        workspace = &candidate;
        break;
      }
    }
  }

  Value windows = windows_value(core, workspace_id);
  Value apps = apps_value(core);
  Value jobs = with_work ? core.jobs_context() : Value();
  Value operations = with_work ? operations::context_block(core) : Value();
  Value memory = core.memory_context();

  Context out;
  out.blocks.push_back(block("workspace", "Workspace", workspace_value(workspace)));
  if (workspace != nullptr && !workspace->backlog.empty()) {
    out.blocks.push_back(block("work", "Work", work_value(*workspace)));
  }
  out.blocks.push_back(block(kMemoryKey, "What is remembered", std::move(memory)));
  out.blocks.push_back(block("windows", "Windows on screen", std::move(windows)));
  out.blocks.push_back(block("apps", "Installed packages and their commands", std::move(apps)));
  if (with_work) {
    out.blocks.push_back(block("jobs", "Jobs in flight", std::move(jobs)));
    out.blocks.push_back(block("operations", "Operations not finished", std::move(operations)));
  }
  sum_tokens(out);
  return out;
}

}  // namespace

Context assemble(core::ChatCore& core) { return assemble_blocks(core, true); }

Context assemble_without_work(core::ChatCore& core) { return assemble_blocks(core, false); }

Value command(core::ChatCore& core) { return assemble(core).to_json(); }

}  // namespace orvex_chat::context
