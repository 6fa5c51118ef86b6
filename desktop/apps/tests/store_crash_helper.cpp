// The process the store's crash tests kill: it installs a package folder over the installed copy
// (or removes an installed package), reports each step it reaches on standard output, and waits at
// the step it is told to stop at until it is killed.
//
//   store_crash_helper install <apps folder> <settings file> <source folder> <stop step>
//   store_crash_helper remove <apps folder> <settings file> <package id> <stop step>
//   store_crash_helper git <apps folder> <settings file> <repository URL> <stop step>
//
// First it reports "pid <its process id>", for a test that signals it itself.
//
// The steps: "staged", "aside", "in place", "done", and for a removal "renamed" and "half removed"
// (one file of the renamed folder deleted, as a removal cut off part-way leaves it).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/apps/store.h"
#include "desktop/apps/store/install.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/testing/reporting_child.h"

namespace {

namespace fs = std::filesystem;
using orvex_apps::store::install::Step;

std::string name_of(Step step) {
  switch (step) {
    case Step::staged: return "staged";
    case Step::aside: return "aside";
    case Step::in_place: return "in place";
    case Step::done: return "done";
    case Step::renamed: return "renamed";
  }
  return "?";
}

[[noreturn]] void wait_to_be_killed() {
  for (;;) ::pause();
}

// Deletes one file below the folder whose name holds ".removing-".
void remove_one_file(const fs::path& apps) {
  for (const auto& entry : fs::directory_iterator(apps)) {
    if (entry.path().filename().string().find(".removing-") == std::string::npos) continue;
    for (const auto& inside : fs::recursive_directory_iterator(entry.path())) {
      if (inside.is_regular_file()) {
        fs::remove(inside.path());
        return;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: store_crash_helper install|remove|git <apps> <settings> <source|id|url> <stop>\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path apps = argv[2];
  const std::string stop = argv[5];
  ::setenv("VAVOVEZ_ER_APPS_DIR", apps.c_str(), 1);
  orvex_apps::store_testing::StoreEnv store(argv[3]);
  orvex_testing::report_progress("pid " + std::to_string(::getpid()));
  orvex_apps::store::install::observe_steps([&](Step step) {
    const std::string name = name_of(step);
    orvex_testing::report_progress(name);
    if (name == stop) wait_to_be_killed();
    if (step == Step::renamed && stop == "half removed") {
      remove_one_file(apps);
      orvex_testing::report_progress("half removed");
      wait_to_be_killed();
    }
  });
  if (mode == "install") {
    auto installed = store.run(orvex_apps::store::install_from_path(store.env(), argv[4]));
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
      return 1;
    }
  } else if (mode == "git") {
    auto installed = store.run(orvex_apps::store::install_from_git(store.env(), argv[4], std::nullopt, std::nullopt));
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
      return 1;
    }
  } else {
    auto removed = orvex_apps::store::install::remove(argv[4]);
    if (!removed) {
      std::fprintf(stderr, "remove failed: %s\n", removed.error().message.c_str());
      return 1;
    }
  }
  orvex_testing::report_progress("finished");
  wait_to_be_killed();
}
