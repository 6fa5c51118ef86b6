// The SourceBooks' start inside the memory's boot: it reports its own failures in the log and
// never stops the boot. The open library is kept in a set-once cell for the rest of the process;
// `library` reads it without a lock from any thread and answers none until it is set.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/ai/memory-host/llm.h"
#include "libs/ai/memory-host/sourcebooks.h"

namespace orvex_memory_engine::sourcebooks {

inline constexpr std::string_view kLogTarget = "orvex_memory_engine::sourcebooks";
inline constexpr std::string_view kNoHome = "sourcebooks: no home directory, so there is no SourceBook library";
inline constexpr std::string_view kChatFile = "orvex-chat.json";
inline constexpr std::string_view kModel = "lane:fast";

// Opens the SourceBooks library once, with `models` as its model source, its fetcher behind the
// program's address rule for SourceBooks.
void boot(std::shared_ptr<const memory_host::llm::StageModels> models);

// ORVEX_SOURCEBOOKS when set and not empty, else HOME/.orvex-desktop; none with neither.
std::optional<std::filesystem::path> root();
// The library's folder of the root; none without a root.
std::optional<std::filesystem::path> folder();

// The library the boot opened; none before, or when it did not open.
std::shared_ptr<memory_host::sourcebooks::Library> library();

// The information line of an opened library: its folder, its number of books and the state of
// its embedding model.
std::string opened_line(const memory_host::sourcebooks::Library& library);

}  // namespace orvex_memory_engine::sourcebooks
