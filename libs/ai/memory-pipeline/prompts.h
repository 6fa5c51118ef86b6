// The fixed instruction texts of the memory's model work, compiled in and loaded by name:
// "observer", "reflector", "promoter", "promoter_entities", "splitter", "gardener", "summariser",
// "responder", "short_term", "wiki_search", "no_repeat", "entities" and "navigation". Each is
// plain prose to the model, wrapped at about 90 columns, ending with a line break.
#pragma once

#include <optional>
#include <string_view>

namespace memory_pipeline::prompts {

// The text of that exact name, or none.
std::optional<std::string_view> load(std::string_view name);

// The note a navigating stage call appends after the "navigation" text.
std::string_view navigation_run_note();

}  // namespace memory_pipeline::prompts
