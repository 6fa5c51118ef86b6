// The install consent sheet and the install the person approved on it.
//
// Before a package is installed from a folder or a git URL the person sees who the package says
// it is, the line of every permission it asks for and the command-line tools it declares. When
// they accept, the sheet sends back the lines (or keys) they ticked and the tools they allowed;
// one command then installs the package, records the decisions in one settings update, installs
// the allowed tools on the package's behalf and reloads running copies.
//
// The sheet reads only: a git source is cloned afresh for every request and removed afterwards.
// The approved install keeps nothing of its own beyond the settings document, the installed
// package and the tools folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::store {

// The consent sheet: {"id", "name" (the id when the manifest has none), "version" (or null),
// "description" (or null), "asks" (the permission lines, in entry order), "needsTools" (one row
// per declared tool)}. A `path` that leaves the package is "invalid_args" with the package-path
// check's message; a clone, folder or manifest failure is that error; a tools registry that cannot
// be read is "unavailable".
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> consent_answer(
    std::string source, std::optional<std::string> git_ref, std::optional<std::string> path);

namespace approved {

// What the sheet sends back: where the package comes from, the lines or keys the person ticked and
// the tools they allowed (both empty when missing).
struct Args {
  std::string source;  // also read from "url"
  std::optional<std::string> git_ref;
  std::optional<std::string> path;  // the package's folder inside the source
  std::vector<std::string> approved;
  std::vector<std::string> tools;

  static auto json_record() {
    using orvex_json::field;
    using S = Args;
    return orvex_json::record<S>("Args", field("source", &S::source).also_read_as("url"),
                                 field("gitRef", &S::git_ref), field("path", &S::path),
                                 field("approved", &S::approved, orvex_json::defaulted),
                                 field("tools", &S::tools, orvex_json::defaulted));
  }
};

// Installs the package from its source (`install_source`) and then goes on as `after_install`.
// Arguments that do not decode are "invalid_args" with the decoder's message; a failed install is
// its error, with nothing recorded.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> install_approved(std::shared_ptr<env::AppsEnv> env,
                                                                                      orvex_json::Value args);

// What follows a successful install, given its answer: the decisions recorded in one settings
// update for the package the answer names ("installed", else "id"; none: nothing recorded), the
// allowed tools the manifest declares installed for "package:<id>" (a failing tool is its own row
// and never fails the command), the reload of running copies, and the tool rows added under
// "tools". A failed save of the settings is its error; the package stays installed.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> after_install(std::shared_ptr<env::AppsEnv> env,
                                                                                   Args args,
                                                                                   orvex_json::Value answer);

}  // namespace approved
}  // namespace orvex_apps::store
