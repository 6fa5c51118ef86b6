#include "desktop/apps/registry.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "desktop/wm-types/exec.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::registry {
namespace {

namespace consent = orvex_wm_types::manifest::consent;
using orvex_wm_types::manifest::Grant;
using orvex_wm_types::manifest::Permissions;
using orvex_wm_types::manifest::ReservedScope;
using orvex_wm_types::manifest::WebScope;

std::string app_open_line(const std::vector<std::string>& ids) {
  return "Open " + orvex_text::join(ids, ", ") + " in this package's workspace";
}

std::string reads_line(const std::vector<std::string>& names) {
  return "Let read-only tasks call what it says only reads, unchecked: " + orvex_text::join(names, ", ");
}

// The kinds of rows of the entry table, each listed and withdrawn its own way.
enum class Kind : std::uint8_t { List, Flag, Wm, Screen, Web, MediaSurface, OAuth, Secrets, Reads, Agent };

// One row of the entry table. A list row names its list and the function that words it; a flag
// row names its flag; the other rows read their own part of the manifest. `line` is the fixed
// sentence of the rows that have one.
struct Row {
  Kind kind;
  std::string_view name;
  std::vector<std::string> Permissions::*list = nullptr;
  std::string (*list_line)(const std::vector<std::string>&) = nullptr;
  Grant<ReservedScope> Permissions::*flag = nullptr;
  std::string_view line{};
};

// The entries in the order they are shown; restriction walks the same rows.
const Row kRows[] = {
    {.kind = Kind::List, .name = "exec", .list = &Permissions::exec, .list_line = &consent::exec_line},
    {.kind = Kind::List, .name = "http", .list = &Permissions::http, .list_line = &consent::http_line},
    {.kind = Kind::Flag, .name = "pty", .flag = &Permissions::pty, .line = "Open terminals"},
    {.kind = Kind::Wm, .name = "wm", .line = "Move, size, focus and close your other windows"},
    {.kind = Kind::Screen, .name = "screen", .line = "Capture your screen, including other apps' windows"},
    {.kind = Kind::Web, .name = "web", .line = "Open and drive web pages at any address"},
    {.kind = Kind::Flag, .name = "media", .flag = &Permissions::media,
     .line = "Show now-playing info and use the media keys"},
    {.kind = Kind::Flag, .name = "assistant", .flag = &Permissions::assistant,
     .line = "Show images and notes to the assistant"},
    {.kind = Kind::Flag, .name = "diagrams", .flag = &Permissions::diagrams,
     .line = "Draw Mermaid and D2 diagrams into pictures"},
    {.kind = Kind::Flag, .name = "overlay", .flag = &Permissions::overlay,
     .line = "Play effects like confetti over the whole workbench"},
    {.kind = Kind::Flag, .name = "perf", .flag = &Permissions::perf,
     .line = "Read how long Orvex's work takes: timings and traces, never content"},
    {.kind = Kind::Flag, .name = "memory", .flag = &Permissions::memory,
     .line = "Show what Orvex's memory learned, and let you forget, rename and review it in its window"},
    {.kind = Kind::Flag, .name = "sourcebook", .flag = &Permissions::sourcebook,
     .line = "Read and add to your SourceBooks, and let you remove books and sources in its window"},
    {.kind = Kind::List, .name = "apps", .list = &Permissions::apps, .list_line = &consent::apps_line},
    {.kind = Kind::List, .name = "appOpen", .list = &Permissions::app_open, .list_line = &app_open_line},
    {.kind = Kind::List, .name = "ai", .list = &Permissions::ai, .list_line = &consent::ai_line},
    {.kind = Kind::MediaSurface, .name = "mediaSurface"},
    {.kind = Kind::OAuth, .name = "oauth"},
    {.kind = Kind::Secrets, .name = "secret"},
    {.kind = Kind::Reads, .name = "reads"},
    {.kind = Kind::Agent, .name = "agent", .line = "Accept instructions from the assistant and other packages"},
};

// The key of the web grant: its scope's hosts as a list key when it names any, else "web".
std::string web_key(const Grant<WebScope>& web) {
  const WebScope* scope = web.scope();
  if (scope != nullptr && !scope->hosts.empty()) return list_key("web", scope->hosts);
  return "web";
}

std::string provider_key(std::string_view provider) { return "oauth:" + std::string(provider); }
std::string secret_key(std::string_view secret) { return "secret:" + std::string(secret); }

bool is_provider(const AppManifest& m, std::string_view name) { return m.oauth.contains(std::string(name)); }

// The secret names that get an entry of their own: trimmed, neither empty nor a sign-in provider
// (whose token the sign-in entry covers).
std::vector<std::string> own_secrets(const AppManifest& m) {
  std::vector<std::string> names;
  for (const std::string& raw : m.permissions.secrets) {
    const std::string_view name = orvex_text::trim(raw);
    if (!name.empty() && !is_provider(m, name)) names.emplace_back(name);
  }
  return names;
}

void add_row(const Row& row, const AppManifest& m, std::vector<PermEntry>& out) {
  const Permissions& p = m.permissions;
  const auto fixed = [&](std::string key) { out.push_back({std::move(key), std::string(row.line)}); };
  switch (row.kind) {
    case Kind::List:
      if (const auto& items = p.*row.list; !items.empty()) {
        out.push_back({list_key(row.name, items), row.list_line(items)});
      }
      return;
    case Kind::Flag:
      if ((p.*row.flag).requested()) fixed(std::string(row.name));
      return;
    case Kind::Wm:
      if (p.wm.requested()) fixed(std::string(row.name));
      return;
    case Kind::Screen:
      if (p.screen.requested()) fixed(std::string(row.name));
      return;
    case Kind::Web:
      if (p.web.requested()) fixed(web_key(p.web));
      return;
    case Kind::MediaSurface:
      if (p.media_surface) {
        out.push_back({consent::media_surface_key(*p.media_surface), consent::media_surface_line(*p.media_surface)});
      }
      return;
    case Kind::OAuth:
      for (const auto& [provider, declared] : m.oauth) {
        out.push_back({provider_key(provider), consent::oauth_line(provider)});
      }
      return;
    case Kind::Secrets:
      for (const std::string& name : own_secrets(m)) out.push_back({secret_key(name), consent::secret_line(name)});
      return;
    case Kind::Reads:
      if (const auto reads = m.declared_reads(); !reads.empty()) {
        out.push_back({list_key(row.name, reads), reads_line(reads)});
      }
      return;
    case Kind::Agent:
      if (m.agent) fixed(std::string(row.name));
      return;
  }
}

}  // namespace

std::vector<PermEntry> permission_entries(const AppManifest& manifest) {
  std::vector<PermEntry> entries;
  for (const Row& row : kRows) add_row(row, manifest, entries);
  return entries;
}

std::vector<std::string> permission_lines(const AppManifest& manifest) {
  std::vector<std::string> lines;
  for (PermEntry& entry : permission_entries(manifest)) lines.push_back(std::move(entry.line));
  return lines;
}

std::vector<std::string> permission_keys(const AppManifest& manifest) {
  std::vector<std::string> keys;
  for (PermEntry& entry : permission_entries(manifest)) keys.push_back(std::move(entry.key));
  return keys;
}

std::string list_key(std::string_view name, const std::vector<std::string>& items) {
  std::vector<std::string> trimmed;
  trimmed.reserve(items.size());
  for (const std::string& item : items) trimmed.emplace_back(orvex_text::trim(item));
  std::ranges::sort(trimmed);
  return std::string(name) + ":" + orvex_text::join(trimmed, ",");
}

std::vector<std::string> keys_from_stored(const AppManifest& manifest, const std::vector<std::string>& stored) {
  const std::vector<PermEntry> entries = permission_entries(manifest);
  std::vector<std::string> keys;
  for (const std::string& text : stored) {
    const auto found =
        std::ranges::find_if(entries, [&](const PermEntry& e) { return e.key == text || e.line == text; });
    if (found != entries.end()) keys.push_back(found->key);
  }
  return keys;
}

AppManifest apply_approval(const AppManifest& manifest, const std::vector<std::string>& approved) {
  const std::set<std::string, std::less<>> keys(approved.begin(), approved.end());
  const auto in = [&](std::string_view key) { return keys.contains(key); };
  const Permissions& asked = manifest.permissions;
  AppManifest out = manifest;
  Permissions& p = out.permissions;
  for (const Row& row : kRows) {
    switch (row.kind) {
      case Kind::List:
        if (const auto& items = asked.*row.list; !items.empty() && !in(list_key(row.name, items))) {
          (p.*row.list).clear();
        }
        break;
      case Kind::Flag:
        if ((asked.*row.flag).requested() && !in(row.name)) (p.*row.flag).value = false;
        break;
      case Kind::Wm:
        if (asked.wm.requested() && !in(row.name)) p.wm.value = false;
        break;
      case Kind::Screen:
        if (asked.screen.requested() && !in(row.name)) p.screen.value = false;
        break;
      case Kind::Web:
        if (asked.web.requested() && !in(web_key(asked.web))) p.web.value = false;
        break;
      case Kind::MediaSurface:
        if (asked.media_surface && !in(consent::media_surface_key(*asked.media_surface))) p.media_surface.reset();
        break;
      case Kind::OAuth:
        std::erase_if(out.oauth, [&](const auto& provider) { return !in(provider_key(provider.first)); });
        break;
      case Kind::Secrets:
        // A provider's secret holds its sign-in token: it goes with the sign-in's approval.
        p.secrets.clear();
        for (const std::string& raw : asked.secrets) {
          const std::string_view name = orvex_text::trim(raw);
          if (name.empty()) continue;
          if (is_provider(manifest, name) ? in(provider_key(name)) : in(secret_key(name))) p.secrets.emplace_back(name);
        }
        break;
      case Kind::Reads:
        if (const auto reads = manifest.declared_reads(); !reads.empty() && !in(list_key(row.name, reads))) {
          out.forget_declared_reads();
        }
        break;
      case Kind::Agent:
        break;
    }
  }
  return out;
}

AppManifest approved(const AppManifest& manifest, const orvex_settings::settings::Settings& settings) {
  const auto stored = settings.approved_permissions.find(manifest.id);
  if (stored == settings.approved_permissions.end()) return apply_approval(manifest, {});
  return apply_approval(manifest, keys_from_stored(manifest, stored->second));
}

}  // namespace orvex_apps::registry
