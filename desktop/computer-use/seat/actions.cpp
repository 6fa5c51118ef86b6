#include "desktop/computer-use/seat/actions.h"

#include <array>
#include <cmath>
#include <utility>

#include "desktop/shared/chrome/keymap.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::seat::actions {
namespace {

using orvex_json::Object;
using orvex_json::Value;
namespace code_of = orvex_wm_types::error::code;

// The command modifier's names as the key map reads them (Control on Linux, so "ctrl" too).
bool is_command_word(std::string_view mod) { return orvex_desktop_chrome::keymap::is_command_modifier(mod); }

// The names of the ⌘-click's key: "cmd", "meta", "command" (ASCII case ignored) and the sign itself.
bool names_command_key(std::string_view mod) {
  return mod == "\u2318" || orvex_text::ascii_iequal(mod, "cmd") || orvex_text::ascii_iequal(mod, "meta") ||
         orvex_text::ascii_iequal(mod, "command");
}

bool any_command_word(std::span<const std::string> mods) {
  for (const std::string& mod : mods) {
    if (is_command_word(mod)) return true;
  }
  return false;
}

ApiError refused(std::string_view code, std::size_t index, std::string_view text) {
  std::string message = "action " + std::to_string(index) + ": ";
  message += text;
  return ApiError(code, std::move(message));
}

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

const std::string* string_in(const Object& object, std::string_view key) {
  const Value* given = object.find(key);
  return given != nullptr ? given->if_string() : nullptr;
}

// The modifiers a click's "mods" or "modifiers" names; none when the value cannot name any.
std::optional<std::vector<std::string>> click_modifiers(const Value& value) {
  std::vector<std::string> mods;
  if (const orvex_json::Array* items = value.if_array()) {
    for (const Value& item : *items) {
      if (!item.is_string()) return std::nullopt;
      mods.push_back(trimmed(item.as_string()));
    }
    return mods;
  }
  if (const std::string* joined = value.if_string()) {
    std::string_view rest = *joined;
    while (true) {
      const std::size_t plus = rest.find('+');
      const std::string_view part = orvex_text::trim(rest.substr(0, plus));
      if (!part.empty()) mods.emplace_back(part);
      if (plus == std::string_view::npos) break;
      rest.remove_prefix(plus + 1);
    }
    return mods;
  }
  return std::nullopt;
}

bool asks_for_command_alone(const std::optional<std::vector<std::string>>& mods) {
  if (!mods || mods->empty()) return false;
  for (const std::string& mod : *mods) {
    if (!names_command_key(mod)) return false;
  }
  return true;
}

Result<Action> with_target(std::size_t index, const Value& value, auto make) {
  auto at = target(index, value);
  if (!at) return std::unexpected(std::move(at.error()));
  return Action{make(std::move(*at))};
}

Result<Action> cmd_click(std::size_t index, const Object& entry, const Value& at, const Value& mods,
                         std::string_view mods_key) {
  const Value* button = entry.find("button");
  const Value* count = entry.find("count");
  const bool left = button == nullptr || (button->is_string() && button->as_string() == "left");
  const bool single = count == nullptr || (count->is_number() && count->to_f64() == 1.0);
  if (!asks_for_command_alone(click_modifiers(mods)) || !left || !single) {
    std::string message =
        "a seat's click holds \u2318 alone, on a single left click, which opens the link there in a background tab "
        "of this window ({ click: <target>, mods: [\"Cmd\"] }). `";
    message += mods_key;
    message += "` asks for something else, so nothing was clicked: drop it for a plain click, which follows the link "
               "in this tab";
    return std::unexpected(refused(code::unsupported_modifier, index, message));
  }
  return with_target(index, at, [](Target t) { return CmdClick{std::move(t)}; });
}

Result<Action> click(std::size_t index, const Object& entry, const Value& at) {
  if (const Value* mods = entry.find("mods")) return cmd_click(index, entry, at, *mods, "mods");
  if (const Value* mods = entry.find("modifiers")) return cmd_click(index, entry, at, *mods, "modifiers");
  Button button = Button::left;
  if (const std::string* name = string_in(entry, "button")) {
    if (*name == "right") {
      button = Button::right;
    } else if (*name == "middle") {
      button = Button::middle;
    } else if (*name != "left") {
      return std::unexpected(bad(index, "button " + orvex_json::quoted(*name) + " is not left, right or middle"));
    }
  }
  std::uint8_t count = 1;
  if (const Value* given = entry.find("count"); given != nullptr && given->is_number()) {
    double n = given->to_f64().value_or(1);
    if (!std::isfinite(n)) n = 1;
    if (n != 1 && n != 2 && n != 3) return std::unexpected(bad(index, "count is 1, 2 or 3"));
    count = static_cast<std::uint8_t>(n);
  }
  return with_target(index, at, [&](Target t) { return Click{std::move(t), button, count}; });
}

Result<Action> double_click(std::size_t index, const Object&, const Value& at) {
  return with_target(index, at, [](Target t) { return Click{std::move(t), Button::left, 2}; });
}

Result<Action> hover(std::size_t index, const Object&, const Value& at) {
  return with_target(index, at, [](Target t) { return Hover{std::move(t)}; });
}

Result<Action> drag(std::size_t index, const Object&, const Value& value) {
  const Value* from = value.find("from");
  const Value* to = value.find("to");
  if (from == nullptr || to == nullptr) return std::unexpected(bad(index, "drag needs { from, to }"));
  auto start = target(index, *from);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = target(index, *to);
  if (!end) return std::unexpected(std::move(end.error()));
  std::optional<std::string> window;
  if (const std::string* id = to->string_at("windowId")) window = *id;
  return Action{Drag{std::move(*start), std::move(*end), std::move(window)}};
}

Result<Action> scroll(std::size_t index, const Object& entry, const Value& at) {
  const double dx = number(entry, "dx").value_or(0);
  const double dy = number(entry, "dy").value_or(0);
  if (dx == 0 && dy == 0) return std::unexpected(bad(index, "scroll needs dy or dx (CSS px)"));
  return with_target(index, at, [&](Target t) { return Scroll{std::move(t), dx, dy}; });
}

Result<Action> type(std::size_t index, const Object& entry, const Value& value) {
  const std::string* typed = value.if_string();
  if (typed == nullptr) return std::unexpected(bad(index, "type takes a string"));
  std::optional<Target> into;
  if (const Value* given = entry.find("into")) {
    auto at = target(index, *given);
    if (!at) return std::unexpected(std::move(at.error()));
    into = std::move(*at);
  }
  return Action{Type{*typed, std::move(into)}};
}

Result<Action> key(std::size_t index, const Object& entry, const Value& value) {
  const std::string* name = value.if_string();
  const std::string_view pressed = name != nullptr ? orvex_text::trim(*name) : std::string_view();
  if (pressed.empty()) return std::unexpected(bad(index, "key takes a key name such as \"Enter\""));
  std::vector<std::string> mods;
  if (const Value* given = entry.find("mods"); given != nullptr && given->is_array()) {
    for (const Value& mod : given->as_array()) {
      if (const std::string* word = mod.if_string()) mods.push_back(*word);
    }
  }
  return Action{Key{std::string(pressed), std::move(mods)}}.normalised();
}

template <class Verb>
Result<Action> bare(std::size_t, const Object&, const Value&) {
  return Action{Verb{}};
}

Result<Action> select(std::size_t index, const Object& entry, const Value& at) {
  std::optional<std::string> value = text(entry, "value");
  if (!value) return std::unexpected(bad(index, "select needs value: the option's value or label"));
  return with_target(index, at, [&](Target t) { return Select{std::move(t), std::move(*value)}; });
}

Result<Action> dialog(std::size_t index, const Object& entry, const Value& value) {
  const std::string* answer = value.if_string();
  if (answer == nullptr || (*answer != "accept" && *answer != "dismiss")) {
    return std::unexpected(bad(index, "dialog is \"accept\" or \"dismiss\""));
  }
  return Action{Dialog{*answer == "accept", text(entry, "text")}};
}

Result<Action> file(std::size_t index, const Object& entry, const Value& at) {
  std::vector<std::string> paths;
  if (const Value* given = entry.find("paths"); given != nullptr && given->is_array()) {
    for (const Value& path : given->as_array()) {
      if (!path.is_string()) continue;
      std::string_view kept = orvex_text::trim(path.as_string());
      if (!kept.empty()) paths.emplace_back(kept);
    }
  }
  if (paths.empty()) return std::unexpected(bad(index, "file needs paths: the files to upload"));
  return with_target(index, at, [&](Target t) { return File{std::move(t), std::move(paths)}; });
}

Result<Action> navigate(std::size_t index, const Object&, const Value& value) {
  const std::string* given = value.if_string();
  const std::string_view url = given != nullptr ? orvex_text::trim(*given) : std::string_view();
  if (url.empty()) return std::unexpected(bad(index, "navigate takes a URL, such as \"https://example.com/\""));
  return Action{Navigate{std::string(url)}};
}

using Reader = Result<Action> (*)(std::size_t, const Object&, const Value&);
struct Verb {
  std::string_view key;
  Reader read;
};

// The verb keys in the order they are looked up.
constexpr std::array<Verb, 17> kVerbs{{
    {"click", click},
    {"doubleClick", double_click},
    {"hover", hover},
    {"drag", drag},
    {"scroll", scroll},
    {"type", type},
    {"key", key},
    {"copy", bare<Copy>},
    {"cut", bare<Cut>},
    {"paste", bare<Paste>},
    {"select", select},
    {"dialog", dialog},
    {"file", file},
    {"navigate", navigate},
    {"back", bare<Back>},
    {"forward", bare<Forward>},
    {"reload", bare<Reload>},
}};

// What a Command chord on a one-character key stands for.
std::optional<Action> command_verb(std::string_view key) {
  if (key.size() != 1) return std::nullopt;
  switch (orvex_text::ascii_lower(key[0])) {
    case 'c': return Action{Copy{}};
    case 'x': return Action{Cut{}};
    case 'v': return Action{Paste{}};
    case 'r': return Action{Reload{}};
    case '[': return Action{Back{}};
    case ']': return Action{Forward{}};
    default: return std::nullopt;
  }
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view Action::name() const {
  return std::visit(
      Overloaded{
          [](const Click& c) -> std::string_view {
            return c.count == 3 ? "triple_click" : c.count == 2 ? "double_click" : "click";
          },
          [](const CmdClick&) -> std::string_view { return "cmd_click"; },
          [](const Hover&) -> std::string_view { return "hover"; },
          [](const Drag&) -> std::string_view { return "drag"; },
          [](const Scroll&) -> std::string_view { return "scroll"; },
          [](const Type&) -> std::string_view { return "type"; },
          [](const Key&) -> std::string_view { return "key"; },
          [](const Copy&) -> std::string_view { return "copy"; },
          [](const Cut&) -> std::string_view { return "cut"; },
          [](const Paste&) -> std::string_view { return "paste"; },
          [](const Select&) -> std::string_view { return "select"; },
          [](const Dialog&) -> std::string_view { return "dialog"; },
          [](const File&) -> std::string_view { return "file"; },
          [](const Navigate&) -> std::string_view { return "navigate"; },
          [](const Back&) -> std::string_view { return "back"; },
          [](const Forward&) -> std::string_view { return "forward"; },
          [](const Reload&) -> std::string_view { return "reload"; },
      },
      kind);
}

Action Action::normalised() const& { return Action(*this).normalised(); }

Action Action::normalised() && {
  if (const Key* pressed = std::get_if<Key>(&kind); pressed != nullptr && any_command_word(pressed->mods)) {
    if (std::optional<Action> verb = command_verb(pressed->key)) return std::move(*verb);
  }
  return std::move(*this);
}

Result<Parsed> parse(const orvex_json::Value& args) {
  const std::string* summary = args.string_at("actionSummary");
  const std::string_view said = summary != nullptr ? orvex_text::trim(*summary) : std::string_view();
  if (said.empty()) {
    return std::unexpected(ApiError(code_of::invalid_args,
                                    "`actionSummary` is required: one short sentence for the person on what these "
                                    "actions do"));
  }
  const Value* list = args.find("actions");
  if (list == nullptr || !list->is_array()) {
    return std::unexpected(ApiError(code_of::invalid_args, "`actions` is required: a list of actions"));
  }
  const orvex_json::Array& entries = list->as_array();
  if (entries.empty()) return std::unexpected(ApiError(code_of::invalid_args, "`actions` is empty"));
  if (entries.size() > kMaxActions) {
    return std::unexpected(ApiError(code_of::invalid_args, std::to_string(entries.size()) + " actions is more than " +
                                                               std::to_string(kMaxActions) +
                                                               "; split them over several calls"));
  }
  Parsed parsed;
  parsed.actions.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto one = action(i, entries[i]);
    if (!one) return std::unexpected(std::move(one.error()));
    parsed.actions.push_back(std::move(*one));
  }
  parsed.summary = std::string(said.substr(0, orvex_json::utf8_prefix_bytes(said, kMaxSummaryChars)));
  return parsed;
}

Result<Action> action(std::size_t index, const orvex_json::Value& value) {
  const Object* entry = value.if_object();
  if (entry == nullptr) return std::unexpected(bad(index, "each action is an object such as { click: { ref } }"));
  for (const Verb& verb : kVerbs) {
    if (const Value* given = entry->find(verb.key)) return verb.read(index, *entry, *given);
  }
  return std::unexpected(bad(index,
                             "no verb: an action is one of click, doubleClick, hover, drag, scroll, type, key, copy, "
                             "cut, paste, select, dialog, file, navigate, back, forward or reload"));
}

Result<Target> target(std::size_t index, const orvex_json::Value& value) {
  if (const std::string* ref = value.string_at("ref")) {
    const std::string_view kept = orvex_text::trim(*ref);
    if (kept.empty()) return std::unexpected(bad(index, "`ref` is empty"));
    return Target{Ref{std::string(kept)}};
  }
  const Value* x = value.find("x");
  const Value* y = value.find("y");
  if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) {
    return std::unexpected(bad(index, "a target is { ref } or { x, y } in the page's CSS px"));
  }
  const double px = x->to_f64().value_or(NAN);
  const double py = y->to_f64().value_or(NAN);
  if (!std::isfinite(px) || !std::isfinite(py)) return std::unexpected(bad(index, "x and y must be numbers"));
  const std::string* space = value.string_at("space");
  if (space == nullptr || *space == "css") return Target{CssPoint{px, py}};
  if (*space == "image") return Target{ImagePoint{px, py}};
  return std::unexpected(bad(index, "space " + orvex_json::quoted(*space) + " is not \"css\" or \"image\""));
}

std::optional<double> number(const orvex_json::Object& object, std::string_view key) {
  const Value* given = object.find(key);
  if (given == nullptr || !given->is_number()) return std::nullopt;
  const std::optional<double> n = given->to_f64();
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

std::optional<std::string> text(const orvex_json::Object& object, std::string_view key) {
  if (const std::string* given = string_in(object, key)) return *given;
  return std::nullopt;
}

ApiError bad(std::size_t index, std::string_view text) { return refused(code_of::invalid_args, index, text); }

bool address_bar_chord(std::string_view key, std::span<const std::string> mods) {
  return any_command_word(mods) && (orvex_text::ascii_iequal(key, "l") || orvex_text::ascii_iequal(key, "k"));
}

bool looks_like_url(std::string_view text) {
  // Trailing line feeds go with the white space.
  text = orvex_text::trim(text);
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(text, i);
    if (orvex_text::is_white_space(c)) return false;
    i += length;
  }
  const std::string lowered = orvex_text::ascii_lower(text);
  const std::string_view url = lowered;
  if (url.starts_with("http://") || url.starts_with("https://") || url.starts_with("www.")) return true;
  std::string_view host = url.substr(0, url.find_first_of("/?#"));
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  if (host.find('.') == std::string_view::npos || host.starts_with('.') || host.ends_with('.')) return false;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  const std::string_view last = host.substr(host.rfind('.') + 1);
  if (last.size() < 2) return false;
  for (const char c : last) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

ApiError no_address_bar(bool own_window) {
  std::string message =
      "a seat drives the page only, never the window's address bar, so \u2318L, \u2318K or typing a URL with nothing "
      "focused reach nothing. ";
  message += own_window
                 ? "To go to another page in your own window, act { navigate: \"<url>\" } (or { back: true }, "
                   "{ forward: true }, { reload: true })"
                 : "This is the person's window, which a seat never navigates: open your own window with browser_open "
                   "{ url, reason }, or click a link found with browser_read { query: \"\u2026\" }";
  return ApiError(code_of::no_address_bar, std::move(message));
}

}  // namespace orvex_computer_use::seat::actions
