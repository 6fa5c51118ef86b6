// The consent gate: whether a caller may issue a command at all, asked by the dispatcher before
// anything of the command runs.
//
// Two fixed lists decide it. Person-only commands change what the person has consented to (answers
// to cards, grants, auto-approval, review gates, package permissions and secrets, MCP servers,
// seats, command-line tools), or are the person's to run though they change no consent (the memory's
// forgetting and renaming, updates, the factory reset, a test crash, the on-device speech models,
// trashing a workspace's folders): only the console may send them. Person settings change where the
// conversation goes or how the assistant behaves: the console and the assistant (the system
// caller) may send them, no package, agent or task. A client of the command port counts as the
// person for both lists only under the isolated test route, a switch settled once at start-up and
// turned on only for a scratch profile prepared for automated tests.
//
// A third list holds the commands of the person's own host (the Settings pages and the command
// API), the recorded pronunciations: the console and command-port clients send them; the
// assistant, packages, agents and tasks do not, and no script does, whoever runs it.
//
// `check_page_input` keeps the program's own synthetic input from answering consent: a command of
// either list from one of the workbench's own pages is refused while the only recent input was
// input the program posted itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"

namespace orvex_policy::permissions::consent_gate {

using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

namespace code {
inline constexpr std::string_view consent_is_the_persons = "consent_is_the_persons";
inline constexpr std::string_view settings_are_the_persons = "settings_are_the_persons";
inline constexpr std::string_view not_the_persons_answer = "not_the_persons_answer";
}  // namespace code

// The environment variable that asks for the isolated test route ("1" to ask).
inline constexpr const char* kRouteVariable = "ORVEX_ISOLATED_TEST_ROUTE";
// The regular file that marks a profile folder as a scratch test profile.
inline constexpr std::string_view kMarkerName = "isolated-test-profile";

// The person-only commands, in byte order of the names.
std::span<const std::string_view> person_only_commands();
// The person settings, in byte order of the names. The two lists share no name.
std::span<const std::string_view> person_settings();

// Whether the name (exact, case-sensitive) is on the person-only list.
bool is_person_only(std::string_view command);
// Whether the name (exact, case-sensitive) is one of the person settings.
bool is_person_setting(std::string_view command);
// The commands of the person's host alone, in byte order of the names; on neither list above.
std::span<const std::string_view> host_only_commands();
// Whether the name (exact, case-sensitive) is one of the host's own commands.
bool is_host_only(std::string_view command);

// None when `caller` may issue `command`, else the refusal. `test_route` lets a command-port
// client count as the person. Allocates nothing when it allows.
std::optional<ApiError> check(const Caller& caller, std::string_view command, bool test_route);
// None unless a script may not call the command whoever runs it (the host's own commands): then
// the refusal, naming "a script".
std::optional<ApiError> check_script(std::string_view command);
// `check` under the route as installed for this process.
std::optional<ApiError> check_now(const Caller& caller, std::string_view command);
// None unless the command is on either list and `synthetic_only` says the only recent input was
// the program's own; then "not_the_persons_answer".
std::optional<ApiError> check_page_input(std::string_view command, bool synthetic_only);

// How a refusal names the caller: "the console", "the assistant", "the package <id>",
// "the agent <name>", "task <id>", "a command-port client".
std::string who(const Caller& caller);

// Settles the process-wide route: the first call fills it, every later call changes nothing.
void install(bool on);
// True exactly when the route was installed on; false before any `install`.
bool test_route_on();
// Whether the caller stands for the person: the console, or a command-port client while the
// isolated test route lets it.
bool stands_for_the_person(const Caller& caller);

// What `probe` observed; each fact is absent when it could not be known. Paths are canonical.
struct RouteFacts {
  std::optional<std::string> env;                 // ORVEX_ISOLATED_TEST_ROUTE, when set and UTF-8
  std::optional<std::filesystem::path> profile;   // the folder of the settings file
  std::optional<std::filesystem::path> home;      // HOME
  std::optional<std::filesystem::path> real_home;  // the home folder of the user record
  std::optional<std::filesystem::path> program;   // the running program's own file
  bool marker = false;                            // the profile holds the marker file
  // The real home's per-user folder, when it exists: a link in its place leads the real profile
  // elsewhere, and the profile is compared with where it leads as well.
  std::optional<std::filesystem::path> real_per_user;
};

// The facts of this process, with `real_home` as the user record gave it. Never fails.
RouteFacts probe(const std::optional<std::filesystem::path>& real_home);

// Whether `folder` holds the marker as a regular file (a link, a folder or an unreadable entry of
// that name does not count).
bool marker_in(const std::filesystem::path& folder);

// None when the facts allow the route, else the first reason they do not.
std::optional<std::string_view> decide(const RouteFacts& facts);

// The home folder of the current user's record in the user database (not $HOME); none when the
// record cannot be read.
std::optional<std::filesystem::path> real_home_folder();

// The start-up step, run once before the core and the command server exist: probes, decides and
// installs the route, and logs a warning with the outcome when the variable is set at all.
// Answers whether the route is on.
bool settle_route();

}  // namespace orvex_policy::permissions::consent_gate
