#include "desktop/agents/routing.h"

#include <algorithm>
#include <map>
#include <utility>

#include "desktop/agents/lib.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents::routing {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

std::vector<const Seat*> holders(const std::vector<Seat>& seats, std::string_view ticket) {
  std::vector<const Seat*> out;
  for (const Seat& seat : seats) {
    if (seat.holds(ticket)) out.push_back(&seat);
  }
  return out;
}

std::string summaries(const std::vector<const Seat*>& seats) {
  std::vector<std::string> parts;
  parts.reserve(seats.size());
  for (const Seat* seat : seats) parts.push_back(seat->summary());
  return joined(parts, "; ");
}

Value record_of(const Seat& seat, orvex_clock::WallTime now) {
  Object o;
  o.push_back("address", seat.instance.name);
  o.push_back("packageId", seat.instance.package_id);
  o.push_back("workspaceId", text_or_null(seat.workspace_id));
  o.push_back("workspaceName", text_or_null(seat.workspace_name));
  o.push_back("windowId", seat.instance.window_id);
  o.push_back("role", text_or_null(seat.instance.role));
  o.push_back("ticket", seat.brief ? text_or_null(seat.brief->ticket) : Value(nullptr));
  o.push_back("brief", seat.brief ? Value(seat.brief->title) : Value(nullptr));
  o.push_back("workItemId", seat.brief ? Value(seat.brief->work_item_id) : Value(nullptr));
  o.push_back("served", seat.served);
  o.push_back("resolvedAt", orvex_clock::utc_seconds_text(now));
  return Value(std::move(o));
}

// The checks of one seat against what the message expects of it.
std::optional<ApiError> check(const std::vector<Seat>& seats, const Seat& seat, const Expect& expect) {
  const std::string& name = seat.instance.name;
  if (expect.ticket) {
    const std::string ticket = trimmed(*expect.ticket);
    if (!ticket.empty() && !seat.holds(ticket)) {
      return ApiError(code::wrong_recipient, seat.summary() + ", so it is not the agent to instruct about " + ticket +
                                                 ". " + who_holds(seats, ticket));
    }
  }
  if (expect.workspace_id) {
    const std::string wanted = trimmed(*expect.workspace_id);
    if (seat.workspace_id != wanted) {
      return ApiError(code::wrong_recipient,
                      name + " works in " + seat.workspace_id.value_or("no workspace") + ", not in " + wanted +
                          ". A workspace id is reused when a workspace is deleted and another is created, so an id "
                          "remembered from earlier names whatever holds it now.");
    }
  }
  if (expect.window_id) {
    const std::string wanted = trimmed(*expect.window_id);
    if (seat.instance.window_id != wanted) {
      return ApiError(code::wrong_recipient, name + " draws in " + seat.instance.window_id + ", not in " + wanted +
                                                 ". A relaunched agent gets a new window; the address is what "
                                                 "survives that, not the window id.");
    }
  }
  if (expect.role) {
    const std::string wanted = trimmed(*expect.role);
    const std::string role = seat.instance.role.value_or("");
    if (!wanted.empty() && orvex_text::ascii_lower(role).find(orvex_text::ascii_lower(wanted)) == std::string::npos) {
      const bool unset = orvex_text::trim(role).empty();
      return ApiError(code::wrong_recipient, name + "'s role does not mention " + orvex_json::quoted(wanted) +
                                                 ". Its role is: " +
                                                 (unset ? std::string("unset — this agent was never given one") : role));
    }
  }
  return std::nullopt;
}

}  // namespace

bool Brief::names(std::string_view term) const {
  const std::string_view t = orvex_text::trim(term);
  if (t.empty()) return false;
  if (orvex_text::ascii_iequal(t, work_item_id)) return true;
  if (ticket && orvex_text::ascii_iequal(t, *ticket)) return true;
  const std::string needle = orvex_text::ascii_lower(t);
  const std::string hay = orvex_text::ascii_lower(title);
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    const bool starts = at == 0 || !ascii_alnum(hay[at - 1]);
    const std::size_t end = at + needle.size();
    const bool ends = end == hay.size() || !ascii_alnum(hay[end]);
    if (starts && ends) return true;
  }
  return false;
}

Place place_of(const orvex_desktop_model::Workspace& workspace) {
  Place place{.id = workspace.id, .name = workspace.name};
  if (const orvex_desktop_model::WorkItem* item = workspace.active_work()) {
    std::optional<std::string> ticket = workspace.ticket_ref();
    if (ticket && orvex_text::trim(*ticket).empty()) ticket.reset();
    place.brief = Brief{.work_item_id = item->id, .title = item->title, .ticket = std::move(ticket)};
  }
  return place;
}

std::string Seat::summary() const {
  std::string place = "in no workspace";
  if (workspace_id) {
    place = "in " + *workspace_id;
    if (!workspace_known) place += ", which the settings no longer have";
  }
  if (brief && workspace_known) {
    return instance.name + " is " + place + ", on " + brief->ticket.value_or(brief->title);
  }
  return instance.name + " is " + place + ", with no active work item";
}

bool Seat::holds(std::string_view ticket) const { return workspace_known && brief && brief->names(ticket); }

std::vector<Seat> seat(const std::vector<Instance>& instances, const std::vector<Place>& places,
                       const Lookups& lookups) {
  std::vector<Seat> out;
  out.reserve(instances.size());
  for (const Instance& instance : instances) {
    Seat s{.instance = instance};
    s.workspace_id = lookups.workspace_of(instance.window_id);
    const Place* place = nullptr;
    if (s.workspace_id) {
      auto found = std::ranges::find(places, *s.workspace_id, &Place::id);
      if (found != places.end()) place = &*found;
    }
    if (place) {
      s.workspace_name = place->name;
      s.brief = place->brief;
    }
    s.workspace_known = place != nullptr || !s.workspace_id;
    const At at = s.workspace_id ? At{.place = At::Workspace{.id = *s.workspace_id}}
                                 : At{.place = At::Window{.id = instance.window_id}};
    s.served = lookups.served(instance.package_id, at);
    out.push_back(std::move(s));
  }
  std::ranges::stable_sort(out, {}, [](const Seat& s) -> const std::string& { return s.instance.name; });
  return out;
}

std::string who_holds(const std::vector<Seat>& seats, std::string_view ticket) {
  const std::vector<const Seat*> on = holders(seats, ticket);
  if (on.empty()) {
    return "No live agent is on " + std::string(ticket) + " at all — `wm.agents.routing()` is the whole current table.";
  }
  if (on.size() == 1) return on.front()->summary() + " is. Send to " + on.front()->instance.name + ".";
  return std::to_string(on.size()) + " agents are: " + summaries(on) + ". Pick one deliberately.";
}

bool expects_anything(const std::optional<Expect>& expect) {
  return expect && (expect->ticket || expect->workspace_id || expect->window_id || expect->role);
}

Result<std::optional<Value>> justify(const std::vector<Seat>& seats, std::string_view name,
                                     const std::optional<Expect>& expect, orvex_clock::WallTime now) {
  if (!expects_anything(expect)) return std::optional<Value>();
  std::vector<const Seat*> candidates;
  for (const Seat& seat : seats) {
    if (seat.instance.name == name) candidates.push_back(&seat);
  }
  const std::string quoted = orvex_json::quoted(name);
  if (candidates.empty()) {
    const std::string ticket = expect->ticket ? trimmed(*expect->ticket) : std::string();
    if (!ticket.empty()) {
      return std::unexpected(ApiError(code::wrong_recipient, quoted +
                                                                 " is not a live agent, so it cannot be the one on " +
                                                                 ticket + ". " + who_holds(seats, ticket)));
    }
    return std::unexpected(ApiError(code::wrong_recipient, quoted +
                                                               " is not a live agent, so nothing about it can be "
                                                               "checked. `wm.agents.routing()` lists who is working "
                                                               "what."));
  }
  if (candidates.size() > 1) {
    std::vector<std::string> windows;
    for (const Seat* seat : candidates) {
      windows.push_back(seat->instance.window_id + " in " + seat->workspace_id.value_or("no workspace"));
    }
    return std::unexpected(ApiError(code::ambiguous, quoted + " answers in " + std::to_string(candidates.size()) +
                                                         " windows at once (" + joined(windows, ", ") +
                                                         "). An address that resolves two ways is not an address; "
                                                         "close or rename the stale window before instructing this "
                                                         "one."));
  }
  if (std::optional<ApiError> refused = check(seats, *candidates.front(), *expect)) {
    return std::unexpected(std::move(*refused));
  }
  return std::optional<Value>(record_of(*candidates.front(), now));
}

Result<Recipient> recipient(const std::function<std::vector<Seat>()>& seats,
                            const std::function<std::string(std::string_view)>& canonical, std::string_view to,
                            const std::optional<Expect>& expect, orvex_clock::WallTime now) {
  if (!orvex_text::trim(to).empty()) {
    Recipient out{.name = canonical(to)};
    if (!expects_anything(expect)) return out;
    auto routed = justify(seats(), out.name, expect, now);
    if (!routed) return std::unexpected(std::move(routed.error()));
    out.routing = std::move(*routed);
    return out;
  }
  const std::string ticket = expect && expect->ticket ? trimmed(*expect->ticket) : std::string();
  if (ticket.empty()) {
    return std::unexpected(ApiError(code::invalid_args,
                                    "a message needs a recipient: either `to`, or an `expect.ticket` for the work it "
                                    "is about, which is resolved to the agent on it now."));
  }
  const std::vector<Seat> all = seats();
  const std::vector<const Seat*> on = holders(all, ticket);
  if (on.empty()) {
    return std::unexpected(ApiError(code::not_found,
                                    "no live agent is on " + ticket +
                                        ". `wm.agents.routing()` is the current ticket -> workspace -> agent table; a "
                                        "ticket that is not in it has nobody working it, and a name remembered from "
                                        "before a restart is not evidence that it does."));
  }
  if (on.size() > 1) {
    return std::unexpected(ApiError(code::ambiguous, std::to_string(on.size()) + " agents are on " + ticket + ": " +
                                                         summaries(on) +
                                                         ". Which one is meant is not something this can decide — "
                                                         "address one of them by name, or narrow with the workspace "
                                                         "or window it works in."));
  }
  Recipient out{.name = on.front()->instance.name};
  auto routed = justify(all, out.name, expect, now);
  if (!routed) return std::unexpected(std::move(routed.error()));
  out.routing = std::move(*routed);
  return out;
}

Value table(const std::vector<Seat>& seats, const std::vector<Place>& places,
            const std::optional<std::string>& active_workspace, const Value& args, orvex_clock::WallTime now) {
  TableArgs filters;
  if (auto decoded = orvex_json::from_value<TableArgs>(Value(args))) filters = std::move(*decoded);

  // An address limits the entries to the workspace of the first seat of that name.
  bool any_entries = true;
  std::optional<std::string> address_workspace;
  if (filters.address) {
    auto found = std::ranges::find(seats, *filters.address, [](const Seat& s) -> const std::string& {
      return s.instance.name;
    });
    if (found == seats.end() || !found->workspace_id) {
      any_entries = false;
    } else {
      address_workspace = found->workspace_id;
    }
  }

  Array entries;
  for (const Place& place : any_entries ? places : std::vector<Place>{}) {
    if (filters.workspace_id && place.id != *filters.workspace_id) continue;
    if (address_workspace && place.id != *address_workspace) continue;
    if (filters.ticket && !(place.brief && place.brief->names(*filters.ticket))) continue;
    Array agents;
    for (const Seat& seat : seats) {
      if (seat.workspace_id != place.id) continue;
      agents.push_back(Object{{"address", seat.instance.name},
                              {"packageId", seat.instance.package_id},
                              {"windowId", seat.instance.window_id},
                              {"role", text_or_null(seat.instance.role)},
                              {"served", seat.served}});
    }
    const char* verdict = agents.empty() ? "none" : agents.size() == 1 ? "one" : "ambiguous";
    Object entry;
    entry.push_back("workspaceId", place.id);
    entry.push_back("workspaceName", place.name);
    entry.push_back("active", active_workspace == place.id);
    entry.push_back("ticket", place.brief ? text_or_null(place.brief->ticket) : Value(nullptr));
    entry.push_back("brief", place.brief ? Value(place.brief->title) : Value(nullptr));
    entry.push_back("workItemId", place.brief ? Value(place.brief->work_item_id) : Value(nullptr));
    entry.push_back("agents", std::move(agents));
    entry.push_back("verdict", verdict);
    entries.push_back(std::move(entry));
  }

  Array unrouted;
  for (const Seat& seat : seats) {
    if (seat.workspace_known && seat.brief) continue;
    const char* why = !seat.workspace_known ? "unknownWorkspace" : !seat.workspace_id ? "noWorkspace" : "noWorkItem";
    unrouted.push_back(Object{{"address", seat.instance.name},
                              {"workspaceId", text_or_null(seat.workspace_id)},
                              {"windowId", seat.instance.window_id},
                              {"why", why}});
  }

  Array problems;
  std::map<std::string, std::size_t, std::less<>> windows_per_name;
  for (const Seat& seat : seats) {
    ++windows_per_name[seat.instance.name];
    if (seat.workspace_known) continue;
    problems.push_back(Object{{"code", "unknownWorkspace"},
                              {"address", seat.instance.name},
                              {"workspaceId", text_or_null(seat.workspace_id)},
                              {"message",
                               "this agent's window names a workspace the settings no longer have; it holds no ticket "
                               "until it is moved to one that exists"}});
  }
  for (const auto& [name, count] : windows_per_name) {
    if (count < 2) continue;
    problems.push_back(Object{{"code", "duplicateAddress"},
                              {"address", name},
                              {"windows", count},
                              {"message",
                               "more than one open window answers to this name, so the address does not say which "
                               "agent a message would reach"}});
  }

  Object answer;
  answer.push_back("collectedAt", orvex_clock::utc_seconds_text(now));
  answer.push_back("activeWorkspace", text_or_null(active_workspace));
  answer.push_back("entries", std::move(entries));
  answer.push_back("unrouted", std::move(unrouted));
  answer.push_back("problems", std::move(problems));
  return Value(std::move(answer));
}

std::vector<Place> places(env::AgentsHost& host) {
  std::vector<Place> out;
  const auto settings = host.settings().get();
  out.reserve(settings->workspaces.size());
  for (const orvex_desktop_model::Workspace& workspace : settings->workspaces) out.push_back(place_of(workspace));
  return out;
}

std::vector<Seat> seats(env::AgentsHost& host) {
  const Lookups lookups{
      .workspace_of = [&host](std::string_view window_id) { return host.workspace_of_window(window_id); },
      .served = [&host](std::string_view package_id, const At& at) { return host.instance_at(package_id, at) != nullptr; },
  };
  return seat(all_instances(host), places(host), lookups);
}

Result<std::optional<Value>> justify(env::AgentsHost& host, std::string_view name,
                                     const std::optional<Expect>& expect) {
  if (!expects_anything(expect)) return std::optional<Value>();
  return justify(seats(host), name, expect, host.clock().now());
}

Result<std::optional<Value>> justify_value(env::AgentsHost& host, std::string_view name,
                                           const std::optional<Value>& expect) {
  if (!expect || expect->is_null()) return std::optional<Value>();
  auto decoded = orvex_wm_types::error::parse<Expect>(*expect);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return justify(host, name, std::optional<Expect>(std::move(*decoded)));
}

Result<Recipient> recipient(env::AgentsHost& host, std::string_view to, const std::optional<Expect>& expect) {
  return recipient([&host] { return seats(host); },
                   [&host](std::string_view address) { return canonical(host, address); }, to, expect,
                   host.clock().now());
}

Value table(env::AgentsHost& host, const Value& args) {
  return table(seats(host), places(host), env::active_workspace(host), args, host.clock().now());
}

}  // namespace orvex_agents::routing
