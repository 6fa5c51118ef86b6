// A workspace test world whose apps port links packages and whose inbox keeps posts.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspaces/tests/world.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_workspaces::testing {

// A world with an apps port that answers "linkedSources" with the map the test sets and "link"
// with success or the test's error, and an inbox port that keeps every post.
struct Linking : World {
  using Dispatched = orvex_host::ports::Dispatched;
  using Value = orvex_json::Value;
  using ApiError = orvex_wm_types::error::ApiError;

  std::mutex mu;
  std::map<std::string, std::string> linked;
  std::optional<ApiError> link_error;
  std::vector<std::string> links;  // the "link" arguments, compact JSON
  std::vector<Value> posts;
  std::shared_ptr<orvex_testing::FakeAppsPort> apps = std::make_shared<orvex_testing::FakeAppsPort>();
  std::shared_ptr<orvex_testing::FakeInboxPort> inbox = std::make_shared<orvex_testing::FakeInboxPort>();

  Linking() {
    apps->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                             Value args) -> Dispatched {
      std::lock_guard lock(mu);
      if (verb == "linkedSources") {
        orvex_json::Object map;
        for (const auto& [id, path] : linked) map.push_back(id, Value(path));
        return Dispatched(Value(std::move(map)));
      }
      if (verb == "link") {
        links.push_back(orvex_json::to_string(args));
        if (link_error) return Dispatched(std::unexpected(*link_error));
        return Dispatched(Value());
      }
      return std::nullopt;
    });
    inbox->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                              Value args) -> Dispatched {
      std::lock_guard lock(mu);
      if (verb == "post") posts.push_back(std::move(args));
      return Dispatched(Value());
    });
    host().set_apps(apps);
    host().set_inbox(inbox);
  }

  // A package folder holding a manifest.
  std::filesystem::path package(const std::string& relative) {
    std::filesystem::path dir = folder(relative);
    orvex_testing::write_file(dir / "manifest.json", R"({"id":"x","version":"1.0.0"})");
    return dir;
  }
};

}  // namespace orvex_workspaces::testing
