// The memory's boot, once per process during start-up: the older layout's data retired, the
// SourceBooks started, the memory engine opened and the assistant chat's transcript record
// attached. The engine and the record are kept in set-once cells for the rest of the process;
// the accessors read them without a lock from any thread and answer none until they are set.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/memory-engine/dag_record.h"
#include "desktop/memory-engine/engine.h"
#include "desktop/memory-engine/set_once.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_chat::chat {
class Chat;
}

namespace orvex_memory_engine::boot_adapter {

inline constexpr std::string_view kNoRoot = "no home directory for Orvex's memory";
inline constexpr std::string_view kChatHasRecord = "the chat already has a record";
// The file of the memory's folder that keeps the chat's notes on its answers (request records, timings).
inline constexpr std::string_view kChatNotesFile = "chat-notes.json";
inline constexpr std::string_view kOpenedTwice = "Orvex's memory was opened twice";

// The open engine and the assistant chat's transcript record, kept by the first successful boot.
extern SetOnce<Engine> ENGINE;
extern SetOnce<std::shared_ptr<dag_record::DagRecord>> RECORD;

// Boots the memory for the assistant chat; `chat` outlives the boot. A second boot after a
// successful one does nothing.
orvex_engine::Task<std::expected<void, std::string>> boot(std::shared_ptr<orvex_host::host::Host> host,
                                                          orvex_chat::chat::Chat& chat);
// The boot itself, without what the chat is left with when it fails.
orvex_engine::Task<std::expected<void, std::string>> boot_memory(std::shared_ptr<orvex_host::host::Host> host,
                                                                 orvex_chat::chat::Chat& chat);

// ORVEX_MEMORY_ENGINE when set and not empty, else HOME/.orvex-desktop; none with neither.
std::optional<std::filesystem::path> root();
// The folder of the root the memory keeps everything in; none without a root.
std::optional<std::filesystem::path> folder();

const Engine* engine();
std::shared_ptr<dag_record::DagRecord> record();

// Ends for good every write into the memory's and the SourceBooks' folders, before they are
// removed: the chat's notes file, every memory's files (the writes under way end first, later ones
// fail) and the SourceBooks' readings and wiki builds. Blocks: call it on the blocking pool.
void close();

// The engine's memory and the record's conversation, once both cells are set.
struct Live {
  dudo_memory_runtime::MemoryHandle memory;
  std::string conversation;
};
std::optional<Live> live();

}  // namespace orvex_memory_engine::boot_adapter
