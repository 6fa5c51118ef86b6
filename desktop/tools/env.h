// The seam through which the install pipeline and the tools commands reach their host: the tools
// folder, the believed registry, the installed packages and the tools they declare, the person's
// approval of an install, who the person is, the installer's platform checks, and the clock.
// They use nothing else of their host.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desktop/tools/install.h"
#include "desktop/tools/source.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_tools::env {

using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

// The install confirmation the person sees.
struct Card {
  std::string title;
  std::vector<std::string> lines;
};

// An installed package as the tools code sees it: its id and its declared tools (tool id →
// version range text, as its manifest writes them).
struct Dependent {
  std::string package;
  std::map<std::string, std::string> tools;
};

class ToolsEnv {
 public:
  virtual ~ToolsEnv() = default;

  virtual std::filesystem::path tools_dir() const = 0;
  // The believed registry, refreshed when its time has come.
  virtual orvex_engine::Task<Result<source::Shared>> registry() = 0;
  virtual std::vector<Dependent> dependents() const = 0;
  // The person's answer to the card: install or not.
  virtual orvex_engine::Task<Result<bool>> confirm(Card card) = 0;
  // Exactly the console by default.
  virtual bool is_the_person(const Caller& caller) const { return caller.holds<Caller::Console>(); }
  // The platform checks the installer calls.
  virtual install::Checks checks() const { return install::default_checks(); }
  virtual orvex_clock::WallTime now() const { return std::chrono::system_clock::now(); }
};

}  // namespace orvex_tools::env
