// A package instance's context: what every package op of the instance reads. The isolate keeps
// one in its op state for its whole life; ops borrow it for the moment they need it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app-host/env.h"
#include "desktop/apps/running.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_app_host {

// The terminals the instance opened, shared with its end report: `closed` is set once, when they
// are released, and never cleared.
using PtyList = orvex_apps::running::Ptys;

struct AppCtx {
  // The installed manifest restricted to what the person approved; every permission check reads
  // this copy.
  orvex_wm_types::manifest::AppManifest manifest;
  std::filesystem::path folder;
  // The key the instance's console lines are kept under.
  std::string console_key;
  std::optional<orvex_desktop_model::Workspace> workspace;
  std::string instance_key;
  std::shared_ptr<env::AppHostEnv> env;
  // The isolate's end of the request queue; read on the isolate thread only.
  std::shared_ptr<orvex_apps::running::RequestReceiver> requests;
  // Shared with the instance's `RunningApp`.
  std::shared_ptr<orvex_apps::running::Pending> pending;
  std::shared_ptr<PtyList> ptys = std::make_shared<PtyList>();

  // The folder an op may treat as the instance's workspace folder: the workspace's primary
  // folder when there is a workspace, it has one, and that path is a directory now.
  std::optional<std::filesystem::path> workspace_dir() const;
};

}  // namespace orvex_app_host
