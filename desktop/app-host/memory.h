// `app.memory`: the gate in front of the memory host's commands for packages.
//
// A package granted `memory` may send the memory host's commands of the "memory" and "wiki"
// namespaces and gets the answers a script gets. Some of them show what is the person's to see (the
// memory's catalogue, its event history, nodes and notes) or change what is the person's to decide
// (forget, rename, approve notes): those are admitted only while everything the package is
// handling was started by the person in the package's own window, judged on the origins of the
// requests in flight (pump.h). They then run as the person at the console; the open reads run as
// the package.
//
// The op body here serves `app.sourcebook` too (sourcebook.h), with its own gate.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::memory {

// Admitted always.
inline constexpr std::array<std::string_view, 4> kOpenReads{"wiki.index", "wiki.read", "wiki.search", "memory.trace"};
// Admitted only from the package's own window.
inline constexpr std::array<std::string_view, 4> kPersonReads{"memory.catalogue", "memory.dag", "memory.node",
                                                              "memory.notes"};
inline constexpr std::array<std::string_view, 3> kPersonChanges{"memory.forget", "memory.rename", "memory.decide"};

// Who an admitted command runs as.
enum class RunAs : std::uint8_t { package, console };

// Whether the requests in flight, by their origins, are all the person's from the package's own
// window: at least one, and every origin "ui".
bool from_own_window(std::span<const std::string> origins);

// Whether the package, granted `memory` or not, may send `command` now, with `origins` in flight:
// nothing when admitted, else the refusal ("denied" without the grant, "forbidden" otherwise).
env::Result<void> admit(bool granted, std::span<const std::string> origins, std::string_view command);
// The person's reads and changes run as the console, the rest as the package.
RunAs run_as(std::string_view command);

// Runs an admitted command through the environment's dispatcher as `as` says: as the package
// `package_id` (no arguments: the empty object, as the command port reads a request without any),
// or as the console. Its JSON answer or error unchanged.
orvex_engine::Task<env::Result<orvex_json::Value>> dispatch_admitted(std::shared_ptr<env::AppHostEnv> env,
                                                                     std::string package_id, std::string command,
                                                                     std::optional<orvex_json::Value> args, RunAs as);

// What one gated op reads: which grant of the approved manifest it needs, its admission and who
// the admitted commands run as.
struct Gate {
  using Grant = orvex_wm_types::manifest::Grant<orvex_wm_types::manifest::ReservedScope>;
  Grant orvex_wm_types::manifest::Permissions::*grant;
  env::Result<void> (*admit)(bool granted, std::span<const std::string> origins, std::string_view command);
  RunAs (*run_as)(std::string_view command);
};

// The body of a gated op (command name, arguments as JSON text, the empty text for none): admits
// the command on the origins in flight as the op starts, reads the arguments ("invalid_args"
// "args must be JSON: " and the reader's message), runs the command off the isolate and answers its
// JSON text (at most 8 MiB); a refusal or failure rejects coded.
std::expected<orvex_engine::Task<orvex_v8::OpResult>, orvex_v8::OpError> gated_call(app_ext::Call& call,
                                                                                   const Gate& gate);

// Gives `op_app_memory` its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::memory
