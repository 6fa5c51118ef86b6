// The person's decisions about what a package may reach: the entry keys approved and declined,
// kept per package id in the settings document (`approvedPermissions`, `declinedPermissions`),
// read back against the package's current manifest, and the help sentence of each kind of entry.
//
// A package whose list becomes empty is removed from that map. An approval always wins over a
// decline; a decline is undone only by approving. `choose`, `approve`, `decline` and `store`
// change the settings value handed to them; callers run them inside a settings update so that the
// change is saved. Everything else is pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/registry.h"
#include "desktop/settings/settings.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_apps::permission_decisions {

using orvex_apps::registry::PermEntry;
using orvex_settings::settings::Settings;
using orvex_wm_types::manifest::AppManifest;

// The decisions about one package, computed from the settings and its manifest; never stored.
struct Decisions {
  std::vector<PermEntry> entries;     // every entry of the manifest, in entry order
  std::vector<std::string> approved;  // stored approvals that still name an entry
  std::vector<std::string> declined;  // stored declines that still name an entry, less the approved
  std::vector<PermEntry> undecided;   // entries neither approved nor declined, in entry order
  std::vector<std::string> secrets;   // the names of the manifest's secret entries, in entry order

  // The secret names whose "secret:" key is approved, in `secrets` order.
  std::vector<std::string> approved_secrets() const;
};

Decisions of(const AppManifest& manifest, const Settings& settings);

// The manifest's entry keys that occur in `keys`, in entry order, each once.
std::vector<std::string> only_asked(const AppManifest& manifest, const std::vector<std::string>& keys);

// A consent sheet's answer: the chosen entry keys are approved, every other entry key declined;
// stored decisions of keys the manifest no longer lists go. Answers the approved keys.
std::vector<std::string> choose(Settings& settings, const AppManifest& manifest,
                                const std::vector<std::string>& chosen);

// Adds approvals (which undo declines of the same keys); answers the new approved list.
std::vector<std::string> approve(Settings& settings, const AppManifest& manifest, const std::vector<std::string>& keys);

// Adds declines of keys that are not approved.
void decline(Settings& settings, const AppManifest& manifest, const std::vector<std::string>& keys);

// Replaces both lists of the package; an empty list removes the id from its map.
void store(Settings& settings, std::string_view package_id, std::vector<std::string> approved,
           std::vector<std::string> declined);

// The help sentence of the kind of the key (its text before the first ":"), or the empty text.
std::string_view help(std::string_view key);

}  // namespace orvex_apps::permission_decisions
