#include "desktop/apps/inputs.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/apps/lookup.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// A shortcut declared without arguments passes none.
Value shortcut_args(const orvex_wm_types::manifest::Shortcut& shortcut) {
  return shortcut.args.is_null() ? Value(Object{}) : shortcut.args;
}

}  // namespace

orvex_engine::Task<Answer> send_input(env::AppsEnv& env, std::string package_id, std::string input, std::string text,
                                      std::optional<std::string> window_id) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  auto where = held->input_target(package_id, window_id ? std::optional<std::string_view>(*window_id) : std::nullopt);
  if (!where) co_return std::unexpected(std::move(where.error()));

  Instance instance;
  if (where->target) {
    instance = instance_for_window(*held, package_id, *where->target);
    if (!instance) co_return std::unexpected(ApiError(code::not_found, "app " + package_id + " is not running"));
  } else {
    const Target usual{Target::Default{}};
    instance = instance_at(*held, package_id, usual);
    if (!instance) {
      Answer started = co_await start(*held, package_id);
      if (!started) co_return std::unexpected(std::move(started.error()));
      instance = instance_at(*held, package_id, usual);
      if (!instance) co_return std::unexpected(ApiError(code::not_found, "no app " + package_id));
    }
  }

  const auto& inputs = instance->manifest().inputs;
  if (!inputs.contains(input)) {
    std::vector<std::string> names;
    for (const auto& [name, spec] : inputs) names.push_back(name);
    co_return std::unexpected(ApiError(code::not_found, "app " + package_id + " declares no input " +
                                                            orvex_json::quoted(input) +
                                                            " (has: " + orvex_text::join(names, ", ") + ")"));
  }

  held->trace("core", "input.received",
              Value(Object{{"app", Value(package_id)},
                           {"input", Value(input)},
                           {"windowId", orvex_json::to_value(where->target)},
                           {"bytes", Value(text.size())}}));
  const std::optional<std::string>& for_window = where->window_id ? where->window_id : where->target;
  instance->notify("input", Value(Object{{"name", Value(std::move(input))},
                                         {"text", Value(std::move(text))},
                                         {"windowId", orvex_json::to_value(for_window)},
                                         {"hostId", where->host_id}}));
  co_return Value(Object{{"sent", Value(true)}});
}

std::vector<Value> shortcut_table() {
  std::vector<Value> out;
  for (const AppManifest& manifest : installed()) {
    for (const orvex_wm_types::manifest::Shortcut& shortcut : manifest.shortcuts) {
      out.push_back(Value(Object{{"keys", Value(shortcut.keys)},
                                 {"appId", Value(manifest.id)},
                                 {"command", Value(shortcut.command)},
                                 {"args", shortcut_args(shortcut)},
                                 {"help", orvex_json::to_value(shortcut.help)}}));
    }
  }
  return out;
}

std::string normalise_chord(std::string_view keys) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = keys.find('+', start);
    const std::string_view raw =
        keys.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string piece = orvex_text::lower(orvex_text::trim(raw));
    if (piece == "\u2318" || piece == "meta" || piece == "command") {
      piece = "cmd";
    } else if (piece == "option") {
      piece = "alt";
    } else if (piece == "control") {
      piece = "ctrl";
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::ranges::sort(pieces);
  return orvex_text::join(pieces, "+");
}

orvex_engine::Task<Answer> fire_shortcut(env::AppsEnv& env, std::string keys) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  const std::string chord = normalise_chord(keys);
  for (const AppManifest& manifest : installed()) {
    for (const orvex_wm_types::manifest::Shortcut& shortcut : manifest.shortcuts) {
      if (normalise_chord(shortcut.keys) != chord) continue;
      Value args = shortcut_args(shortcut);
      if (auto checked = check_tab(*held, args); !checked) co_return std::unexpected(std::move(checked.error()));
      Target target = Target::of(args);
      Answer result =
          co_await call_command_at(*held, manifest.id, shortcut.command, std::move(args), std::move(target), false);
      if (!result) co_return std::unexpected(std::move(result.error()));
      co_return Value(
          Object{{"fired", Value(Object{{"appId", Value(manifest.id)}, {"command", Value(shortcut.command)}})},
                 {"result", std::move(*result)}});
    }
  }
  co_return Value(Object{{"fired", Value()}, {"keys", Value(std::move(keys))}});
}

}  // namespace orvex_apps
