#include "desktop/browser/browser_parity/run.h"

#include <array>

#include "desktop/wm-types/error.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_browser::browser_parity {

namespace {

constexpr auto kRouted = std::to_array<std::string_view>({
    "browser.batch",
    "browser.computer",
    "browser.fileUpload",
    "browser.find",
    "browser.formInput",
    "browser.getPageText",
    "browser.gifCreator",
    "browser.javascript",
    "browser.listConnectedBrowsers",
    "browser.readConsoleMessages",
    "browser.readNetworkRequests",
    "browser.readPage",
    "browser.reference",
    "browser.resizeWindow",
    "browser.selectBrowser",
    "browser.shortcutsExecute",
    "browser.shortcutsList",
    "browser.switchBrowser",
    "browser.tabsClose",
    "browser.tabsContext",
    "browser.tabsCreate",
    "browser.uploadImage",
});
static_assert(orvex_text::strictly_sorted(kRouted), "the routed names stay in byte order");

}  // namespace

bool routed(std::string_view name) noexcept { return orvex_text::find_sorted(kRouted, name) != nullptr; }

orvex_engine::Task<DispatchResult> run(Host&, Caller, std::string verb, orvex_json::Value, bool) {
  co_return std::unexpected(orvex_wm_types::error::ApiError(
      orvex_wm_types::error::code::unavailable, "browser." + verb + " is not available: this build does not have it yet"));
}

orvex_engine::Task<DispatchResult> dispatch(Host& host, Caller caller, std::string name, orvex_json::Value args) {
  std::string verb = name.size() > 8 && name.starts_with("browser.") ? name.substr(8) : name;
  co_return co_await run(host, std::move(caller), std::move(verb), std::move(args), false);
}

}  // namespace orvex_browser::browser_parity
