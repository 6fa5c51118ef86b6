#include "desktop/browser/browser_parity/group.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/browser/api.h"
#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/seams.h"
#include "desktop/browser/web/address_rule.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/browser/windows/tabs.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/windows.h"

namespace orvex_browser::browser_parity::group {

namespace {

using orvex_desktop_model::WindowKind;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kNotApplicable = "not_applicable";
constexpr std::string_view kBlank = "about:blank";

// The text of a record's member, or "" when it is missing or not a string.
std::string text_at(const Value& record, std::string_view key) {
  const std::string* text = record.string_at(key);
  return text ? *text : std::string();
}

// Every browser tab held by a top-level window, in registry and strip order.
Array browser_tabs(Host& host) {
  windows::tabs::ListArgs browser_only;
  browser_only.kind = WindowKind::Browser;
  Value listed = windows::tabs::list(host, browser_only);
  Value* tabs = listed.is_object() ? listed.as_object().find("tabs") : nullptr;
  if (tabs == nullptr || !tabs->is_array()) return {};
  return std::move(tabs->as_array());
}

// The listed record of `id` when it has a host window.
const Value* listed_with_host(const Array& tabs, std::string_view id) {
  for (const Value& record : tabs) {
    const std::string* tab_id = record.string_at("id");
    if (tab_id != nullptr && *tab_id == id && record.string_at("hostId") != nullptr) return &record;
  }
  return nullptr;
}

Value group_record(const Value& record) {
  const std::string* title = record.string_at("title");
  const std::string* url = record.string_at("url");
  const Value* active = record.find("active");
  Object out;
  out.push_back("tabId", Value(text_at(record, "id")));
  out.push_back("hostId", Value(text_at(record, "hostId")));
  out.push_back("title", Value(title ? *title : std::string()));
  out.push_back("url", Value(url ? *url : std::string(kBlank)));
  out.push_back("active", Value(active != nullptr && active->is_bool() && active->as_bool()));
  return Value(std::move(out));
}

// The member list kept under `key`, created empty when there is none. Under the group lock.
std::vector<std::string>& member_list(State& state, const std::string& key) {
  auto found = state.groups.find(key);
  if (found == state.groups.end()) found = state.groups.emplace(key, std::vector<std::string>{}).first;
  return found->second;
}

}  // namespace

void own(Host& host, const Caller& caller, std::string_view tab_id) {
  State* state = parity(host);
  if (state == nullptr) return;
  const std::string key = caller.grant_requester();
  std::lock_guard lock(state->group_mu);
  std::vector<std::string>& list = member_list(*state, key);
  if (std::find(list.begin(), list.end(), tab_id) == list.end()) list.emplace_back(tab_id);
}

Result<Array> members(Host& host, const Caller& caller) {
  // The listing takes the registry lock and lets it go before the group lock is taken.
  const Array tabs = browser_tabs(host);
  State* state = parity(host);
  if (state == nullptr) return std::unexpected(api::NoParityState{}.to_api_error());

  std::vector<std::string> hosts;
  {
    const std::string key = caller.grant_requester();
    std::lock_guard lock(state->group_mu);
    std::vector<std::string>& list = member_list(*state, key);
    std::erase_if(list, [&](const std::string& id) { return listed_with_host(tabs, id) == nullptr; });
    for (const std::string& id : list) {
      std::string host_id = *listed_with_host(tabs, id)->string_at("hostId");
      if (std::find(hosts.begin(), hosts.end(), host_id) == hosts.end()) hosts.push_back(std::move(host_id));
    }
  }

  Array out;
  for (const std::string& host_id : hosts) {
    for (const Value& record : tabs) {
      const std::string* of = record.string_at("hostId");
      if (of != nullptr && *of == host_id) out.push_back(group_record(record));
    }
  }
  return out;
}

Result<std::string> resolve(Context ctx, const args::TabRef& ref) {
  std::string id = ref.id();
  const auto record = orvex_windows::windows::find_window(ctx.host, id);
  if (!record || record->kind != WindowKind::Browser) return std::unexpected(errors::invalid_tab(id));
  if (ctx.caller.holds<Caller::Console>()) return id;
  Result<Array> group = members(ctx.host, ctx.caller);
  if (!group) return std::unexpected(std::move(group).error());
  for (const Value& member : *group) {
    const std::string* tab_id = member.string_at("tabId");
    if (tab_id != nullptr && *tab_id == id) return id;
  }
  return std::unexpected(errors::invalid_tab(id));
}

Result<Value> close(Context ctx, const args::TabRef& ref) {
  Result<std::string> id = resolve(ctx, ref);
  if (!id) return std::unexpected(std::move(id).error());
  // The count that follows needs the state: without it the tab is left open rather than closed
  // under an error.
  if (parity(ctx.host) == nullptr) return std::unexpected(api::NoParityState{}.to_api_error());
  if (Result<Value> closed = seams::leaves(ctx.host)->tab_close(ctx.host, *id, false); !closed) {
    return std::unexpected(std::move(closed).error());
  }
  if (State* state = parity(ctx.host); state != nullptr) {
    const std::string key = ctx.caller.grant_requester();
    std::lock_guard lock(state->group_mu);
    if (auto found = state->groups.find(key); found != state->groups.end()) std::erase(found->second, *id);
  }
  Result<Array> left = members(ctx.host, ctx.caller);
  if (!left) return std::unexpected(std::move(left).error());
  Object answer;
  answer.push_back("closed", Value(true));
  answer.push_back("tabId", Value(std::move(*id)));
  answer.push_back("remaining", Value(static_cast<std::uint64_t>(left->size())));
  return Value(std::move(answer));
}

std::optional<std::string> host_for_new_tab(const Array& members) {
  for (auto at = members.rbegin(); at != members.rend(); ++at) {
    const std::string* host_id = at->string_at("hostId");
    if (host_id == nullptr) continue;
    const auto held = std::count_if(members.begin(), members.end(), [&](const Value& member) {
      const std::string* of = member.string_at("hostId");
      return of != nullptr && *of == *host_id;
    });
    if (static_cast<std::size_t>(held) < windows::tabs::browser::limit()) return *host_id;
  }
  return std::nullopt;
}

orvex_engine::Task<Result<std::pair<std::string, std::string>>> open_window(Host& host, Caller caller) {
  const std::shared_ptr<seams::BrowserLeaves> leaves = seams::leaves(host);
  Result<Value> opened = co_await leaves->tab_open_browser(host);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  std::string tab_id = text_at(*opened, "tabId");
  std::string host_id = text_at(*opened, "hostId");
  // An answer without a tab id names nothing to keep in the group.
  if (!tab_id.empty()) own(host, caller, tab_id);
  // The window of another caller than the person goes only where the agents' navigation policy
  // lets it, its later tabs included.
  if (!web::reach_of(caller).person && !host_id.empty()) orvex_windows::owned_nav::police(host, host_id);
  co_return std::pair{std::move(tab_id), std::move(host_id)};
}

orvex_engine::Task<Result<Value>> context(Host& host, Caller caller, bool create_if_empty) {
  Result<Array> group = members(host, caller);
  if (!group) co_return std::unexpected(std::move(group).error());
  if (group->empty() && !create_if_empty) {
    Object answer;
    answer.push_back("tabs", Value(Array{}));
    answer.push_back("message", Value(kNoGroup));
    co_return Value(std::move(answer));
  }
  if (group->empty()) {
    auto opened = co_await open_window(host, caller);
    if (!opened) co_return std::unexpected(std::move(opened).error());
    group = members(host, caller);
    if (!group) co_return std::unexpected(std::move(group).error());
  }
  Object answer;
  answer.push_back("tabs", Value(std::move(*group)));
  co_return Value(std::move(answer));
}

Value browsers() {
  Object browser;
  browser.push_back("deviceId", Value(kDeviceId));
  browser.push_back("name", Value("Orvex (embedded WebKit)"));
  browser.push_back("osPlatform", Value("linux"));
  browser.push_back("isLocal", Value(true));
  browser.push_back("onThisComputer", Value(true));
  browser.push_back("inUse", Value(true));
  Array list;
  list.emplace_back(std::move(browser));
  Object answer;
  answer.push_back("browsers", Value(std::move(list)));
  answer.push_back("note", Value("Not applicable in Orvex: there is one embedded browser, and it is always the one used."));
  return Value(std::move(answer));
}

Result<Value> select_browser(const args::SelectBrowserArgs& args) {
  if (args.device_id != kDeviceId) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args,
                                    args.device_id + " is not a browser here; the only one is " +
                                        std::string(kDeviceId)));
  }
  Object answer;
  answer.push_back("selected", Value(kDeviceId));
  return Value(std::move(answer));
}

Value switch_browser() {
  Object answer;
  answer.push_back("selected", Value(kDeviceId));
  answer.push_back("note",
                   Value("Not applicable in Orvex: the embedded browser is always connected, so this returns at once."));
  return Value(std::move(answer));
}

Value shortcuts_list() {
  Object answer;
  answer.push_back("shortcuts", Value(Array{}));
  answer.push_back("note", Value("Not applicable in Orvex: there are no saved browser shortcuts or workflows. The "
                                 "command palette (wm.palette.list) holds code snippets, not prompts."));
  return Value(std::move(answer));
}

ApiError shortcuts_execute() {
  return ApiError(kNotApplicable, "Orvex has no saved browser shortcuts or workflows to run; do the steps directly.");
}

}  // namespace orvex_browser::browser_parity::group
