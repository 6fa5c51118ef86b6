#include "desktop/apps/permission_decisions.h"

#include <algorithm>
#include <set>
#include <utility>

#include "libs/platform/text/sorted_table.h"

namespace orvex_apps::permission_decisions {
namespace {

using Keys = std::vector<std::string>;

struct Help {
  std::string_view kind;
  std::string_view sentence;
};

// By kind, in byte order.
constexpr Help kHelp[] = {
    {"agent", "Lets the assistant and other packages send it instructions."},
    {"ai", "Uses the AI providers you set up; what it costs goes on your keys."},
    {"appOpen", "Opens these packages in its workspace, which may start their agent processes."},
    {"apps", "Calls commands in these other packages."},
    {"assistant", "Hands pictures and notes to the assistant so it can see them."},
    {"diagrams", "Turns diagram text into pictures."},
    {"exec", "Starts these programs on your computer, and no others."},
    {"http", "Sends and receives data at these web addresses, and no others."},
    {"media", "Reads what is playing and presses play, pause and skip."},
    {"mediaSurface",
     "Runs a player page you cannot see that may reach only these web addresses; it starts sound only after you "
     "click the package's window."},
    {"memory",
     "Shows what Orvex remembers from your conversations, and changes it only when you click in its window."},
    {"oauth", "Signs in to this service for you. The package never sees your password."},
    {"overlay", "Draws short effects over everything on the workbench."},
    {"perf", "Sees how long Orvex's work took and what was running, but not what it was about."},
    {"pty", "Opens a command line, which can run anything you could type."},
    {"screen", "Takes pictures of your screen, which can show anything that is open."},
    {"secret", "Keeps a key you type in yourself, in Orvex's vault, where only this package can read it."},
    {"sourcebook",
     "Reads and adds to your SourceBooks, and removes a book or a source only when you click in its window."},
    {"web", "Opens web pages in a window it controls, and can read, click and type in them."},
    {"wm", "Arranges the other windows on your workbench."},
};
static_assert(orvex_text::strictly_sorted(kHelp, &Help::kind));

bool contains(const Keys& keys, std::string_view key) { return std::ranges::find(keys, key) != keys.end(); }

const Keys& stored_for(const orvex_settings::settings::PermissionKeys& map, const std::string& id) {
  static const Keys kNone;
  const auto found = map.find(id);
  return found == map.end() ? kNone : found->second;
}

void put(orvex_settings::settings::PermissionKeys& map, std::string_view id, Keys keys) {
  if (keys.empty()) {
    map.erase(std::string(id));
  } else {
    map.insert_or_assign(std::string(id), std::move(keys));
  }
}

Keys without(Keys keys, const Keys& taken) {
  std::erase_if(keys, [&](const std::string& key) { return contains(taken, key); });
  return keys;
}

}  // namespace

std::vector<std::string> Decisions::approved_secrets() const {
  std::vector<std::string> names;
  for (const std::string& name : secrets) {
    if (contains(approved, "secret:" + name)) names.push_back(name);
  }
  return names;
}

Decisions of(const AppManifest& manifest, const Settings& settings) {
  Decisions d;
  d.entries = registry::permission_entries(manifest);
  d.approved = registry::keys_from_stored(manifest, stored_for(settings.approved_permissions, manifest.id));
  d.declined =
      without(registry::keys_from_stored(manifest, stored_for(settings.declined_permissions, manifest.id)), d.approved);
  for (const PermEntry& entry : d.entries) {
    if (!contains(d.approved, entry.key) && !contains(d.declined, entry.key)) d.undecided.push_back(entry);
    if (entry.key.starts_with("secret:")) d.secrets.push_back(entry.key.substr(std::string_view("secret:").size()));
  }
  return d;
}

std::vector<std::string> only_asked(const AppManifest& manifest, const std::vector<std::string>& keys) {
  Keys asked;
  for (std::string& key : registry::permission_keys(manifest)) {
    if (contains(keys, key) && !contains(asked, key)) asked.push_back(std::move(key));
  }
  return asked;
}

std::vector<std::string> choose(Settings& settings, const AppManifest& manifest,
                                const std::vector<std::string>& chosen) {
  Keys approved;
  Keys declined;
  for (std::string& key : registry::permission_keys(manifest)) {
    (contains(chosen, key) ? approved : declined).push_back(std::move(key));
  }
  store(settings, manifest.id, approved, std::move(declined));
  return approved;
}

std::vector<std::string> approve(Settings& settings, const AppManifest& manifest,
                                 const std::vector<std::string>& keys) {
  const Decisions now = of(manifest, settings);
  Keys wanted = now.approved;
  wanted.insert(wanted.end(), keys.begin(), keys.end());
  Keys approved = only_asked(manifest, wanted);
  store(settings, manifest.id, approved, without(now.declined, approved));
  return approved;
}

void decline(Settings& settings, const AppManifest& manifest, const std::vector<std::string>& keys) {
  Decisions now = of(manifest, settings);
  Keys wanted = now.declined;
  for (const std::string& key : keys) {
    if (!contains(now.approved, key)) wanted.push_back(key);
  }
  store(settings, manifest.id, std::move(now.approved), only_asked(manifest, wanted));
}

void store(Settings& settings, std::string_view package_id, std::vector<std::string> approved,
           std::vector<std::string> declined) {
  put(settings.approved_permissions, package_id, std::move(approved));
  put(settings.declined_permissions, package_id, std::move(declined));
}

std::string_view help(std::string_view key) {
  const std::string_view kind = key.substr(0, key.find(':'));
  const Help* found = orvex_text::find_sorted(kHelp, kind, &Help::kind);
  return found == nullptr ? std::string_view() : found->sentence;
}

}  // namespace orvex_apps::permission_decisions
