// A change of the person's settings that may be refused: the chat's setting commands check their
// arguments against the settings and either store the result or refuse with a sentence.
//
// `SettingsStore::update` saves whatever its change did, an error answered by the change
// included, so a refusal must come before the update. `refusable` therefore runs the change on a
// copy of the current document first; a refusal there writes and publishes nothing. Only an
// accepted change runs again, inside one update, on the document as it is then, so that a change
// made meanwhile by someone else is not lost. Should it be refused there (someone else's change
// made it invalid), the document is saved as it was and the refusal is answered all the same.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/error.h"

namespace orvex_chat::chat::settings_change {

// `apply` edits the document it is given and answers a value, or refuses with a sentence, editing
// nothing. A refusal is "invalid_args" with that sentence; a failed save is the store's error.
template <class Apply>
auto refusable(orvex_settings::settings::SettingsStore& store, Apply&& apply) -> orvex_wm_types::error::Result<
    typename std::invoke_result_t<Apply&, orvex_settings::settings::Settings&>::value_type> {
  using orvex_wm_types::error::ApiError;
  namespace code = orvex_wm_types::error::code;
  {
    orvex_settings::settings::Settings trial = *store.get();
    if (auto checked = apply(trial); !checked)
      return std::unexpected(ApiError(code::invalid_args, std::move(checked.error())));
  }
  auto updated = store.update([&](orvex_settings::settings::Settings& document) { return apply(document); });
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (!*updated) return std::unexpected(ApiError(code::invalid_args, std::move(updated->error())));
  return std::move(**updated);
}

}  // namespace orvex_chat::chat::settings_change
