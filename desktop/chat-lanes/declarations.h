// The `wm` declarations cut into a catalogue, so that a task's prompt carries only what the task
// needs: an index of every namespace with its commands, the declarations of the namespaces the
// task starts with, and, when the model asks with a `<load>` tag, the declarations of further
// namespaces together with the types they need that the task has not been shown yet.
//
// The cut relies on the layout the surface writes: declared types first, each at column 0 with
// "type " or "interface " (optionally after "export ") and its doc comment before it; then
// "interface Wm {" on a line of its own, its members at two spaces each after its doc comment, a
// namespace as "name: {" with its methods at four spaces (nested objects two spaces deeper) and
// its closing brace at two spaces; the interface closed by "}" at column 0.
//
// One catalogue is built per process, on first use, from the chat's declarations text, and read
// without a lock afterwards. A small working set remembers the namespaces recent tasks used, so
// that the next task starts with them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_chat_lanes::lanes::declarations {

// The names of a `<load>` tag sorted out.
struct Resolved {
  std::vector<std::string> namespaces;  // to load, each once, in the order first named
  std::vector<std::string> unknown;     // names that are no namespace, without their "wm." prefixes
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

class Catalogue {
 public:
  using Texts = std::map<std::string, std::string, std::less<>>;

  // Cuts the declaration text. A text without "\ninterface Wm {" is all types.
  static Catalogue parse(std::string_view text);

  // The declarations part of a task's opening prompt: the index as line comments, the
  // declarations of the starting namespaces with their types, and the members that belong to no
  // namespace.
  std::string prompt(std::span<const std::string> starting) const;

  // The declarations of the named namespaces (unknown names skipped, the given order kept) with
  // the types they need, less those in `shown`; empty when no name is a namespace. `shown` is the
  // caller's to update, with `types_for`.
  std::string load(std::span<const std::string> names, const std::set<std::string, std::less<>>& shown) const;

  // The names of the types `load` would show for these namespaces with nothing shown before: the
  // declared types named in their blocks, and the ones those types name, to the end.
  std::set<std::string, std::less<>> types_for(std::span<const std::string> names) const;

  // Sorts the names of a `<load>` tag into namespaces and unknown names. Each is trimmed and
  // loses any leading "wm." prefixes; its part before the first "." decides.
  Resolved resolve(std::span<const std::string> names) const;

  // The namespaces, in name order, whose names are words of the lower-cased text (runs of ASCII
  // letters, digits and "_").
  std::vector<std::string> named_by(std::string_view text) const;

  // Each declared type's text (its doc comment and declaration lines, each ending in a newline).
  const Texts& types() const noexcept { return types_; }
  // Each namespace's block (its doc comment and lines, each preceded by a newline).
  const Texts& namespaces() const noexcept { return namespaces_; }
  // The members that are no namespace, in order.
  const std::string& rest() const noexcept { return rest_; }
  // One line per namespace in name order: "wm." + name + ": " + its commands joined by ", ".
  const std::string& index() const noexcept { return index_; }

 private:
  Texts types_;
  Texts namespaces_;
  std::string rest_;
  std::string index_;
};

// The name a line declares: after an optional "export ", a line beginning with "type " or
// "interface " declares the run of ASCII letters, digits and "_" that directly follows. None for
// any other line, or when that run is empty.
std::optional<std::string_view> declared_name(std::string_view line);

// The commands of a namespace block, in the order written: for each method at four spaces or
// deeper, the names of its enclosing objects and its own, joined by ".".
std::vector<std::string> commands_in(std::string_view block);

// The process-wide catalogue (the once-cell CATALOGUE): built from the chat's declarations text
// on first use, concurrent first users waiting for the one build, and never rebuilt, so a text
// installed later is not seen.
const Catalogue& catalogue();

// The namespaces recent tasks used: at most `kCapacity` names, most recently remembered first.
class WorkingSet {
 public:
  static constexpr std::size_t kCapacity = 6;

  // Puts each name in turn at the front, dropping its earlier copy, then keeps the first
  // `kCapacity`.
  void remember(std::span<const std::string> names);
  // The names, most recent first.
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

namespace working_set {
// The process-wide working set; starts empty with the process and is not saved.
extern WorkingSet SET;
}  // namespace working_set

// The namespaces a task with this request starts with: those the request names (`named_by`),
// then the working set's names not among them, most recent first.
std::vector<std::string> preload_for(const Catalogue& catalogue, const WorkingSet& set, std::string_view request);
// The same over the process-wide catalogue (built here when it is not yet) and working set.
std::vector<std::string> preload_for(std::string_view request);

// Records the namespaces a task used in the process-wide working set.
void remember(std::span<const std::string> names);

}  // namespace orvex_chat_lanes::lanes::declarations
