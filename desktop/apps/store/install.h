// Putting a package folder into the apps folder without ever leaving half a package, and taking
// one out the same way; the repair of what a process that died part-way left; and the folder copy
// both use.
//
// A replace copies the new package into ".<id>.staging-<token>" beside the installed one and
// checks it there, moves the installed copy aside as ".<id>.previous-<token>", renames the staged
// copy into place and only then deletes the previous one. A removal renames the package to
// ".<id>.removing-<token>" and then deletes that. A process killed between two steps leaves one
// of these states, and the first listing of the installed packages in the next process repairs
// it: a staging or removing folder goes; a previous folder gets the package's name back when
// the package folder is missing, and goes otherwise. File data is not forced to the disk (as a
// plain copy does not): a power cut during an install is not covered.
//
// The token is the first 12 hex digits of a random v4 UUID, one per replace or removal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/apps/store.h"
#include "desktop/wm-types/error.h"

namespace orvex_apps {

// Copies the folder `from` into `to` (made with its missing parents): everything in it, hidden
// files and nested ".git" folders too, permission bits without setuid, setgid and sticky. A link
// is copied as what it leads to when that lies inside `from`; a link that leads outside it or
// nowhere fails "copy <path>: <why>", one that leads back to a folder being copied fails too, and
// an entry that is neither a regular file nor a folder fails "copy <path>: not a regular file".
// A file with hard links is copied when all its names lie in `from`; one that also has a name
// elsewhere fails "copy <path>: it is a hard link to a file outside the folder", as a link that
// leads out does (the check comes once the tree is walked).
// Nothing is opened through a link, and a pipe or device is never opened. A partial copy stays
// for the caller to remove.
// A copy (this one and a replace's) refuses a tree past its bounds, "refused" "the package holds
// more than <bound>, the most one copy takes": more than `entries` entries (files, folders and
// links, each counted where it is met), more than `files` regular files, or regular files whose
// sizes (as they say: holes count) come to more than `bytes`. A replace copies within the
// defaults.
// (`CopyBounds` is in store.h.)
orvex_wm_types::error::Result<void> copy_dir(const std::filesystem::path& from, const std::filesystem::path& to,
                                             const CopyBounds& bounds = {});

}  // namespace orvex_apps

namespace orvex_apps::store::install {

// The steps of a replace and of a removal, for a test that stops a process at one of them.
enum class Step { staged, aside, in_place, done, renamed };
// Called at each step; none by default. Set before any replace runs.
void observe_steps(std::function<void(Step)> observer);

// Runs just before the installed copy moves aside, once the staged copy is complete and checked;
// an error stops the replace with nothing changed.
using BeforeSwap = std::function<orvex_wm_types::error::Result<void>()>;

// The manifest's window page (`ui`), when it names one, judged as the entry is: a regular file
// reached inside `folder`, links followed only within it; "not_found" "cannot read ui <quoted
// ui>: <why>" otherwise.
orvex_wm_types::error::Result<void> check_ui(const AppManifest& manifest, const std::filesystem::path& folder);

// Replaces the package `id` in the apps folder by a copy of `source` (without its top-level
// ".git"), whose manifest must name `id`, target a served package API, have an entry script
// that transpiles and a `ui` that `check_ui` takes; `.origin.json` is written into the copy (a
// package's own `.origin.json` that is no file is refused, "invalid_args"). An installed link is moved aside and
// removed as a link. Errors: "internal" "mkdir ...", "not_found" "read <source>: ...", the copy's,
// the manifest's, "invalid_args" "the staged copy is <b>, not <a>", the entry check's, "internal"
// "cannot move <target> aside: ..." and "cannot put the new <id> in place: ...".
// What the source of a replace is: a folder of the person's, which must never share a file with
// the installed copy, or a clone the store made and removes once the install ends, whose files
// may become the copy's own (a second name for each, no bytes copied).
enum class Source : bool { the_persons, own_clone };
orvex_wm_types::error::Result<void> replace(env::AppsEnv& env, const std::filesystem::path& source,
                                            std::string_view id, const Origin& origin,
                                            const BeforeSwap& before_swap = {}, Source kind = Source::the_persons);

// Takes the package entry `id` out of the apps folder: a link is removed as itself; a folder is
// renamed to ".<id>.removing-<token>" first and deleted from there, so the package is either
// whole or gone. "not_found" "no app <id>" when there is no entry; "internal" "cannot remove
// <path>: <error>".
orvex_wm_types::error::Result<void> remove(std::string_view id);

// Repairs the leftovers of interrupted replaces and removals in one apps folder; one line each.
// The folders of a replace or removal that this process is still running are no leftovers and
// are left alone (a listing may come while an install copies).
std::vector<std::string> recover_in(const std::filesystem::path& apps);
// `recover_in` on the apps folder, once per process for each folder; its lines logged as
// warnings and kept for `recovered`. The clones stopped processes left are swept with it
// (`sweep_clones`), each logged.
void recover();
// The lines of the latest recovery run.
std::vector<std::string> recovered();

}  // namespace orvex_apps::store::install
