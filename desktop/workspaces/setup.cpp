#include "desktop/workspaces/setup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "desktop/settings/registry.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/timed.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/tools.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"

namespace orvex_workspaces::setup {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;
namespace apps = bridge::apps;
namespace registry = bridge::apps::registry;

void trace(orvex_host::host::Host& host, Value detail) { bridge::trace(host, "core", "setup", detail); }

Value texts(const std::vector<std::string>& list) {
  Array out;
  out.reserve(list.size());
  for (const std::string& text : list) out.emplace_back(text);
  return Value(std::move(out));
}

// The registry offer, made once per settings document: the snapshot tells whether it was made
// already, so later starts save nothing.
void offer_registry(orvex_host::host::Host& host) {
  auto& store = host.settings();
  const auto& offered = store.get()->setup.offered_registries;
  if (std::ranges::find(offered, orvex_settings::registry::default_registry_url()) != offered.end()) return;
  auto saved = store.update([](orvex_settings::settings::Settings& s) {
    (void)orvex_settings::registry::offer_default_registry(s.setup.offered_registries, s.registries);
  });
  if (!saved) trace(host, Value(Object{{"orvexRegistry", Value(saved.error().message)}}));
}

// Whether the installed folder is a symbolic link: the package is developed from a linked folder.
bool linked(const std::filesystem::path& installed) {
  if (installed.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(installed, ec));
}

const AppManifest* installed_manifest(const std::vector<AppManifest>& installed, std::string_view id) {
  auto found = std::ranges::find(installed, id, &AppManifest::id);
  return found == installed.end() ? nullptr : &*found;
}

// Whether the shipped entry goes in this time (see `seed`).
bool wanted(orvex_host::host::Host& host, const registry::RegistryEntry& entry,
            const std::vector<std::string>& seeded, const std::vector<AppManifest>& installed,
            const std::filesystem::path& installed_dir) {
  if (seeded.empty() || std::ranges::find(seeded, entry.id) == seeded.end()) return true;
  const AppManifest* manifest = installed_manifest(installed, entry.id);
  if (manifest == nullptr) return false;  // seeded once, since removed by the person
  namespace manifest_ns = orvex_wm_types::manifest;
  const auto shipped = entry.version.empty() ? std::nullopt : manifest_ns::parse_semver(entry.version);
  const auto present = manifest->version ? manifest_ns::parse_semver(*manifest->version) : std::nullopt;
  if (shipped && present && *shipped != *present) return *shipped > *present;
  // Equal or unreadable versions: only a shipped copy that changed since its last seeding goes in.
  return apps::seed_stamp::content_changed(host, entry.id, entry.source, installed_dir,
                                           apps::seed_stamp::path(host));
}

// Installs one entry; its id when it went in.
std::optional<std::string> install(orvex_host::host::Host& host, const registry::RegistryEntry& entry) {
  std::vector<std::string> asks;
  if (auto manifest = AppManifest::load(entry.source)) asks = registry::permission_keys(host, *manifest);
  auto installed = apps::install(host, entry.source);
  if (!installed) {
    trace(host, Value(Object{{"seedFailed", Value(entry.id)}, {"why", Value(installed.error().message)}}));
    return std::nullopt;
  }
  apps::seed_stamp::remember_copy(host, entry.id, entry.source, apps::app_dir(host, entry.id),
                                  apps::seed_stamp::path(host));
  auto saved = host.settings().update([&](orvex_settings::settings::Settings& s) {
    if (std::ranges::find(s.setup.seeded, entry.id) == s.setup.seeded.end()) s.setup.seeded.push_back(entry.id);
    s.approved_permissions.insert_or_assign(entry.id, asks);
  });
  if (!saved) trace(host, Value(Object{{"seeded", Value(entry.id)}, {"recordFailed", Value(saved.error().message)}}));
  trace(host, Value(Object{{"seeded", Value(entry.id)}, {"asks", texts(asks)}}));
  return entry.id;
}

}  // namespace

std::vector<std::string> seed(orvex_host::host::Host& host) {
  offer_registry(host);

  const std::optional<registry::BuiltIn> built_in = registry::built_in(host);
  std::vector<registry::RegistryEntry> entries = registry::built_in_entries(host);
  if (!built_in || !built_in->dir) {
    const std::vector<std::string> searched = built_in ? built_in->searched : std::vector<std::string>();
    const std::string places = orvex_text::join(searched, ", ");
    std::fprintf(stderr,
                 "[orvex-desktop] no bundled packages: this build ships without orvex-packages/examples, so nothing "
                 "can be installed or updated from it. Looked in: %s\n",
                 places.c_str());
    trace(host, Value(Object{{"bundledPackages", Value("missing")}, {"searched", texts(searched)}}));
    entries.clear();
  }

  // Packages developed from a linked folder are never touched.
  struct Candidate {
    registry::RegistryEntry entry;
    std::filesystem::path installed;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(entries.size());
  for (registry::RegistryEntry& entry : entries) {
    std::filesystem::path installed = apps::app_dir(host, entry.id);
    if (linked(installed)) {
      trace(host, Value(Object{{"skipped", Value(entry.id)}, {"reason", Value("linked")}}));
      continue;
    }
    candidates.push_back(Candidate{std::move(entry), std::move(installed)});
  }
  if (candidates.empty()) return {};

  const std::vector<AppManifest> installed = bridge::read<std::vector<AppManifest>>(
                                                 host, host.apps(), "installedManifests", Value())
                                                 .value_or(std::vector<AppManifest>());
  const std::vector<std::string> seeded = host.settings().get()->setup.seeded;
  std::vector<const registry::RegistryEntry*> chosen;
  for (const Candidate& c : candidates) {
    if (wanted(host, c.entry, seeded, installed, c.installed)) chosen.push_back(&c.entry);
  }

  std::vector<std::string> result;
  for (const registry::RegistryEntry* entry : chosen) {
    if (auto id = install(host, *entry)) result.push_back(std::move(*id));
  }
  return result;
}

namespace background {

namespace {

const std::shared_ptr<const orvex_clock::Clock>& system_clock() {
  // Never destroyed: the seeding thread is not joined and may still wait on it while the process
  // exits.
  static const auto* const clock =
      new std::shared_ptr<const orvex_clock::Clock>(std::make_shared<orvex_clock::SystemClock>());
  return *clock;
}

// The process's seeding, made once by `seed_in_background` and kept for the life of the process
// (the seeding thread is not joined).
std::atomic<std::shared_ptr<Seeding>*> g_seeding{nullptr};

}  // namespace

Seeding::Seeding(std::shared_ptr<const orvex_clock::Clock> clock)
    : clock_(clock ? std::move(clock) : system_clock()) {}

void Seeding::start(std::shared_ptr<orvex_host::host::Host> host, ThreadStarter start_thread) {
  // The thread keeps this run alive until it has opened the latch.
  std::function<void()> body = [host = std::move(host), self = shared_from_this()] {
    try {
      const std::vector<std::string> ids =
          orvex_telemetry::perf::timed("startup.seed", [&] { return seed(*host); });
      if (!ids.empty()) {
        const std::string line = "[orvex-desktop] installed bundled apps: " + orvex_text::join(ids, ", ") + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
      }
    } catch (const std::exception& e) {
      ORVEX_LOG_ERROR(kLogTarget, "seeding the bundled packages failed: {}", e.what());
    }
    self->latch_.open();
  };
  try {
    if (start_thread) {
      start_thread("wm-seed", std::move(body)).detach();
    } else {
      orvex_thread::start("wm-seed", std::move(body)).detach();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orvex-desktop] bundled packages not seeded this launch: %s\n", e.what());
    latch_.open();
  }
}

void Seeding::wait() const {
  if (latch_.wait_for(kSeededLimit, *clock_)) return;
  ORVEX_LOG_WARN(kLogTarget, "bundled packages still seeding after {}", orvex_clock::compact_duration(kSeededLimit));
}

orvex_engine::Task<void> seeded(std::shared_ptr<const Seeding> seeding) {
  if (!seeding || seeding->is_open()) co_return;
  co_await orvex_engine::blocking([seeding] { seeding->wait(); });
}

void seed_in_background(std::shared_ptr<orvex_host::host::Host> host) {
  std::shared_ptr<Seeding>* made = g_seeding.load();
  if (made == nullptr) {
    auto* fresh = new std::shared_ptr<Seeding>(
        std::make_shared<Seeding>(orvex_workspaces::workspaces::clock_handle(*host)));
    if (g_seeding.compare_exchange_strong(made, fresh)) {
      made = fresh;
    } else {
      delete fresh;  // another start made it first
    }
  }
  (*made)->start(std::move(host));
}

orvex_engine::Task<void> seeded() {
  std::shared_ptr<Seeding>* made = g_seeding.load();
  if (made == nullptr) return seeded(std::shared_ptr<const Seeding>());
  return seeded(*made);
}

void wait_seeded() {
  if (std::shared_ptr<Seeding>* made = g_seeding.load()) (*made)->wait();
}

}  // namespace background

namespace main_window {

void appear_without_animation(orvex_native_views::MainWindow&) {}

}  // namespace main_window

}  // namespace orvex_workspaces::setup
