#include "desktop/shell/core/store_commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/registry/remote.h"
#include "desktop/apps/store/approved.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::store_commands {
namespace {

namespace error = orvex_wm_types::error;
namespace args = orvex_wm_types::args::store;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::registry::Registry;

constexpr auto kCommands = std::to_array<std::string_view>({
    "store.addRegistry",
    "store.browse",
    "store.installApproved",
    "store.permissions",
    "store.registries",
    "store.removeRegistry",
});
static_assert(orvex_text::strictly_sorted(kCommands), "the store commands stay in byte order");

template <class T>
error::Result<T> decode(const Value& raw) {
  return error::parse<T>(error::optional(Value(raw)));
}

orvex_settings::settings::SettingsStore& settings_of(api::Core& core) { return core.apps_env().host().settings(); }

// Records the registry under its address, in the place of one already listed there.
void record_registry(std::vector<Registry>& registries, Registry added) {
  const auto same = std::find_if(registries.begin(), registries.end(),
                                 [&](const Registry& listed) { return listed.url == added.url; });
  if (same != registries.end()) {
    *same = std::move(added);
  } else {
    registries.push_back(std::move(added));
  }
}

}  // namespace

std::vector<std::string_view> names() { return {kCommands.begin(), kCommands.end()}; }


orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, std::string name, Value raw) {
  if (name == "store.registries") {
    const auto settings = settings_of(*core).get();
    co_return DispatchResult(Value(Object{{"registries", orvex_json::to_value(settings->registries)}}));
  }
  if (name == "store.browse") {
    co_return DispatchResult(co_await orvex_apps::registry::catalogue(settings_of(*core).get()));
  }
  if (name == "store.addRegistry") {
    auto decoded = decode<args::AddRegistryArgs>(raw);
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    Registry added{.name = std::move(decoded->name), .url = std::move(decoded->url)};
    auto entries = co_await orvex_apps::registry::remote::fetch(added);
    if (!entries) co_return DispatchResult(std::unexpected(std::move(entries.error())));
    const std::size_t count = entries->size();
    std::string shown = added.name;
    auto saved = co_await orvex_engine::blocking([&core, added = std::move(added)]() mutable {
      return settings_of(*core).update([&](orvex_settings::settings::Settings& settings) {
        record_registry(settings.registries, std::move(added));
      });
    });
    if (!saved) co_return DispatchResult(std::unexpected(std::move(saved.error())));
    co_return DispatchResult(Value(Object{{"added", Value(std::move(shown))}, {"apps", Value(static_cast<std::uint64_t>(count))}}));
  }
  if (name == "store.removeRegistry") {
    auto decoded = decode<args::RemoveRegistryArgs>(raw);
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    const std::string url = decoded->url;
    auto saved = co_await orvex_engine::blocking([&core, &url] {
      return settings_of(*core).update([&](orvex_settings::settings::Settings& settings) {
        std::erase_if(settings.registries, [&](const Registry& listed) { return listed.url == url; });
      });
    });
    if (!saved) co_return DispatchResult(std::unexpected(std::move(saved.error())));
    co_return DispatchResult(Value(Object{{"removed", Value(url)}}));
  }
  if (name == "store.permissions") {
    // "url" stands for "source" when only it is given.
    if (raw.is_object() && raw.find("source") == nullptr) {
      if (const Value* url = raw.find("url")) raw.as_object().set("source", *url);
    }
    auto decoded = decode<args::SourceArgs>(raw);
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return DispatchResult(co_await orvex_apps::store::consent_answer(std::move(decoded->source),
                                                                        std::move(decoded->git_ref),
                                                                        std::move(decoded->path)));
  }
  if (name == "store.installApproved") {
    co_return DispatchResult(
        co_await orvex_apps::store::approved::install_approved(core->apps_env().env_arc(), std::move(raw)));
  }
  co_return std::nullopt;
}

}  // namespace orvex_desktop::store_commands
