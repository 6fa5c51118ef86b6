// The archive side of the chat: attaching the one archive when memory boots, restoring the
// newest 2000 messages and the open calls from it, reading older messages page by page, getting
// back call outcomes the window keeps only cut, flushing, and how far memory has observed the
// conversation. The operations themselves, and the `Page` they answer, are in chat.h.
//
// Archive reads go in chunks of at most 500 messages. The chat never holds the archive's lock
// while it calls the archive; `attach_record` restores while it holds `window` and `calls`, so no
// message is recorded between the restore and the attachment.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/chat/record.h"

namespace orvex_chat::chat::archived {

// Archive reads go in chunks of at most this many messages.
inline constexpr std::uint64_t kChunk = 500;
// The outcome of a call that was still running when the program stopped.
inline constexpr std::string_view kDidNotFinish = "did not finish: Orvex stopped while it was running";

// A call read back from the archive: it can no longer be finished through the chat (`call_id`
// all ones); one that never finished failed with `kDidNotFinish`; a finished outcome is kept as
// `held_outcome` cuts it.
ToolCall call_of(const record::Call& call);

// The newest 2000 messages of the archive as a window, and its open calls: those of the
// restored messages, then those that belong to no message.
std::pair<Window, std::vector<ToolCall>> newest(const record::Record& archive);

}  // namespace orvex_chat::chat::archived
