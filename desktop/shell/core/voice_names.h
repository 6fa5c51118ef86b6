// The names a person may say to the workbench, for the speech vocabulary: kept by the core as its
// typed state (`orvex_speech::vocabulary::Source`), so that speech finds it through its host.
#pragma once

#include <string>
#include <vector>

#include "desktop/host/host.h"

namespace orvex_desktop::wiring::voice {

// For each installed package in its order: the agent names of its running instances, its name
// (when it has one) and its id; then every workspace's name. Nothing de-duplicated, trimmed or
// filtered. A host that is not the core gives none, after one error line.
std::vector<std::string> name_sources(orvex_host::host::Host& host);

}  // namespace orvex_desktop::wiring::voice
