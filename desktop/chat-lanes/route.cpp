#include "desktop/chat-lanes/route.h"

#include <algorithm>
#include <set>
#include <utility>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat/core.h"
#include "desktop/shared/text/slug.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_chat_lanes::lanes::route {
namespace {

// Phrases by which a person asks for the browser, matched in the lower-cased text.
constexpr std::string_view kBrowserAsks[] = {
    "in the browser",  "in a browser",        "use the browser",  "using the browser", "with the browser",
    "via the browser", "through the browser", "open the browser", "in chrome",         "in safari",
};

// Words of package ids and names too widely shared to name one package. Kept in byte order.
constexpr std::string_view kNotKeys[] = {
    "a",     "agent",  "ai",   "and", "app",         "bench",  "chat",   "design", "for", "issue",
    "local", "memory", "note", "of",  "performance", "search", "studio", "the",    "work",
};
static_assert(orvex_text::strictly_sorted(kNotKeys));

// The number of commands a plan to use a package names.
constexpr std::size_t kPlanCommands = 8;

// The words of a text as a set, to look keys up in.
std::set<std::string, std::less<>> word_set(std::string_view text) {
  std::vector<std::string> list = words(text);
  return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

// The candidate with the most keys among the words (ties: the smallest id), or null when none has
// one.
const Candidate* by_name(std::span<const Candidate> candidates, const std::set<std::string, std::less<>>& words) {
  const Candidate* best = nullptr;
  std::size_t best_found = 0;
  for (const Candidate& candidate : candidates) {
    std::size_t found = 0;
    for (const std::string& key : candidate.keys()) found += words.contains(key) ? 1 : 0;
    if (found == 0) continue;
    if (best == nullptr || found > best_found || (found == best_found && candidate.id < best->id)) {
      best = &candidate;
      best_found = found;
    }
  }
  return best;
}

Plan use(const Candidate& candidate, By by) {
  const std::size_t shown = std::min(candidate.commands.size(), kPlanCommands);
  std::vector<std::string> commands(candidate.commands.begin(), candidate.commands.begin() + shown);
  return Plan{UsePackage{.package = candidate.id, .commands = std::move(commands), .by = by}};
}

std::string_view by_word(By by) { return by == By::name ? "name" : "job"; }

struct ToJson {
  orvex_json::Object operator()(const UsePackage& p) const {
    return {{"via", "package"}, {"package", p.package}, {"by", by_word(p.by)}};
  }
  orvex_json::Object operator()(const InstallPackage& p) const {
    return {{"via", "install"}, {"package", p.package}, {"by", by_word(p.by)}};
  }
  orvex_json::Object operator()(const BrowserAsked&) const { return {{"via", "browser"}, {"reason", "asked"}}; }
  orvex_json::Object operator()(const Ambiguous& p) const {
    orvex_json::Array ids(p.packages.begin(), p.packages.end());
    return {{"via", "browser"}, {"reason", "ambiguous"}, {"packages", std::move(ids)}};
  }
  orvex_json::Object operator()(const NoPackage&) const { return {{"via", "browser"}, {"reason", "noPackage"}}; }
};

struct Rule {
  std::optional<std::string> operator()(const UsePackage& p) const {
    std::string commands;
    for (const std::string& command : p.commands) {
      if (!commands.empty()) commands += ", ";
      commands += command;
    }
    return "route: the installed `" + p.package + "` package fits this (" + commands +
           "). If it does the action, use wm.apps." + p.package +
           ".<command>, not the browser; use the browser only if its call fails, and say which run failed.";
  }
  std::optional<std::string> operator()(const InstallPackage& p) const {
    return "route: nothing installed fits this, but the `" + p.package + "` package (" + p.name +
           ") may. If it would do the action, do not use the browser for it; list \"install " + p.name +
           "\" in notDone so the person is offered it, unless they asked for the browser.";
  }
  std::optional<std::string> operator()(const BrowserAsked&) const {
    return "route: the person asked for the browser; use wm.browser (playbook:browser-use).";
  }
  std::optional<std::string> operator()(const Ambiguous&) const { return std::nullopt; }
  std::optional<std::string> operator()(const NoPackage&) const { return std::nullopt; }
};

// Why the browser was used under each plan, when the planned package's call did not fail.
struct BrowserReason {
  std::string_view operator()(const UsePackage&) const { return "unexplained"; }
  std::string_view operator()(const InstallPackage&) const { return "notInstalled"; }
  std::string_view operator()(const BrowserAsked&) const { return "asked"; }
  std::string_view operator()(const Ambiguous&) const { return "ambiguous"; }
  std::string_view operator()(const NoPackage&) const { return "noPackage"; }
};

bool run_failed(const registry::Step& step) {
  if (!step.result) return false;
  const orvex_json::Value* ok = step.result->find("ok");
  return ok != nullptr && ok->is_bool() && !ok->as_bool();
}

}  // namespace

std::optional<std::string> Plan::rule() const { return std::visit(Rule{}, kind); }

orvex_json::Value Plan::to_json() const { return std::visit(ToJson{}, kind); }

std::string singular(std::string_view word) {
  if (orvex_json::utf8_length(word) >= 4 && word.ends_with('s') && !word.ends_with("ss")) {
    word.remove_suffix(1);
  }
  return std::string(word);
}

std::vector<std::string> words(std::string_view text) {
  const std::string runs = orvex_desktop_text::slug::of(text);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < runs.size();) {
    std::size_t end = runs.find('-', at);
    if (end == std::string::npos) end = runs.size();
    out.push_back(singular(std::string_view(runs).substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

Candidate Candidate::installed(const orvex_wm_types::manifest::AppManifest& manifest) {
  Candidate candidate{.id = manifest.id, .name = manifest.name.value_or(manifest.id), .commands = {}, .index = {}};
  for (const auto& entry : manifest.commands) candidate.commands.push_back(entry.first);
  candidate.index = jobs::Index::of_manifest(manifest);
  return candidate;
}

Candidate Candidate::known(const orvex_chat::core::KnownPackage& package) {
  Candidate candidate{.id = package.id, .name = package.name, .commands = {}, .index = {}};
  candidate.index.add_text(package.name, 2);
  candidate.index.add_text(package.description, 1);
  return candidate;
}

std::vector<std::string> Candidate::keys() const {
  std::vector<std::string> keys = words(id + " " + name);
  std::erase_if(keys, [](const std::string& word) { return orvex_text::find_sorted(kNotKeys, word) != nullptr; });
  std::ranges::sort(keys);
  keys.erase(std::ranges::unique(keys).begin(), keys.end());
  return keys;
}

JobMatch by_job(std::string_view text, std::span<const Candidate> candidates) {
  std::vector<const Candidate*> sorted;
  sorted.reserve(candidates.size());
  for (const Candidate& candidate : candidates) sorted.push_back(&candidate);
  std::ranges::stable_sort(sorted, {}, &Candidate::id);
  std::vector<const jobs::Index*> indexes;
  indexes.reserve(sorted.size());
  for (const Candidate* candidate : sorted) indexes.push_back(&candidate->index);

  const std::vector<std::size_t> found = jobs::find(text, indexes);
  if (found.empty()) return std::monostate{};
  if (found.size() == 1) return sorted[found.front()];
  Ambiguous tied;
  for (std::size_t at : found) tied.packages.push_back(sorted[at]->id);
  return tied;
}

Plan install(const Candidate& candidate) {
  return Plan{InstallPackage{.package = candidate.id, .name = candidate.name, .by = By::job}};
}

Plan decide(std::string_view text, std::span<const Candidate> installed, std::span<const Candidate> known) {
  const std::string lowered = orvex_text::lower(text);
  for (std::string_view ask : kBrowserAsks) {
    if (lowered.find(ask) != std::string::npos) return Plan{BrowserAsked{}};
  }

  const auto text_words = word_set(text);
  if (const Candidate* named = by_name(installed, text_words)) return use(*named, By::name);
  JobMatch by_installed = by_job(text, installed);
  if (const auto* one = std::get_if<const Candidate*>(&by_installed)) return use(**one, By::job);
  if (auto* tied = std::get_if<Ambiguous>(&by_installed)) return Plan{std::move(*tied)};

  // A known package that is installed already was not found above; it is never offered again.
  std::vector<Candidate> offered;
  for (const Candidate& candidate : known) {
    const bool present = std::ranges::any_of(installed, [&](const Candidate& i) { return i.id == candidate.id; });
    if (!present) offered.push_back(candidate);
  }
  if (const Candidate* named = by_name(offered, text_words)) {
    return Plan{InstallPackage{.package = named->id, .name = named->name, .by = By::name}};
  }
  JobMatch by_known = by_job(text, offered);
  if (const auto* one = std::get_if<const Candidate*>(&by_known)) return install(**one);
  if (auto* tied = std::get_if<Ambiguous>(&by_known)) return Plan{std::move(*tied)};
  return Plan{NoPackage{}};
}

Plan plan_for(orvex_chat::core::ChatCore& chat, std::string_view text) {
  std::vector<Candidate> installed;
  for (const auto& manifest : chat.installed_apps()) installed.push_back(Candidate::installed(manifest));
  std::vector<Candidate> known;
  for (const auto& package : chat.known_packages()) known.push_back(Candidate::known(package));
  return decide(text, installed, known);
}

orvex_json::Value outcome(const Plan& plan, std::span<const registry::Step> steps) {
  const auto* package = std::get_if<UsePackage>(&plan.kind);
  const std::string call = package ? "wm.apps." + package->package + "." : std::string();
  bool browser = false;
  bool used = false;
  bool failed = false;
  for (const registry::Step& step : steps) {
    if (!step.run) continue;
    const std::string& script = step.run->source;
    browser = browser || script.find("wm.browser.") != std::string::npos ||
              script.find("wm.computer.") != std::string::npos;
    if (package && script.find(call) != std::string::npos) {
      used = true;
      failed = failed || run_failed(step);
    }
  }

  std::string_view how = browser ? (used ? "both" : "browser") : (used ? "package" : "neither");
  orvex_json::Value reason;
  if (browser) reason = failed ? std::string_view("packageFailed") : std::visit(BrowserReason{}, plan.kind);
  return orvex_json::Object{{"plan", plan.to_json()}, {"used", how}, {"browserReason", std::move(reason)}};
}

}  // namespace orvex_chat_lanes::lanes::route
