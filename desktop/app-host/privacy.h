// What public mode means to a package: the mode in force now, a text as it may be shown, and the
// text half of the moderation gate (personal data, the shared word list, the package's own block
// list). The three ops answer at once on the isolate thread; the engines behind them are the
// workbench's own privacy and moderation texts.
#pragma once

#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "desktop/shared/text/privacy.h"

namespace orvex_app_host::privacy {

// The public mode in force: the privacy settings of a fresh copy of the settings, made effective.
orvex_desktop_text::privacy::PublicMode current(env::AppHostEnv& host);

// The current mode as JSON text ({"on", "strictness", "categories", "revealSeconds"}).
std::string op_app_public_mode(env::AppHostEnv& host);
// The text as it may be shown now; with `always`, redacted as if public mode were on (its
// strictness and categories kept).
std::string op_app_redact(env::AppHostEnv& host, std::string_view text, bool always);
// {"findings": [...], "masked": text} of a moderation scan. Options that are not JSON, or do not
// fit, scan with the defaults. Finding offsets are counted in UTF-16 code units.
std::string op_app_moderate_scan(std::string_view text, std::string_view options);

// Gives the three ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::privacy
