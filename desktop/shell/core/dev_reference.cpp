#include "desktop/shell/core/dev_reference.h"

#include <array>
#include <utility>

#include "desktop/apps/dev_commands.h"
#include "desktop/consent/gate.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/not_built.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::dev_reference {
namespace {

constexpr auto kServed = std::to_array<std::string_view>(
    {"app.create", "app.devCommit", "app.devDiscover", "app.devDocs", "app.devFork", "app.devKit",
     "app.devOpen", "app.devPlan", "app.devStart", "app.devTest", "app.errors", "app.inspect", "app.link",
     "app.openSource", "app.publish", "app.publishKey", "app.reload", "app.unlink"});
static_assert(orvex_text::strictly_sorted(kServed), "the served verbs stay in byte order");

}  // namespace

bool served(std::string_view name) { return orvex_text::find_sorted(kServed, name) != nullptr; }

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> dev_command(std::shared_ptr<api::Core> core,
                                                                                 std::string name,
                                                                                 orvex_json::Value args,
                                                                                 orvex_wm_types::caller::Caller caller) {
  if (!served(name)) co_return std::unexpected(orvex_wm_types::error::not_built(name, "the package developer tools"));
  const std::shared_ptr<orvex_apps::env::AppsEnv> env = core->apps_env().env_arc();
  const auto asker = orvex_policy::permissions::consent_gate::stands_for_the_person(caller)
                         ? orvex_apps::publish::Asker::person
                         : orvex_apps::publish::Asker::other;
  co_return co_await orvex_apps::dev_commands::command(*env, std::move(name), std::move(args), asker);
}

}  // namespace orvex_desktop::dev_reference
