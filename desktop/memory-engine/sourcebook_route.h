// The memory engine's entry for the command dispatcher: which command names it answers (the
// `sourcebook`, `memory` and `wiki` namespaces) and the hand-off of each to its server.
#pragma once

#include <vector>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/memory-engine/wires.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_memory_engine::sourcebooks {

// Which server answers a name.
enum class Server : std::uint8_t { Memory, Sourcebook };
struct Route {
  std::string_view name;
  Server server;
};

// The 38 names, in byte order: 14 `memory`, 21 `sourcebook` and 3 `wiki` names.
inline constexpr auto kRoutes = std::to_array<Route>({
    {"memory.catalogue", Server::Memory},         {"memory.dag", Server::Memory},
    {"memory.decide", Server::Memory},            {"memory.followLink", Server::Memory},
    {"memory.forget", Server::Memory},            {"memory.getTurns", Server::Memory},
    {"memory.node", Server::Memory},              {"memory.notes", Server::Memory},
    {"memory.related", Server::Memory},           {"memory.rename", Server::Memory},
    {"memory.restore", Server::Memory},           {"memory.searchTurns", Server::Memory},
    {"memory.suggest", Server::Memory},           {"memory.trace", Server::Memory},
    {"sourcebook.add", Server::Sourcebook},
    {"sourcebook.books", Server::Sourcebook},     {"sourcebook.create", Server::Sourcebook},
    {"sourcebook.dag", Server::Sourcebook},       {"sourcebook.lookup", Server::Sourcebook},
    {"sourcebook.openArea", Server::Sourcebook},  {"sourcebook.openPage", Server::Sourcebook},
    {"sourcebook.page", Server::Sourcebook},      {"sourcebook.passages", Server::Sourcebook},
    {"sourcebook.readAround", Server::Sourcebook}, {"sourcebook.readPassages", Server::Sourcebook},
    {"sourcebook.removeBook", Server::Sourcebook}, {"sourcebook.removeSource", Server::Sourcebook},
    {"sourcebook.retry", Server::Sourcebook},     {"sourcebook.search", Server::Sourcebook},
    {"sourcebook.searchSources", Server::Sourcebook}, {"sourcebook.searchWiki", Server::Sourcebook},
    {"sourcebook.sources", Server::Sourcebook},   {"sourcebook.status", Server::Sourcebook},
    {"sourcebook.use", Server::Sourcebook},       {"sourcebook.wiki", Server::Sourcebook},
    {"wiki.index", Server::Memory},               {"wiki.read", Server::Memory},
    {"wiki.search", Server::Memory},
});

// The route of the name, compared as it is; null for every other name.
const Route* route_of(std::string_view name);
// The names `routes` takes, in byte order.
std::vector<std::string_view> names();

// True for exactly the 38 names, compared as they are.
bool routes(std::string_view name);
// Whether the name is one of the 16 `memory` and `wiki` names.
bool is_memory_name(std::string_view name);

// None for a name `routes` does not take; the sourcebook names go to their server, the memory
// and wiki names to `wires::dispatch_on` with the booted engine and the chat record's
// conversation.
orvex_engine::Task<std::optional<wires::Result<orvex_json::Value>>> route(orvex_json::Value args, wires::Ctx ctx,
                                                                          std::string caller, std::string name);

}  // namespace orvex_memory_engine::sourcebooks
