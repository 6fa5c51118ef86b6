#include "desktop/shell/core/web_commands.h"

#include <memory>
#include <utility>

#include "desktop/browser/api.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/cdp/cdp.h"
#include "desktop/browser/search/search.h"
#include "desktop/browser/web/web.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/windows.h"
#include "desktop/settings/search.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::web_commands {
namespace {

namespace args = orvex_wm_types::args::web;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_settings::search::Provider;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::parse;

namespace cdp = orvex_browser::cdp;
namespace cdp_args = orvex_wm_types::args::cdp;
using orvex_wm_types::error::ApiError;

template <class Args>
orvex_wm_types::error::Result<Args> decoded(Value raw) {
  return parse<Args>(orvex_wm_types::error::optional(std::move(raw)));
}

// The headless page the core keeps.
std::shared_ptr<cdp::Cdp> headless(api::Core& core) {
  orvex_browser::browser_parity::State* state = orvex_browser::browser_parity::parity(core);
  return state != nullptr ? state->cdp : nullptr;
}

// Whose requests the page makes from now on: the caller's, inside its run's fence.
cdp::Access access_of(api::Core& core, const Caller& caller) {
  return cdp::Access{.reach = orvex_browser::web::reach_of(caller), .resolver = orvex_windows::owned_nav::resolver_of(core)};
}

// Only web pages and the blank page: a file:// or chrome:// address would let a script read this
// machine's files or the browser's own pages.
bool goes_to_web(std::string_view url) {
  const std::string lower = orvex_text::ascii_lower(orvex_text::trim(url));
  return lower.starts_with("http://") || lower.starts_with("https://") || lower == "about:blank";
}

// The screenshot shown in the viewer window named, else in the first one there is: {"path",
// "windowId"}, "windowId" null when there is none. A viewer that refuses fails the command; the
// file stays written.
DispatchResult shown_screenshot(api::Core& core, cdp::Screenshot shot, std::optional<std::string> window_id) {
  std::optional<std::string> viewer =
      window_id ? window_id : orvex_windows::windows::first_window_of_kind(core, orvex_windows::windows::WindowKind::Viewer);
  if (viewer) {
    namespace viewer_model = orvex_desktop_model::viewer;
    std::expected<Value, ApiError> showed = orvex_windows::windows::viewer_show(
        core, *viewer, orvex_desktop_model::ViewerContent{viewer_model::Image{shot.data_url, std::nullopt}});
    if (!showed) return std::unexpected(std::move(showed.error()));
  }
  return Value(orvex_json::Object{{"path", shot.path.string()}, {"windowId", viewer ? Value(*viewer) : Value(nullptr)}});
}

orvex_engine::Task<DispatchResult> headless_command(std::shared_ptr<api::Core> core, Caller caller, std::string name,
                                                    Value raw) {
  const std::shared_ptr<cdp::Cdp> page = headless(*core);
  if (!page) co_return std::unexpected(orvex_browser::api::NoParityState{}.to_api_error());
  if (name == "cdp.goto") {
    auto args = decoded<cdp_args::CdpGotoArgs>(std::move(raw));
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (!goes_to_web(args->url)) {
      co_return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args,
                                         "cdp.goto takes an http or https address, or about:blank, not " + args->url));
    }
    co_return co_await page->go_to(std::move(args->url), access_of(*core, caller));
  }
  if (name == "cdp.content") co_return co_await page->content();
  if (name == "cdp.evalJs") {
    auto args = decoded<cdp_args::CdpEvalArgs>(std::move(raw));
    if (!args) co_return std::unexpected(std::move(args.error()));
    co_return co_await page->eval_js(std::move(args->script), access_of(*core, caller));
  }
  if (name == "cdp.queryDom") {
    auto args = decoded<cdp_args::CdpQueryArgs>(std::move(raw));
    if (!args) co_return std::unexpected(std::move(args.error()));
    co_return co_await page->query_dom(std::move(args->selector));
  }
  auto args = decoded<cdp_args::CdpScreenshotArgs>(std::move(raw));
  if (!args) co_return std::unexpected(std::move(args.error()));
  orvex_wm_types::error::Result<cdp::Screenshot> shot = co_await page->screenshot();
  if (!shot) co_return std::unexpected(std::move(shot.error()));
  co_return shown_screenshot(*core, std::move(*shot), std::move(args->window_id));
}

bool headless_name(std::string_view name) {
  return name == "cdp.goto" || name == "cdp.content" || name == "cdp.evalJs" || name == "cdp.queryDom" ||
         name == "cdp.screenshot";
}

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

std::vector<std::string_view> names() {
  return {"cdp.content", "cdp.evalJs", "cdp.goto", "cdp.queryDom", "cdp.screenshot", "web.fetch", "web.search"};
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (name == "web.search") co_return co_await search(*core, std::move(args), orvex_browser::search::public_endpoints());
  if (name == "web.fetch") co_return co_await fetch(std::move(core), std::move(caller), std::move(args));
  if (headless_name(name)) {
    co_return co_await headless_command(std::move(core), std::move(caller), std::move(name), std::move(args));
  }
  co_return std::nullopt;
}

}  // namespace orvex_desktop::web_commands
