#include "desktop/agents/names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "desktop/agents/env.h"
#include "desktop/agents/sound.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/quote.h"

namespace orvex_agents::names {
namespace {

constexpr std::size_t kLongestName = 24;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls `f(code point, start, end)` for every character; a malformed sequence gives a negative
// code point.
template <class F>
void each_char(std::string_view text, F&& f) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

bool letter(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

bool alphanumeric(UChar32 c) {
  if (letter(c)) return true;
  if (c < 0) return false;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The name trimmed of white space, each character lower-cased.
std::string normalized(std::string_view name) {
  const std::string trim = trimmed(name);
  std::string out;
  out.reserve(trim.size());
  each_char(trim, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (c < 0) {
      out.append(trim, start, end - start);
      return;
    }
    const UChar32 lower = u_tolower(c);
    char buffer[U8_MAX_LENGTH];
    std::int32_t at = 0;
    UBool failed = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), at, U8_MAX_LENGTH, lower, failed);
    out.append(buffer, static_cast<std::size_t>(at));
  });
  return out;
}

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

std::vector<std::string> friends() { return sets().front().names; }

bool confusable_with_any(std::string_view name, const std::vector<std::string>& others) {
  return std::ranges::any_of(others, [&](const std::string& other) { return confusable(name, other); });
}

bool equal_to_any(std::string_view name, const std::vector<std::string>& others) {
  return std::ranges::any_of(others, [&](const std::string& other) { return equal_ignoring_ascii_case(name, other); });
}

}  // namespace

std::string trimmed(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  each_char(text, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (c >= 0 && u_isUWhiteSpace(c)) return;
    first = std::min(first, start);
    last = end;
  });
  return first >= last ? std::string() : std::string(text.substr(first, last - first));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

const std::vector<NameSet>& sets() {
  static const std::vector<NameSet> pools = {
      NameSet{.id = "friends",
              .label = "Friends",
              .about = "Short first names, each starting with a different sound.",
              .names = {"milo", "daisy", "hugo", "poppy", "felix", "lucy", "teddy", "bella", "ziggy", "goldie", "sasha",
                        "wally"}},
      NameSet{.id = "animals",
              .label = "Animals",
              .about = "Animals a child would know, each starting with a different sound.",
              .names = {"panda", "tiger", "zebra", "hippo", "dolphin", "monkey", "gecko", "falcon", "badger", "camel",
                        "lion", "walrus", "spider"}},
      NameSet{.id = "trees",
              .label = "Trees",
              .about = "The tree names Orvex started with.",
              .names = {"amber", "birch", "cedar", "dahlia", "elm", "fern", "ginkgo", "hazel", "ivy", "juniper",
                        "larch", "maple", "nettle", "olive", "poplar", "quince", "rowan", "sorrel", "teak", "willow"}},
  };
  return pools;
}

bool well_formed(std::string_view name) {
  if (name.empty()) return false;
  std::size_t count = 0;
  bool ok = true;
  each_char(name, [&](UChar32 c, std::size_t, std::size_t) {
    ++count;
    if (!ok) return;
    if (count == 1) {
      ok = letter(c);
    } else {
      ok = alphanumeric(c) || c == '-' || c == '_';
    }
  });
  return ok && count <= kLongestName;
}

std::string rhyme(std::string_view name) {
  if (name.empty() || is_vowel(name.front())) return std::string(name);
  std::size_t first_end = 0;
  each_char(name, [&](UChar32, std::size_t start, std::size_t end) {
    if (start == 0) first_end = end;
  });
  for (std::size_t i = first_end; i < name.size(); ++i) {
    if (is_vowel(name[i]) || name[i] == 'y') return std::string(name.substr(i));
  }
  return std::string(name);
}

bool confusable(std::string_view a, std::string_view b) {
  const std::string left = normalized(a);
  const std::string right = normalized(b);
  if (left.empty() || right.empty()) return false;
  if (left == right) return true;
  if (sound::edit_distance(left, right) < 2) return true;
  const std::string code = sound::soundex(left);
  if (!code.empty() && code == sound::soundex(right)) return true;
  const std::string tail = rhyme(left);
  return tail.size() > 1 && tail == rhyme(right);
}

std::string preferred_set(const std::optional<std::string>& name_set, const std::vector<std::string>& custom) {
  if (name_set && std::ranges::find(kSetIds, std::string_view(*name_set)) != std::end(kSetIds)) return *name_set;
  const bool own = std::ranges::any_of(custom, [](const std::string& entry) { return !trimmed(entry).empty(); });
  return own ? "custom" : "friends";
}

std::vector<std::string> candidates(std::string_view set, const std::vector<std::string>& custom) {
  if (set == "custom") {
    std::vector<std::string> out;
    out.reserve(custom.size());
    for (const std::string& entry : custom) out.push_back(trimmed(entry));
    return out;
  }
  for (const NameSet& pool : sets()) {
    if (pool.id == set) return pool.names;
  }
  return {};
}

std::string pick_name(const std::vector<std::string>& pool, const std::vector<std::string>& taken,
                      const std::vector<std::string>& reserved) {
  std::vector<std::string> usable;
  for (const std::string& entry : pool) {
    std::string name = trimmed(entry);
    if (well_formed(name) && !equal_to_any(name, usable)) usable.push_back(std::move(name));
  }
  if (usable.empty()) usable = friends();
  for (const std::string& name : usable) {
    if (!confusable_with_any(name, taken) && !confusable_with_any(name, reserved)) return name;
  }
  for (std::size_t n = 2;; ++n) {
    std::string name = usable.front() + "-" + std::to_string(n);
    if (!equal_to_any(name, taken) && !equal_to_any(name, reserved)) return name;
  }
}

std::optional<std::string> clash(std::string_view name, const std::vector<Heard>& heard,
                                 const std::vector<std::string>& assistant, const std::vector<std::string>& addresses) {
  const auto q = [](std::string_view text) { return orvex_json::quoted(text); };
  if (!well_formed(name)) {
    return q(name) + " is not a name: one word, starting with a letter, of letters, digits, '-' or '_', at most "
                     "24 long";
  }
  for (const std::string& address : addresses) {
    if (equal_ignoring_ascii_case(name, address)) {
      return q(address) + " is already an address — a message to it would not reach this agent";
    }
  }
  for (const std::string& other : assistant) {
    if (confusable(name, other)) {
      return q(name) + " sounds like " + other + ", the assistant's name — saying it would wake her";
    }
  }
  for (const Heard& pair : heard) {
    if (!confusable(name, pair.name)) continue;
    const bool current = pair.name == pair.owner;
    const std::string& owner = pair.owner;
    if (equal_ignoring_ascii_case(name, pair.name)) {
      if (current) return "an agent is already called " + q(pair.name);
      return q(name) + " still reaches " + owner + " (it was " + owner +
             "'s name), so it cannot go to another agent while " + owner + " is open";
    }
    if (current) return q(name) + " sounds too much like " + q(pair.name) + "; said aloud, one could reach the other";
    return q(name) + " sounds too much like " + q(pair.name) + ", " + owner + "'s old name, which still reaches " +
           owner + "; said aloud, one could reach the other";
  }
  return std::nullopt;
}

// ---- former names ----

std::unique_lock<std::mutex> Former::lock() const {
  return std::unique_lock(mu_);
}

void Former::renamed(std::string_view window_id, std::string_view old_name, std::string_view new_name) {
  const auto held = lock();
  auto it = names_.find(window_id);
  if (it == names_.end()) it = names_.emplace(std::string(window_id), std::vector<std::string>{}).first;
  std::vector<std::string>& list = it->second;
  std::erase_if(list, [&](const std::string& name) { return equal_ignoring_ascii_case(name, new_name); });
  if (equal_ignoring_ascii_case(old_name, new_name)) return;
  if (std::ranges::any_of(list, [&](const std::string& name) { return equal_ignoring_ascii_case(name, old_name); })) {
    return;
  }
  list.emplace_back(old_name);
}

std::vector<std::string> Former::of(std::string_view window_id) const {
  const auto held = lock();
  const auto it = names_.find(window_id);
  return it == names_.end() ? std::vector<std::string>{} : it->second;
}

void Former::adopt(std::string_view window_id, std::vector<std::string> names) {
  if (names.empty()) return;
  const auto held = lock();
  names_.insert_or_assign(std::string(window_id), std::move(names));
}

std::vector<std::pair<std::string, std::string>> Former::among(const std::vector<std::string>& window_ids) {
  // Sorted once, so that forgetting closed windows costs a search per window, not a scan.
  std::vector<std::string_view> open(window_ids.begin(), window_ids.end());
  std::ranges::sort(open);
  const auto held = lock();
  std::erase_if(names_, [&](const auto& entry) { return !std::ranges::binary_search(open, entry.first); });
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [window, list] : names_) {
    for (const std::string& name : list) out.emplace_back(name, window);
  }
  return out;
}

std::optional<std::string> Former::owner(std::string_view address, const std::vector<std::string>& window_ids) {
  std::optional<std::string> found;
  std::size_t matches = 0;
  for (auto& [name, window] : among(window_ids)) {
    if (!equal_ignoring_ascii_case(name, address)) continue;
    if (++matches > 1) return std::nullopt;
    found = std::move(window);
  }
  return found;
}

// ---- over the host's facts ----

std::vector<Heard> heard_names(const std::vector<Agent>& running, Former& former) {
  std::vector<Heard> heard;
  std::vector<std::string> windows;
  for (const Agent& agent : running) {
    heard.push_back(Heard{.name = agent.name, .owner = agent.name});
    windows.push_back(agent.window_id);
  }
  for (auto& [name, window] : former.among(windows)) {
    const auto it = std::ranges::find(running, window, &Agent::window_id);
    if (it != running.end()) heard.push_back(Heard{.name = std::move(name), .owner = it->name});
  }
  return heard;
}

std::vector<std::string> address_list(const std::vector<std::string>& package_ids) {
  std::vector<std::string> out(std::begin(kFixedAddresses), std::end(kFixedAddresses));
  out.insert(out.end(), package_ids.begin(), package_ids.end());
  return out;
}

bool name_taken(const Context& context, std::string_view name) {
  return std::ranges::any_of(context.heard,
                             [&](const Heard& pair) { return equal_ignoring_ascii_case(pair.name, name); });
}

std::vector<std::string> free_names(const Context& context, std::size_t count) {
  std::vector<std::string> taken;
  for (const Heard& pair : context.heard) taken.push_back(pair.name);
  std::vector<std::string> reserved = context.addresses;
  reserved.insert(reserved.end(), context.assistant.begin(), context.assistant.end());
  const std::vector<std::string> pool = candidates(preferred_set(context.name_set, context.custom), context.custom);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = pick_name(pool, taken, reserved);
    taken.push_back(name);
    out.push_back(std::move(name));
  }
  return out;
}

std::string next_name(const Context& context) { return free_names(context, 1).front(); }

std::optional<std::string> name_clash(const Context& context, std::string_view window_id, std::string_view name) {
  std::vector<Heard> heard = context.heard;
  const auto self = std::ranges::find(context.running, window_id, &Agent::window_id);
  if (self != context.running.end()) {
    std::erase_if(heard, [&](const Heard& pair) { return pair.owner == self->name; });
  }
  return clash(name, heard, context.assistant, context.addresses);
}

// ---- on the host ----

namespace {

// The running agents, copied out of the window registry (its lock is released on return).
std::vector<Agent> running_agents(env::AgentsHost& host) {
  std::vector<Agent> out;
  for (Instance& instance : host.all_instances()) {
    out.push_back(Agent{.name = std::move(instance.name),
                        .app = std::move(instance.package_id),
                        .window_id = std::move(instance.window_id)});
  }
  return out;
}

}  // namespace

Context context(env::AgentsHost& host) {
  Context out;
  out.running = running_agents(host);
  std::vector<std::string> packages;
  for (const orvex_json::Value& manifest : host.installed_apps()) {
    const orvex_json::Value* id = manifest.find("id");
    if (id != nullptr && id->is_string()) packages.push_back(id->as_string());
  }
  out.addresses = address_list(packages);
  host.settings().read([&](const orvex_settings::settings::Settings& settings) {
    out.assistant = settings.prompt.behavior.all_names();
    out.name_set = settings.agent_name_set;
    out.custom = settings.agent_names;
  });
  out.heard = heard_names(out.running, host.agent_state().former.get());
  return out;
}

std::vector<Heard> heard_names(env::AgentsHost& host) {
  return heard_names(running_agents(host), host.agent_state().former.get());
}

bool name_taken(env::AgentsHost& host, std::string_view name) { return name_taken(context(host), name); }

std::vector<std::string> free_names(env::AgentsHost& host, std::size_t count) {
  return free_names(context(host), count);
}

std::string next_name(env::AgentsHost& host) { return next_name(context(host)); }

std::optional<std::string> name_clash(env::AgentsHost& host, std::string_view window_id, std::string_view name) {
  return name_clash(context(host), window_id, name);
}

}  // namespace orvex_agents::names
