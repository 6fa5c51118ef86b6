#include "desktop/consent/public_mode.h"

#include <algorithm>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/settings/privacy.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_consent::privacy {

namespace {

using orvex_desktop_text::privacy::Strictness;
using orvex_settings::privacy::PrivacySettings;
using orvex_settings::settings::Settings;
namespace code = orvex_wm_types::error::code;

PrivacySettings stored_section(workbench::Workbench& wb) {
  return wb.settings().read([](const Settings& s) { return s.privacy; });
}

Result<std::string> strictness_word(const std::string& given) {
  const std::string lowered = orvex_text::ascii_lower(orvex_text::trim(given));
  if (auto strictness = orvex_json::from_word<Strictness>(lowered)) {
    return std::string(orvex_json::word_of(*strictness));
  }
  return std::unexpected(ApiError(
      code::invalid_args, R"(strictness must be "standard" or "strict", not )" + orvex_json::quoted(given)));
}

// The category ids the words name, each once at its first place; the first word that names none
// is an error.
Result<std::vector<std::string>> category_words(const std::vector<std::string>& given) {
  std::vector<Category> seen;
  std::vector<std::string> ids;
  for (const std::string& word : given) {
    const std::optional<Category> category = orvex_desktop_text::privacy::parse_category(word);
    if (!category) {
      return std::unexpected(ApiError(code::invalid_args, "unknown category " + orvex_json::quoted(word) +
                                                              "; one of " +
                                                              orvex_text::join(orvex_settings::privacy::default_categories(), ", ")));
    }
    if (std::ranges::find(seen, *category) != seen.end()) continue;
    seen.push_back(*category);
    ids.emplace_back(orvex_json::word_of(*category));
  }
  return ids;
}

// The section `change` makes of `old`, or the first argument that fails.
Result<PrivacySettings> applied(const PrivacySettings& old, const Change& change) {
  PrivacySettings next = old;
  if (!change.on && !change.strictness && !change.categories && !change.reveal_seconds) {
    next.public_mode = !old.public_mode;
    return next;
  }
  if (change.on) next.public_mode = *change.on;
  if (change.strictness) {
    auto word = strictness_word(*change.strictness);
    if (!word) return std::unexpected(std::move(word.error()));
    next.strictness = std::move(*word);
  }
  if (change.categories) {
    auto ids = category_words(*change.categories);
    if (!ids) return std::unexpected(std::move(ids.error()));
    next.categories = std::move(*ids);
  }
  if (change.reveal_seconds) {
    // Stored within the bounds the effective mode holds it to, so what is stored is what applies.
    PrivacySettings bounded;
    bounded.reveal_seconds = *change.reveal_seconds;
    next.reveal_seconds = bounded.mode().reveal_seconds;
  }
  return next;
}

// Whether going from `old` to `next` shows more than before.
bool relaxes(const PublicMode& old, const PublicMode& next) {
  if (old.on && !next.on) return true;
  if (old.strictness == Strictness::Strict && next.strictness == Strictness::Standard) return true;
  for (Category category : old.categories) {
    if (std::ranges::find(next.categories, category) == next.categories.end()) return true;
  }
  return next.reveal_seconds > old.reveal_seconds;
}

// The section the caller's change makes of `old`: the arguments checked, then the one rule.
Result<PrivacySettings> revised(const PrivacySettings& old, const Change& change, const Caller& caller) {
  auto next = applied(old, change);
  if (!next) return next;
  if (!caller.holds<Caller::Console>() && relaxes(old.mode(), next->mode())) {
    return std::unexpected(ApiError(code::forbidden, kRelaxRefusal));
  }
  return next;
}

}  // namespace

PublicMode current(workbench::Workbench& wb) { return stored_section(wb).mode(); }

std::string for_display(workbench::Workbench& wb, std::string_view text) { return current(wb).redact(text); }

orvex_json::Value status(workbench::Workbench& wb) {
  orvex_json::Value out = orvex_json::to_value(current(wb));
  if (!out.is_object()) out = orvex_json::Value(orvex_json::Object());
  orvex_json::Array available;
  available.reserve(kCategoryLabels.size());
  for (const CategoryLabel& row : kCategoryLabels) {
    available.emplace_back(orvex_json::Object{{"id", orvex_json::Value(orvex_json::word_of(row.category))},
                                              {"label", orvex_json::Value(row.label)}});
  }
  out.as_object().push_back("available", orvex_json::Value(std::move(available)));
  return out;
}

Result<orvex_json::Value> set(workbench::Workbench& wb, const Caller& caller, const Change& change) {
  const PrivacySettings old = stored_section(wb);
  auto next = revised(old, change, caller);
  if (!next) return std::unexpected(std::move(next.error()));
  if (*next == old) return status(wb);

  // The check above ran on a snapshot. The change is made and checked again on the section it
  // actually replaces, so a change that landed in between is never overwritten by one that was
  // judged against what came before it (a tightening by the person undone by an agent's write).
  auto stored = wb.settings().update([&](Settings& settings) -> Result<bool> {
    auto again = revised(settings.privacy, change, caller);
    if (!again) return std::unexpected(std::move(again.error()));
    const bool changed = *again != settings.privacy;
    settings.privacy = std::move(*again);
    return changed;
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(std::move(stored->error()));
  if (**stored) broadcast(wb);
  return status(wb);
}

void broadcast(workbench::Workbench& wb) {
  const PublicMode mode = current(wb);
  wb.bus().emit(orvex_desktop_model::WmEvent(orvex_desktop_model::events::PrivacyChanged{mode}));
  wb.notify_running_apps(std::string(kNotifyTopic), orvex_json::to_value(mode));
  const std::string script = page_script(mode);
  for (const std::string& window_id : wb.app_windows()) wb.eval_in_app_page(window_id, script);
  wb.replay_all_activity();
  wb.push_state();
}

void deliver_to_window(workbench::Workbench& wb, const std::string& window_id) {
  wb.eval_in_app_page(window_id, page_script(current(wb)));
}

std::string page_script(const PublicMode& mode) {
  std::string script = "window.__wmPublicMode&&window.__wmPublicMode(JSON.parse(";
  orvex_json::write_string(script, orvex_json::to_json(mode));
  script += "))";
  return script;
}

std::string initial_json(workbench::Workbench& wb) { return orvex_json::to_json(current(wb)); }

orvex_json::Value revealed(workbench::Workbench& wb, const std::string& app_id) {
  const PublicMode mode = current(wb);
  if (!mode.on) return orvex_json::Value(orvex_json::Object{{"revealed", orvex_json::Value(false)}});
  wb.bus().emit(orvex_desktop_model::WmEvent(orvex_desktop_model::events::PrivacyRevealed{app_id, mode.reveal_seconds}));
  return orvex_json::Value(
      orvex_json::Object{{"revealed", orvex_json::Value(true)}, {"seconds", orvex_json::Value(mode.reveal_seconds)}});
}

orvex_desktop_model::UiState state_for_display(workbench::Workbench& wb, orvex_desktop_model::UiState state) {
  const PublicMode mode = current(wb);
  if (!mode.on) return state;
  for (orvex_desktop_model::WindowInfo& window : state.windows) {
    if (window.title) window.title = mode.redact(*window.title);
  }
  return state;
}

namespace commands {

Result<orvex_json::Value> public_mode(workbench::Workbench& wb, const Caller&, orvex_json::Value) { return status(wb); }

Result<orvex_json::Value> set_public_mode(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args) {
  auto change = orvex_wm_types::error::parse<Change>(orvex_wm_types::error::optional(std::move(args)));
  if (!change) return std::unexpected(std::move(change.error()));
  return set(wb, caller, *change);
}

}  // namespace commands

}  // namespace orvex_consent::privacy
