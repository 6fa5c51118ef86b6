// The names of the temporary files that installs write before renaming them over a document, and
// the test that picks out the ones a crash left behind. A temporary's name carries a message
// identifier, whose first characters encode the time it was made.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"

namespace orvexcode_storage::temporaries {

// A new message identifier ("msg_" and a ULID) stamped with `clock`'s time.
std::string new_identifier(const orvex_clock::Clock& clock);

// The hidden temporary of a verified install: "." + identifier + ".tmp".
std::string verified_name(const orvex_clock::Clock& clock);

// The temporary of a plain install of `target`: its extension replaced by identifier + ".tmp"
// ("doc.json" gives "doc.msg_<ulid>.tmp" in the same folder).
std::filesystem::path plain_path(const std::filesystem::path& target, const orvex_clock::Clock& clock);

// The time a temporary named `name` was made, when the name is exactly one the installs make:
// "<stem>.msg_<ulid>.tmp" or ".msg_<ulid>.tmp", the ULID in lower-case Crockford base 32.
std::optional<orvex_clock::WallTime> made_at(std::string_view name);

}  // namespace orvexcode_storage::temporaries
