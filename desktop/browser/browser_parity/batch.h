// The records of the browser tool set's `batch` verb: the steps it runs, one verb each, and the
// naming and vetting of a step before it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::batch {

// One step of a batch: the verb, in any spelling the batch accepts, and its argument value.
struct Item {
  std::string name;
  orvex_json::Value input;  // an absent "input" reads as null

  static auto json_record() {
    using S = Item;
    using orvex_json::field;
    return orvex_json::record<S>("Item", field("name", &S::name), field("input", &S::input, orvex_json::defaulted));
  }
};

// browser.batch
struct BatchArgs {
  std::vector<Item> actions;

  static auto json_record() {
    using S = BatchArgs;
    using orvex_json::field;
    return orvex_json::record<S>("BatchArgs", field("actions", &S::actions));
  }
};

// The canonical verb a step name selects, or none. The name is trimmed, loses the prefix
// "mcp__claude-in-chrome__" (under which outside agent programs know these tools) however often
// it repeats at the start, loses every "_" and is lower-cased (ASCII); the result must be one of
// the verbs in that form or one of their outside spellings ("browserbatch", "tabsclosemcp",
// "tabscreatemcp", "tabscontextmcp", "javascripttool"). `reference` is not a batch verb.
std::optional<std::string_view> verb_of(std::string_view name);

// The step's canonical verb, or the reason it may not run in a batch ("invalid_args"): an unknown
// name, a nested batch, or a verb other than tabsCreate, tabsContext, selectBrowser,
// switchBrowser and listConnectedBrowsers while the input carries neither "tabId" nor
// "tab_id" (a null value counts as given).
orvex_wm_types::error::Result<std::string_view> refuse(const Item& item);

}  // namespace orvex_browser::browser_parity::batch
