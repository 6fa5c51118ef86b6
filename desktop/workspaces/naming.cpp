#include "desktop/workspaces/naming.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/shared/text/slug.h"
#include "desktop/wm-types/args.h"
#include "desktop/workspaces/bridge.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces::naming {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kTitleChars = 40;
constexpr std::string_view kDash = " \u2014 ";  // space, em dash, space

// The last segment between "/" that is not empty; empty when there is none.
std::string_view last_segment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_text(const std::string& text) { return orvex_text::trim(text); }

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

bool same(std::string_view a, std::string_view b) { return normalise(a) == normalise(b); }

// Appends `name` to the earlier names, then drops the oldest beyond the cap.
void remember(std::vector<std::string>& previous, std::string name) {
  previous.push_back(std::move(name));
  if (previous.size() > kPreviousNames) previous.erase(previous.begin(), previous.end() - kPreviousNames);
}

std::string candidate(const Workspace& workspace) {
  std::string out = workspace.display_name();
  out.append(" (").append(workspace.id).append(")");
  return out;
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value match(const Workspace& workspace) {
  return Value(Object{{"id", Value(workspace.id)},
                      {"name", Value(workspace.display_name())},
                      {"branch", optional_text(workspace.branch())},
                      {"ticket", optional_text(workspace.ticket_ref())},
                      {"folder", optional_text(workspace.primary_path())}});
}

const Workspace* find(const std::vector<Workspace>& workspaces, std::string_view id) {
  for (const Workspace& workspace : workspaces) {
    if (workspace.id == id) return &workspace;
  }
  return nullptr;
}

std::vector<std::string> names_except(const std::vector<Workspace>& workspaces, std::optional<std::string_view> id) {
  std::vector<std::string> taken;
  for (const Workspace& workspace : workspaces) {
    if (id && workspace.id == *id) continue;
    taken.push_back(workspace.name);
  }
  return taken;
}

// The ticket of the workspace's active work item, else of its branch.
std::optional<std::string> branch_ticket(const Workspace& workspace) {
  const std::optional<std::string> branch = workspace.branch();
  return branch ? ticket_from_branch(*branch) : std::nullopt;
}

}  // namespace

Facts facts_of(const Workspace& workspace) {
  Facts facts;
  facts.ticket = workspace.ticket_ref();
  if (const auto* work = workspace.active_work()) facts.title = work->title;
  if (const auto* primary = workspace.primary()) {
    facts.folder = primary->path;
    if (primary->git) {
      facts.repo = primary->git->repo;
      facts.branch = primary->git->branch;
    }
  }
  return facts;
}

// Letters and digits in full lower case, each run of anything else one space between them: the
// slug's form with spaces.
void normalise_into(std::string& out, std::string_view text) {
  out.clear();
  orvex_desktop_text::slug::append_words(out, text, ' ');
}

std::string normalise(std::string_view text) {
  std::string out;
  normalise_into(out, text);
  return out;
}

std::string collapse(std::string_view text) {
  const std::string valid = orvex_json::lossy_utf8(text);
  std::vector<std::string> words;
  for (std::string_view word : orvex_text::words(valid)) words.emplace_back(word);
  return orvex_text::join(words, " ");
}

std::string humanise(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  const std::string collapsed = collapse(spaced);
  if (collapsed.empty()) return collapsed;
  auto [first, length] = orvex_json::decode_utf8_at(collapsed, 0);
  std::string out;
  orvex_text::append_upper(out, first);
  out.append(collapsed, length);
  return out;
}

std::string shorten_title(std::string_view title) {
  std::string text = collapse(title);
  if (std::string_view end_trimmed = orvex_text::trim_end(text); end_trimmed.ends_with(")")) {
    if (const std::size_t open = text.rfind(" ("); open != std::string::npos) {
      text = std::string(orvex_text::trim_end(std::string_view(text).substr(0, open)));
    }
  }
  const std::size_t cut = orvex_json::utf8_prefix_bytes(text, kTitleChars);
  if (cut < text.size()) {
    text.resize(cut);
    if (const std::size_t space = text.rfind(' '); space != std::string::npos) text.resize(space);
  }
  // Trailing separators: space , . - : ; and the en and em dashes.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::string_view tail : {" ", ",", ".", "-", ":", ";", "\u2013", "\u2014"}) {
      if (text.ends_with(tail)) {
        text.resize(text.size() - tail.size());
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::optional<std::string> ticket_from_branch(std::string_view branch) {
  const std::size_t slash = branch.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? branch : branch.substr(slash + 1);
  const std::size_t dash = segment.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view key = segment.substr(0, dash);
  std::string_view number = segment.substr(dash + 1);
  if (const std::size_t rest = number.find('-'); rest != std::string_view::npos) number = number.substr(0, rest);
  if (key.size() < 2 || key.size() > 5 || !std::all_of(key.begin(), key.end(), is_ascii_letter)) return std::nullopt;
  if (number.empty() || number.size() > 6 || !std::all_of(number.begin(), number.end(), is_ascii_digit))
    return std::nullopt;
  std::string ticket;
  for (char c : key) ticket.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  ticket.append("-").append(number);
  return ticket;
}

std::string derive(const Facts& facts) {
  std::optional<std::string> ticket;
  if (facts.ticket && !blank(*facts.ticket)) {
    ticket = std::string(trim_text(*facts.ticket));
  } else if (facts.branch) {
    ticket = ticket_from_branch(*facts.branch);
  }
  std::optional<std::string> title;
  if (facts.title) {
    std::string short_title = shorten_title(*facts.title);
    if (!short_title.empty()) title = std::move(short_title);
  }
  if (ticket && title) return *ticket + std::string(kDash) + *title;
  if (ticket) return *ticket;
  if (title) return *title;
  if (facts.repo) {
    std::string repo = humanise(last_segment(*facts.repo));
    if (!repo.empty()) return facts.branch ? repo + std::string(kDash) + *facts.branch : repo;
  }
  if (facts.folder) {
    std::string folder = humanise(last_segment(*facts.folder));
    if (!folder.empty()) return folder;
  }
  return "Project";
}

std::string unique(std::string_view name, std::optional<std::string_view> hint, const std::vector<std::string>& taken) {
  auto is_taken = [&taken](std::string_view wanted) {
    const std::string normal = normalise(wanted);
    return std::any_of(taken.begin(), taken.end(), [&normal](const std::string& t) { return normalise(t) == normal; });
  };
  if (!is_taken(name)) return std::string(name);
  if (hint) {
    const std::string_view trimmed = orvex_text::trim(*hint);
    if (!trimmed.empty() && normalise(name).find(normalise(trimmed)) == std::string::npos) {
      std::string hinted = std::string(name) + " (" + std::string(trimmed) + ")";
      if (!is_taken(hinted)) return hinted;
    }
  }
  for (int n = 2; n <= 999; ++n) {
    std::string numbered = std::string(name) + " (" + std::to_string(n) + ")";
    if (!is_taken(numbered)) return numbered;
  }
  return std::string(name);
}

bool is_placeholder(const Workspace& workspace) {
  const std::string_view name = trim_text(workspace.name);
  if (name.empty()) return true;
  if (name.size() == 7) {
    std::string lowered(name);
    for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lowered == "default") return true;
  }
  if (name == workspace.id) return true;
  if (name.find('/') != std::string_view::npos) return true;
  if (auto branch = workspace.branch()) {
    if (same(name, *branch) || same(name, last_segment(*branch))) return true;
  }
  if (auto folder = workspace.primary_path()) {
    if (same(name, last_segment(*folder))) return true;
  }
  if (const auto* work = workspace.active_work()) {
    if (same(name, work->title)) return true;
  }
  return false;
}

std::vector<std::string> resolve(std::string_view query, const std::vector<Workspace>& workspaces) {
  const std::string wanted = normalise(query);
  if (wanted.empty()) return {};
  const std::string_view trimmed = orvex_text::trim(orvex_json::valid_utf8(query) ? query : std::string_view());
  for (const Workspace& workspace : workspaces) {
    if (!trimmed.empty() && workspace.id == trimmed) return {workspace.id};
  }
  // One scratch text for every normalised part: a resolution over many workspaces makes no
  // allocation per part.
  std::string part;
  auto is_wanted = [&part, &wanted](std::string_view text) {
    normalise_into(part, text);
    return part == wanted;
  };
  auto matching = [&workspaces](auto&& matches) {
    std::vector<std::string> ids;
    for (const Workspace& workspace : workspaces) {
      if (matches(workspace)) ids.push_back(workspace.id);
    }
    return ids;
  };
  std::vector<std::string> ids = matching([&](const Workspace& w) { return is_wanted(w.name); });
  if (!ids.empty()) return ids;
  ids = matching(
      [&](const Workspace& w) { return std::any_of(w.previous_names.begin(), w.previous_names.end(), is_wanted); });
  if (!ids.empty()) return ids;
  ids = matching([&](const Workspace& w) {
    if (auto ticket = w.ticket_ref(); ticket && is_wanted(*ticket)) return true;
    auto from_branch = branch_ticket(w);
    return from_branch && is_wanted(*from_branch);
  });
  if (!ids.empty()) return ids;

  // Every word must occur in the parts joined by spaces; a word holds no space, so that is
  // occurring in one of the parts.
  const std::vector<std::string_view> words = orvex_text::words(wanted);
  std::vector<bool> found;
  return matching([&](const Workspace& w) {
    found.assign(words.size(), false);
    std::size_t missing = words.size();
    auto search = [&](std::string_view text) {
      if (missing == 0) return;
      normalise_into(part, text);
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (!found[i] && part.find(words[i]) != std::string::npos) {
          found[i] = true;
          --missing;
        }
      }
    };
    search(w.name);
    for (const std::string& earlier : w.previous_names) search(earlier);
    if (const auto* work = w.active_work()) {
      if (work->source && !work->source->external_ref.empty()) search(work->source->external_ref);
      search(work->title);
    }
    if (const auto* primary = w.primary()) {
      if (primary->git) search(primary->git->branch);
      search(last_segment(primary->path));
    }
    return missing == 0;
  });
}

std::string propose(Host& host, const Facts& facts, std::optional<std::string_view> id) {
  const std::vector<std::string> taken = names_except(list(host), id);
  std::optional<std::string_view> hint;
  if (facts.branch) hint = *facts.branch;
  return unique(derive(facts), hint, taken);
}

Result<Workspace> rename(Host& host, std::string_view id, std::string_view name) {
  const std::string wanted = collapse(name);
  if (wanted.empty()) return std::unexpected(ApiError(code::invalid_args, "a workspace name cannot be empty"));
  auto gone = [id] { return ApiError(code::not_found, "no workspace " + std::string(id)); };
  if (!get(host, id)) return std::unexpected(gone());
  // The checks run again under the store's lock with the change, so that two renames at once
  // cannot leave two workspaces of one name, and a workspace gone meanwhile is left alone.
  auto saved = host.settings().update_unless_refused([&](orvex_settings::settings::Settings& s) -> Result<void> {
    Workspace* target = nullptr;
    for (Workspace& workspace : s.workspaces) {
      if (workspace.id == id) {
        target = &workspace;
      } else if (same(workspace.name, wanted)) {
        return std::unexpected(ApiError(code::invalid_args, "another project is already called " + wanted));
      }
    }
    if (target == nullptr) return std::unexpected(gone());
    std::string old = std::move(target->name);
    target->name = wanted;
    target->custom_name = true;
    if (!blank(old) && !same(old, wanted)) {
      auto& previous = target->previous_names;
      std::erase_if(previous, [&old](const std::string& earlier) { return same(earlier, old); });
      remember(previous, std::move(old));
    }
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(std::move(saved->error()));
  bridge::windows::push_state(host);
  auto renamed = get(host, id);
  if (!renamed) return std::unexpected(gone());
  return std::move(*renamed);
}

std::optional<std::string> adopt_proposed(Host& host, std::string_view id) {
  const std::optional<Workspace> workspace = get(host, id);
  if (!workspace || workspace->custom_name || !is_placeholder(*workspace)) return std::nullopt;
  std::string proposal = propose(host, facts_of(*workspace), id);
  if (proposal.empty() || proposal == workspace->name) return std::nullopt;
  const std::string seen = workspace->name;
  // Nothing is saved when the workspace is gone, or was named meanwhile (by a person's rename,
  // say): automatic naming never replaces a name somebody chose.
  auto saved =
      host.settings().update_unless_refused([&](orvex_settings::settings::Settings& s) -> std::optional<std::string> {
        for (Workspace& target : s.workspaces) {
          if (target.id != id) continue;
          if (target.custom_name || target.name != seen) return std::nullopt;
          std::string old = std::exchange(target.name, proposal);
          if (!blank(old)) remember(target.previous_names, std::move(old));
          return proposal;
        }
        return std::nullopt;
      });
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

void migrate_names(Host& host) {
  for (const Workspace& workspace : list(host)) {
    if (!workspace.custom_name && is_placeholder(workspace)) (void)adopt_proposed(host, workspace.id);
  }
}

Result<std::string> resolve_ref(Host& host, std::string_view ref) {
  const std::vector<Workspace> workspaces = list(host);
  std::vector<std::string> ids = resolve(ref, workspaces);
  if (ids.size() == 1) return std::move(ids.front());
  if (ids.empty()) return std::unexpected(ApiError(code::not_found, "no project matches " + orvex_json::quoted(ref)));
  std::vector<std::string> candidates;
  for (const std::string& id : ids) candidates.push_back(candidate(*find(workspaces, id)));
  std::string message = orvex_json::quoted(ref);
  message.append(" matches ").append(orvex_text::join(candidates, ", ")).append(" \u2014 say which one");
  return std::unexpected(ApiError(code::ambiguous, std::move(message)));
}

Value resolve_value(Host& host, std::string_view query) {
  const std::vector<Workspace> workspaces = list(host);
  const std::vector<std::string> ids = resolve(query, workspaces);
  Array matches;
  for (const std::string& id : ids) matches.push_back(match(*find(workspaces, id)));
  return Value(Object{{"query", Value(query)},
                      {"id", ids.size() == 1 ? Value(ids.front()) : Value()},
                      {"matches", Value(std::move(matches))}});
}

std::string display_ref(Host& host, std::string_view ref) {
  const std::vector<Workspace> workspaces = list(host);
  const std::vector<std::string> ids = resolve(ref, workspaces);
  if (ids.size() != 1) return std::string(ref);
  return candidate(*find(workspaces, ids.front()));
}

}  // namespace orvex_workspaces::workspaces::naming

namespace orvex_workspaces::workspaces {

Result<orvex_json::Value> rename_command(Host& host, orvex_json::Value args) {
  auto parsed = orvex_wm_types::error::parse<orvex_wm_types::args::workspace::RenameArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto id = naming::resolve_ref(host, parsed->id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto renamed = naming::rename(host, *id, parsed->name);
  if (!renamed) return std::unexpected(std::move(renamed.error()));
  return orvex_json::to_value(*renamed);
}

Result<orvex_json::Value> resolve_command(Host& host, orvex_json::Value args) {
  auto parsed = orvex_wm_types::error::parse<orvex_wm_types::args::workspace::ResolveArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return naming::resolve_value(host, parsed->query);
}

}  // namespace orvex_workspaces::workspaces
