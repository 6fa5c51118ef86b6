// What a package asks to reach, as the person sees it: the manifest's permission entries, each
// with a stable key and one plain-language line, and the manifest cut down to the keys the person
// approved, which is what every package instance runs with.
//
// Keys are plain names ("pty", "wm", "agent", ...), list keys ("exec:git,ls": the name, ":" and
// the list's trimmed items sorted by bytes and joined with ","), per-name keys ("oauth:github",
// "secret:token") and the media surface key. A list key carries its items, so changing a list in
// the manifest gives a new key that an earlier approval does not cover.
//
// Everything here is pure over its arguments and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_apps::registry {

using orvex_wm_types::manifest::AppManifest;

// One permission a package asks for.
struct PermEntry {
  std::string key;   // the stable identity of the entry, under which decisions are stored
  std::string line;  // the sentence shown to the person
  friend bool operator==(const PermEntry&, const PermEntry&) = default;
};

// Every entry of the manifest, in the fixed order of the kinds (programs, hosts, terminals,
// windows, screen, web, the flag permissions, packages, AI, media surface, sign-ins, keys,
// read-only commands, agent). A flag or grant is listed when the manifest asks for it (true or a
// scope object); a list when it is not empty.
std::vector<PermEntry> permission_entries(const AppManifest& manifest);
std::vector<std::string> permission_lines(const AppManifest& manifest);
std::vector<std::string> permission_keys(const AppManifest& manifest);

// `name`, ":" and the items trimmed, sorted by bytes and joined with "," (duplicates kept).
std::string list_key(std::string_view name, const std::vector<std::string>& items);

// For each stored text in order, the key of the first entry whose key or line (the older stored
// form) is that text; texts that name no entry are dropped.
std::vector<std::string> keys_from_stored(const AppManifest& manifest, const std::vector<std::string>& stored);

// A copy of the manifest with every permission whose key is not in `approved` withdrawn: lists
// emptied, flags and grants false, the media surface removed, sign-ins and keys dropped, and the
// read-only declarations of commands forgotten. The agent section stays as it is.
AppManifest apply_approval(const AppManifest& manifest, const std::vector<std::string>& approved);

// The manifest restricted to what `approvedPermissions` of the settings holds for its id; with
// nothing stored, every listed permission is withdrawn.
AppManifest approved(const AppManifest& manifest, const orvex_settings::settings::Settings& settings);

}  // namespace orvex_apps::registry
