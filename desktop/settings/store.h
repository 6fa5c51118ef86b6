// The settings store: the one owner of settings.json for the whole process.
//
// Readers take snapshots: `get` hands out the current document as an immutable shared value (no
// lock is held while the caller reads it, and later changes never show through it). Changes are
// made one at a time: `update` copies the document as the file holds it now, lets the caller's
// change edit the copy, writes the whole document to the file (atomically: a temporary file
// beside it, synced and renamed over it) and only then publishes the copy. A change that throws,
// or whose save fails, publishes nothing: what readers see is always what the file held after a
// save of this store, and an update that reports an error has changed nothing.
//
// Other processes may change the same file (two builds of the program, a helper program): each
// change runs under the file's lock that spans processes ("<file>.lock" beside it) on a fresh read
// of the file, so that it is made on top of whatever another writer saved, and the snapshot
// published then shows that writer's changes too. The fresh read costs one read of the file; it
// is decoded only when it differs from what this store last read or wrote. What another writer
// left is dealt with as loading deals with it: a file that is not a settings document is kept
// aside as "<path>.corrupt-<UTC time>" (logged) and the change is made on this store's current
// document; a file that cannot be read, or is not UTF-8, is left alone and the change fails; a
// missing file is written anew from the current document. Changes another process makes are not
// seen before this store's next change.
//
// Environment: VAVOVEZ_ER_SETTINGS moves the file (used as given when it is valid UTF-8);
// otherwise it is $HOME/.orvex-desktop/settings.json ("." in place of an unset HOME).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/wm-types/error.h"

namespace orvex_host::secrets {
class Secrets;
}

namespace orvex_settings::settings {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// Where the settings file lies (see above).
std::filesystem::path settings_path();

// The most the settings file may hold when it is loaded; a larger one is kept aside and the
// program starts from the defaults.
inline constexpr std::size_t kSettingsFileBytes = 4u << 20;

// A function that may change a freshly loaded document in place (the desktop program refreshes
// the built-in personas with it).
using LoadHook = void (*)(Settings&);

// The process-wide slot of the one load hook, empty when the process starts.
class LoadHookSlot {
 public:
  void install(LoadHook hook);
  LoadHook current() const;

 private:
  mutable std::shared_mutex mu_;
  LoadHook hook_ = nullptr;
};
extern LoadHookSlot LOAD_HOOK;

// Puts `hook` into the slot, replacing an earlier one. Installed before the store is loaded.
void install_load_hook(LoadHook hook);

class SettingsStore {
 public:
  // Reads the file at `settings_path()` (or `path`) and repairs it: a missing file gives the
  // defaults with `version` 1; the key-binding and workspace migrations run, web-search keys that
  // the file still carries move to `secrets`, and the load hook runs. Nothing is written, except
  // that a file whose web-search keys moved is rewritten at once without them. Errors:
  // "internal" "cannot read <path>: <cause>" for a file that exists but cannot be read, and
  // "invalid_args" "settings at <path> are not valid JSON: <reader's message>" for one that is not
  // a settings document; such a file is first kept aside as "<path>.corrupt-<UTC time>" (logged),
  // so that nothing later replaces it.
  static Result<std::shared_ptr<SettingsStore>> load();
  static Result<std::shared_ptr<SettingsStore>> load(const std::filesystem::path& path,
                                                     orvex_host::secrets::Secrets& secrets);

  // A store at `settings_path()` holding the defaults with `version` 1, for when `load` failed;
  // reads nothing but whether a file is still there, migrates nothing, runs no hook. While a file
  // that could not be loaded is still at the path, every save is refused rather than replace it.
  static std::shared_ptr<SettingsStore> empty();
  static std::shared_ptr<SettingsStore> empty(const std::filesystem::path& path);

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The current document: an immutable snapshot that later changes never show through.
  std::shared_ptr<const Settings> get() const;

  // What `reader` makes of the current document (it gets the document to look at, and copies out
  // what it needs).
  template <class Reader>
  auto read(Reader&& reader) const {
    const std::shared_ptr<const Settings> now = get();
    return std::forward<Reader>(reader)(static_cast<const Settings&>(*now));
  }

  // Runs `change` on a copy of the document as the file holds it now, saves the copy and
  // publishes it once saved (see above); answers the change's result, or the save's error. A
  // change may answer an error of its own (a Result): it then travels inside the successful
  // update, after the document was saved all the same. Changes never call back into the store, and
  // run with the file's lock held. Errors are "internal": "mkdir <folder>: ", "lock <file>: ",
  // "cannot read <file>: ", "cannot keep <file> aside: ", "write <temporary file>: " or "rename
  // into <file>: " and the cause, or why the store refuses saves.
  template <class Change>
  auto update(Change&& change) -> Result<std::invoke_result_t<Change&&, Settings&>> {
    using R = std::invoke_result_t<Change&&, Settings&>;
    std::lock_guard lock(update_mu_);
    if constexpr (std::is_void_v<R>) {
      return rewrite([&change](Settings& next) {
        std::forward<Change>(change)(next);
        return true;
      });
    } else {
      std::optional<R> result;
      auto saved = rewrite([&change, &result](Settings& next) {
        result.emplace(std::forward<Change>(change)(next));
        return true;
      });
      if (!saved) return std::unexpected(std::move(saved.error()));
      return std::move(*result);
    }
  }

  // `update` for a change that may refuse: it answers a std::expected, and a refusal (changes it
  // made to the copy included) is neither saved nor published; it comes back inside the
  // successful answer, as an accepted change's value does.
  template <class Change>
  auto update_unless_refused(Change&& change) -> Result<std::invoke_result_t<Change&&, Settings&>> {
    using R = std::invoke_result_t<Change&&, Settings&>;
    std::lock_guard lock(update_mu_);
    std::optional<R> result;
    auto saved = rewrite([&change, &result](Settings& next) {
      result.emplace(std::forward<Change>(change)(next));
      return static_cast<bool>(*result);
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::move(*result);
  }

  const std::filesystem::path& path() const { return path_; }
  // Whether a change ever failed part-way (it published nothing). Kept for diagnostics only.
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  SettingsStore(std::filesystem::path path, Settings document, std::optional<std::string> refuse_saves);

  std::shared_ptr<const Settings> current() const;
  void publish(std::shared_ptr<const Settings> next);
  // One change, under update_mu_: `edit` gets a copy of the document as the file holds it now and
  // answers whether to save it; the saved copy is published. The file's folder (0700, with
  // missing ancestors) is made first; the document is written pretty with two-space indentation.
  Result<void> rewrite(const std::function<bool(Settings&)>& edit);

  const std::filesystem::path path_;
  const std::uint64_t id_;                  // tells this store's snapshots apart in the threads' caches
  const std::optional<std::string> refuse_;  // why saves are refused, when they are
  const bool own_folder_;                   // the file is in the per-user folder, which is ours

  std::mutex update_mu_;  // one change and its save at a time
  // The file's text as this store last read or wrote it, which `document_` is (repaired) when it is
  // set: a fresh read that finds it again needs no decoding. Guarded by update_mu_.
  std::optional<std::string> known_text_;
  mutable std::mutex publish_mu_;
  std::shared_ptr<const Settings> document_;  // guarded by publish_mu_
  std::atomic<std::uint64_t> version_{1};     // bumped (under publish_mu_) on every publish
  std::atomic<bool> poisoned_{false};
};

// Adds `item` to one of the settings' grant lists (`granted_hosts`, ...) unless an equal one is
// there. The error text when the settings could not be saved: the grant is then not kept.
template <class T>
std::optional<std::string> keep_granted(SettingsStore& store, std::vector<T> Settings::*list, T item) {
  const std::shared_ptr<const Settings> held = store.get();
  const std::vector<T>& now = (*held).*list;
  if (std::find(now.begin(), now.end(), item) != now.end()) return std::nullopt;
  auto saved = store.update([&](Settings& settings) {
    std::vector<T>& kept = settings.*list;
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(std::move(item));
  });
  if (saved) return std::nullopt;
  return saved.error().message;
}

// A persona made the assistant by its spoken name: its id, and the name the assistant goes by now.
struct PersonaSwitch {
  std::string id;
  std::string name;
};
// Makes the persona called `spoken_name` the active one and saves the settings; none when nothing
// changed (the persona is locked, already active or unknown) or the save failed, which keeps
// nothing.
std::optional<PersonaSwitch> switch_persona(SettingsStore& store, std::string_view spoken_name);

}  // namespace orvex_settings::settings
