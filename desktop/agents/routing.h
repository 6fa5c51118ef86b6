// Routing of messages to coding agents: which agent holds which work.
//
// Every agent window belongs to a workspace (or to none) and a workspace may have an active work
// item; together they make a table ticket -> workspace -> agent. From it this module answers who
// is to get a message that names only its ticket (`recipient`), whether an addressed agent is the
// one a message claims it is (`justify`), and the whole table for "agents.routing" (`table`).
//
// The logic works over plain values (seats and places) so that it can be checked without a
// desktop; the host forms read those values from the agents' environment. Nothing here writes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::routing {

using Expect = orvex_wm_types::args::agents::Expect;
template <class T>
using Result = orvex_wm_types::error::Result<T>;

// What a workspace is working on: its active work item.
struct Brief {
  std::string work_item_id;
  std::string title;
  std::optional<std::string> ticket{};  // the item's ticket reference; absent when none or blank

  // Whether the brief is about the term: its id or ticket (ASCII case ignored), or a whole word
  // of its title.
  bool names(std::string_view term) const;
  friend bool operator==(const Brief&, const Brief&) = default;
};

// A workspace of the settings as routing reads it.
struct Place {
  std::string id;
  std::string name;
  std::optional<Brief> brief{};  // from its active work item, when it has one
  friend bool operator==(const Place&, const Place&) = default;
};

// The place of a settings workspace.
Place place_of(const orvex_desktop_model::Workspace& workspace);

// One row of the routing table: one running agent instance.
struct Seat {
  Instance instance;
  std::optional<std::string> workspace_id{};
  std::optional<std::string> workspace_name{};
  std::optional<Brief> brief{};
  bool workspace_known = true;  // false when the window names a workspace the settings lack
  bool served = false;          // a package instance runs for it

  // One sentence about the seat.
  std::string summary() const;
  // Whether the seat's workspace is known and its brief names the ticket.
  bool holds(std::string_view ticket) const;
};

// What seating reads of the environment besides the instances and places.
struct Lookups {
  std::function<std::optional<std::string>(std::string_view window_id)> workspace_of;
  std::function<bool(std::string_view package_id, const At& at)> served;
};

// The seats of the instances, sorted by agent name (byte order, stable).
std::vector<Seat> seat(const std::vector<Instance>& instances, const std::vector<Place>& places,
                       const Lookups& lookups);

// A sentence naming who is on the ticket.
std::string who_holds(const std::vector<Seat>& seats, std::string_view ticket);

// Whether the expectation names anything at all.
bool expects_anything(const std::optional<Expect>& expect);

// Checks the agent addressed as `name` against the expectation: no record without one, else the
// routing record, or "wrong_recipient" / "ambiguous".
Result<std::optional<orvex_json::Value>> justify(const std::vector<Seat>& seats, std::string_view name,
                                                 const std::optional<Expect>& expect, orvex_clock::WallTime now);

struct Recipient {
  std::string name;
  std::optional<orvex_json::Value> routing{};
};

// The recipient of a message to `to` (spelt as `canonical` gives it) or, without one, to the one
// agent on the expected ticket. `seats` is read only when it is needed.
Result<Recipient> recipient(const std::function<std::vector<Seat>()>& seats,
                            const std::function<std::string(std::string_view)>& canonical, std::string_view to,
                            const std::optional<Expect>& expect, orvex_clock::WallTime now);

// The arguments of agents.routing.
struct TableArgs {
  std::optional<std::string> ticket;
  std::optional<std::string> workspace_id;
  std::optional<std::string> address;

  static auto json_record() {
    using orvex_json::field;
    using S = TableArgs;
    return orvex_json::record<S>("TableArgs", field("ticket", &S::ticket), field("workspaceId", &S::workspace_id),
                                 field("address", &S::address));
  }
};

// The answer of agents.routing; arguments that do not decode filter nothing.
orvex_json::Value table(const std::vector<Seat>& seats, const std::vector<Place>& places,
                        const std::optional<std::string>& active_workspace, const orvex_json::Value& args,
                        orvex_clock::WallTime now);

// ---- the same over the agents' environment ----

std::vector<Place> places(env::AgentsHost& host);
std::vector<Seat> seats(env::AgentsHost& host);
Result<std::optional<orvex_json::Value>> justify(env::AgentsHost& host, std::string_view name,
                                                 const std::optional<Expect>& expect);
// `justify` of an expectation given as JSON ({"ticket", "workspaceId", "windowId", "role"}); one
// that does not decode is "invalid_args" with the decoder's message.
Result<std::optional<orvex_json::Value>> justify_value(env::AgentsHost& host, std::string_view name,
                                                       const std::optional<orvex_json::Value>& expect);
Result<Recipient> recipient(env::AgentsHost& host, std::string_view to, const std::optional<Expect>& expect);
orvex_json::Value table(env::AgentsHost& host, const orvex_json::Value& args);

}  // namespace orvex_agents::routing
