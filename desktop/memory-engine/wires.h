// The request context of the memory engine's commands: whose reading rights apply, and whether
// the person at the console is asking. The dispatcher builds one per command.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/shared/permissions/provenance.h"

namespace orvex_memory_engine::wires {

using orvex_desktop_permissions::provenance::Origin;

// A request from inside the workbench with no restriction.
struct Person {
  friend bool operator==(const Person&, const Person&) = default;
};
// A viewer's request: the handles of the viewers it answers, in order, possibly none.
struct Viewers {
  std::vector<std::string> handles;
  friend bool operator==(const Viewers&, const Viewers&) = default;
};
// A request from outside the workbench (a mail, or a notice nobody could trace).
struct Outside {
  friend bool operator==(const Outside&, const Outside&) = default;
};
using Reader = std::variant<Person, Viewers, Outside>;

// The reader an origin speaks for.
Reader reader_of(const Origin& origin);

struct Ctx {
  Reader reader = Person{};
  bool is_console = false;
  bool public_mode = false;

  // With an origin, its reader; without one, viewers (none named) when the assistant's turn was
  // woken by live chat, else the person.
  static Ctx create(const std::optional<Origin>& origin, bool live_turn, bool console, bool public_mode);
};

}  // namespace orvex_memory_engine::wires
