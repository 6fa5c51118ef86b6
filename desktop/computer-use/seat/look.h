// A page as the seat's script in it reports it: enough to tell whether the page is still the one
// the seat knows and whether it has finished loading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "libs/platform/json/value.h"

namespace orvex_computer_use::seat::act {

struct Look {
  std::string nonce;  // made once per document: a new document has a new nonce
  std::string url;
  std::string origin;
  std::string title;
  std::string ready;  // "loading", "interactive" or "complete"
  double w = 0;       // the viewport in CSS pixels
  double h = 0;
  std::uint64_t epoch = 0;      // the watch's page epoch for this window and address
  std::uint64_t mutations = 0;  // DOM changes the script saw in this document
  bool leaving = false;         // the document began to unload less than 10 s ago

  // The seat script's `state()` answer: none without a "nonce" text; every other member falls back
  // to empty, 0 or false when it is missing or of another type, and `epoch` starts at 0.
  static std::optional<Look> parse(const orvex_json::Value& value);
  friend bool operator==(const Look&, const Look&) = default;
};

}  // namespace orvex_computer_use::seat::act
