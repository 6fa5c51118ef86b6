// Reading the leased page as text, markdown, a tree of elements with refs, or by searching it,
// always in the seat's own script world. A read's answer is wrapped in an envelope that marks it as
// the page's content, never the system's instructions, and tells the agent how to go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "desktop/computer-use/seat/look.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::seat::read {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::uint64_t kMostChars = 100000;
inline constexpr std::uint64_t kTreeChars = 12000;
inline constexpr std::uint64_t kTextChars = 8000;

struct Tree {
  std::uint64_t max_chars = kTreeChars;
  std::optional<std::string> filter;
  std::optional<std::string> ref_id;
  std::optional<double> depth;
  friend bool operator==(const Tree&, const Tree&) = default;
};
struct Text {
  std::uint64_t max_chars = kTextChars;
  std::uint64_t offset = 0;
  bool markdown = false;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Find {
  std::string query;
  friend bool operator==(const Find&, const Find&) = default;
};

struct Spec {
  std::variant<Tree, Text, Find> form;
  // "seat.read"'s arguments.
  static Result<Spec> parse(const orvex_json::Value& args);
  // "then" of the commands that read after acting: "text", "markdown" or "read".
  static Result<std::optional<Spec>> then(const orvex_json::Value& args);
  // "read" of the commands that read the page they open: "interactive", "text" or "markdown".
  static Result<std::optional<Spec>> opened(const orvex_json::Value& args);
  friend bool operator==(const Spec&, const Spec&) = default;
};

// The script body that reads the page in the seat world.
std::string script(const Spec& spec);
// The page's answer wrapped for the agent, or the refusal or error the page gave.
Result<orvex_json::Value> envelope(const act::Look& look, const Spec& spec, const orvex_json::Value& answer);
// Reads the page in the seat world; a dialog the page shows instead is the dialog refusal.
orvex_engine::Task<Result<orvex_json::Value>> read_page(world::Page page, act::Look look, Spec spec);
// A text read past its first part goes on only on the page it began on: the epoch the caller was
// given ("pageEpoch") must be the look's, or without one the seat must have seen this document.
std::optional<ApiError> paging_refusal(const Spec& spec, std::optional<std::uint64_t> page_epoch,
                                       record::PageSeen same, const act::Look& look, std::string_view window);

}  // namespace orvex_computer_use::seat::read
