#include "desktop/browser/browser_parity/batch.h"

#include <algorithm>
#include <array>
#include <utility>

#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::batch {

namespace {

using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

// The prefix outside agent programs put before these tools' names.
constexpr std::string_view kOutsidePrefix = "mcp__claude-in-chrome__";

// Normalised step name → verb, sorted by name for the lookup.
constexpr auto kVerbs = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"batch", "batch"},
    {"browserbatch", "batch"},
    {"computer", "computer"},
    {"fileupload", "fileUpload"},
    {"find", "find"},
    {"forminput", "formInput"},
    {"getpagetext", "getPageText"},
    {"gifcreator", "gifCreator"},
    {"javascript", "javascript"},
    {"javascripttool", "javascript"},
    {"listconnectedbrowsers", "listConnectedBrowsers"},
    {"navigate", "navigate"},
    {"readconsolemessages", "readConsoleMessages"},
    {"readnetworkrequests", "readNetworkRequests"},
    {"readpage", "readPage"},
    {"resizewindow", "resizeWindow"},
    {"selectbrowser", "selectBrowser"},
    {"shortcutsexecute", "shortcutsExecute"},
    {"shortcutslist", "shortcutsList"},
    {"switchbrowser", "switchBrowser"},
    {"tabsclose", "tabsClose"},
    {"tabsclosemcp", "tabsClose"},
    {"tabscontext", "tabsContext"},
    {"tabscontextmcp", "tabsContext"},
    {"tabscreate", "tabsCreate"},
    {"tabscreatemcp", "tabsCreate"},
    {"uploadimage", "uploadImage"},
});
static_assert(std::ranges::is_sorted(kVerbs, {}, &std::pair<std::string_view, std::string_view>::first));

// The verbs that need no tab, and so run in a batch without a tab id.
constexpr std::array<std::string_view, 5> kNoTabVerbs = {"tabsCreate", "tabsContext", "selectBrowser",
                                                         "switchBrowser", "listConnectedBrowsers"};

bool needs_no_tab(std::string_view verb) { return std::ranges::find(kNoTabVerbs, verb) != kNoTabVerbs.end(); }

}  // namespace

std::optional<std::string_view> verb_of(std::string_view name) {
  name = orvex_text::trim(name);
  while (name.starts_with(kOutsidePrefix)) name.remove_prefix(kOutsidePrefix.size());
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    if (c != '_') key += orvex_text::ascii_lower(c);
  }
  const auto* it = std::ranges::lower_bound(kVerbs, std::string_view(key), {},
                                            &std::pair<std::string_view, std::string_view>::first);
  if (it == kVerbs.end() || it->first != key) return std::nullopt;
  return it->second;
}

orvex_wm_types::error::Result<std::string_view> refuse(const Item& item) {
  const std::optional<std::string_view> verb = verb_of(item.name);
  if (!verb) return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(item.name) + " is not a browser tool"));
  if (*verb == "batch") return std::unexpected(ApiError(code::invalid_args, "batch cannot be nested"));
  const bool has_tab = item.input.find("tabId") != nullptr || item.input.find("tab_id") != nullptr;
  if (!has_tab && !needs_no_tab(*verb)) {
    return std::unexpected(ApiError(code::invalid_args, item.name + " in a batch needs an explicit tabId"));
  }
  return *verb;
}

}  // namespace orvex_browser::browser_parity::batch
