// An `AppHostEnv` for tests of the package host: the package environment's fake
// (libs/testing/fake_apps_env.h) with the host's own operations as stubs the test sets (each
// `std::function` member below; an unset one gives the empty answer: none, false, success with
// JSON null, an empty tab list, nothing done; opening a browser window answers "unavailable").
// The operations that change something are also recorded, in order, in `calls_seen()`.
//
//   auto env = orvex_testing::FakeAppHostEnv::make();
//   env->on_secret_get = [](std::string_view ns, std::string_view key) { return std::string("s3cret"); };
//   env->annotation_store = &my_store;
//
// The stubs are set before the code under test runs; the recording is safe from any thread.
// Header only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/env.h"
#include "desktop/app-host/hook_tokens.h"
#include "desktop/apps/testing/fake_apps_env.h"

namespace orvex_testing {

class FakeAppHostEnv : public BasicFakeAppsEnv<orvex_app_host::env::AppHostEnv> {
 public:
  using HostEnv = orvex_app_host::env::AppHostEnv;
  template <class T>
  using Result = orvex_app_host::env::Result<T>;
  using Grantee = orvex_app_host::env::Grantee;
  using Outcome = HostEnv::Outcome;
  using PermissionRequest = HostEnv::PermissionRequest;
  using PermissionScope = HostEnv::PermissionScope;
  using PtySink = orvex_app_host::env::PtySink;
  using Opened = orvex_tabs::windows::tabs::ops::Opened;
  using Value = orvex_json::Value;

  static std::shared_ptr<FakeAppHostEnv> make() { return std::make_shared<FakeAppHostEnv>(); }

  // ---- what the environment answers ----
  orvex_app_host::hook_tokens::Registry tokens;
  // Null unless the test gives one.
  orvex_app_host::env::AnnotationStore* annotation_store = nullptr;
  orvex_app_host::env::WmIsolate* isolate = nullptr;

  Fn<std::optional<std::uint16_t>()> on_ws_port;
  Fn<std::optional<std::string>(std::string_view, std::string_view)> on_secret_get;
  Fn<Result<void>(std::string_view, std::string_view, std::string_view)> on_secret_set;
  Fn<Result<void>(std::string_view, std::string_view)> on_secret_delete;
  Fn<orvex_engine::Task<Result<Value>>(std::string_view, std::string_view, Value)> on_dispatch;
  Fn<bool(const Grantee&, std::string_view)> on_allows_host;
  Fn<bool(const Grantee&, std::string_view, PermissionScope)> on_record_host_grant;
  Fn<bool(const Grantee&, std::string_view, std::string_view)> on_allows_literal;
  Fn<orvex_engine::Task<Outcome>(PermissionRequest)> on_request_permission;
  Fn<bool(std::string_view, std::string_view)> on_permission_pending;
  Fn<orvex_engine::Task<Result<Value>>(std::string, std::string, Value, std::optional<std::string>,
                                       std::chrono::nanoseconds)>
      on_raise_ask;
  Fn<std::expected<void, std::string>(std::string, PtySink, std::optional<std::string>, std::optional<std::string>,
                                      bool, std::vector<std::pair<std::string, std::string>>)>
      on_pty_open;
  Fn<bool(std::string_view)> on_pty_close;
  Fn<orvex_engine::Task<Result<Value>>(std::string, orvex_wm_types::post::PostArgs)> on_post_inbox;
  Fn<Result<Opened>(std::string_view, std::optional<Value>, bool, std::string_view)> on_tabs_open_in;
  Fn<Result<Value>(std::string_view, std::string_view, const Value&)> on_tabs_set;
  Fn<Result<Value>(std::string_view)> on_tabs_activate;
  Fn<Result<Value>(std::string_view, bool)> on_tabs_close;
  Fn<Value(std::string_view, std::optional<std::string_view>)> on_tabs_list;
  Fn<Result<std::string>(std::string_view, std::string_view)> on_open_browser_for_app;
  Fn<bool(std::string_view, std::string_view)> on_app_owns_browser;
  Fn<Result<void>(std::string_view, std::string_view)> on_browser_navigate;
  Fn<Result<void>(std::string_view, std::string_view)> on_browser_history;
  Fn<Result<std::optional<std::string>>(std::string_view, std::string_view)> on_browser_history_entry;
  Fn<Result<void>(std::string_view)> on_browser_reload;
  Fn<Result<void>(std::string_view, bool)> on_browser_set_hidden;
  Fn<Result<void>(std::string_view)> on_browser_close;
  Fn<orvex_engine::Task<Result<Value>>(std::string, std::string)> on_browser_eval;
  Fn<std::optional<Result<Value>>(std::string_view, std::string_view)> on_render_diagram;
  Fn<void(std::string_view)> on_open_link;
  Fn<bool(std::string_view, std::chrono::nanoseconds)> on_person_acted;
  Fn<orvex_engine::Task<Result<Value>>(std::string, std::optional<Value>)> on_dispatch_console;
  // The clock the instances' requests wait on, and the bounds of their isolates; the host's
  // defaults while unset.
  std::shared_ptr<const orvex_clock::Clock> instance_clock_in_use;
  std::optional<orvex_codemode_host::codemode::heap::Bounds> bounds;

  // ---- the interface ----
  std::shared_ptr<Host> host_arc() override { return fake_host; }
  orvex_app_host::hook_tokens::Registry& hook_tokens() override { return tokens; }
  orvex_settings::settings::SettingsStore& settings() override { return fake_host->settings(); }
  std::optional<std::uint16_t> ws_port() override { return on_ws_port ? on_ws_port() : std::nullopt; }
  std::optional<std::string> secret_get(std::string_view ns, std::string_view key) override {
    return on_secret_get ? on_secret_get(ns, key) : std::nullopt;
  }
  Result<void> secret_set(std::string_view ns, std::string_view key, std::string_view value) override {
    record("secret_set " + std::string(ns) + " " + std::string(key));
    return on_secret_set ? on_secret_set(ns, key, value) : Result<void>();
  }
  Result<void> secret_delete(std::string_view ns, std::string_view key) override {
    record("secret_delete " + std::string(ns) + " " + std::string(key));
    return on_secret_delete ? on_secret_delete(ns, key) : Result<void>();
  }
  orvex_engine::Task<Result<Value>> dispatch(std::string_view package_id, std::string_view command,
                                             Value args) override {
    record("dispatch " + std::string(package_id) + " " + std::string(command));
    if (on_dispatch) return on_dispatch(package_id, command, std::move(args));
    return answered(Value());
  }
  bool allows_host(const Grantee& grantee, std::string_view host_name) override {
    return on_allows_host && on_allows_host(grantee, host_name);
  }
  bool record_host_grant(const Grantee& grantee, std::string_view host_name, PermissionScope scope) override {
    record("record_host_grant " + grantee.requester + " " + std::string(host_name));
    if (on_record_host_grant) return on_record_host_grant(grantee, host_name, scope);
    return scope == PermissionScope::Persistent;
  }
  bool allows_literal(const Grantee& grantee, std::string_view kind, std::string_view text) override {
    return on_allows_literal && on_allows_literal(grantee, kind, text);
  }
  void record_literal_grant(const Grantee& grantee, std::string_view kind, std::string_view text,
                            PermissionScope) override {
    record("record_literal_grant " + grantee.requester + " " + std::string(kind) + " " + std::string(text));
  }
  void record_denied(const Grantee& grantee, std::string_view capability, std::string_view subject) override {
    record("record_denied " + grantee.requester + " " + std::string(capability) + " " + std::string(subject));
  }
  void record_refused_unasked(const Grantee& grantee, std::string_view capability, std::string_view subject) override {
    record("record_refused_unasked " + grantee.requester + " " + std::string(capability) + " " + std::string(subject));
  }
  orvex_engine::Task<Outcome> request_permission(PermissionRequest request) override {
    record("request_permission " + request.requester + " " + request.subject);
    if (on_request_permission) return on_request_permission(std::move(request));
    return refused();
  }
  bool permission_pending(std::string_view requester, std::string_view subject) override {
    return on_permission_pending && on_permission_pending(requester, subject);
  }
  orvex_engine::Task<Result<Value>> raise_ask(std::string from, std::string title, Value fields,
                                              std::optional<std::string> window_id,
                                              std::chrono::nanoseconds limit) override {
    record("raise_ask " + from + " " + title);
    if (on_raise_ask) {
      return on_raise_ask(std::move(from), std::move(title), std::move(fields), std::move(window_id), limit);
    }
    return answered(Value());
  }
  std::expected<void, std::string> pty_open(std::string pty_id, PtySink sink, std::optional<std::string> cwd,
                                            std::optional<std::string> command, bool agent,
                                            std::vector<std::pair<std::string, std::string>> env) override {
    record("pty_open " + pty_id);
    if (on_pty_open) {
      return on_pty_open(std::move(pty_id), std::move(sink), std::move(cwd), std::move(command), agent, std::move(env));
    }
    return {};
  }
  void pty_write(std::string_view pty_id, std::string_view data) override {
    record("pty_write " + std::string(pty_id) + " " + std::string(data));
  }
  void pty_resize(std::string_view pty_id, std::uint16_t cols, std::uint16_t rows) override {
    record("pty_resize " + std::string(pty_id) + " " + std::to_string(cols) + "x" + std::to_string(rows));
  }
  bool pty_close(std::string_view pty_id) override {
    record("pty_close " + std::string(pty_id));
    return on_pty_close && on_pty_close(pty_id);
  }
  void attach_to_chat(std::string_view package_id, orvex_chat::chat::Attachment attachment,
                      std::string_view note) override {
    record("attach_to_chat " + std::string(package_id) + " " + attachment.media_type + " " + std::string(note));
  }
  orvex_engine::Task<Result<Value>> post_inbox(std::string sender, orvex_wm_types::post::PostArgs args) override {
    record("post_inbox " + sender);
    if (on_post_inbox) return on_post_inbox(std::move(sender), std::move(args));
    return answered(Value());
  }
  void set_window_card(std::string_view, std::string_view window_id, orvex_app_host::env::WindowCard) override {
    record("set_window_card " + std::string(window_id));
  }
  void post_to_window(std::string_view window_id, std::string message) override {
    record("post_to_window " + std::string(window_id) + " " + message);
  }
  void set_attention(std::string_view window_id, bool on) override {
    record("set_attention " + std::string(window_id) + (on ? " on" : " off"));
  }
  Result<Opened> tabs_open_in(std::string_view window_id, std::optional<Value> params, bool activate,
                              std::string_view reason) override {
    record("tabs_open_in " + std::string(window_id) + " " + std::string(reason));
    if (on_tabs_open_in) return on_tabs_open_in(window_id, std::move(params), activate, reason);
    return Opened{};
  }
  Result<Value> tabs_set(std::string_view window_id, std::string_view package_id, const Value& fields) override {
    record("tabs_set " + std::string(window_id) + " " + std::string(package_id));
    return on_tabs_set ? on_tabs_set(window_id, package_id, fields) : Result<Value>(Value());
  }
  Result<Value> tabs_activate(std::string_view window_id) override {
    record("tabs_activate " + std::string(window_id));
    return on_tabs_activate ? on_tabs_activate(window_id) : Result<Value>(Value());
  }
  Result<Value> tabs_close(std::string_view window_id, bool force) override {
    record("tabs_close " + std::string(window_id) + (force ? " force" : ""));
    return on_tabs_close ? on_tabs_close(window_id, force) : Result<Value>(Value());
  }
  Value tabs_list(std::string_view package_id, std::optional<std::string_view> host_id) override {
    if (on_tabs_list) return on_tabs_list(package_id, host_id);
    return Value(orvex_json::Object{{"tabs", Value(orvex_json::Array{})}});
  }
  Result<std::string> open_browser_for_app(std::string_view package_window, std::string_view url) override {
    record("open_browser_for_app " + std::string(package_window) + " " + std::string(url));
    if (on_open_browser_for_app) return on_open_browser_for_app(package_window, url);
    return std::unexpected(ApiError("unavailable", "no browser windows in this test"));
  }
  bool app_owns_browser(std::string_view package_window, std::string_view browser_window) override {
    return on_app_owns_browser && on_app_owns_browser(package_window, browser_window);
  }
  Result<void> browser_navigate(std::string_view view_id, std::string_view url) override {
    record("browser_navigate " + std::string(view_id) + " " + std::string(url));
    return on_browser_navigate ? on_browser_navigate(view_id, url) : Result<void>();
  }
  Result<void> browser_history(std::string_view view_id, std::string_view direction) override {
    record("browser_history " + std::string(view_id) + " " + std::string(direction));
    return on_browser_history ? on_browser_history(view_id, direction) : Result<void>();
  }
  Result<std::optional<std::string>> browser_history_entry(std::string_view view_id,
                                                           std::string_view direction) override {
    if (on_browser_history_entry) return on_browser_history_entry(view_id, direction);
    return std::optional<std::string>();
  }
  Result<void> browser_reload(std::string_view view_id) override {
    record("browser_reload " + std::string(view_id));
    return on_browser_reload ? on_browser_reload(view_id) : Result<void>();
  }
  Result<void> browser_set_hidden(std::string_view view_id, bool hidden) override {
    record("browser_set_hidden " + std::string(view_id) + (hidden ? " hidden" : " shown"));
    return on_browser_set_hidden ? on_browser_set_hidden(view_id, hidden) : Result<void>();
  }
  Result<void> browser_close(std::string_view view_id) override {
    record("browser_close " + std::string(view_id));
    return on_browser_close ? on_browser_close(view_id) : Result<void>();
  }
  orvex_engine::Task<Result<Value>> browser_eval(std::string view_id, std::string script) override {
    record("browser_eval " + view_id);
    if (on_browser_eval) return on_browser_eval(std::move(view_id), std::move(script));
    return answered(Value());
  }
  orvex_app_host::env::AnnotationStore* annotations() override { return annotation_store; }
  std::optional<Result<Value>> render_diagram(std::string_view language, std::string_view source) override {
    return on_render_diagram ? on_render_diagram(language, source) : std::nullopt;
  }
  void isolate_started(std::string_view package_id, std::optional<std::string_view> workspace,
                       std::optional<std::string_view> error) override {
    record("isolate_started " + std::string(package_id) + " " + std::string(workspace.value_or("-")) +
           (error ? " " + std::string(*error) : std::string()));
  }
  void isolate_ended(std::string_view package_id, std::optional<std::string_view> workspace,
                     std::string_view text) override {
    record("isolate_ended " + std::string(package_id) + " " + std::string(workspace.value_or("-")) + " " +
           std::string(text));
  }
  orvex_app_host::env::WmIsolate* wm_isolate() override { return isolate; }
  void open_link(std::string_view url) override {
    record("open_link " + std::string(url));
    if (on_open_link) on_open_link(url);
  }
  bool person_acted(std::string_view window_id, std::chrono::nanoseconds within) override {
    return on_person_acted && on_person_acted(window_id, within);
  }
  std::shared_ptr<const orvex_clock::Clock> instance_clock() override {
    return instance_clock_in_use ? instance_clock_in_use : HostEnv::instance_clock();
  }
  orvex_codemode_host::codemode::heap::Bounds isolate_bounds() override {
    return bounds ? *bounds : HostEnv::isolate_bounds();
  }
  orvex_engine::Task<Result<Value>> dispatch_console(std::string command, std::optional<Value> args) override {
    record("dispatch_console " + command);
    if (on_dispatch_console) return on_dispatch_console(std::move(command), std::move(args));
    return answered(Value());
  }

 private:
  static orvex_engine::Task<Result<Value>> answered(Value value) { co_return value; }
  static orvex_engine::Task<Outcome> refused() { co_return Outcome{}; }
};

}  // namespace orvex_testing
