#include "desktop/memory-engine/sourcebook_route.h"

#include "desktop/memory-engine/boot_adapter.h"
#include "desktop/memory-engine/sourcebook_serve.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_memory_engine::sourcebooks {

static_assert(orvex_text::strictly_sorted(kRoutes, &Route::name), "the routes stay in byte order, each name once");
static_assert(kRoutes.size() == 38);

const Route* route_of(std::string_view name) { return orvex_text::find_sorted(kRoutes, name, &Route::name); }

bool routes(std::string_view name) { return route_of(name) != nullptr; }

std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  for (const Route& route : kRoutes) out.push_back(route.name);
  return out;
}

bool is_memory_name(std::string_view name) {
  const Route* found = route_of(name);
  return found != nullptr && found->server == Server::Memory;
}

orvex_engine::Task<std::optional<wires::Result<orvex_json::Value>>> route(orvex_json::Value args, wires::Ctx ctx,
                                                                          std::string caller, std::string name) {
  const Route* found = route_of(name);
  if (found == nullptr) co_return std::nullopt;
  if (found->server == Server::Sourcebook) {
    co_return co_await serve(std::move(args), std::move(ctx), std::move(caller), std::move(name));
  }
  std::optional<std::string> conversation;
  if (auto record = boot_adapter::record()) conversation = record->conversation_id();
  co_return co_await wires::dispatch_on(std::move(ctx), boot_adapter::engine(), std::move(name), std::move(args),
                                        std::move(conversation));
}

}  // namespace orvex_memory_engine::sourcebooks
