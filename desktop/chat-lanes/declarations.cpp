#include "desktop/chat-lanes/declarations.h"

#include <algorithm>
#include <utility>

#include "desktop/chat/prompt.h"
#include "desktop/surface/reference.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::declarations {
namespace {

constexpr std::string_view kOpening = "\ninterface Wm {";
constexpr std::string_view kIndexHead =
    "// Index: every namespace and its commands. Signatures and types are not shown until you <load> the namespace.\n";

using orvex_surface::reference::is_word_char;

// The run of name characters at the start of `s`.
std::string_view leading_name(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size() && is_word_char(s[end])) ++end;
  return s.substr(0, end);
}

// What follows the name at the start of `s`, white space skipped.
std::string_view after_name(std::string_view s, std::string_view name) {
  return orvex_text::trim_start(s.substr(name.size()));
}

// Calls `identifier` for each run of name characters in `text`.
template <typename F>
void for_each_identifier(std::string_view text, F&& identifier) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_word_char(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_word_char(text[end])) ++end;
    identifier(text.substr(at, end - at));
    at = end;
  }
}

// The number of white-space characters a line begins with.
std::size_t indentation(std::string_view line) {
  const std::string_view body = orvex_text::trim_start(line);
  const std::string_view lead = line.substr(0, line.size() - body.size());
  std::size_t count = 0;
  for (std::size_t at = 0; at < lead.size(); ++count) at += orvex_json::decode_utf8_at(lead, at).second;
  return count;
}

bool is_comment(std::string_view text) { return text.starts_with("/**") || text.starts_with("//"); }

bool is_blank(std::string_view text) { return orvex_text::trim(text).empty(); }

void cut_types(std::string_view part, Catalogue::Texts& types) {
  std::optional<std::pair<std::string, std::string>> open;
  std::string pending;
  const auto close = [&] {
    if (open) types.insert_or_assign(std::move(open->first), std::move(open->second));
    open.reset();
  };
  for (const std::string_view line : orvex_surface::reference::lines(part)) {
    if (is_comment(line)) {
      close();
      pending.append(line).append("\n");
    } else if (const std::optional<std::string_view> name = declared_name(line)) {
      close();
      open.emplace(std::string(*name), std::move(pending));
      open->second.append(line).append("\n");
      pending.clear();
    } else if (open) {
      open->second.append(line).append("\n");
    } else if (!is_blank(line)) {
      pending.append(line).append("\n");
    } else if (!orvex_text::trim_end(pending).ends_with("*/")) {
      // A doc comment stays attached across a blank line; anything else before one is dropped.
      pending.clear();
    }
  }
  close();
}

void cut_members(std::string_view part, Catalogue::Texts& namespaces, std::string& rest) {
  struct Member {
    std::optional<std::string> name;
    std::string text;
  };
  std::optional<Member> open;
  std::string pending;
  const auto close = [&] {
    if (!open) return;
    if (open->name) {
      namespaces.insert_or_assign(std::move(*open->name), std::move(open->text));
    } else {
      rest.append(open->text);
    }
    open.reset();
  };
  for (const std::string_view line : orvex_surface::reference::lines(part)) {
    const bool member_level = line.starts_with("  ") && (line.size() == 2 || line[2] != ' ');
    const std::string_view trimmed = orvex_text::trim(line);
    if (member_level && is_comment(trimmed)) {
      close();
      pending.append("\n").append(line);
    } else if (member_level && !trimmed.starts_with('*') && !trimmed.starts_with('}')) {
      close();
      Member member{std::nullopt, std::move(pending)};
      member.text.append("\n").append(line);
      pending.clear();
      const std::string_view name = leading_name(trimmed);
      if (!name.empty() && after_name(trimmed, name).starts_with(": {")) member.name.emplace(name);
      open = std::move(member);
    } else if (open) {
      open->text.append("\n").append(line);
    } else if (!pending.empty() && !is_blank(line)) {
      pending.append("\n").append(line);
    }
  }
  close();
}

}  // namespace

std::optional<std::string_view> declared_name(std::string_view line) {
  if (line.starts_with("export ")) line.remove_prefix(7);
  if (line.starts_with("type ")) {
    line.remove_prefix(5);
  } else if (line.starts_with("interface ")) {
    line.remove_prefix(10);
  } else {
    return std::nullopt;
  }
  const std::string_view name = leading_name(line);
  if (name.empty()) return std::nullopt;
  return name;
}

std::vector<std::string> commands_in(std::string_view block) {
  std::vector<std::string> commands;
  std::vector<std::string_view> path;
  for (const std::string_view line : orvex_surface::reference::lines(block)) {
    const std::string_view trimmed = orvex_text::trim(line);
    if (trimmed.empty() || trimmed.starts_with("/**") || trimmed.starts_with('*') || trimmed.starts_with('}')) continue;
    const std::size_t depth = indentation(line);
    if (depth < 2) continue;
    const std::string_view name = leading_name(trimmed);
    if (name.empty()) continue;
    path.resize(std::min(path.size(), depth / 2 - 1));
    const std::string_view after = after_name(trimmed, name);
    if (after.starts_with(": {")) {
      path.push_back(name);
    } else if (depth >= 4 && after.starts_with('(')) {
      std::string command;
      for (std::string_view segment : path) command.append(segment).append(".");
      commands.push_back(command.append(name));
    }
  }
  return commands;
}

Catalogue Catalogue::parse(std::string_view text) {
  Catalogue catalogue;
  const std::size_t opening = text.find(kOpening);
  if (opening == std::string_view::npos) {
    cut_types(text, catalogue.types_);
    return catalogue;
  }
  cut_types(text.substr(0, opening), catalogue.types_);
  std::string_view members = text.substr(opening + kOpening.size());
  if (const std::size_t end = members.rfind("\n}"); end != std::string_view::npos) members = members.substr(0, end);
  cut_members(members, catalogue.namespaces_, catalogue.rest_);
  for (const auto& [name, block] : catalogue.namespaces_) {
    if (!catalogue.index_.empty()) catalogue.index_.append("\n");
    catalogue.index_.append("wm.").append(name).append(": ");
    const std::vector<std::string> commands = commands_in(block);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (i > 0) catalogue.index_.append(", ");
      catalogue.index_.append(commands[i]);
    }
  }
  return catalogue;
}

std::set<std::string, std::less<>> Catalogue::types_for(std::span<const std::string> names) const {
  std::set<std::string, std::less<>> needed;
  std::vector<std::string_view> unread;  // collected types whose text is still to be read
  const auto collect = [&](std::string_view text) {
    for_each_identifier(text, [&](std::string_view identifier) {
      const auto type = types_.find(identifier);
      if (type != types_.end() && needed.insert(type->first).second) unread.push_back(type->first);
    });
  };
  for (const std::string& name : names) {
    if (const auto block = namespaces_.find(name); block != namespaces_.end()) collect(block->second);
  }
  while (!unread.empty()) {
    const std::string_view type = unread.back();
    unread.pop_back();
    collect(types_.find(type)->second);
  }
  return needed;
}

std::string Catalogue::load(std::span<const std::string> names, const std::set<std::string, std::less<>>& shown) const {
  std::vector<const std::string*> blocks;
  for (const std::string& name : names) {
    if (const auto block = namespaces_.find(name); block != namespaces_.end()) blocks.push_back(&block->second);
  }
  if (blocks.empty()) return {};
  std::string out;
  for (const std::string& type : types_for(names)) {
    if (shown.contains(type)) continue;
    out.append(types_.find(type)->second).append("\n");
  }
  out.append(kOpening);
  for (const std::string* block : blocks) out.append(*block);
  out.append("\n}\n");
  return out;
}

std::string Catalogue::prompt(std::span<const std::string> starting) const {
  std::string out(kIndexHead);
  bool first = true;
  for (const std::string_view line : orvex_surface::reference::lines(index_)) {
    if (!first) out.append("\n");
    first = false;
    out.append("// ").append(line);
  }
  out.append("\n").append(load(starting, {}));
  if (!is_blank(rest_)) out.append(kOpening).append(rest_).append("\n}\n\ndeclare const wm: Wm;\n");
  return out;
}

Resolved Catalogue::resolve(std::span<const std::string> names) const {
  Resolved resolved;
  for (const std::string& written : names) {
    std::string_view name = orvex_text::trim(written);
    while (name.starts_with("wm.")) name.remove_prefix(3);
    const std::string_view head = name.substr(0, name.find('.'));
    if (const auto found = namespaces_.find(head); found != namespaces_.end()) {
      if (std::find(resolved.namespaces.begin(), resolved.namespaces.end(), found->first) == resolved.namespaces.end()) {
        resolved.namespaces.push_back(found->first);
      }
    } else if (!head.empty()) {
      resolved.unknown.emplace_back(name);
    }
  }
  return resolved;
}

std::vector<std::string> Catalogue::named_by(std::string_view text) const {
  const std::string lowered = orvex_text::lower(text);
  std::set<std::string_view> words;
  for_each_identifier(lowered, [&](std::string_view word) { words.insert(word); });
  std::vector<std::string> out;
  for (const auto& [name, block] : namespaces_) {
    if (words.contains(name)) out.push_back(name);
  }
  return out;
}

const Catalogue& catalogue() {
  static const Catalogue CATALOGUE = Catalogue::parse(orvex_chat::chat::prompt::declarations());
  return CATALOGUE;
}

void WorkingSet::remember(std::span<const std::string> names) {
  const std::lock_guard lock(mutex_);
  for (const std::string& name : names) {
    std::erase(names_, name);
    names_.insert(names_.begin(), name);
  }
  if (names_.size() > kCapacity) names_.resize(kCapacity);
}

std::vector<std::string> WorkingSet::names() const {
  const std::lock_guard lock(mutex_);
  return names_;
}

namespace working_set {
WorkingSet SET;
}  // namespace working_set

std::vector<std::string> preload_for(const Catalogue& catalogue, const WorkingSet& set, std::string_view request) {
  std::vector<std::string> names = catalogue.named_by(request);
  for (std::string& name : set.names()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> preload_for(std::string_view request) {
  return preload_for(catalogue(), working_set::SET, request);
}

void remember(std::span<const std::string> names) { working_set::SET.remember(names); }

}  // namespace orvex_chat_lanes::lanes::declarations
