#include "desktop/consent/gate.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "desktop/settings/store.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_policy::permissions::consent_gate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "orvex_policy::permissions::consent_gate";

// Commands that change what the person has consented to, and the commands that are the person's to
// run although they change no consent (see kRunByThePerson).
constexpr std::array<std::string_view, 40> kPersonOnly = {
    "app.setPermissions",
    "app.setSecret",
    "ask.answer",
    "mcp.remove",
    "mcp.save",
    "mcp.setSecret",
    "memory.decide",
    "memory.forget",
    "memory.rename",
    "memory.restore",
    "permissions.approve",
    "permissions.deny",
    "routes.remove",
    "seat.reveal",
    "seat.revoke",
    "security.autoApproveRestore",
    "security.autoApproveRevoke",
    "security.autoApproveSet",
    "security.narrow",
    "security.resolve",
    "security.reviewGatesSet",
    "security.revoke",
    "security.setEnabled",
    "security.voiceAnswer",
    "store.installApproved",
    "system.bind",
    "system.checkForUpdates",
    "system.factoryReset",
    "system.installUpdate",
    "system.testCrash",
    "tools.install",
    "tools.remove",
    "tools.update",
    "voice.audioEndpoint",
    "voice.cancelModelInstall",
    "voice.installModels",
    "voice.removeModels",
    "window.exposeSelect",
    "window.exposeShots",
    "workspace.trash",
};

// The person-only commands that change no consent: the memory's forgetting, renaming, note
// decisions and bringing back a memory set aside, the program's updates and factory reset, `system.testCrash` (which may end a web
// process or the whole program), the audio endpoint, the on-device speech models and their
// install, and the trashing of a workspace's folders. Their refusal says what they are instead of
// speaking of consent.
constexpr std::array<std::string_view, 13> kRunByThePerson = {
    "memory.decide",       "memory.forget",          "memory.rename",       "memory.restore",
    "system.checkForUpdates",
    "system.factoryReset", "system.installUpdate",   "system.testCrash",    "voice.audioEndpoint",
    "voice.cancelModelInstall", "voice.installModels", "voice.removeModels", "workspace.trash",
};

// The commands of the person's own host: the Settings pages and the command API. No script and no
// model tool reaches them, whoever runs it: the recorded pronunciations change how every later
// spoken line sounds, which is the person's call, and their listing and diagnosis serve no task.
constexpr std::array<std::string_view, 4> kHostOnly = {
    "voice.forgetPronunciation",
    "voice.lexicon",
    "voice.pronounce",
    "voice.pronunciation",
};

// Commands that change where the person's conversation goes or how the assistant behaves.
constexpr std::array<std::string_view, 21> kPersonSettings = {
    "app.install",       "app.installFromGit", "app.publishKey",       "chat.setBehavior",   "chat.setInstructions",
    "chat.setMode",      "chat.setTaskLimits", "chat.setTurnLimits",   "input.setMode",      "providers.clearKey",
    "providers.saveKey", "providers.select",   "providers.setLane",    "providers.signIn",   "providers.signOut",
    "store.addRegistry", "store.removeRegistry", "system.setPrompt",   "system.setSearch",   "voice.clearKey",
    "voice.saveKey",
};

using orvex_text::strictly_sorted;
static_assert(strictly_sorted(kPersonOnly), "the person-only list is kept in byte order, each name once");
static_assert(strictly_sorted(kPersonSettings), "the person settings are kept in byte order, each name once");
static_assert(strictly_sorted(kRunByThePerson), "the commands run by the person are kept in byte order, each name once");
static_assert(strictly_sorted(kHostOnly), "the host's own commands are kept in byte order, each name once");

constexpr bool run_by_the_person_are_person_only() {
  for (const auto name : kRunByThePerson) {
    if (!std::binary_search(kPersonOnly.begin(), kPersonOnly.end(), name)) return false;
  }
  return true;
}
static_assert(run_by_the_person_are_person_only(), "every command run by the person is on the person-only list");

constexpr bool lists_disjoint() {
  for (const auto name : kPersonSettings) {
    if (std::binary_search(kPersonOnly.begin(), kPersonOnly.end(), name)) return false;
  }
  return true;
}
static_assert(lists_disjoint(), "a command is either person-only or a person setting, never both");

constexpr bool host_only_on_no_other_list() {
  for (const auto name : kHostOnly) {
    if (std::binary_search(kPersonOnly.begin(), kPersonOnly.end(), name) ||
        std::binary_search(kPersonSettings.begin(), kPersonSettings.end(), name)) {
      return false;
    }
  }
  return true;
}
static_assert(host_only_on_no_other_list(), "a command of the host alone is on neither of the other lists");

// The route: 0 while empty (reads as off), then 1 for off or 2 for on, for the rest of the process.
constexpr std::uint8_t kEmpty = 0;
constexpr std::uint8_t kOff = 1;
constexpr std::uint8_t kOn = 2;
std::atomic<std::uint8_t> route{kEmpty};

// Whether `inner` is `outer` or lies below it, comparing whole components: "/usr-dev" does not lie
// inside "/usr". Both are canonical.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// The full resolution of a path that exists (absolute, no link, "." or ".." left); none otherwise.
std::optional<fs::path> canonical_if_there(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// Where builds are installed system-wide on Linux.
const std::array<fs::path, 3>& system_install_prefixes() {
  static const std::array<fs::path, 3> prefixes = {fs::path("/usr"), fs::path("/usr/local"), fs::path("/opt")};
  return prefixes;
}

// A refusal of the gate: the command, why it is the person's, who may not, and the closing words.
// Built only when refusing, so the allowed path allocates nothing.
ApiError refusal(std::string_view code, std::string_view command, std::string_view why, const Caller& caller,
                 std::string_view closing) {
  std::string message(command);
  message += why;
  message += who(caller);
  message += closing;
  return ApiError(code, std::move(message));
}

}  // namespace

std::span<const std::string_view> person_only_commands() { return kPersonOnly; }
std::span<const std::string_view> person_settings() { return kPersonSettings; }
std::span<const std::string_view> host_only_commands() { return kHostOnly; }

bool is_person_only(std::string_view command) {
  return std::binary_search(kPersonOnly.begin(), kPersonOnly.end(), command);
}

bool is_person_setting(std::string_view command) {
  return std::binary_search(kPersonSettings.begin(), kPersonSettings.end(), command);
}

bool is_host_only(std::string_view command) {
  return std::binary_search(kHostOnly.begin(), kHostOnly.end(), command);
}

std::string who(const Caller& caller) {
  using C = Caller;
  if (caller.holds<C::Console>()) return "the console";
  if (caller.holds<C::System>()) return "the assistant";
  if (const auto* p = caller.get_if<C::Package>()) return "the package " + p->id;
  if (const auto* a = caller.get_if<C::Agent>()) return "the agent " + a->name;
  if (const auto* t = caller.get_if<C::Task>()) return "task " + t->id;
  return "a command-port client";
}

namespace {

ApiError run_by_the_person(std::string_view command, std::string_view who_text) {
  std::string message(command);
  message += " is the person's to run, at the console or in Settings; ";
  message += who_text;
  message += " cannot.";
  return ApiError(code::consent_is_the_persons, std::move(message));
}

}  // namespace

std::optional<ApiError> check_script(std::string_view command) {
  if (!is_host_only(command)) return std::nullopt;
  return run_by_the_person(command, "a script");
}

std::optional<ApiError> check(const Caller& caller, std::string_view command, bool test_route) {
  if (is_host_only(command)) {
    if (caller.holds<Caller::Console>() || caller.holds<Caller::External>()) return std::nullopt;
    return run_by_the_person(command, who(caller));
  }
  const bool person = caller.holds<Caller::Console>() || (test_route && caller.holds<Caller::External>());
  if (is_person_setting(command)) {
    if (person || caller.holds<Caller::System>()) return std::nullopt;
    return refusal(code::settings_are_the_persons, command,
                   " changes where the person's conversation goes or how the assistant behaves, so only the person "
                   "changes it, in Settings or by asking the assistant; ",
                   caller, " cannot.");
  }
  if (is_person_only(command)) {
    if (person) return std::nullopt;
    if (std::binary_search(kRunByThePerson.begin(), kRunByThePerson.end(), command)) {
      return run_by_the_person(command, who(caller));
    }
    return refusal(code::consent_is_the_persons, command,
                   " changes what the person has consented to, so only the person answers it, on the card or in "
                   "Settings; ",
                   caller, " cannot. A caller that could would be granting itself what it asked for.");
  }
  return std::nullopt;
}

std::optional<ApiError> check_now(const Caller& caller, std::string_view command) {
  return check(caller, command, test_route_on());
}

std::optional<ApiError> check_page_input(std::string_view command, bool synthetic_only) {
  if (!synthetic_only) return std::nullopt;
  if (!is_person_only(command) && !is_person_setting(command)) return std::nullopt;
  std::string message(command);
  message += " came from Orvex's own page right after input Orvex posted, with none of the person's: a permission "
             "or a setting is changed only by the person's own click or key, never by Orvex's synthetic input. Ask "
             "the person to answer it.";
  return ApiError(code::not_the_persons_answer, std::move(message));
}

void install(bool on) {
  std::uint8_t expected = kEmpty;
  route.compare_exchange_strong(expected, on ? kOn : kOff, std::memory_order_acq_rel, std::memory_order_acquire);
}

bool test_route_on() { return route.load(std::memory_order_acquire) == kOn; }

bool stands_for_the_person(const Caller& caller) {
  return caller.holds<Caller::Console>() || (caller.holds<Caller::External>() && test_route_on());
}

bool marker_in(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder / kMarkerName, ec);
  return !ec && fs::is_regular_file(status);
}

RouteFacts probe(const std::optional<fs::path>& real_home) {
  RouteFacts facts;
  facts.profile = canonical_if_there(orvex_settings::settings::settings_path().parent_path());
  facts.marker = facts.profile && marker_in(*facts.profile);
  if (const auto env = orvex_fs::env_text(kRouteVariable)) facts.env = std::string(*env);
  if (const char* home = std::getenv("HOME")) facts.home = canonical_if_there(fs::path(home));
  if (real_home) {
    facts.real_home = canonical_if_there(*real_home);
    if (facts.real_home) facts.real_per_user = canonical_if_there(*facts.real_home / ".orvex-desktop");
  }
  if (const auto program = orvex_process::own_executable()) facts.program = canonical_if_there(fs::path(*program));
  return facts;
}

std::optional<std::string_view> decide(const RouteFacts& facts) {
  if (facts.env != "1") return "ORVEX_ISOLATED_TEST_ROUTE is not 1";
  if (!facts.real_home) return "the real home folder is unknown";
  if (!facts.profile) return "the profile is unknown";
  const fs::path& real_home = *facts.real_home;
  const fs::path& profile = *facts.profile;
  if (lies_inside(real_home, profile) || lies_inside(profile, real_home / ".orvex-desktop") ||
      (facts.real_per_user && lies_inside(profile, *facts.real_per_user))) {
    return "the profile is the person's real one";
  }
  if (!facts.home || *facts.home == real_home) return "HOME is the real home folder";
  if (!facts.marker) return "the profile has no isolated-test-profile marker";
  if (!facts.program) return "the binary's path is unknown";
  const fs::path& program = *facts.program;
  const bool installed =
      std::ranges::any_of(system_install_prefixes(), [&](const fs::path& p) { return lies_inside(program, p); }) ||
      lies_inside(program, real_home / ".local");
  if (installed) return "this is an installed build";
  return std::nullopt;
}

std::optional<fs::path> real_home_folder() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd record{};
    passwd* found = nullptr;
    const int err = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || record.pw_dir == nullptr || record.pw_dir[0] == '\0') return std::nullopt;
    return fs::path(record.pw_dir);
  }
}

bool settle_route() {
  const RouteFacts facts = probe(real_home_folder());
  const std::optional<std::string_view> reason = decide(facts);
  install(!reason);
  if (facts.env) {
    if (reason) {
      ORVEX_LOG_WARN(kLogTarget, "isolated test route refused: {}", *reason);
    } else {
      ORVEX_LOG_WARN(kLogTarget, "isolated test route on: the command port may answer consent on this scratch profile");
    }
  }
  return test_route_on();
}

}  // namespace orvex_policy::permissions::consent_gate
