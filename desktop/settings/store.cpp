#include "desktop/settings/store.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "desktop/host/secrets.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_settings::settings {

namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kTarget = "orvex_settings::settings";

std::uint64_t next_store_id() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ApiError internal(std::string message) { return ApiError(code::internal, std::move(message)); }

// The defaults a store starts from without a file.
Settings fresh() {
  Settings document;
  document.version = 1;
  return document;
}

// The repairs of a loaded document, before it is published. Answers whether web-search keys left
// the document for the secret store (the file still holds them then).
bool repair(Settings& document, orvex_host::secrets::Secrets& secrets) {
  migrate_attention_field(document.bindings);
  folder_workspaces::migrate(document);
  bool keys_moved = false;
  if (auto moved = move_legacy_search_keys(document.search, secrets)) {
    keys_moved = *moved;
  } else {
    ORVEX_LOG_WARN(kTarget, "settings: web-search keys stay in the settings file for now: {}", moved.error().message);
  }
  if (const LoadHook hook = LOAD_HOOK.current()) hook(document);
  return keys_moved;
}

}  // namespace

LoadHookSlot LOAD_HOOK;

void LoadHookSlot::install(LoadHook hook) {
  std::unique_lock lock(mu_);
  hook_ = hook;
}

LoadHook LoadHookSlot::current() const {
  std::shared_lock lock(mu_);
  return hook_;
}

void install_load_hook(LoadHook hook) { LOAD_HOOK.install(hook); }

fs::path settings_path() {
  if (const auto given = orvex_fs::env_text("VAVOVEZ_ER_SETTINGS"); given && !given->empty()) {
    return fs::path(*given);
  }
  return orvex_fs::per_user_folder() / "settings.json";
}

SettingsStore::SettingsStore(fs::path path, Settings document, std::optional<std::string> refuse_saves)
    : path_(std::move(path)),
      id_(next_store_id()),
      refuse_(std::move(refuse_saves)),
      own_folder_(path_.parent_path() == orvex_fs::per_user_folder()),
      document_(std::make_shared<const Settings>(std::move(document))) {}

Result<std::shared_ptr<SettingsStore>> SettingsStore::load() {
  orvex_host::secrets::Secrets secrets = orvex_host::secrets::Secrets::open();
  return load(settings_path(), secrets);
}

Result<std::shared_ptr<SettingsStore>> SettingsStore::load(const fs::path& path,
                                                           orvex_host::secrets::Secrets& secrets) {
  orvex_fs::sweep_leftovers(path);
  Settings document;
  auto read = orvex_fs::read_within(path, kSettingsFileBytes);
  if (!read) {
    return std::unexpected(internal(fmt::format("cannot read {}: {}", path.string(), read.error().message())));
  }
  if (read->kept_aside) {
    ORVEX_LOG_WARN(kTarget, "settings: {} is over {} bytes; kept it as {} and started from the defaults",
                   path.string(), kSettingsFileBytes, read->kept_aside->string());
  }
  std::optional<std::string> present = std::move(read->text);
  const std::optional<std::string>& text = present;
  if (!text) {
    document = fresh();
  } else if (!orvex_json::valid_utf8(*text)) {
    return std::unexpected(
        internal(fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string())));
  } else {
    auto parsed = orvex_json::from_text<Settings>(*text);
    if (!parsed) {
      ApiError error(code::invalid_args,
                     fmt::format("settings at {} are not valid JSON: {}", path.string(), parsed.error().to_string()));
      // Whatever the person had is kept: nothing may replace the file before they can look at it.
      if (auto kept = orvex_fs::keep_aside(path, ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()))) {
        ORVEX_LOG_WARN(kTarget, "settings: {} could not be read; kept it as {} and started from the defaults",
                       path.string(), kept->string());
      } else {
        ORVEX_LOG_WARN(kTarget, "settings: {} could not be read, nor kept aside ({}); it will not be replaced",
                       path.string(), kept.error().message());
      }
      return std::unexpected(std::move(error));
    }
    document = std::move(*parsed);
  }
  const bool keys_moved = repair(document, secrets);
  std::shared_ptr<SettingsStore> store(new SettingsStore(path, std::move(document), std::nullopt));
  store->known_text_ = std::move(present);
  // Keys that moved to the secret store must not stay readable in the settings file: the file is
  // written at once rather than at the next change.
  if (keys_moved) {
    if (auto saved = store->update([](Settings&) {}); !saved) {
      ORVEX_LOG_WARN(kTarget, "settings: could not rewrite {} without its web-search keys: {}", path.string(),
                     saved.error().message);
    }
  }
  return store;
}

std::shared_ptr<SettingsStore> SettingsStore::empty() { return empty(settings_path()); }

std::shared_ptr<SettingsStore> SettingsStore::empty(const fs::path& path) {
  // A file that is still there is one that could not be loaded (or kept aside): never replace it.
  std::optional<std::string> refuse;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) {
    refuse = fmt::format("{} could not be loaded and is kept as it is; settings changes are not saved until it is "
                         "moved away or repaired",
                         path.string());
  }
  return std::shared_ptr<SettingsStore>(new SettingsStore(path, fresh(), std::move(refuse)));
}

std::shared_ptr<const Settings> SettingsStore::current() const {
  std::lock_guard lock(publish_mu_);
  return document_;
}

void SettingsStore::publish(std::shared_ptr<const Settings> next) {
  std::lock_guard lock(publish_mu_);
  document_ = std::move(next);
  version_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const Settings> SettingsStore::get() const {
  // Each thread keeps the snapshot it last took, under a reference count of its own, so that
  // readers on many threads never write to one shared counter: taking an unchanged snapshot again
  // is a load of the version and a count on this thread's own control block.
  struct Cache {
    std::uint64_t store = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const Settings> document;
  };
  thread_local Cache cache;
  const std::uint64_t now = version_.load(std::memory_order_acquire);
  if (cache.store == id_ && cache.version == now) return cache.document;
  std::shared_ptr<const Settings> shared;
  std::uint64_t version;
  {
    std::lock_guard lock(publish_mu_);
    shared = document_;
    version = version_.load(std::memory_order_relaxed);
  }
  const Settings* raw = shared.get();
  cache.document = std::shared_ptr<const Settings>(raw, [keep = std::move(shared)](const Settings*) {});
  cache.store = id_;
  cache.version = version;
  return cache.document;
}

Result<void> SettingsStore::rewrite(const std::function<bool(Settings&)>& edit) {
  const auto run = [&](Settings& next) {
    try {
      return edit(next);
    } catch (...) {
      poisoned_.store(true, std::memory_order_relaxed);
      throw;
    }
  };
  if (refuse_) {
    // A refusal of the change still answers as a refusal; anything else would have to be saved.
    Settings copy = *current();
    if (!run(copy)) return {};
    return std::unexpected(internal(*refuse_));
  }
  std::shared_ptr<Settings> next;
  std::string text;
  std::optional<ApiError> unreadable;
  auto updated = orvex_fs::update_locked(
      path_, own_folder_ ? orvex_fs::ExistingFolder::tighten : orvex_fs::ExistingFolder::keep,
      [&](const std::optional<std::string>& content) {
        orvex_fs::Rewrite out;
        if (!content || (known_text_ && *content == *known_text_)) {
          // Unchanged since this store last read or wrote it, or removed: the current document.
          next = std::make_shared<Settings>(*current());
        } else if (!orvex_json::valid_utf8(*content)) {
          unreadable = internal(fmt::format("cannot read {}: stream did not contain valid UTF-8", path_.string()));
          return out;
        } else if (auto parsed = orvex_json::from_text<Settings>(*content)) {
          next = std::make_shared<Settings>(std::move(*parsed));
        } else {
          // Another writer's file that is no settings document: it goes aside whole, and the change
          // is made on what this store holds.
          out.keep_aside_as = ".corrupt-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now());
          next = std::make_shared<Settings>(*current());
        }
        if (!run(*next)) return out;
        text = orvex_json::to_pretty_string(orvex_json::to_value(*next));
        out.bytes = text;
        return out;
      });
  const std::optional<fs::path>& kept = updated ? updated->kept : updated.error().kept;
  if (kept) {
    ORVEX_LOG_WARN(kTarget, "settings: {} was not a settings document; kept it as {} and saved this process's settings",
                   path_.string(), kept->string());
  }
  if (unreadable) return std::unexpected(std::move(*unreadable));
  if (!updated) {
    const orvex_fs::UpdateError& error = updated.error();
    switch (error.step) {
      case orvex_fs::UpdateStep::folder:
        return std::unexpected(
            internal(fmt::format("mkdir {}: {}", path_.parent_path().string(), error.error.message())));
      case orvex_fs::UpdateStep::lock:
        return std::unexpected(internal(fmt::format("lock {}.lock: {}", path_.string(), error.error.message())));
      case orvex_fs::UpdateStep::read:
        // Replacing a file that could not be read would lose whatever it holds.
        return std::unexpected(internal(fmt::format("cannot read {}: {}", path_.string(), error.error.message())));
      case orvex_fs::UpdateStep::keep:
        return std::unexpected(
            internal(fmt::format("cannot keep {} aside: {}", path_.string(), error.error.message())));
      case orvex_fs::UpdateStep::replace: break;
    }
    if (error.replaced.step == orvex_fs::ReplaceStep::rename) {
      return std::unexpected(internal(fmt::format("rename into {}: {}", path_.string(), error.error.message())));
    }
    const fs::path temporary =
        error.replaced.temporary.empty() ? fs::path(path_.native() + ".tmp-XXXXXX") : error.replaced.temporary;
    return std::unexpected(internal(fmt::format("write {}: {}", temporary.string(), error.error.message())));
  }
  if (!updated->replaced) return {};  // refused: nothing saved, nothing published
  known_text_ = std::move(text);
  publish(std::move(next));
  return {};
}

std::optional<PersonaSwitch> switch_persona(SettingsStore& store, std::string_view spoken_name) {
  auto switched = store.update(
      [&](Settings& document) { return document.prompt.behavior.switch_to_name(spoken_name); });
  if (!switched || !*switched) return std::nullopt;
  return PersonaSwitch{.id = std::move(**switched), .name = std::string(store.get()->prompt.behavior.name())};
}

}  // namespace orvex_settings::settings
