#include "desktop/shell/core/binding_commands.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "desktop/settings/bindings.h"
#include "desktop/shared/chrome/keymap.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::binding_commands {
namespace {

namespace args = orvex_wm_types::args;
namespace code = orvex_wm_types::error::code;
namespace keymap = orvex_desktop_chrome::keymap;
namespace settings = orvex_settings::settings;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr auto kNames = std::to_array<std::string_view>({
    "system.bind",
    "system.bindings",
    "system.shortcuts",
    "system.unbind",
});

ApiError invalid(std::string message) { return ApiError(code::invalid_args, std::move(message)); }

// A sequence as bindings are stored and listed: its canonical chords joined by one space.
std::string sequence_text(const keymap::Sequence& sequence) { return orvex_text::join(sequence, " "); }

// The text trimmed; none when absent or blank.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool has_sequence(const std::vector<settings::Binding>& bindings, const keymap::Sequence& sequence) {
  return std::ranges::any_of(bindings, [&](const settings::Binding& b) { return b.sequence() == sequence; });
}

Value listed(const api::Core& core) {
  const std::vector<settings::Binding> keymap = core.settings_store().get()->keymap();
  return orvex_json::to_value(keymap);
}

DispatchResult bind(api::Core& core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::system::BindArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const keymap::Sequence sequence = keymap::normalise_sequence(decoded->keys);
  if (sequence.empty()) {
    return std::unexpected(invalid("a binding needs keys: \"Cmd+K\", or \"Ctrl+X Ctrl+F\" for a sequence"));
  }
  std::optional<std::string> script = present(decoded->script);
  std::optional<std::string> command = present(decoded->command);
  if (!script && !command) {
    return std::unexpected(invalid("a binding needs a command or a script. To switch one off, unbind it"));
  }
  if (script && command) return std::unexpected(invalid("a binding runs a command or a script, not both"));

  settings::Binding binding{.keys = sequence_text(sequence), .title = std::move(decoded->title), .action = {}};
  if (command) {
    Value carried = decoded->args ? Value(std::move(*decoded->args)) : Value(Object());
    binding.action.value = settings::Action::Command{std::move(*command), std::move(carried)};
  } else {
    binding.action.value = settings::Action::Script{std::move(*script)};
  }

  // The collision test runs on the document as the file holds it under the update's lock, so that
  // two binds at once cannot store a pair of sequences of which one shadows the other; a refused
  // change writes nothing.
  auto stored = core.settings_store().update_unless_refused([&](settings::Settings& next) -> Result<std::string> {
    std::vector<keymap::Sequence> existing;
    for (const settings::Binding& b : next.keymap()) existing.push_back(b.sequence());
    if (const auto conflict = keymap::prefix_conflict(sequence, existing)) {
      return std::unexpected(invalid(binding.keys + " collides with " + sequence_text(*conflict) +
                                     ": one is a prefix of the other, so only one of them could ever fire"));
    }
    std::erase_if(next.bindings, [&](const settings::Binding& b) { return b.sequence() == sequence; });
    next.bindings.push_back(binding);
    return binding.keys;
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(std::move(stored->error()));
  core.bus().emit(orvex_desktop_model::events::ShortcutsChanged{});
  return Value(Object{{"bound", Value(std::move(**stored))}});
}

DispatchResult unbind(api::Core& core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::system::UnbindArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const keymap::Sequence sequence = keymap::normalise_sequence(decoded->keys);
  if (sequence.empty()) return std::unexpected(invalid("unbind needs keys"));
  const bool built_in = has_sequence(settings::default_bindings(), sequence);

  auto removed = core.settings_store().update([&](settings::Settings& next) {
    const bool held = has_sequence(next.keymap(), sequence);
    std::erase_if(next.bindings, [&](const settings::Binding& b) { return b.sequence() == sequence; });
    // A built-in binding comes back with every read of the defaults; only a switch-off entry of the
    // person's keeps it away.
    if (built_in) {
      next.bindings.push_back(settings::Binding{.keys = sequence_text(sequence), .title = {}, .action = {}});
    }
    return held ? 1 : 0;
  });
  if (!removed) return std::unexpected(std::move(removed.error()));
  core.bus().emit(orvex_desktop_model::events::ShortcutsChanged{});
  return Value(Object{{"removed", Value(*removed)}});
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }


orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller,
                                                                           std::string name, orvex_json::Value args) {
  // A change writes the settings file (under its cross-process lock): on the blocking pool.
  if (name == "system.bind" || name == "system.unbind") {
    auto work = [core = std::move(core), bind_it = name == "system.bind", args = std::move(args)]() mutable {
      return bind_it ? bind(*core, std::move(args)) : unbind(*core, std::move(args));
    };
    co_return co_await orvex_engine::blocking(std::move(work));
  }
  if (name == "system.bindings") co_return Value(Object{{"bindings", listed(*core)}});
  if (name == "system.shortcuts") co_return Value(Object{{"shortcuts", listed(*core)}});
  co_return std::nullopt;
}

}  // namespace orvex_desktop::binding_commands
