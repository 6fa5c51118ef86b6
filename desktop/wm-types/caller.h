// Who a command runs on behalf of.
//
// Every command carries a Caller. It names one of six kinds of party, some with data:
//
//   Caller::Console{}               the person, through the console and the Settings pages
//   Caller::System{}                the system itself (assistant, internal work)
//   Caller::Package{id}             a package, its isolate or its pages
//   Caller::Agent{owner, name}      an agent that goes by a name of its own: an MCP client of the
//                                   built-in MCP server, or a package acting as one of its agent
//                                   windows
//   Caller::Task{id}                an agent task of the task engine
//   Caller::External{}              a client of the local command port
//
// Texts are carried as given; nothing here checks them, and an empty text is a text like any
// other.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace orvex_wm_types::caller {

class Caller {
 public:
  struct Console {
    friend bool operator==(const Console&, const Console&) = default;
  };
  struct System {
    friend bool operator==(const System&, const System&) = default;
  };
  struct Package {
    std::string id;
    friend bool operator==(const Package&, const Package&) = default;
  };
  // `owner` is the key of the party the agent belongs to: for an MCP client the first segment of
  // the endpoint path it connected to, for a package's agent window the package id. `name` is the
  // agent's own name: the second path segment, or the owner again when the path has none.
  struct Agent {
    std::string owner;
    std::string name;
    friend bool operator==(const Agent&, const Agent&) = default;
  };
  struct Task {
    std::string id;
    friend bool operator==(const Task&, const Task&) = default;
  };
  struct External {
    friend bool operator==(const External&, const External&) = default;
  };

  using Variant = std::variant<Console, System, Package, Agent, Task, External>;

  template <class K>
  static constexpr bool is_kind = std::is_same_v<K, Console> || std::is_same_v<K, System> ||
                                  std::is_same_v<K, Package> || std::is_same_v<K, Agent> ||
                                  std::is_same_v<K, Task> || std::is_same_v<K, External>;

  // A caller of the given kind: `Caller c = Caller::Package{"notes"};`.
  template <class K>
    requires is_kind<std::remove_cvref_t<K>>
  Caller(K&& kind) : kind_(std::forward<K>(kind)) {}

  // An agent from the segments of its address: without a name of its own, the agent is named
  // after its owner.
  static Caller agent(std::string owner, std::optional<std::string> name);

  template <class K>
    requires is_kind<K>
  bool holds() const noexcept {
    return std::holds_alternative<K>(kind_);
  }

  // The data of the kind, or nullptr when the caller is of another kind.
  template <class K>
    requires is_kind<K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&kind_);
  }

  // The variant itself, for std::visit.
  const Variant& variant() const noexcept { return kind_; }

  // How the caller is named where commands record or address it: "console", "system", the
  // package id, the agent's name, "task:" + the task id, "external".
  std::string address() const;

  // Who asks for a grant made on this caller's behalf: a task asks as the system, every other
  // caller as its own address.
  std::string grant_requester() const;

  friend bool operator==(const Caller&, const Caller&) = default;

 private:
  Variant kind_;
};

// The one app whose requests the caller may settle, as "app:" + its key: a package settles only
// its own, an agent only its owner's. Absent when the caller is not restricted this way.
std::optional<std::string> settles_only_its_own(const Caller& caller);

}  // namespace orvex_wm_types::caller
