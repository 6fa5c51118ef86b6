// The `sourcebook.*` commands as the memory engine's router hands them on: the gate, the open
// library and the book and tool commands.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/memory-engine/wires.h"
#include "desktop/wm-types/error.h"
#include "libs/ai/memory-host/sourcebooks.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_memory_engine::sourcebooks {

using orvex_wm_types::error::ApiError;
using Answer = std::expected<orvex_json::Value, ApiError>;

inline constexpr std::string_view kUnavailable = "the SourceBook library is not open; the log says why";
inline constexpr std::string_view kNoScope = "name a book, or choose the chat's books with wm.sourcebook.use";
inline constexpr std::string_view kNoChoice =
    "no SourceBook is chosen for this chat; wm.sourcebook.use({ books }) chooses";
inline constexpr std::string_view kSourceNeedsBook = "a source's passages need its book";
inline constexpr std::string_view kNoQueryOrSource = "passages need a query or a source";
inline constexpr std::string_view kSourceGone = "the source is gone";

// The answering-tool commands and the tools they run, in order.
struct ToolCommand {
  std::string_view command;
  std::string_view tool;
};
inline constexpr auto kToolCommands = std::to_array<ToolCommand>({
    {"sourcebook.lookup", "sourcebook_lookup"},
    {"sourcebook.openPage", "sourcebook_open_page"},
    {"sourcebook.openArea", "sourcebook_open_area"},
    {"sourcebook.searchWiki", "sourcebook_search_wiki"},
    {"sourcebook.readPassages", "sourcebook_read_passages"},
    {"sourcebook.searchSources", "sourcebook_search_sources"},
    {"sourcebook.readAround", "sourcebook_read_around"},
});
// The tool an answering-tool command runs; none for the book commands.
std::optional<std::string_view> tool_of(std::string_view command);

// Serves one of the 21 `sourcebook` names for the request context; `caller` is the caller's
// address.
orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> serve(
    orvex_json::Value args, wires::Ctx ctx, std::string caller, std::string name);

// `serve` with the library slot read as `library` (none: the slot is empty).
orvex_engine::Task<Answer> serve_with(std::shared_ptr<memory_host::sourcebooks::Library> library,
                                      orvex_json::Value args, wires::Ctx ctx, std::string caller, std::string name);

// Who may run the command: none when allowed, else the "forbidden" error.
std::optional<ApiError> gate(const wires::Ctx& ctx, std::string_view name);

// Whether `sourcebook.add` reads the local paths it names for this request: for the person at the
// console, and for a script or task, whose run's policy has judged each path as a read.
bool reads_paths(const wires::Ctx& ctx);

// The fourteen book commands; any other name is "unknown_command". Blocks: run it on the
// blocking pool. `read_paths` says whether `sourcebook.add` may read local paths.
Answer run(memory_host::sourcebooks::Library& library, std::string_view name, orvex_json::Value args,
           bool read_paths);

// A library error as the command error with its code and message.
ApiError api(const memory_host::sourcebooks::LibraryError& error);
// "internal" with the message.
ApiError internal(std::string message);
ApiError internal(const sb_service::ServiceError& error);

}  // namespace orvex_memory_engine::sourcebooks
