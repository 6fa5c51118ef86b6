// The argument records of the browser tool set, the tab reference most of them carry, and the
// one decoding entry every verb calls before it does anything else.
//
// Keys are camelCase; a key that has a snake_case spelling is read under either, and giving both
// fails as a duplicate field. Unknown keys are ignored. An optional member is "not given" when
// its key is absent or null; a boolean with a default is false when absent and refuses null; a
// required key refuses null unless its type takes any value. The records check types only: the
// verbs check ranges, words and combinations. Members are declared in the order of the keys,
// which is the order of writing and decides which absent required key a failure names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::args {

using orvex_wm_types::error::Result;

// A tab reference: the value of every `tabId` key, a JSON string or a JSON whole number
// (0 to 18446744073709551615). Null fails as other fields fail ("invalid type: null, expected a
// tab id (a text or a whole number)"); anything else with "data did not match any variant of
// untagged enum TabRef".
struct TabRef {
  std::variant<std::string, std::uint64_t> value;

  // The tab id the reference stands for: the string without the Unicode white space around it,
  // or "p" followed by the number in decimal (7 stands for "p7").
  std::string id() const;

  friend bool operator==(const TabRef&, const TabRef&) = default;
};

// A point [x, y]: an array of exactly two numbers.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle [x0, y0, x1, y1]: an array of exactly four numbers.
struct Box {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

}  // namespace orvex_browser::browser_parity::args

namespace orvex_json {

template <>
struct Codec<orvex_browser::browser_parity::args::TabRef> {
  static constexpr std::string_view kTabExpected = "a tab id (a text or a whole number)";
  static std::string_view expecting() { return "untagged enum TabRef"; }
  static bool decode(Value&& v, orvex_browser::browser_parity::args::TabRef& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, const orvex_browser::browser_parity::args::TabRef& ref) {
    if (const auto* text = std::get_if<std::string>(&ref.value)) {
      s.string(*text);
    } else {
      s.unsigned_integer(std::get<std::uint64_t>(ref.value));
    }
  }
};

// Points and rectangles read and write as the fixed-length arrays of numbers they are given as;
// an array of another length fails as the tuple decoder says.
template <>
struct Codec<orvex_browser::browser_parity::args::Point> {
  using Tuple = std::tuple<double, double>;
  static std::string_view expecting() { return Codec<Tuple>::expecting(); }
  static bool decode(Value&& v, orvex_browser::browser_parity::args::Point& out, Failure& f) {
    Tuple t;
    if (!Codec<Tuple>::decode(std::move(v), t, f)) return false;
    out = {std::get<0>(t), std::get<1>(t)};
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const orvex_browser::browser_parity::args::Point& p) {
    Codec<Tuple>::encode(s, Tuple(p.x, p.y));
  }
};

template <>
struct Codec<orvex_browser::browser_parity::args::Box> {
  using Tuple = std::tuple<double, double, double, double>;
  static std::string_view expecting() { return Codec<Tuple>::expecting(); }
  static bool decode(Value&& v, orvex_browser::browser_parity::args::Box& out, Failure& f) {
    Tuple t;
    if (!Codec<Tuple>::decode(std::move(v), t, f)) return false;
    out = {std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t)};
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const orvex_browser::browser_parity::args::Box& b) {
    Codec<Tuple>::encode(s, Tuple(b.x0, b.y0, b.x1, b.y1));
  }
};

}  // namespace orvex_json

namespace orvex_browser::browser_parity::args {

using orvex_json::field;
using orvex_json::record;

// reference
struct ReferenceArgs {
  std::optional<std::string> topic;

  static auto json_record() {
    using S = ReferenceArgs;
    return record<S>("ReferenceArgs", field("topic", &S::topic));
  }
};

// tabsContext
struct ContextArgs {
  bool create_if_empty = false;

  static auto json_record() {
    using S = ContextArgs;
    return record<S>("ContextArgs", field("createIfEmpty", &S::create_if_empty, false).also_read_as("create_if_empty"));
  }
};

// tabsClose
struct TabArgs {
  TabRef tab_id;

  static auto json_record() {
    using S = TabArgs;
    return record<S>("TabArgs", field("tabId", &S::tab_id).also_read_as("tab_id"));
  }
};

// navigate
struct NavigateArgs {
  std::string url;
  std::optional<TabRef> tab_id;

  static auto json_record() {
    using S = NavigateArgs;
    return record<S>("NavigateArgs", field("url", &S::url), field("tabId", &S::tab_id).also_read_as("tab_id"));
  }
};

// resizeWindow
struct ResizeArgs {
  TabRef tab_id;
  double width = 0;
  double height = 0;

  static auto json_record() {
    using S = ResizeArgs;
    return record<S>("ResizeArgs", field("tabId", &S::tab_id).also_read_as("tab_id"), field("width", &S::width),
                     field("height", &S::height));
  }
};

// selectBrowser
struct SelectBrowserArgs {
  std::string device_id;

  static auto json_record() {
    using S = SelectBrowserArgs;
    return record<S>("SelectBrowserArgs", field("deviceId", &S::device_id).also_read_as("device_id"));
  }
};

// readPage
struct ReadPageArgs {
  TabRef tab_id;
  std::optional<std::string> filter;
  std::optional<std::uint32_t> depth;
  std::optional<std::string> ref_id;
  std::optional<std::uint32_t> max_chars;

  static auto json_record() {
    using S = ReadPageArgs;
    return record<S>("ReadPageArgs", field("tabId", &S::tab_id).also_read_as("tab_id"), field("filter", &S::filter),
                     field("depth", &S::depth), field("refId", &S::ref_id).also_read_as("ref_id"),
                     field("maxChars", &S::max_chars).also_read_as("max_chars"));
  }
};

// find
struct FindArgs {
  TabRef tab_id;
  std::string query;

  static auto json_record() {
    using S = FindArgs;
    return record<S>("FindArgs", field("tabId", &S::tab_id).also_read_as("tab_id"), field("query", &S::query));
  }
};

// getPageText
struct TextArgs {
  TabRef tab_id;
  std::optional<std::uint32_t> max_chars;

  static auto json_record() {
    using S = TextArgs;
    return record<S>("TextArgs", field("tabId", &S::tab_id).also_read_as("tab_id"),
                     field("maxChars", &S::max_chars).also_read_as("max_chars"));
  }
};

// readConsoleMessages
struct ConsoleArgs {
  TabRef tab_id;
  std::optional<std::string> pattern;
  bool only_errors = false;
  std::optional<std::uint32_t> limit;
  bool clear = false;

  static auto json_record() {
    using S = ConsoleArgs;
    return record<S>("ConsoleArgs", field("tabId", &S::tab_id).also_read_as("tab_id"), field("pattern", &S::pattern),
                     field("onlyErrors", &S::only_errors, false).also_read_as("only_errors"),
                     field("limit", &S::limit), field("clear", &S::clear, false));
  }
};

// readNetworkRequests
struct NetworkArgs {
  TabRef tab_id;
  std::optional<std::string> url_pattern;
  std::optional<std::uint32_t> limit;
  bool clear = false;

  static auto json_record() {
    using S = NetworkArgs;
    return record<S>("NetworkArgs", field("tabId", &S::tab_id).also_read_as("tab_id"),
                     field("urlPattern", &S::url_pattern).also_read_as("url_pattern"), field("limit", &S::limit),
                     field("clear", &S::clear, false));
  }
};

// computer
struct ComputerArgs {
  std::string action;
  std::optional<TabRef> tab_id;
  std::optional<Point> coordinate;
  std::optional<Point> start_coordinate;
  std::optional<std::string> ref;
  std::optional<std::string> modifiers;
  std::optional<std::string> text;
  std::optional<std::uint32_t> repeat;
  std::optional<std::string> scroll_direction;
  std::optional<double> scroll_amount;
  std::optional<double> duration;
  std::optional<Box> region;
  std::optional<double> scale;
  std::optional<std::string> action_summary;

  static auto json_record() {
    using S = ComputerArgs;
    return record<S>("ComputerArgs", field("action", &S::action), field("tabId", &S::tab_id).also_read_as("tab_id"),
                     field("coordinate", &S::coordinate),
                     field("startCoordinate", &S::start_coordinate).also_read_as("start_coordinate"),
                     field("ref", &S::ref), field("modifiers", &S::modifiers), field("text", &S::text),
                     field("repeat", &S::repeat),
                     field("scrollDirection", &S::scroll_direction).also_read_as("scroll_direction"),
                     field("scrollAmount", &S::scroll_amount).also_read_as("scroll_amount"),
                     field("duration", &S::duration), field("region", &S::region), field("scale", &S::scale),
                     field("actionSummary", &S::action_summary).also_read_as("action_summary"));
  }
};

// formInput
struct FormInputArgs {
  TabRef tab_id;
  std::string ref;
  orvex_json::Value value;  // any JSON value, null included; only an absent key fails
  std::optional<std::string> action_summary;

  static auto json_record() {
    using S = FormInputArgs;
    return record<S>("FormInputArgs", field("tabId", &S::tab_id).also_read_as("tab_id"), field("ref", &S::ref),
                     field("value", &S::value),
                     field("actionSummary", &S::action_summary).also_read_as("action_summary"));
  }
};

// fileUpload
struct FileUploadArgs {
  TabRef tab_id;
  std::vector<std::string> paths;
  std::string ref;

  static auto json_record() {
    using S = FileUploadArgs;
    return record<S>("FileUploadArgs", field("tabId", &S::tab_id).also_read_as("tab_id"), field("paths", &S::paths),
                     field("ref", &S::ref));
  }
};

// uploadImage
struct UploadImageArgs {
  TabRef tab_id;
  std::string image_id;
  std::optional<std::string> ref;
  std::optional<Point> coordinate;
  std::optional<std::string> filename;

  static auto json_record() {
    using S = UploadImageArgs;
    return record<S>("UploadImageArgs", field("tabId", &S::tab_id).also_read_as("tab_id"),
                     field("imageId", &S::image_id).also_read_as("image_id"), field("ref", &S::ref),
                     field("coordinate", &S::coordinate), field("filename", &S::filename));
  }
};

// javascript
struct JavascriptArgs {
  TabRef tab_id;
  std::string text;  // the code to run
  std::optional<std::string> action;

  static auto json_record() {
    using S = JavascriptArgs;
    return record<S>("JavascriptArgs", field("tabId", &S::tab_id).also_read_as("tab_id"), field("text", &S::text),
                     field("action", &S::action));
  }
};

// gifCreator
struct GifArgs {
  std::string action;
  TabRef tab_id;
  std::optional<std::string> filename;
  std::optional<orvex_json::Value> options;  // any JSON value; null is "not given"

  static auto json_record() {
    using S = GifArgs;
    return record<S>("GifArgs", field("action", &S::action), field("tabId", &S::tab_id).also_read_as("tab_id"),
                     field("filename", &S::filename), field("options", &S::options));
  }
};

// Decodes a verb's argument value into its record. An absent argument value (null) reads as {},
// so a record whose keys are all optional decodes from a call without arguments and one with a
// required key fails naming it. A failure is "invalid_args" with the decoder's own text.
template <class T>
Result<T> parse(orvex_json::Value arguments) {
  return orvex_wm_types::error::parse<T>(orvex_wm_types::error::optional(std::move(arguments)));
}

}  // namespace orvex_browser::browser_parity::args
