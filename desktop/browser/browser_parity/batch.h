// The records of the browser tool set's `batch` verb: the steps it runs, one verb each.
#pragma once

#include <string>
#include <vector>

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

}  // namespace orvex_browser::browser_parity::batch
