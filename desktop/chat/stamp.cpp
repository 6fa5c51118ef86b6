#include "desktop/chat/stamp.h"

#include <algorithm>
#include <string>
#include <utility>

namespace orvex_chat::chat::stamp {

Stamp Stamp::person(Surface surface) {
  return Stamp{.origin = Origin::host(surface), .trust = Trust::Host, .role = Role::User, .actor = Actor::Person};
}

Stamp Stamp::command_port() {
  Origin origin = Origin::command_port();
  const Trust trust = origin.trust();
  return Stamp{.origin = std::move(origin), .trust = trust, .role = Role::User, .actor = Actor::Unknown};
}

Stamp Stamp::on_behalf(Actor actor, const Origin& origin) {
  const Trust trust = origin.trust() == Trust::Outside ? Trust::Outside : Trust::Workbench;
  return Stamp{.origin = origin, .trust = trust, .role = std::nullopt, .actor = actor};
}

Stamp Stamp::assistant(const Origin& origin) { return on_behalf(Actor::Assistant, origin); }

Stamp Stamp::task(const Origin& origin) { return on_behalf(Actor::Subagent, origin); }

Stamp Stamp::runtime(const std::optional<Origin>& origin) {
  if (origin) return on_behalf(Actor::Runtime, *origin);
  Stamp stamp;
  stamp.actor = Actor::Runtime;
  return stamp;
}

Stamp Stamp::of_run(const std::optional<Origin>& origin) { return runtime(origin); }

Stamp Stamp::package(std::string_view package_id) {
  return Stamp{.origin = Origin::package(std::string(package_id), std::nullopt),
               .trust = Trust::Outside,
               .role = std::nullopt,
               .actor = Actor::Workbench};
}

Stamp Stamp::on_call() { return assistant(host_call()); }

Stamp Stamp::typed_note() { return runtime(Origin::host(Surface::Chat)); }

Stamp Stamp::transcript(std::optional<std::string_view> role, const std::optional<Origin>& origin) {
  if (role != "assistant" && role != "user") return Stamp{};
  return Stamp{.origin = origin,
               .trust = Trust::Outside,
               .role = std::nullopt,
               .actor = role == "assistant" ? Actor::Assistant : Actor::Unknown};
}

Stamp Stamp::within(const Stamp& stamp, const Stamp& outer) {
  const Trust limit = outer.trust.value_or(Trust::Outside);
  Stamp out = stamp;
  out.trust = stamp.trust ? std::min(*stamp.trust, limit) : limit;
  return out;
}

bool Stamp::is_request(const Stamp& stamp) {
  if (stamp.role != Role::User) return false;
  if (stamp.actor == Actor::Person) return true;
  return stamp.actor == Actor::Unknown && stamp.origin &&
         stamp.origin->channel.holds<orvex_desktop_permissions::provenance::Channel::CommandPort>();
}

std::optional<Origin> origin_of(const orvex_wm_types::caller::Caller& caller) {
  if (caller.holds<orvex_wm_types::caller::Caller::External>()) return Origin::command_port();
  return std::nullopt;
}

Origin host_call() { return Origin::host(Surface::Voice); }

}  // namespace orvex_chat::chat::stamp
