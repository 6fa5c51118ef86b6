#include "desktop/shell/core/web_commands.h"

#include <memory>
#include <utility>

#include "desktop/browser/search/search.h"
#include "desktop/browser/web/web.h"
#include "desktop/settings/search.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::web_commands {
namespace {

namespace args = orvex_wm_types::args::web;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_settings::search::Provider;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::parse;

orvex_engine::Task<DispatchResult> fetch(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  auto decoded = parse<args::FetchArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  co_return co_await orvex_browser::web::fetch(*core, std::move(caller), std::move(*decoded));
}

}  // namespace

orvex_engine::Task<DispatchResult> search(api::Core& core, Value raw, const orvex_browser::search::Endpoints& endpoints) {
  auto decoded = parse<args::SearchArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = core.settings().get();
  const orvex_settings::settings::SearchSettings searching = settings ? settings->search : orvex_settings::settings::SearchSettings{};
  Provider provider = searching.provider;
  if (decoded->provider) {
    orvex_wm_types::error::Result<Provider> named = Provider::from_id(*decoded->provider);
    if (!named) co_return std::unexpected(std::move(named.error()));
    provider = *named;
  }
  orvex_settings::settings::SearchCredentials credentials;
  credentials.key = searching.key_for(provider, core.secrets());
  if (searching.instance_url) credentials.instance_url = std::string(orvex_text::trim(*searching.instance_url));
  co_return co_await orvex_browser::search::run(std::move(*decoded), std::move(credentials), provider, endpoints);
}

bool handles(std::string_view name) { return name == "web.fetch" || name == "web.search"; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (name == "web.search") co_return co_await search(*core, std::move(args), orvex_browser::search::public_endpoints());
  if (name == "web.fetch") co_return co_await fetch(std::move(core), std::move(caller), std::move(args));
  co_return std::nullopt;
}

}  // namespace orvex_desktop::web_commands
