#include "desktop/diagnostics/reset.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "desktop/diagnostics/ring.h"
#include "desktop/settings/credentials.h"
#include "desktop/settings/store.h"
#include "desktop/speech/models.h"
#include "desktop/telemetry/logging.h"
#include "desktop/telemetry/size.h"
#include "desktop/tools/paths.h"
#include "desktop/workspaces/layouts.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/hash/hex.h"
#include "libs/platform/hash/siphash.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::reset {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;

// The token's key: fixed, so that a plan shown before a restart still matches after it.
constexpr std::uint64_t kTokenKey0 = 0x6f72766578726573;  // "orvexres"
constexpr std::uint64_t kTokenKey1 = 0x6574706c616e2131;  // "etplan!1"

Value items_json(const std::vector<Item>& items) {
  orvex_json::Array out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(item.to_json());
  return Value(std::move(out));
}

std::uint64_t sum(const std::vector<Item>& items) {
  std::uint64_t total = 0;
  for (const Item& item : items) total = item.bytes > UINT64_MAX - total ? UINT64_MAX : total + item.bytes;
  return total;
}

class FileSystem final : public Removal {
 public:
  // A file that is gone already is removed.
  std::error_code remove_entry(const fs::path& path) override {
    std::error_code ec;
    fs::remove(path, ec);
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  }
  // Every entry is looked at without following it: a link below the folder goes as a link and its
  // target stays. An entry that vanishes under the walk is gone already, and a folder filled again
  // while it was emptied is emptied again.
  std::error_code remove_tree(const fs::path& path) override { return orvex_fs::remove_tree(path); }
};

}  // namespace

Value Item::to_json() const {
  return Value(Object{{"label", Value(label)},
                      {"path", Value(orvex_json::path_text(path))},
                      {"exists", Value(exists)},
                      {"bytes", Value(bytes)}});
}

std::string Plan::token() const {
  orvex_hash::SipHasher13 hasher(kTokenKey0, kTokenKey1);
  const auto piece = [&](std::string_view text) {
    hasher.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const unsigned char end = 0xFF;
    hasher.write(&end, 1);
  };
  for (const std::vector<Item>* list : {&items, &models}) {
    hasher.write_u64(list->size());
    for (const Item& item : *list) {
      piece(item.label);
      piece(item.path.native());
      piece(item.exists ? "1" : "0");
    }
  }
  return orvex_hash::to_hex_u64(hasher.finish());
}

Value Plan::to_json() const {
  return Value(Object{{"items", items_json(items)},
                      {"bytes", Value(bytes)},
                      {"models", items_json(models)},
                      {"modelBytes", Value(model_bytes)},
                      {"token", Value(token())}});
}

Item item(std::string label, fs::path path) {
  Item out;
  out.label = std::move(label);
  out.path = std::move(path);
  if (out.path.extension() == ".sqlite") {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) out.companions.push_back(out.path.native() + suffix);
  }
  std::error_code ec;
  out.exists = fs::exists(fs::status(out.path, ec));
  if (out.exists) out.bytes = size::of(out.path);
  for (const fs::path& companion : out.companions) {
    const std::uint64_t more = size::of(companion);
    out.bytes = more > UINT64_MAX - out.bytes ? UINT64_MAX : out.bytes + more;
  }
  return out;
}

Item item_sparing(std::string label, fs::path path, std::vector<fs::path> spared) {
  Item out;
  out.label = std::move(label);
  out.path = std::move(path);
  out.spared = std::move(spared);
  std::error_code ec;
  for (fs::directory_iterator at(out.path, ec), end; !ec && at != end; at.increment(ec)) {
    if (std::find(out.spared.begin(), out.spared.end(), at->path()) != out.spared.end()) continue;
    out.exists = true;
    const std::uint64_t more = size::of(at->path());
    out.bytes = more > UINT64_MAX - out.bytes ? UINT64_MAX : out.bytes + more;
  }
  return out;
}

Plan plan(const Memory& memory) {
  const fs::path profile = orvex_fs::per_user_folder();
  const fs::path settings = orvex_settings::settings::settings_path();
  Plan out;
  const std::pair<std::string_view, fs::path> data[] = {
      {"Settings", settings},
      {"Saved API keys", orvex_settings::provider::credentials_path()},
      {"Saved secrets", profile / "secrets.json"},
      {"Window arrangement", profile / "session.json"},
      // In this build "config" holds the packages' settings.
      {"App settings", profile / "config"},
      {"Conversation history", profile / "chat.json"},
      {"Tasks", profile / "tasks.sqlite"},
      {"Agent sign-ins and state", profile / "state"},
      {"App data", profile / "apps"},
      // The packages' checkpoints, assets and workspace stores, beside the settings file.
      {"App checkpoints, assets and workspace stores", settings.parent_path() / "app-data"},
      {"Hooks", profile / "hooks"},
      {"Voice pronunciations", profile / "models" / "pronunciations.json"},
      {"Call trace", profile / "call-trace.csv"},
      {"Repaired-settings backup", profile / "settings.json.bak-before-repair"},
      // What this build keeps beside them.
      {"Web data (cookies and site storage)", profile / "webkit"},
      {"Window captures", profile / "captures"},
      {"Audit log", settings.parent_path() / "audit.jsonl"},
      // Its older generations, as the log rotates them.
      {"Audit log", settings.parent_path() / "audit.1.jsonl"},
      {"Audit log", settings.parent_path() / "audit.2.jsonl"},
      {"Audit log", settings.parent_path() / "audit.3.jsonl"},
      {"Page annotations", settings.parent_path() / "annotations"},
      {"Update notice", settings.parent_path() / "update-announced.txt"},
      {"Voice health record", orvex_telemetry::logging::path().parent_path() / "voice-health.json"},
      {"Crash reports", profile / "crashes"},
      {"Diagnostics and support bundles", diagnostics_folder(settings)},
      {"Window layout presets", orvex_workspaces::workspaces::layouts::path()},
  };
  for (const auto& [label, path] : data) out.items.push_back(item(std::string(label), path));
  if (memory.engine) out.items.push_back(item("Memory", *memory.engine));
  if (memory.sourcebooks) {
    out.items.push_back(item_sparing("SourceBooks", *memory.sourcebooks, {*memory.sourcebooks / "models"}));
  }
  const fs::path log = orvex_telemetry::logging::path();
  out.items.push_back(item("Process log", log));
  for (unsigned n = 1; n <= 4; ++n) out.items.push_back(item("Process log", orvex_telemetry::logging::older(log, n)));
  out.models.push_back(item("Speech recognition model", orvex_speech::models::stt_model_dir()));
  out.models.push_back(item("Speech synthesis model", orvex_speech::models::tts_model_dir()));
  out.models.push_back(item("Downloaded command-line tools", orvex_tools::paths::tools_dir()));
  if (memory.sourcebooks) out.models.push_back(item("SourceBooks embedding model", *memory.sourcebooks / "models"));
  out.bytes = sum(out.items);
  out.model_bytes = sum(out.models);
  return out;
}

Removal& file_system() {
  static FileSystem the;
  return the;
}

Outcome perform(bool include_models, const Memory& memory, Removal& removal) {
  const Plan fresh = plan(memory);
  std::vector<const Item*> work;
  for (const Item& item : fresh.items) work.push_back(&item);
  if (include_models) {
    for (const Item& item : fresh.models) work.push_back(&item);
  }
  Outcome out;
  for (const Item* item : work) {
    if (!item->exists) continue;
    // The item itself is looked at without following a link: a linked folder goes as the link.
    struct stat own {};
    const bool folder = ::lstat(item->path.c_str(), &own) == 0 && S_ISDIR(own.st_mode);
    std::error_code ec;
    if (folder && !item->spared.empty()) {
      // The folder stays with what it spares; everything else in it goes.
      std::vector<fs::path> going;
      for (fs::directory_iterator at(item->path, ec), end; !ec && at != end; at.increment(ec)) {
        if (std::find(item->spared.begin(), item->spared.end(), at->path()) == item->spared.end())
          going.push_back(at->path());
      }
      for (const fs::path& entry : going) {
        if (ec) break;
        struct stat there {};
        if (::lstat(entry.c_str(), &there) != 0) continue;
        ec = S_ISDIR(there.st_mode) ? removal.remove_tree(entry) : removal.remove_entry(entry);
      }
    } else {
      ec = folder ? removal.remove_tree(item->path) : removal.remove_entry(item->path);
    }
    for (const fs::path& companion : item->companions) {
      if (ec) break;
      struct stat there {};
      if (::lstat(companion.c_str(), &there) == 0) ec = removal.remove_entry(companion);
    }
    if (ec) {
      out.failed.push_back(item->label + ": " + ec.message());
    } else {
      out.removed.push_back(item->label);
    }
  }
  return out;
}

}  // namespace orvex_diagnostics::reset
