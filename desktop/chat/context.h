// The dynamic context: the snapshot of the workbench that travels with the assistant's newest
// message, built from scratch on demand as an ordered list of blocks, each with a machine key, a
// label, a JSON value and an estimate of what that value costs in a prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/core.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::context {

// One block of the context. `key` and `label` point at fixed texts that live as long as the program.
struct Block {
  std::string_view key;
  std::string_view label;
  orvex_json::Value value;
  std::uint64_t tokens = 0;
};

struct Context {
  std::vector<Block> blocks;
  std::uint64_t total_tokens = 0;

  // The context with the "memory" block's value replaced and the tokens estimated again.
  Context with_memory(orvex_json::Value memory) const;
  // {"blocks": [{"key", "label", "value", "tokens"}...], "totalTokens"}: the answer of
  // system.context and the variables of a context template.
  orvex_json::Value to_json() const;
  // to_json() as pretty JSON text (two-space indentation).
  std::string to_text() const;
};

// The estimate of a value's tokens: a text's bytes, or the compact JSON's bytes, divided by 4 and
// rounded up.
std::uint64_t estimate_tokens(const orvex_json::Value& value);

// The context as it stands now; never fails (a missing piece is null or left out). Blocks, in order:
// "workspace", "work" (only for an active workspace with a non-empty backlog), "memory",
// "windows", "apps", "jobs", "operations". It holds no lock of its own: each block is a snapshot
// of its own source, taken one after another. It reads the task database (the operations block),
// so it blocks: run it on the blocking pool.
Context assemble(core::ChatCore& core);

// `assemble` without the "jobs" and "operations" blocks, for a reader that leaves them out: it
// skips their reads (the operations block's is of the task database).
Context assemble_without_work(core::ChatCore& core);

// The body of system.context: the JSON value form of `assemble(core)`.
orvex_json::Value command(core::ChatCore& core);

}  // namespace orvex_chat::context
