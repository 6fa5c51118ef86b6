// The program's own `wm` surface: every declared member of the command API, the shared types its
// members use, the two namespaces declared compactly and the commands deliberately left off it.
#pragma once

#include <string>
#include <vector>

#include "desktop/surface/builtin/spec.h"
#include "desktop/surface/surface.h"

namespace orvex_surface {

// Built once, on first use, and kept for the life of the process. Each member's signature is
// written from its command's argument record where it has one (builtin/spec.h).
const Surface& builtin();

// What is wrong with the built-in surface, one sentence each; empty when it is sound. Checks that
// every wire is a command the dispatcher classifies, and that each member's parameters agree with
// its argument record (every key named exists, optional keys are declared optional, every
// required key can be passed).
std::vector<std::string> builtin_problems();

namespace areas {

// A member's signature: "(" + its parameters + "): " + its reply. Disagreements with the record
// are appended to `problems`, and the parameter is written as it stands.
std::string signature(const Spec& spec, std::vector<std::string>* problems);

}  // namespace areas

}  // namespace orvex_surface

namespace orvex_surface::generate {

// The compact rendering of the built-in surface: the declarations the models' prompts carry.
std::string dts();

}  // namespace orvex_surface::generate
