// The workspace tests' world: a fake host over a real settings store whose file lies in a temp
// folder of the test's own (HOME inside it), a windows port that records every notice it gets,
// and folders made on disk.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shared/model/workspace.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/fake_host.h"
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
      {
        std::lock_guard lock(mu_);
        notices_.push_back(Notice{std::string(verb), orvex_json::to_string(args)});
        hook = on_notice_;
      }
      if (hook) hook(verb);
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

 private:
  orvex_testing::TempDir dir_;
  orvex_testing::SavedEnv env_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_;
  std::shared_ptr<orvex_testing::FakeWindowsPort> windows_;
  std::mutex mu_;
  std::vector<Notice> notices_;
  std::function<void(std::string_view)> on_notice_;
};

}  // namespace orvex_workspaces::testing
