// A tabs environment for tests: answers the manifests, instances, former names and terminal
// identities a test gave it, and records every call as one text ("build_content p2",
// "app_notify pkg p1 tabActivate {}"), oldest first. What a test did not script keeps the built-in
// default (switching workspaces, recording gadgets and listing windows act on the host's settings
// and registry). Header only; any thread. `former_names` and `terminal_identity` take only the
// fake's own lock, as their callers hold the registry's.
//
//   auto leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
//   leaves->give_manifest(manifest);
//   orvex_tabs::seams::TabSeams held{leaves};
//   host->put_state(held);
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/tabs/seams.h"
#include "libs/platform/json/write.h"

namespace orvex_testing {

class FakeTabLeaves : public orvex_tabs::seams::TabLeaves {
 public:
  using Host = orvex_tabs::seams::Host;
  using AppManifest = orvex_tabs::seams::AppManifest;
  using WindowInfo = orvex_tabs::seams::WindowInfo;
  using ShownWindow = orvex_tabs::seams::ShownWindow;
  using PersonAnswer = orvex_tabs::seams::PersonAnswer;
  using Pending = orvex_tabs::seams::Pending;

  // ---- what the test gives ----
  void give_manifest(AppManifest manifest) {
    std::lock_guard lock(mu_);
    std::string id = manifest.id;
    manifests_.insert_or_assign(std::move(id), std::move(manifest));
  }
  // A running instance of the package serves the window.
  void serve(std::string package_id, std::string window_id) {
    std::lock_guard lock(mu_);
    instances_.emplace(std::move(package_id), std::move(window_id));
  }
  void give_former_names(std::string window_id, std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    former_.insert_or_assign(std::move(window_id), std::move(names));
  }
  void give_terminal_identity(std::string window_id, std::string identity) {
    std::lock_guard lock(mu_);
    identities_.insert_or_assign(std::move(window_id), std::move(identity));
  }
  void give_agent_window(std::string agent, std::string window_id) {
    std::lock_guard lock(mu_);
    agents_.insert_or_assign(std::move(agent), std::move(window_id));
  }
  // What `build_frame` answers (true until set).
  void answer_build_frame(bool built) {
    std::lock_guard lock(mu_);
    frame_built_ = built;
  }
  // What `open_app` answers (the default's "unsupported" until set).
  void answer_open(orvex_tabs::seams::Result<orvex_json::Value> answer) {
    std::lock_guard lock(mu_);
    open_answer_ = std::move(answer);
  }
  // How `open_app` answers each call, ahead of `answer_open`: the opener may add the window to the
  // registry before it answers.
  using Opener = std::function<orvex_tabs::seams::Result<orvex_json::Value>(Host&, const orvex_tabs::seams::OpenRequest&)>;
  void script_open(Opener opener) {
    std::lock_guard lock(mu_);
    opener_ = std::move(opener);
  }
  // What `start_app` answers for the package (the default's null until set).
  void answer_start(std::string package_id, orvex_tabs::seams::Result<orvex_json::Value> answer) {
    std::lock_guard lock(mu_);
    starts_.insert_or_assign(std::move(package_id), std::move(answer));
  }
  // What `ask_person` answers (the default's refusal until set).
  void answer_person(PersonAnswer answer) {
    std::lock_guard lock(mu_);
    person_answer_ = std::move(answer);
  }
  // What `input_is_hard` answers (the default's false until set).
  void answer_input_is_hard(bool hard) {
    std::lock_guard lock(mu_);
    input_hard_ = hard;
  }
  // The stored grants `grant_allows` finds, as "capability subject requester" (in every workspace).
  void allow(std::string capability, std::string subject, std::string requester) {
    std::lock_guard lock(mu_);
    grants_.insert(capability + " " + subject + " " + requester);
  }
  // The order `windows_front_to_back` answers (the registry's until set).
  void script_front_to_back(std::vector<ShownWindow> order) {
    std::lock_guard lock(mu_);
    front_to_back_ = std::move(order);
  }

  // ---- what the test reads ----
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& call : calls_) {
      if (call.starts_with(prefix)) out.push_back(call);
    }
    return out;
  }
  // Copies of the records given to `build_frame` and `build_content`, in call order.
  std::vector<WindowInfo> built_frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  std::vector<WindowInfo> built_contents() const {
    std::lock_guard lock(mu_);
    return contents_;
  }
  // The requests given to `ask_person`, in call order.
  std::vector<orvex_tabs::seams::PermissionRequest> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
    frames_.clear();
    contents_.clear();
  }

  // ---- TabLeaves ----
  std::optional<AppManifest> manifest_for(Host&, std::string_view package_id) override {
    std::lock_guard lock(mu_);
    auto found = manifests_.find(std::string(package_id));
    if (found == manifests_.end()) return std::nullopt;
    return found->second;
  }
  bool app_instance(Host&, std::string_view package_id, std::string_view window_id) override {
    std::lock_guard lock(mu_);
    return instances_.contains({std::string(package_id), std::string(window_id)});
  }
  void app_notify(Host&, const orvex_tabs::seams::AppInstance& instance, std::string_view event,
                  orvex_json::Value params) override {
    note("app_notify " + instance.package_id + " " + instance.window_id + " " + std::string(event) + " " +
         orvex_json::to_string(params));
  }
  Pending open_app(Host& host, orvex_tabs::seams::OpenRequest request) override {
    note("open_app " + request.package_id + " " + request.reason);
    std::optional<orvex_tabs::seams::Result<orvex_json::Value>> answer;
    Opener opener;
    {
      std::lock_guard lock(mu_);
      answer = open_answer_;
      opener = opener_;
    }
    if (opener) return finished(opener(host, request));
    if (!answer) return TabLeaves::open_app(host, std::move(request));
    return finished(std::move(*answer));
  }
  Pending start_app(Host& host, std::string package_id, std::optional<std::string> workspace_id) override {
    note("start_app " + package_id + " " + workspace_id.value_or("-"));
    {
      std::lock_guard lock(mu_);
      if (auto scripted = starts_.find(package_id); scripted != starts_.end()) return finished(scripted->second);
    }
    return TabLeaves::start_app(host, std::move(package_id), std::move(workspace_id));
  }
  std::optional<std::string> agent_window(Host&, std::string_view agent) override {
    std::lock_guard lock(mu_);
    auto found = agents_.find(std::string(agent));
    if (found == agents_.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> former_names(Host&, std::string_view window_id) override {
    std::lock_guard lock(mu_);
    auto found = former_.find(std::string(window_id));
    if (found == former_.end()) return {};
    return found->second;
  }
  void adopt_former_names(Host&, std::string_view window_id, std::vector<std::string> names) override {
    std::string call = "adopt_former_names " + std::string(window_id);
    for (const std::string& name : names) call.append(" ").append(name);
    note(std::move(call));
    std::lock_guard lock(mu_);
    former_.insert_or_assign(std::string(window_id), std::move(names));
  }
  std::optional<std::string> terminal_identity(Host&, std::string_view window_id) override {
    std::lock_guard lock(mu_);
    auto found = identities_.find(std::string(window_id));
    if (found == identities_.end()) return std::nullopt;
    return found->second;
  }
  void adopt_terminal_identity(Host&, std::string_view window_id, std::string_view identity) override {
    note("adopt_terminal_identity " + std::string(window_id) + " " + std::string(identity));
    std::lock_guard lock(mu_);
    identities_.insert_or_assign(std::string(window_id), std::string(identity));
  }
  void adopt_gadget(Host& host, std::string_view window_id, const orvex_tabs::seams::WindowRect& normal) override {
    note("adopt_gadget " + std::string(window_id));
    TabLeaves::adopt_gadget(host, window_id, normal);
  }
  void set_sticky(Host&, std::string_view window_id) override { note("set_sticky " + std::string(window_id)); }
  orvex_tabs::seams::Result<orvex_json::Value> switch_workspace(Host& host, std::string_view workspace_id) override {
    note("switch_workspace " + std::string(workspace_id));
    return TabLeaves::switch_workspace(host, workspace_id);
  }
  bool input_is_hard(Host& host, const orvex_json::Value& args) override {
    {
      std::lock_guard lock(mu_);
      if (input_hard_) return *input_hard_;
    }
    return TabLeaves::input_is_hard(host, args);
  }
  Pending page_click(Host& host, std::string window_id, double x, double y) override {
    note("page_click " + window_id + " " + number(x) + " " + number(y));
    return TabLeaves::page_click(host, std::move(window_id), x, y);
  }
  Pending pointer_in_frame(Host& host, orvex_tabs::seams::PointerInFrame pointer) override {
    note("pointer_in_frame " + pointer.window_id + " " + pointer.kind + " " + pointer.button + " " +
         number(pointer.x) + " " + number(pointer.y) + " " + std::to_string(pointer.clicks));
    return TabLeaves::pointer_in_frame(host, std::move(pointer));
  }
  bool grant_allows(Host&, std::string_view capability, std::string_view subject, std::string_view requester,
                    const std::optional<std::string>& workspace) override {
    const std::string key = std::string(capability) + " " + std::string(subject) + " " + std::string(requester);
    std::lock_guard lock(mu_);
    return grants_.contains(key) || (workspace && workspace_grants_.contains(key + " " + *workspace));
  }
  void grant_denied(Host&, std::string_view capability, std::string_view subject, std::string_view requester,
                    const std::optional<std::string>&) override {
    note("grant_denied " + std::string(capability) + " " + std::string(subject) + " " + std::string(requester));
  }
  void grant_record(Host&, orvex_tabs::seams::PermissionScope scope, std::string_view capability, std::string_view subject,
                    std::string_view requester, const std::optional<std::string>& workspace) override {
    note("grant_record " + std::string(orvex_desktop_permissions::display_name(scope)) + " " +
         std::string(capability) + " " + std::string(subject) + " " + std::string(requester));
    // Kept as the grant store keeps it: a Once grant covers the action at hand only, a Workspace
    // grant only while its workspace is active.
    using orvex_tabs::seams::PermissionScope;
    if (scope == PermissionScope::Once) return;
    std::string key = std::string(capability) + " " + std::string(subject) + " " + std::string(requester);
    std::lock_guard lock(mu_);
    if (scope == PermissionScope::Workspace) {
      workspace_grants_.insert(key + " " + workspace.value_or(""));
    } else {
      grants_.insert(std::move(key));
    }
  }
  orvex_engine::Task<PersonAnswer> ask_person(Host& host, orvex_tabs::seams::PermissionRequest request) override {
    note("ask_person " + request.capability + " " + request.subject);
    std::optional<PersonAnswer> answer;
    {
      std::lock_guard lock(mu_);
      answer = person_answer_;
      asked_.push_back(request);
    }
    if (!answer) return TabLeaves::ask_person(host, std::move(request));
    return answered(std::move(*answer));
  }
  bool build_frame(Host&, const WindowInfo& record) override {
    note("build_frame " + record.id);
    std::lock_guard lock(mu_);
    frames_.push_back(record);
    return frame_built_;
  }
  void build_content(std::shared_ptr<Host>, const WindowInfo& record) override {
    note("build_content " + record.id);
    std::lock_guard lock(mu_);
    contents_.push_back(record);
  }
  void focus_webview_of(Host&, std::string_view window_id) override {
    note("focus_webview_of " + std::string(window_id));
  }
  void forget_layer(Host&, std::string_view label) override { note("forget_layer " + std::string(label)); }
  std::vector<ShownWindow> windows_front_to_back(Host& host) override {
    {
      std::lock_guard lock(mu_);
      if (front_to_back_) return *front_to_back_;
    }
    return TabLeaves::windows_front_to_back(host);
  }

 private:
  static Pending finished(orvex_tabs::seams::Result<orvex_json::Value> answer) { co_return answer; }
  static orvex_engine::Task<PersonAnswer> answered(PersonAnswer answer) { co_return answer; }
  static std::string number(double v) { return orvex_json::to_string(orvex_json::Value(v)); }

  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, AppManifest> manifests_;
  std::set<std::pair<std::string, std::string>> instances_;
  std::map<std::string, std::vector<std::string>> former_;
  std::map<std::string, std::string> identities_;
  std::map<std::string, std::string> agents_;
  std::set<std::string> grants_;
  std::set<std::string> workspace_grants_;  // "capability subject requester workspace"
  std::vector<orvex_tabs::seams::PermissionRequest> asked_;
  std::vector<WindowInfo> frames_;
  std::vector<WindowInfo> contents_;
  std::optional<std::vector<ShownWindow>> front_to_back_;
  std::optional<orvex_tabs::seams::Result<orvex_json::Value>> open_answer_;
  Opener opener_;
  std::map<std::string, orvex_tabs::seams::Result<orvex_json::Value>> starts_;
  std::optional<PersonAnswer> person_answer_;
  bool frame_built_ = true;
  std::optional<bool> input_hard_;
};

}  // namespace orvex_testing
