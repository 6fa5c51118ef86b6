// A real core over a temporary profile, for tests whose scripts run commands through the core's
// dispatcher. Its settings, secrets and task store live in the temporary folder; the environment
// variables that point the core there are put back when it goes.
#pragma once

#include <stdlib.h>

#include <memory>
#include <optional>

#include "desktop/shell/core/core.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_codemode_host::codemode::testing {

class TempCore {
 public:
  TempCore() {
    setenv("VAVOVEZ_ER_SETTINGS", (dir.path() / "profile" / "settings.json").c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (dir.path() / "tasks.sqlite").c_str(), 1);
    core = orvex_desktop::api::Core::new_arc_with_secrets(
        orvex_settings::settings::SettingsStore::empty(dir.path() / "profile" / "settings.json"),
        std::shared_ptr<orvex_host::secrets::Secrets>(
            new orvex_host::secrets::Secrets(dir.path() / "profile" / "secrets.json", std::nullopt, nullptr)));
  }

  orvex_testing::SavedEnv env{"VAVOVEZ_ER_SETTINGS", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir dir{"orvex-codemode-core"};
  // Made over the process's engine (installed first); let go before that engine stops.
  std::shared_ptr<orvex_desktop::api::Core> core;
};

}  // namespace orvex_codemode_host::codemode::testing
