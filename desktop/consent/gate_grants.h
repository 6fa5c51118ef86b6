// Session approvals of review-gated calls, and the two fingerprints of every gated call.
//
// When the person approves a gated call for the session, the approval is kept here so that the
// same call does not ask again until the program quits or the person revokes it. A `Binding` says
// what a kept approval covers; the scope hash goes into the gate's audit records. Both rest on the
// canonical JSON text of the call's material: its arguments without the top-level `reason`, so
// the reason a script gives never changes what an approval is bound to.
//
// Kept approvals live only in memory. Every operation of `GateGrants` takes its one lock for its
// whole duration and takes no other lock; digests and canonical texts are computed by the caller
// before (`Binding::of`, `scope_hash`).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/consent/gated_commands.h"
#include "desktop/consent/grants.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::gates::grants {

// What one approval covers. Equal when all four fields are equal, texts byte for byte.
struct Binding {
  std::string command;  // as called
  // The match's target when it has one, else "args sha256:" and the hex digest of the canonical
  // text of the material.
  std::string key;
  GateKind gate = GateKind::PrivateData;
  std::uint8_t trust = 0;  // the origin's trust (0 outside, 1 workbench, 2 host); 0 without one

  static Binding of(std::string_view command, const orvex_json::Value& args, const table::Match& match,
                    const std::optional<orvex_desktop_permissions::provenance::Origin>& origin);

  friend bool operator==(const Binding&, const Binding&) = default;
};

// "sha256:" and the hex digest of: the command name, a zero byte, the canonical text of the
// material, a zero byte, and the origin's compact JSON ("null" without one). The zero bytes keep
// the name and the arguments from running into each other.
std::string scope_hash(std::string_view command, const orvex_json::Value& args,
                       const std::optional<orvex_desktop_permissions::provenance::Origin>& origin);

// The arguments an approval is bound to: an object without its top-level "reason" (order and
// everything nested, a nested "reason" included, unchanged); any other value as it is.
orvex_json::Value material(const orvex_json::Value& args);

// The canonical JSON text (libs/platform/json/canonical.h).
std::string canonical(const orvex_json::Value& v);

// One kept approval.
struct Held {
  Binding binding;
  std::string label;      // shown to the person for this approval
  std::string requester;  // who asked, as the gate check received it
  std::uint64_t id = 0;   // from the grant store's counter, unique across all kinds of grant
  bool enabled = true;
  friend bool operator==(const Held&, const Held&) = default;
};

class GateGrants {
 public:
  GateGrants() = default;
  GateGrants(const GateGrants&) = delete;
  GateGrants& operator=(const GateGrants&) = delete;

  // Whether an enabled approval with an equal binding is held.
  bool allows(const Binding& binding) const;
  // Keeps an enabled approval at the end, unless one with an equal binding is already held
  // (enabled or not): then nothing changes, and the new label and requester are dropped.
  void keep_for_session(std::uint64_t id, Binding binding, std::string label, std::string requester);
  // Removes the first approval with that id: its label and gate, none for an unknown id.
  std::optional<std::pair<std::string, GateKind>> revoke(std::uint64_t id);
  // Switches the first approval with that id; false when there is none. A switched-off approval
  // stays listed and covers nothing until switched on again.
  bool set_enabled(std::uint64_t id, bool enabled);
  // One row per approval, in the order kept: kind "gate", capability "gate.<id>", the label as
  // subject, session scope, no workspace.
  std::vector<::orvex_consent::grants::GrantView> views() const;

 private:
  mutable std::mutex mu_;
  std::vector<Held> held_;
};

}  // namespace orvex_consent::gates::grants
