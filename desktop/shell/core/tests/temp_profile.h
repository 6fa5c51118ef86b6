// A core's profile in a temporary folder that is also HOME: the settings, the secrets vault and
// the task database inside it, the environment as it was put back afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string_view>

#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_desktop::api::testing {

struct TempProfile {
  explicit TempProfile(std::string_view name) : dir(name) {
    setenv("HOME", dir.path().c_str(), 1);
    setenv("VAVOVEZ_ER_SETTINGS", settings_path().c_str(), 1);
    setenv("ORVEX_SECRETS_FILE", (dir.path() / "profile" / "secrets.json").c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", tasks_path().c_str(), 1);
  }

  std::filesystem::path settings_path() const { return dir.path() / "profile" / "settings.json"; }
  std::filesystem::path tasks_path() const { return dir.path() / "tasks.sqlite"; }

  orvex_testing::SavedEnv env{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir dir;
};

}  // namespace orvex_desktop::api::testing
