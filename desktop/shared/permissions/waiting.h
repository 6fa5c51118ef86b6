// The cards that wait for the person: permission requests and question cards share one queue and
// are shown one at a time, the oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/shared/permissions/permission.h"
#include "desktop/shared/permissions/permission_layer.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop_permissions::waiting {

// A question raised for the person.
struct AskCard {
  std::string id;
  std::string from;  // who asks
  std::string title;
  // A list of field objects, each read by "kind" ("choice", "multi", "text", "note" or another
  // word), "label" and "options" (objects with a "label").
  orvex_json::Value fields = orvex_json::Array();
  std::optional<std::string> window_id;
  std::optional<std::string> job_id;
  std::uint64_t raised_at_ms = 0;
  bool floating = true;  // only floating cards wait in the queue

  static auto json_record() {
    using orvex_json::field;
    using S = AskCard;
    return orvex_json::record<S>("AskCard", field("id", &S::id), field("from", &S::from), field("title", &S::title),
                                 field("fields", &S::fields, orvex_json::Value(orvex_json::Array())),
                                 field("windowId", &S::window_id), field("jobId", &S::job_id),
                                 field("raisedAtMs", &S::raised_at_ms, std::uint64_t{0}),
                                 field("floating", &S::floating, true));
  }
  friend bool operator==(const AskCard&, const AskCard&) = default;
};

// One waiting card.
using Waiting = std::variant<PermissionRequest, AskCard>;

// The cards in display order: by raise time, a request before a question raised at the same
// millisecond, otherwise in the order given. Each request comes with the time it was raised, on
// the clock of "raisedAtMs". Question cards that do not float are left out.
std::vector<Waiting> queue(std::vector<std::pair<PermissionRequest, std::uint64_t>> requests,
                           std::vector<AskCard> asks);

// The permission requests among the cards, in order.
std::vector<PermissionRequest> permissions(std::span<const Waiting> cards);

// The shape of a card with `more` cards waiting behind it.
permission_layer::CardShape shape_of(const Waiting& card, std::size_t more);

// The estimated heights of a question card's body and answer row.
permission_layer::CardShape::Ask ask_shape(const AskCard& card);

// The number of display lines a text takes: each line break starts a line, and each line wraps
// every 48 characters. The empty text has no lines.
std::size_t wrapped_lines(std::string_view text);

}  // namespace orvex_desktop_permissions::waiting
