// The workspace tests' world: a fake host over a real settings store whose file lies in a temp
// folder of the test's own (HOME inside it), a windows port that records every notice it gets and
// keeps a small registry of live windows, and folders made on disk.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/workspaces/session.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_workspaces::testing {

// One verb a port got: its verb and its argument as compact JSON text.
struct Notice {
  std::string verb;
  std::string args;
  friend bool operator==(const Notice&, const Notice&) = default;
};

inline orvex_desktop_model::WorkspaceSource source(std::string path, bool primary = false) {
  orvex_desktop_model::WorkspaceSource s;
  s.path = std::move(path);
  s.primary = primary;
  return s;
}

// A live window of the windows port: what "list" shows, and whether it has unsaved changes.
struct LiveWindow {
  orvex_desktop_model::WindowInfo info;
  bool dirty = false;
};

// A browser window of the workspace (none: of no workspace).
inline LiveWindow live(std::string id, std::optional<std::string> workspace_id, std::optional<std::string> title = {}) {
  LiveWindow w;
  w.info.id = std::move(id);
  w.info.workspace_id = std::move(workspace_id);
  w.info.title = std::move(title);
  return w;
}

inline orvex_desktop_model::Workspace workspace(std::string id, std::string name,
                                                std::vector<orvex_desktop_model::WorkspaceSource> sources = {}) {
  orvex_desktop_model::Workspace w;
  w.id = std::move(id);
  w.name = std::move(name);
  w.sources = std::move(sources);
  return w;
}

class World {
 public:
  World()
      : env_({"HOME"}),
        store_(orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json")),
        host_(orvex_testing::FakeHost::make()),
        windows_(std::make_shared<orvex_testing::FakeWindowsPort>()) {
    std::filesystem::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    host_->set_settings(store_.get());
    windows_->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                                 orvex_json::Value args) -> orvex_host::ports::Dispatched {
      std::function<void(std::string_view)> hook;
      std::function<orvex_host::ports::Dispatched(const orvex_json::Value&)> answer;
      orvex_host::ports::Dispatched registry;
      {
        std::lock_guard lock(mu_);
        notices_.push_back(Notice{std::string(verb), orvex_json::to_string(args)});
        hook = on_notice_;
        if (auto found = answers_.find(std::string(verb)); found != answers_.end()) answer = found->second;
        if (!answer) registry = registry_answer(verb, args);
      }
      if (hook) hook(verb);
      if (answer) return answer(args);
      if (registry) return registry;
      return orvex_host::ports::Dispatched(orvex_json::Value());
    });
    host_->set_windows(windows_);
  }

  orvex_testing::FakeHost& host() { return *host_; }
  orvex_settings::settings::SettingsStore& store() { return *store_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path settings_file() const { return store_->path(); }

  // Puts the workspaces and the active id into the settings (saved).
  void seed(std::vector<orvex_desktop_model::Workspace> workspaces, std::optional<std::string> active = std::nullopt) {
    auto saved = store_->update([&](orvex_settings::settings::Settings& s) {
      s.workspaces = std::move(workspaces);
      s.active_workspace = std::move(active);
    });
    if (!saved) throw std::runtime_error(saved.error().message);
  }

  // The settings file as the disk holds it.
  std::string file_text() const { return orvex_testing::read_file(settings_file()); }
  orvex_json::Value file() const {
    auto read = orvex_json::read(file_text());
    if (!read) throw std::runtime_error("the settings file is not JSON");
    return std::move(*read);
  }
  // The workspaces of the settings file, decoded from the disk.
  std::vector<orvex_desktop_model::Workspace> saved_workspaces() const {
    const orvex_json::Value whole = file();
    const orvex_json::Value* list = whole.find("workspaces");
    if (list == nullptr) return {};
    auto decoded = orvex_json::from_value<std::vector<orvex_desktop_model::Workspace>>(*list);
    if (!decoded) throw std::runtime_error(decoded.error().message);
    return std::move(*decoded);
  }
  std::optional<std::string> saved_active() const {
    const orvex_json::Value whole = file();
    const std::string* active = whole.string_at("activeWorkspace");
    return active ? std::optional<std::string>(*active) : std::nullopt;
  }

  // Makes every later save of the store fail: its file becomes a folder, which cannot be read.
  void break_saves() {
    std::filesystem::remove(settings_file());
    std::filesystem::create_directories(settings_file() / "in-the-way");
  }

  // A folder made under the temp folder; its canonical path.
  std::filesystem::path folder(const std::string& relative) {
    const std::filesystem::path path = dir_.path() / "folders" / relative;
    std::filesystem::create_directories(path);
    return std::filesystem::canonical(path);
  }

  std::vector<Notice> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  std::vector<std::string> verbs() {
    std::vector<std::string> out;
    for (const Notice& n : notices()) out.push_back(n.verb);
    return out;
  }
  // Called with each verb as it arrives, on the caller's thread.
  void on_notice(std::function<void(std::string_view)> f) {
    std::lock_guard lock(mu_);
    on_notice_ = std::move(f);
  }

  // The windows port's registry: "list" answers these windows in this order, "dirty" {"windowId"}
  // a window's flag (false for an unknown one), "close" {"windowId"} removes the window ("not_found"
  // for an unknown one), "sticky.rehome" {"workspaceId"} moves that workspace's sticky windows to no
  // workspace and answers their ids, and "session.snapshot" answers {"windows": the records set},
  // or until records are set, a record of each live window (kind, rect, z, url, workspaceId, sticky).
  void set_live(std::vector<LiveWindow> windows) {
    std::lock_guard lock(mu_);
    live_ = std::move(windows);
  }
  std::vector<LiveWindow> live_windows() {
    std::lock_guard lock(mu_);
    return live_;
  }
  void set_snapshot(std::vector<orvex_json::Value> records) {
    std::lock_guard lock(mu_);
    snapshot_ = std::move(records);
  }
  // Answers the verb with `answer` in place of the registry (and of null).
  void answer(std::string verb, std::function<orvex_host::ports::Dispatched(const orvex_json::Value&)> answer) {
    std::lock_guard lock(mu_);
    answers_.insert_or_assign(std::move(verb), std::move(answer));
  }

 private:
  // The registry's answer to a verb it serves; none for the others. Under mu_.
  orvex_host::ports::Dispatched registry_answer(std::string_view verb, const orvex_json::Value& args) {
    using orvex_host::ports::Dispatched;
    using orvex_json::Value;
    const std::string* window_id = args.string_at("windowId");
    if (verb == "list") {
      orvex_json::Array listed;
      for (const LiveWindow& w : live_) listed.push_back(orvex_json::to_value(w.info));
      return Dispatched(Value(std::move(listed)));
    }
    if (verb == "dirty" && window_id != nullptr) {
      for (const LiveWindow& w : live_) {
        if (w.info.id == *window_id) return Dispatched(Value(w.dirty));
      }
      return Dispatched(Value(false));
    }
    if (verb == "close" && window_id != nullptr) {
      const auto gone = std::erase_if(live_, [window_id](const LiveWindow& w) { return w.info.id == *window_id; });
      if (gone == 0) {
        return Dispatched(std::unexpected(orvex_wm_types::error::ApiError("not_found", "no window " + *window_id)));
      }
      return Dispatched(Value());
    }
    if (verb == "sticky.rehome") {
      const std::string* workspace_id = args.string_at("workspaceId");
      orvex_json::Array moved;
      for (LiveWindow& w : live_) {
        if (workspace_id == nullptr || !w.info.sticky || w.info.workspace_id != *workspace_id) continue;
        w.info.workspace_id.reset();
        moved.emplace_back(w.info.id);
      }
      return Dispatched(Value(std::move(moved)));
    }
    if (verb == "session.snapshot") {
      orvex_json::Array records;
      if (snapshot_) records = *snapshot_;
      for (const LiveWindow& w : snapshot_ ? std::vector<LiveWindow>() : live_) {
        orvex_workspaces::bridge::session::PersistedWindow saved;
        saved.kind = w.info.kind;
        saved.rect = w.info.rect;
        saved.z = w.info.z;
        saved.url = w.info.url;
        saved.workspace_id = w.info.workspace_id;
        saved.sticky = w.info.sticky;
        records.push_back(orvex_json::to_value(saved));
      }
      return Dispatched(Value(orvex_json::Object{{"windows", Value(std::move(records))}}));
    }
    return std::nullopt;
  }

  orvex_testing::TempDir dir_;
  orvex_testing::SavedEnv env_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_;
  std::shared_ptr<orvex_testing::FakeWindowsPort> windows_;
  std::mutex mu_;
  std::vector<Notice> notices_;
  std::function<void(std::string_view)> on_notice_;
  std::vector<LiveWindow> live_;
  std::optional<std::vector<orvex_json::Value>> snapshot_;
  std::map<std::string, std::function<orvex_host::ports::Dispatched(const orvex_json::Value&)>> answers_;
};

}  // namespace orvex_workspaces::testing
