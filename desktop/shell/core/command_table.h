// The dispatcher's one table of commands: which handler answers a name.
//
// A row is an exact command name or a namespace prefix ending in "." (the calls of a package's own
// commands, "app.<id>.<command>"; the computer, seat and tools namespaces), with the handler of
// the command group that answers it. The dispatcher finds a name's row once: its exact row, else
// the row of its longest prefix; a name without a row is an unknown command. Each group keeps its
// own file and gives the table its names; the table is made once, sorted, on first use.
//
// A handler answers with what the finish needs to know of it: whether the answer came from a
// handler of the dispatcher's own, whose "invalid_args" is a failure to decode its arguments and
// is answered at once without the finish, or from a subsystem's own dispatcher (the AI settings,
// the task commands, the computer and seat commands, the browser tools), whose "invalid_args" is
// an ordinary result that goes through the finish.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::api::command_table {

// What a handler answered, and whether a handler of the dispatcher's own (not a subsystem's
// dispatcher) answered it.
struct Matched {
  orvex_host::host::DispatchResult result;
  bool inline_handler = true;
};

using Handler = orvex_engine::Task<Matched> (*)(std::shared_ptr<Core> core, orvex_wm_types::caller::Caller caller,
                                                std::string name, orvex_json::Value args);

struct Row {
  std::string_view name;  // an exact command name, or a namespace prefix ending in "."
  Handler handler = nullptr;

  bool is_prefix() const noexcept { return name.ends_with('.'); }
};

// Every row, sorted by name, each name once.
std::span<const Row> rows();

// The row that answers `name`: its exact row, else the row of its longest prefix (a prefix covers
// names longer than itself); null for a name without one.
const Row* find(std::string_view name);

}  // namespace orvex_desktop::api::command_table
