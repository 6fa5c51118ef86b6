// The keyboard actions of the browser computer tool, done inside the tab's page without any real
// keyboard event: "key" presses chords by the light key script, "type" types text into what has
// the focus through the page bridge, one line at a time with Enter between lines. A password is
// typed only into a page of the person's own machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/browser/browser_parity/keys.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::computer {

using orvex_host::host::Host;
using orvex_wm_types::error::Result;

inline constexpr std::uint32_t kMaxRepeat = 100;

// Presses `chords` in order, `repeat` times (none: once; "invalid_args" "repeat is 1 to 100"
// outside that): {"pressed": chords × repeat, "did": the last key's answer}. A clipboard key
// ("light_unsupported_key") ends it after its script ran; keys pressed before stay pressed.
orvex_engine::Task<Result<orvex_json::Value>> press(Host& host, std::string tab_id, std::vector<keys::Chord> chords,
                                                    std::optional<std::uint32_t> repeat);

// Enter in the focused element; the key's answer is not judged.
orvex_engine::Task<Result<void>> enter(Host& host, std::string tab_id);

// Types `text` (lines split at "\n", Enter pressed between them): {"typed": the characters of
// the lines the page took}. "invalid_args" "type needs text" for none; "password_refused" for a
// password field of a page not on this machine; "no_focus"; "not_editable" with the element's tag.
orvex_engine::Task<Result<orvex_json::Value>> type_text(Host& host, std::string tab_id,
                                                        std::optional<std::string> text);

}  // namespace orvex_browser::browser_parity::computer
