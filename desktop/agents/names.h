// Agent names: what a name may look like, which names sound alike, where new names come from,
// why a proposed name is refused, and the names an agent bore before a rename.
//
// Names are spoken (typed into messages, said to the assistant, heard by the speech recogniser),
// so two names that sound alike are as bad as two equal names. Everything here works on plain
// values; the host side (the running agents, the settings, the installed packages) is gathered
// into a `Context` by the caller.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_agents::env {
class AgentsHost;
}

namespace orvex_agents::names {

// A built-in pool of names.
struct NameSet {
  std::string id;
  std::string label;
  std::string about;
  std::vector<std::string> names;

  static auto json_record() {
    using S = NameSet;
    using orvex_json::field;
    return orvex_json::record<S>("NameSet", field("id", &S::id), field("label", &S::label),
                                 field("about", &S::about), field("names", &S::names));
  }
  friend bool operator==(const NameSet&, const NameSet&) = default;
};

// The three built-in pools: friends, animals, trees.
const std::vector<NameSet>& sets();

// The pool ids a person may choose, in the order they are offered.
inline constexpr std::string_view kSetIds[] = {"custom", "friends", "animals", "trees"};

// The addresses that are never agents; the installed package ids join them in the address list.
inline constexpr std::string_view kFixedAddresses[] = {"system", "console", "external"};

// Not empty, starting with a letter, at most 24 characters, each a letter, a digit, '-' or '_'.
bool well_formed(std::string_view name);

// The rhyming tail of a name: the whole name when it starts with a vowel or has no vowel (nor y)
// after its first character, else the name from that vowel on ("teddy" gives "eddy").
std::string rhyme(std::string_view name);

// Whether the two names could be taken for each other when said aloud (trimmed and lower-cased
// first): equal, one edit apart, equal Soundex codes, or equal rhyme tails longer than one byte.
bool confusable(std::string_view a, std::string_view b);

// The pool in use: `agentNameSet` when it names a pool, else "custom" when the own list has a
// name that is not blank, else "friends".
std::string preferred_set(const std::optional<std::string>& name_set, const std::vector<std::string>& custom);

// The names of a pool: the own list trimmed for "custom", else the built-in pool's names.
std::vector<std::string> candidates(std::string_view set, const std::vector<std::string>& custom);

// The first usable name of the pool that sounds like nothing taken or reserved; when every one
// does, the first usable name followed by "-2", "-3", … equal (ASCII case ignored) to none of them.
std::string pick_name(const std::vector<std::string>& pool, const std::vector<std::string>& taken,
                      const std::vector<std::string>& reserved);

// A name that reaches an agent: its current name (`name` equals `owner`), or a former one.
struct Heard {
  std::string name;
  std::string owner;
  friend bool operator==(const Heard&, const Heard&) = default;
};

// Why the name cannot be given to an agent, or none when it can.
std::optional<std::string> clash(std::string_view name, const std::vector<Heard>& heard,
                                 const std::vector<std::string>& assistant, const std::vector<std::string>& addresses);

// The names each agent window bore before it was renamed (oldest first), for this run of the
// program. Each operation holds the lock for its whole run and takes no other lock.
class Former {
 public:
  // The window's agent went from `old_name` to `new_name`.
  void renamed(std::string_view window_id, std::string_view old_name, std::string_view new_name);
  // The window's former names; empty when it has none.
  std::vector<std::string> of(std::string_view window_id) const;
  // Restores the window's former names (a saved session); an empty list changes nothing.
  void adopt(std::string_view window_id, std::vector<std::string> names);
  // Forgets the windows not listed, then gives every (former name, window id) pair.
  std::vector<std::pair<std::string, std::string>> among(const std::vector<std::string>& window_ids);
  // The one listed window that formerly bore the address (ASCII case ignored), if exactly one did.
  std::optional<std::string> owner(std::string_view address, const std::vector<std::string>& window_ids);

 private:
  std::unique_lock<std::mutex> lock() const;

  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>, std::less<>> names_;
};

// A running agent as the naming sees it.
struct Agent {
  std::string name;
  std::string app;  // the package that runs it
  std::string window_id;
  friend bool operator==(const Agent&, const Agent&) = default;
};

// The running agents' names (registry order), then the former names of their windows.
std::vector<Heard> heard_names(const std::vector<Agent>& running, Former& former);

// What naming decisions are made from, copied out of the host before any name is computed.
struct Context {
  std::vector<Agent> running;           // registry order
  std::vector<Heard> heard;             // `heard_names` of `running`
  std::vector<std::string> addresses;   // "system", "console", "external", then the installed package ids
  std::vector<std::string> assistant;   // every name the assistant answers to
  std::optional<std::string> name_set;  // the `agentNameSet` setting
  std::vector<std::string> custom;      // the `agentNames` setting
};

// The address list: the fixed addresses, then the package ids.
std::vector<std::string> address_list(const std::vector<std::string>& package_ids);

// Whether some heard name equals the name, ASCII case ignored (sound-alikes do not count).
bool name_taken(const Context& context, std::string_view name);
// The next `count` names that would be given, none clashing with another.
std::vector<std::string> free_names(const Context& context, std::size_t count);
// The name a newly opened agent window gets.
std::string next_name(const Context& context);
// Why the agent in that window cannot be called `name` (its own current and former names do not
// count against it), or none.
std::optional<std::string> name_clash(const Context& context, std::string_view window_id, std::string_view name);

// ---- on the host ----
// What the naming decides from, copied out of the host: the running agents, their heard names,
// the address list, the assistant's names and the two settings. No lock is held while a name is
// computed from it.
Context context(env::AgentsHost& host);
std::vector<Heard> heard_names(env::AgentsHost& host);
bool name_taken(env::AgentsHost& host, std::string_view name);
std::vector<std::string> free_names(env::AgentsHost& host, std::size_t count);
std::string next_name(env::AgentsHost& host);
std::optional<std::string> name_clash(env::AgentsHost& host, std::string_view window_id, std::string_view name);

// Text helpers shared with the name commands.
std::string trimmed(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvex_agents::names
