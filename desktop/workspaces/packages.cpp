#include "desktop/workspaces/packages.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/post.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/naming.h"
#include "desktop/workspaces/switching.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_workspaces::packages {

namespace {
namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// Whether `path` is `base` or lies under it, component by component.
bool under(const std::filesystem::path& base, const std::filesystem::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (p == path.end() || *b != *p) return false;
  }
  return true;
}

Value texts(const std::vector<std::string>& items) {
  Array out;
  out.reserve(items.size());
  for (const std::string& item : items) out.emplace_back(item);
  return Value(std::move(out));
}

Value rows(const std::vector<Value>& items) { return Value(Array(items.begin(), items.end())); }

const std::string& text_at(const Value& row, std::string_view key) { return row.find(key)->as_string(); }

}  // namespace

std::filesystem::path canonical(const std::filesystem::path& path) {
  return workspaces::canonical_or_given(path);
}

bool inside(const Workspace& workspace, const std::filesystem::path& path) {
  const std::filesystem::path target = packages::canonical(path);
  return std::ranges::any_of(workspace.sources, [&](const orvex_desktop_model::WorkspaceSource& source) {
    return under(packages::canonical(source.path), target);
  });
}

std::optional<std::string> record(Host& host, std::string_view package_id, const std::filesystem::path& path,
                                  bool flow) {
  const std::optional<std::string> active = workspaces::active_id(host);
  if (!active) return std::nullopt;
  const std::optional<Workspace> workspace = workspaces::get(host, *active);
  if (!workspace) return std::nullopt;
  if (!flow && !inside(*workspace, path)) return std::nullopt;
  const std::string stored = workspaces::path_text(packages::canonical(path));
  for (const WorkspacePackage& entry : workspace->packages) {
    if (entry.id == package_id && entry.path == stored) return workspace->id;
  }
  auto saved = host.settings().update([&](orvex_settings::settings::Settings& s) {
    for (Workspace& w : s.workspaces) {
      if (w.id != workspace->id) continue;
      std::erase_if(w.packages, [&](const WorkspacePackage& p) { return p.id == package_id; });
      w.packages.push_back(WorkspacePackage{std::string(package_id), stored});
      break;
    }
  });
  if (!saved) return std::nullopt;
  bridge::trace(host, "workspace", "packageRecorded",
                Value(Object{{"workspace", Value(workspace->id)},
                             {"appId", Value(std::string(package_id))},
                             {"flow", Value(flow)}}));
  return workspace->id;
}

std::vector<std::string> forget(Host& host, std::string_view package_id) {
  std::vector<std::string> held;
  for (const Workspace& w : workspaces::list(host)) {
    if (std::ranges::any_of(w.packages, [&](const WorkspacePackage& p) { return p.id == package_id; }))
      held.push_back(w.id);
  }
  if (held.empty()) return held;
  auto saved = host.settings().update([&](orvex_settings::settings::Settings& s) {
    for (Workspace& w : s.workspaces)
      std::erase_if(w.packages, [&](const WorkspacePackage& p) { return p.id == package_id; });
  });
  if (!saved) ORVEX_LOG_WARN(kLogTarget, "forget package {}: {}", package_id, saved.error().message);
  return held;
}

Plan plan(const Workspace& workspace, const WorkspacePackage& entry, const std::optional<std::string>& current) {
  std::error_code error;
  const std::filesystem::path path(entry.path);
  if (!std::filesystem::is_directory(path, error)) return Plan{Plan::Outcome::missing, entry.path + " is gone"};
  if (!std::filesystem::is_regular_file(path / "manifest.json", error))
    return Plan{Plan::Outcome::missing, entry.path + " has no manifest.json"};
  if (current) {
    if (packages::canonical(*current) == packages::canonical(path)) return Plan{Plan::Outcome::already_linked, {}};
    return Plan{Plan::Outcome::offer, entry.id + " is linked from " + *current + " right now"};
  }
  if (inside(workspace, path)) return Plan{Plan::Outcome::link, {}};
  return Plan{Plan::Outcome::offer, entry.path + " is outside the workspace folder"};
}

Value row(const WorkspacePackage& entry, std::string_view reason) {
  return Value(Object{{"id", Value(entry.id)}, {"path", Value(entry.path)}, {"reason", Value(std::string(reason))}});
}

Value Report::to_json(std::string_view workspace_id) const {
  return Value(Object{{"workspaceId", Value(std::string(workspace_id))},
                      {"relinked", texts(relinked)},
                      {"alreadyLinked", texts(already_linked)},
                      {"offered", rows(offered)},
                      {"missing", rows(missing)},
                      {"failed", rows(failed)}});
}

std::optional<Value> relink(Host& host, std::string_view workspace_id) {
  const std::optional<Workspace> workspace = workspaces::get(host, workspace_id);
  if (!workspace || workspace->packages.empty()) return std::nullopt;
  const std::map<std::string, std::string> linked = bridge::apps::linked_sources(host);
  Report report;
  for (const WorkspacePackage& entry : workspace->packages) {
    const auto found = linked.find(entry.id);
    const std::optional<std::string> current =
        found == linked.end() ? std::nullopt : std::optional<std::string>(found->second);
    const Plan planned = plan(*workspace, entry, current);
    switch (planned.outcome) {
      case Plan::Outcome::already_linked:
        report.already_linked.push_back(entry.id);
        break;
      case Plan::Outcome::link: {
        auto linked_now = bridge::apps::link(host, entry.path, false);
        if (!linked_now) {
          report.failed.push_back(row(entry, linked_now.error().message));
          break;
        }
        report.relinked.push_back(entry.id);
        auto apps = host.apps();
        if (apps && apps->is_running(entry.id)) {
          if (orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global()) {
            orvex_engine::Task<void> reload = reload_if_running(host.arc(), entry.id);
            (void)orvex_engine::spawn(*engine, std::move(reload));
          }
        }
        break;
      }
      case Plan::Outcome::missing:
        report.missing.push_back(row(entry, planned.reason));
        break;
      case Plan::Outcome::offer:
        report.offered.push_back(row(entry, planned.reason));
        break;
    }
  }
  Value json = report.to_json(workspace->id);
  if (!report.offered.empty() || !report.missing.empty() || !report.failed.empty()) {
    const std::string name = workspace->display_name();
    std::string body = "Opening " + name + " left these packages unlinked. Ask the person before linking any.\n";
    std::vector<std::string> lines;
    for (const Value& r : report.offered) {
      const std::string& path = text_at(r, "path");
      lines.push_back("- " + text_at(r, "id") + " (" + path + "): " + text_at(r, "reason") +
                      ". To link it: wm.app.link(" + orvex_json::to_string(Value(path)) + ")");
    }
    for (const std::vector<Value>* list : {&report.missing, &report.failed}) {
      for (const Value& r : *list) lines.push_back("- " + text_at(r, "id") + " could not be linked: " + text_at(r, "reason"));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) body += "\n";
      body += lines[i];
    }
    orvex_wm_types::post::PostArgs post;
    post.kind = "message";
    post.to = "system";
    post.subject = "Packages of " + name + " to link again";
    post.body = std::move(body);
    post.payload = json;
    post.wake = false;
    post.dedupe_key = "workspace-packages:" + workspace->id;
    post.workspace_id = workspace->id;
    (void)bridge::inbox::post(host, "workspace", post);
  }
  return json;
}

Result<Value> enter(Host& host, std::string_view workspace_id) {
  Result<Value> switched = workspaces::switch_to(host, workspace_id);
  if (!switched) return switched;
  if (std::optional<Value> report = relink(host, workspace_id)) {
    if (switched->is_object()) switched->as_object().set("packages", std::move(*report));
  }
  return switched;
}

Result<Value> switch_command(Host& host, Value args) {
  auto parsed = orvex_wm_types::error::parse<orvex_wm_types::args::workspace::WorkspaceIdArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto id = workspaces::naming::resolve_ref(host, parsed->id);
  if (!id) return std::unexpected(std::move(id.error()));
  return enter(host, *id);
}

}  // namespace orvex_workspaces::packages

namespace orvex_workspaces::workspaces {

namespace code = orvex_wm_types::error::code;

Result<orvex_json::Value> step(Host& host, std::int32_t delta) {
  const std::vector<Workspace> all = list(host);
  if (all.empty()) return std::unexpected(ApiError(code::not_found, "no workspaces"));
  const std::optional<std::string> active = active_id(host);
  std::size_t current = 0;
  if (active) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].id == *active) {
        current = i;
        break;
      }
    }
  }
  const auto n = static_cast<std::int64_t>(all.size());
  const std::int64_t r = ((static_cast<std::int64_t>(delta) % n) + n) % n;
  const auto target = static_cast<std::size_t>((static_cast<std::int64_t>(current) + r) % n);
  return packages::enter(host, all[target].id);
}

Result<orvex_json::Value> next_command(Host& host) { return step(host, 1); }
Result<orvex_json::Value> prev_command(Host& host) { return step(host, -1); }

}  // namespace orvex_workspaces::workspaces
