// The world the workspace benchmarks run in: a git sandbox, a settings file in it, and a host with
// a git cache of its own and a windows port that answers every verb and counts the states it is
// asked to push. One per process, made on first use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "desktop/settings/store.h"
#include "desktop/workspaces/git_cache.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_bench {

struct World {
  World() {
    host->set_settings(store.get());
    host->put_state(cache);
    windows->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                                orvex_json::Value) -> orvex_host::ports::Dispatched {
      std::lock_guard lock(mu);
      if (verb == "pushState") ++pushes;
      return orvex_json::Value();
    });
    host->set_windows(windows);
  }
  std::filesystem::path root() const { return std::filesystem::canonical(git.path()); }
  std::size_t pushed() {
    std::lock_guard lock(mu);
    return pushes;
  }

  orvex_testing::GitSandbox git;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store =
      orvex_settings::settings::SettingsStore::empty(git.path() / "profile" / "settings.json");
  orvex_workspaces::workspaces::GitCache cache;
  std::mutex mu;
  std::size_t pushes = 0;
  std::shared_ptr<orvex_testing::FakeWindowsPort> windows = std::make_shared<orvex_testing::FakeWindowsPort>();
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
};

inline World& world() {
  static World w;
  return w;
}

// A repository with `files` committed files in folders of 100.
inline orvex_testing::GitRepo repository(const std::string& name, int files) {
  const orvex_testing::GitRepo repo = world().git.init(name);
  for (int i = 0; i < files; ++i) {
    orvex_testing::write_file(repo.path() / fmt::format("d{}", i / 100) / fmt::format("f{}.txt", i),
                              fmt::format("file {}\n", i));
  }
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "files"});
  return repo;
}

}  // namespace orvex_bench
