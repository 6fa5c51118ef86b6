#include "desktop/computer-use/computer/elements.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "desktop/computer-use/computer/page_scripts.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer::elements {
namespace {

using orvex_json::Value;

std::string_view script(std::string_view key) {
  std::optional<std::string_view> found = page_scripts::embedded_file(key);
  if (!found) {
    ORVEX_LOG_ERROR("orvex_computer_use::computer", "the page script {} is not in this build", key);
    std::abort();
  }
  return *found;
}

// A script file's function, without the file's last line end, applied to `arguments`.
std::string applied(std::string_view key, const std::string& arguments) {
  return "(" + std::string(orvex_text::trim_end(script(key))) + ")(" + arguments + ")";
}

// A coordinate rounded to the nearest whole number, halves away from zero, in its shortest plain
// form: "120", "-3", and "-0" for a small negative value (the sign stays).
std::string whole(double d) {
  const double rounded = std::round(d);
  char buf[400];
  const auto written = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
  return std::string(buf, written.ptr);
}

Value whole_json(double d) { return Value::number(whole(d)).value_or(Value()); }

double number_at(const Value& item, std::string_view key) {
  const Value* v = item.find(key);
  return v != nullptr && v->is_number() ? v->to_f64().value_or(0) : 0;
}

bool one_at(const Value& item, std::string_view key) {
  const Value* v = item.find(key);
  return v != nullptr && v->is_number() && v->to_u64() == std::optional<std::uint64_t>(1);
}

}  // namespace

std::string Element::line() const {
  std::string out = "[" + std::to_string(index) + "] " + role + ", (" + whole(x) + ", " + whole(y) + "), ";
  orvex_json::write_string(out, title);
  if (value && !value->empty()) {
    out += " value ";
    orvex_json::write_string(out, *value);
  }
  if (focused) out += " (focused)";
  return out;
}

Value Element::to_json() const {
  orvex_json::Object o;
  o.reserve(9);
  o.push_back("index", Value(index));
  o.push_back("role", Value(role));
  o.push_back("x", whole_json(x));
  o.push_back("y", whole_json(y));
  o.push_back("width", whole_json(width));
  o.push_back("height", whole_json(height));
  o.push_back("title", Value(title));
  o.push_back("value", value ? Value(*value) : Value());
  o.push_back("focused", Value(focused));
  return Value(std::move(o));
}

std::string capture_js() {
  return applied("capture.js", std::to_string(kScanBudget) + ", " + std::to_string(kKeepLimit));
}

std::string terminal_js() { return applied("terminal.js", std::to_string(kTerminalLines)); }

Capture parse(const Value& answer, bool layer, std::uint64_t base, double dx, double dy) {
  Capture capture;
  if (const Value* els = answer.find("els"); els != nullptr && els->is_array()) {
    const orvex_json::Array& items = els->as_array();
    const std::size_t count = std::min(items.size(), kKeepLimit);
    capture.elements.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Value& item = items[i];
      Element e;
      e.index = base + i;
      const std::string* role = item.string_at("r");
      e.role = role != nullptr ? *role : "AXButton";
      if (const std::string* title = item.string_at("t")) e.title = *title;
      if (const std::string* value = item.string_at("v")) e.value = *value;
      e.x = number_at(item, "x") + dx;
      e.y = number_at(item, "y") + dy;
      e.width = number_at(item, "w");
      e.height = number_at(item, "h");
      const Value* slot = item.find("s");
      e.slot = (slot != nullptr && slot->is_number() ? slot->to_u64() : std::nullopt).value_or(i);
      e.editable = one_at(item, "e");
      e.password = one_at(item, "p");
      e.menu = one_at(item, "m");
      e.focused = one_at(item, "f");
      e.layer = layer;
      capture.elements.push_back(std::move(e));
    }
  }
  const Value* total = answer.find("total");
  capture.total = (total != nullptr && total->is_number() ? total->to_u64() : std::nullopt).value_or(0);
  capture.viewport_width = number_at(answer, "vw");
  capture.viewport_height = number_at(answer, "vh");
  if (const std::string* title = answer.string_at("title")) capture.page_title = *title;
  return capture;
}

Inline inline_list(std::span<const Element> elements, std::uint64_t total) {
  Inline out;
  const std::size_t shown = std::min(elements.size(), kInlineLines);
  out.lines.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) out.lines.push_back(elements[i].line());
  out.more = total > shown ? total - shown : 0;
  return out;
}

std::vector<Element> find(std::span<const Element> elements, std::optional<std::string_view> role,
                          std::optional<std::string_view> title_contains) {
  const std::optional<std::string> fragment =
      title_contains ? std::optional<std::string>(orvex_text::lower(*title_contains)) : std::nullopt;
  std::vector<Element> out;
  for (const Element& e : elements) {
    if (role && !orvex_text::ascii_iequal(e.role, *role)) continue;
    if (fragment && orvex_text::lower(e.title).find(*fragment) == std::string::npos) continue;
    out.push_back(e);
  }
  return out;
}

}  // namespace orvex_computer_use::computer::elements
