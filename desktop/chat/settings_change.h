// A change of the person's settings that may be refused: the chat's setting commands check their
// arguments against the settings and either store the result or refuse with a sentence. The
// change and its check run once, in one settings update; a refusal saves and publishes nothing.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/error.h"

namespace orvex_chat::chat::settings_change {

// `apply` edits the document it is given and answers a value, or refuses with a sentence. A refusal is "invalid_args" with that sentence; a failed save is the store's error.
template <class Apply>
auto refusable(orvex_settings::settings::SettingsStore& store, Apply&& apply) -> orvex_wm_types::error::Result<
    typename std::invoke_result_t<Apply&, orvex_settings::settings::Settings&>::value_type> {
  using orvex_wm_types::error::ApiError;
  namespace code = orvex_wm_types::error::code;
  auto updated = store.update_unless_refused(std::forward<Apply>(apply));
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (!*updated) return std::unexpected(ApiError(code::invalid_args, std::move(updated->error())));
  return std::move(**updated);
}

}  // namespace orvex_chat::chat::settings_change
