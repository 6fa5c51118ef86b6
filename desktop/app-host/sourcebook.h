// `app.sourcebook`: the gate in front of the SourceBook commands for packages.
//
// A package granted `sourcebook` may send the built-in commands whose names begin "sourcebook."
// and gets the answers a script gets; they run as the package. Those that delete what was read
// (the person-decision kind of effect: removing a book or a source) are admitted only while
// everything the package is handling was started by the person in the package's own window
// (memory.h), and then run as the person at the console.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "desktop/app-host/memory.h"

namespace orvex_app_host::sourcebook {

// Whether the package, granted `sourcebook` or not, may send `command` now, with `origins` in
// flight: nothing when admitted, else the refusal ("denied" without the grant, "forbidden"
// otherwise).
env::Result<void> admit(bool granted, std::span<const std::string> origins, std::string_view command);
// The removals run as the console, the rest as the package.
memory::RunAs run_as(std::string_view command);

// Gives `op_app_sourcebook` its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::sourcebook
