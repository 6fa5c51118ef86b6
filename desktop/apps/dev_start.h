// Making new packages: the plan shown on an approval card before anything is written, the
// scaffold (a working package of one command, one input, one output and a window, with the
// package kit), the create step shared by `app.create` and `app.devStart` (scaffold, name the
// manifest, set up git, link and reload), and the start that opens the package's window and a
// coding agent in its folder with a written brief.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/apps/dev_git.h"
#include "desktop/apps/env.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev {

// The `parent` with a leading "~/" expanded; else the primary folder of the active or default
// workspace; else ".".
std::filesystem::path scaffold_parent(env::AppsEnv& env, const std::optional<std::string>& parent);

// Writes the scaffold in `scaffold_parent(parent)/<id>`: manifest.json, main.ts, main.test.ts,
// ui/index.html, icon.svg, then the kit. {"created", "path", "files", "next"}; "invalid_args" for
// an id that is not lowercase letters, digits and dashes, "conflict" when the folder exists,
// "internal" for a folder or file that cannot be made (what was written stays).
orvex_wm_types::error::Result<orvex_json::Value> create(env::AppsEnv& env, std::string_view id,
                                                        const std::optional<std::string>& parent);

// The scaffold's manifest.json text for the id: two-space pretty JSON, one key a line.
std::string manifest_template(std::string_view id);

}  // namespace orvex_apps::dev

namespace orvex_apps::dev_start {

using StartArgs = orvex_wm_types::args::app::StartArgs;

// The settled arguments of a plan or a start.
struct Resolved {
  std::string description;
  std::string id;
  std::optional<std::string> remote;
  std::optional<std::string> agent;  // "claude" or "codex"; none: no coding agent
};

struct CreateOptions {
  std::optional<std::string> parent;
  std::optional<std::string> name;
  std::optional<std::string> description;
  dev_git::GitChoice git;
  bool link = false;
};

// No value or a blank one: "claude"; "none": no agent; "claude", "codex" as they are (trimmed,
// case kept); anything else "invalid_args".
std::expected<std::optional<std::string>, orvex_wm_types::error::ApiError> agent_choice(
    const std::optional<std::string>& agent);

// The names in the apps folder (valid UTF-8, not beginning with ".") and the shipped ids.
std::set<std::string, std::less<>> taken_ids();

// A free id from the words of `text`: lower-cased, split at everything but ASCII letters and
// digits, stop words dropped, three words at most joined with "-", cut to 32 bytes and trimmed of
// "-"; "my-package" when nothing is left; numbered from 2 while taken.
std::string derive_id(std::string_view text, const std::set<std::string, std::less<>>& taken);

orvex_wm_types::error::Result<Resolved> resolve(const StartArgs& args);

// The plan of `app.devPlan`: {"id", "name", "folder", "git", "agent", "start", "say", "next"}.
// Writes nothing.
orvex_wm_types::error::Result<orvex_json::Value> plan(env::AppsEnv& env, const StartArgs& args);

// Rewrites the scaffold manifest's name and description lines (a text substitution on the
// scaffold's own lines; the values JSON-escaped). Nothing to do when both are absent.
orvex_wm_types::error::Result<void> name_manifest(const std::filesystem::path& folder, std::string_view id,
                                                  const CreateOptions& options);

// The create step: the scaffold's answer with "git", "linked", and "link" and "reload" when
// linking was asked for.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> create(std::shared_ptr<env::AppsEnv> env,
                                                                            std::string id, CreateOptions options);

// `app.devStart`: {"ok", "id", "name", "path", "files", "git", "linked", "reload", "window",
// "agent", "say", "next"}.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> start(std::shared_ptr<env::AppsEnv> env,
                                                                           StartArgs args);

// Opens the agent package's window in `folder` and hands it the brief in a detached task:
// {"opened": true, "agent", "windowId", "address", "brief"} or {"opened": false, "agent",
// "error"}. Never fails.
orvex_engine::Task<orvex_json::Value> open_agent(std::shared_ptr<env::AppsEnv> env, std::string agent,
                                                 std::string package_id, std::filesystem::path folder,
                                                 std::string brief);

std::string agent_role(std::string_view package_id, const std::filesystem::path& folder);
std::string agent_brief(std::string_view package_id, std::string_view description, const std::filesystem::path& folder);
std::string summary(std::string_view name, const std::filesystem::path& folder, const orvex_json::Value& git,
                    bool linked, const orvex_json::Value& window, const orvex_json::Value& agent);

}  // namespace orvex_apps::dev_start
