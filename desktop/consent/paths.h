// The one path resolution of every file check, and the folder test that every check makes with
// what it resolved. A check resolves a path once and hands the resolved path on: whoever acts on
// the file afterwards uses that path, never the text it was given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent/command_sets.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"

namespace orvex_policy::sets {

// The real location of a path that need not exist yet: the nearest existing ancestor made
// canonical (absolute, links, "." and ".." resolved), with the missing names below it appended.
// A relative path is taken from the working directory. Errors: "cannot resolve <path>: <reason>"
// when an existing part cannot be made canonical, or when an entry on the way exists but cannot
// be seen through (a dangling or looping link, a folder we may not search), since a write through
// it could land anywhere; "cannot resolve <path>" when the missing part ends in "..", which could
// climb out of the folder it was resolved in.
std::expected<std::filesystem::path, std::string> canonicalize_for_check(const std::filesystem::path& path);

// The real location of the entry a path names itself, for the commands that act on an entry and
// never through it (removing and moving): its folder resolved as `canonicalize_for_check` does,
// its last name kept and not followed, so that a link stands for itself. Trailing separators are
// dropped first ("link/" is the link). A path whose last name is "." or "..", and "/", has no
// entry of its own and is resolved whole. Errors as `canonicalize_for_check`.
std::expected<std::filesystem::path, std::string> canonicalize_entry_for_check(const std::filesystem::path& path);

// The paths one call's check resolved, as the command that acts afterwards takes them: a check
// judges a path as it resolved it then, so the command acts on that resolution instead of
// resolving the text again, which a link swapped in meanwhile would lead elsewhere. The resolved
// path is link-free as the check saw it; acting on it means opening it from "/" one component at
// a time without following links (`orvex_fs::open_entry`), which refuses such a link.
struct CheckedPaths {
  // As `canonicalize_for_check` resolves a path, or as `canonicalize_entry_for_check` resolves
  // the entry a path names itself.
  enum class Form : std::uint8_t { path, entry };
  struct Checked {
    std::string text;  // the argument as given
    Form form = Form::path;
    std::filesystem::path resolved;
    std::string unresolved;  // why the check could not resolve it; empty when it did
  };
  std::vector<Checked> checked;
  // Set for a caller that Orvex's own places are kept from: the command then judges what it opens
  // by identity too (see `orvex_codemode_host::fs`), not only the paths the check resolved.
  bool guards_own_places = false;

  void add(std::string_view text, Form form, std::filesystem::path resolved);
  // A text the check could not resolve, and why: the command answers that, never resolving the text
  // again on its own.
  void add_unresolved(std::string_view text, Form form, std::string why);
  // The resolution of `text` in that form; none when the check did not resolve it so.
  const std::filesystem::path* find(std::string_view text, Form form) const;
  // Why the check could not resolve `text` in that form; none when it did or did not look at it.
  const std::string* find_unresolved(std::string_view text, Form form) const;
};

// The slot that carries a call's checked paths to the command it runs.
const orvex_engine::TaskLocal<CheckedPaths>& checked_paths_slot();

// Runs `command` with the checked paths in force (none: the command resolves its paths itself).
template <class T>
orvex_engine::Task<T> acting_on(std::shared_ptr<const CheckedPaths> checked, orvex_engine::Task<T> command) {
  return orvex_engine::with_local(checked_paths_slot(), std::move(checked), std::move(command));
}

// What the check of the call that runs now resolved `text` to in that form; none when no check is
// in force or it did not resolve that text.
const std::filesystem::path* checked_path(std::string_view text, CheckedPaths::Form form);
// Why the check of the call that runs now could not resolve `text` in that form; none otherwise.
const std::string* checked_unresolved(std::string_view text, CheckedPaths::Form form);
// Whether the call that runs now is one that Orvex's own places are kept from.
bool own_places_guarded();

// Whether `path` is `folder` or lies beneath it, compared by whole components: "/a/b" holds
// "/a/b" and "/a/b/c", never "/a/bc". Both are taken as written (resolve them first).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The path without trailing separators ("/" stays "/").
std::string_view without_trailing_slashes(std::string_view path);

// Absolute, and no component empty, "." or "..": only such a path can be compared by its bytes.
// Trailing separators are allowed (they name the same folder).
bool plain_absolute(std::string_view path);

// `is_within` for an `asked` path that is plain and absolute without trailing separators, by
// bytes: the folder's text (trailing separators aside) must end where one of the path's
// components ends. Grant lookups call it once per stored grant.
bool plain_within(std::string_view asked, std::string_view folder);

// Whether a scope of folders holds a resolved path: the any-form holds every path, otherwise some
// listed folder (as stored) holds it by whole components.
bool folders_hold(const Scope<std::string>& folders, const std::filesystem::path& resolved);

// A place that scripts are kept from, resolved as the checks resolve paths.
struct Guarded {
  enum class Kind : std::uint8_t {
    Own,      // Orvex's own folders and files: never a script's to read or write, whatever its policy
    Private,  // the home's private keys and credentials: a script asks the person before it goes in
  };
  Kind kind = Kind::Own;
  std::filesystem::path place;  // a folder, or a single file
  friend bool operator==(const Guarded&, const Guarded&) = default;
};

// The guarded places are those the environment names now. Own: the per-user folder, the folder
// of the settings file (which also holds command-api.json and the audit log), the credentials
// file, and every place that a variable moves the program's own data to when it is set: the secret
// vault, the log, the desktop's Codex sign-in, the task database, the memory, the SourceBooks
// library, the packages and their settings, the diagnostics, the window arrangement and layout
// presets, the downloaded tools, the speech models and captured voice audio. Private, in the home folder: .ssh, .gnupg, .netrc, .aws, .kube,
// .docker, .git-credentials, .password-store, .config/gcloud and .codex. They are resolved once
// for each environment and kept until one of the paths they come from changes, so that a check
// costs a few environment reads and comparisons by whole components.

// The guarded place that holds a resolved path (by whole components; an own place before a
// private one), or none.
std::optional<Guarded> guarded_holding(const std::filesystem::path& resolved);

// Why a path in one of Orvex's own places is refused, whoever asks but the person's host:
// "<text> is inside Orvex's own folder (<place>)", or "<text> is Orvex's own folder" / "is one of
// Orvex's own files" for the place itself, then "; scripts cannot read or write it". `text` is the
// path as given, followed by " (resolved to <resolved>)" when the resolution changed it.
std::string own_place_refusal(std::string_view text, const std::filesystem::path& resolved, const Guarded& guarded);

// The refusal of a resolved path that one of Orvex's own places holds, as `own_place_refusal`
// words it; none for any other path. Every command that acts on a path its caller names asks this
// for a caller other than the person's host.
std::optional<std::string> own_place_refused(std::string_view text, const std::filesystem::path& resolved);

// Orvex's own places (files and folders) as resolved now, for the checks that judge what a command
// opened by its identity.
std::vector<std::filesystem::path> own_places();

// The guarded places strictly below a resolved folder, as '/'-separated paths relative to it: the
// entries a walk that starts there passes by without entering. Neither a place that holds the
// folder itself nor a place inside that one is among them: a walk that starts inside a guarded
// place was judged as such.
std::vector<std::string> guarded_below(const std::filesystem::path& resolved_folder);

}  // namespace orvex_policy::sets
