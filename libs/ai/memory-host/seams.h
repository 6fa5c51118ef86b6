// The memory text of the assistant's chat turns: the resident block (the page "me" and the pinned
// pages), the recalled block (viewer notes and the pages that answer the question) and the
// observations block, each cut line by line to a character budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/json/value.h"

namespace memory_host::seams {

using memory_service::memory::Memory;

inline constexpr std::size_t kResidentChars = 1200;
inline constexpr std::size_t kRecalledChars = 900;
inline constexpr std::size_t kObservedChars = 6000;

struct Budgeted {
  std::vector<std::string> kept;  // in order, untrimmed
  std::uint64_t dropped = 0;
  friend bool operator==(const Budgeted&, const Budgeted&) = default;
};

// The lines of the text (split at line feeds, a carriage return before one removed) that fit in
// `chars` characters, taken in order; a line that does not fit is dropped and a later, shorter
// one may still fit. Blank lines count neither way; line breaks are not counted.
Budgeted budget(std::string_view text, std::size_t chars);

// Public-chat viewers are read with public mode forced on; anything else has no viewers.
memory_domain::audience::Scope scope(const std::vector<std::string>& viewers, bool public_chat, bool public_mode);

// {source: "memory", resident, truncated, dropped}.
orvex_json::Value resident(const Memory& memory);

struct Recalled {
  std::string text;              // "<recalled>…</recalled>", or empty
  std::vector<std::string> ids;  // the items the block was built from
  std::uint64_t lines = 0;       // lines kept
  std::uint64_t tokens = 0;      // bytes / 4, rounded up
  friend bool operator==(const Recalled&, const Recalled&) = default;
};
// The viewer notes and the pages that answer the question (the empty question for a public-chat
// turn) as the scope sees them.
Recalled recall(const Memory& memory, const std::string& conversation, std::string_view question,
                const std::vector<std::string>& viewers, bool public_chat, bool public_mode);

// "<observations>…</observations>", or empty.
std::string observations(const Memory& memory, const std::string& conversation, bool public_mode);

}  // namespace memory_host::seams
