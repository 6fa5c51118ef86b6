// Stamps: who produced a message or call of the conversation, where the request behind it came
// from, how far it may be trusted and the role it plays in the model's view.
//
// JSON form: {"actor", "origin", "trust", "role"} in that order, each left out when absent; the
// three enumerations are written as their lower-case words and read back by exact match only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/record.h"

namespace orvex_chat::chat::stamp {

using Origin = orvex_desktop_permissions::provenance::Origin;
using Trust = orvex_desktop_permissions::provenance::Trust;
using Surface = orvex_desktop_permissions::provenance::Surface;

// Who produced an entry.
enum class Actor : std::uint8_t { Person, Assistant, Subagent, Runtime, Workbench, Unknown };
inline auto json_words(std::type_identity<Actor>) {
  using enum Actor;
  return orvex_json::words<Actor>({{Person, "person"},
                                   {Assistant, "assistant"},
                                   {Subagent, "subagent"},
                                   {Runtime, "runtime"},
                                   {Workbench, "workbench"},
                                   {Unknown, "unknown"}});
}

// The part an entry plays in the model's view.
enum class Role : std::uint8_t { User, Assistant, Notice, Tool };
inline auto json_words(std::type_identity<Role>) {
  using enum Role;
  return orvex_json::words<Role>({{User, "user"}, {Assistant, "assistant"}, {Notice, "notice"}, {Tool, "tool"}});
}

// The door a turn came in by, handed to the person-turn handler with every turn.
enum class Entry : std::uint8_t {
  Person = 0,       // typed at the console, spoken on a call, or continued by the voice carry-on
  Wake = 1,         // an inbox wake
  CommandPort = 2,  // any other caller of chat.send
};

struct Stamp {
  std::optional<Origin> origin;
  std::optional<Trust> trust;
  std::optional<Role> role;
  std::optional<Actor> actor;

  // The person at the host on that surface: host trust, role user.
  static Stamp person(Surface surface);
  // A client of the local command port: that origin's trust, role user, actor unknown.
  static Stamp command_port();
  // Made on behalf of an origin: never more than workbench trust (outside stays outside); no role.
  static Stamp on_behalf(Actor actor, const Origin& origin);
  static Stamp assistant(const Origin& origin);
  static Stamp task(const Origin& origin);
  // As on_behalf with a runtime actor when an origin is given; else only the actor.
  static Stamp runtime(const std::optional<Origin>& origin);
  static Stamp of_run(const std::optional<Origin>& origin);
  // The package channel of that id (no event), outside trust, actor workbench.
  static Stamp package(std::string_view package_id);
  // The assistant on the voice call.
  static Stamp on_call();
  // A runtime note on the chat surface.
  static Stamp typed_note();
  // A line that arrived as a transcript: "assistant" or "user" keep the origin with outside trust
  // (actor assistant or unknown); any other role text gives a stamp with no members.
  static Stamp transcript(std::optional<std::string_view> role, const std::optional<Origin>& origin);

  // The stamp with its trust lowered to the outer one's when that is lower; an absent outer trust
  // counts as outside and an absent own trust takes the outer one, so the result has a trust.
  static Stamp within(const Stamp& stamp, const Stamp& outer);
  // A request of the person, or of a command-port client: role user and actor person, or actor
  // unknown on the command-port channel.
  static bool is_request(const Stamp& stamp);

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Stamp>("Stamp", field("actor", &Stamp::actor), field("origin", &Stamp::origin),
                                     field("trust", &Stamp::trust), field("role", &Stamp::role));
  }
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The command-port origin for an external client of the local command port; none for any other
// caller.
std::optional<Origin> origin_of(const orvex_wm_types::caller::Caller& caller);
// The host origin on the voice surface.
Origin host_call();

}  // namespace orvex_chat::chat::stamp
