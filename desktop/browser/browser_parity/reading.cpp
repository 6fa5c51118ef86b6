#include "desktop/browser/browser_parity/reading.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/browser_parity/script.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/web/address_rule.h"
#include "desktop/windows/api.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/urls.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::reading {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

using errors::failed;

// The registry's clock, which the waits sleep on (the system's without a registry).
std::shared_ptr<const orvex_clock::Clock> clock_of(Host& host) {
  if (orvex_windows::windows::WindowRegistry* registry = orvex_windows::api::win(host)) return registry->clock_handle();
  static const std::shared_ptr<const orvex_clock::Clock> system = std::make_shared<orvex_clock::SystemClock>();
  return system;
}

Value optional_number(const std::optional<std::uint32_t>& n) { return n ? Value(*n) : Value(); }
Value optional_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// The page's answer with "tabId" set (an answer that is not an object is kept under "value").
Value with_tab(std::string_view tab_id, Value answer) {
  if (!answer.is_object()) {
    Object wrapped;
    wrapped.push_back("value", std::move(answer));
    answer = Value(std::move(wrapped));
  }
  answer.as_object().set("tabId", Value(tab_id));
  return answer;
}

Value blank(std::string_view tab_id, std::initializer_list<Object::Member> rest) {
  Object out;
  out.push_back("tabId", Value(tab_id));
  for (const Object::Member& member : rest) out.push_back(member.first, member.second);
  return Value(std::move(out));
}

// The outcome of the load wait: the new document's address and title, or none when it did not
// complete in time.
struct Loaded {
  std::string url;
  std::optional<std::string> title;
};

// Polls the page until a document other than the one marked before the navigation is complete.
// A complete document that still carries the mark is the old one while it shows the old address,
// or during the first 0.5 s (a jump inside the document keeps the mark). Going to the address
// the tab already shows cannot be told from not having gone anywhere yet: that document counts as
// the old one only during the first 0.5 s.
orvex_engine::Task<std::optional<Loaded>> wait_for_load(Host& host, std::string tab_id, std::string old_url,
                                                        bool same_address) {
  const std::shared_ptr<const orvex_clock::Clock> clock = clock_of(host);
  const orvex_clock::SteadyTime start = clock->steady_now();
  for (;;) {
    std::expected<Value, ApiError> state = co_await page::eval(
        host, tab_id, "return [window.__wmNavMark === true, document.readyState, location.href, document.title]");
    if (state && state->is_array() && state->as_array().size() >= 3) {
      const Array& items = state->as_array();
      const std::string* ready = items[1].if_string();
      const std::string* url = items[2].if_string();
      if (ready != nullptr && *ready == "complete" && url != nullptr) {
        const bool marked = !(items[0].is_bool() && !items[0].as_bool());
        const bool early = clock->steady_now() - start <= kSameDocument;
        const bool old_document = marked && (same_address ? early : *url == old_url || early);
        if (!old_document) {
          Loaded loaded{.url = *url, .title = std::nullopt};
          if (items.size() >= 4 && items[3].is_string()) loaded.title = items[3].as_string();
          co_return loaded;
        }
      }
    }
    if (clock->steady_now() - start > kLoadWait) co_return std::nullopt;
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kLoadPoll);
  }
}

// The tab reached for a page read, or why not; `blank` is set when it shows no page.
struct Reached {
  std::string id;
  bool blank = false;
};

orvex_engine::Task<Result<Reached>> reach(Host& host, Caller caller, bool batch, args::TabRef ref) {
  std::expected<std::string, ApiError> id = co_await page::reach(host, std::move(caller), batch, std::move(ref));
  if (!id) co_return failed(std::move(id).error());
  const bool is_blank = page::is_blank(host, *id);
  co_return Reached{.id = std::move(*id), .blank = is_blank};
}

// The page half's function with one argument object, its answer with "tabId" set.
orvex_engine::Task<Result<Value>> called(Host& host, const std::string& id, std::string function, Object argument) {
  Array arguments;
  arguments.emplace_back(std::move(argument));
  std::expected<Value, ApiError> answer = co_await page::call(host, id, std::move(function), std::move(arguments));
  if (!answer) co_return failed(std::move(answer).error());
  co_return with_tab(id, std::move(*answer));
}

// The "wm: <dialog>" refusal the page half throws while an agent's script runs, if the error
// text holds one.
std::optional<std::string_view> refused_dialog(std::string_view error) {
  for (const std::string_view dialog : {"alert", "confirm", "prompt"}) {
    if (error.find("wm: " + std::string(dialog)) != std::string_view::npos) return dialog;
  }
  return std::nullopt;
}

}  // namespace

orvex_engine::Task<Result<Value>> navigate(Host& host, Caller caller, args::NavigateArgs args) {
  const std::string target = std::string(orvex_text::trim(args.url));
  const bool history = target == "back" || target == "forward";
  std::string tab_id;
  std::optional<Value> tabs;
  if (!args.tab_id) {
    if (history) co_return failed(ApiError(code::invalid_args, "navigate back or forward needs a tabId"));
    Result<Value> context = co_await group::context(host, caller, true);
    if (!context) co_return failed(std::move(context).error());
    const Value* list = context->find("tabs");
    const Value* first = list != nullptr && list->is_array() && !list->as_array().empty() ? &list->as_array()[0] : nullptr;
    const std::string* id = first != nullptr ? first->string_at("tabId") : nullptr;
    if (id == nullptr) co_return failed(ApiError(code::internal, "the tab group has no tab to navigate"));
    tab_id = *id;
    tabs = *list;
  } else {
    Result<std::string> resolved = group::resolve(group::Context{host, caller}, *args.tab_id);
    if (!resolved) co_return failed(std::move(resolved).error());
    tab_id = std::move(*resolved);
  }

  std::string address;
  if (!history) {
    // Checked before anything of the tab is touched: a refused address leaves it as it is.
    Result<std::string> visit = co_await web::check_visit(host, caller, target);
    if (!visit) co_return failed(std::move(visit).error());
    address = std::move(*visit);
  }

  std::expected<void, ApiError> live = co_await page::ensure_live(host, tab_id);
  if (!live) co_return failed(std::move(live).error());
  // The current document is marked, so that the wait can tell a new one from it; a page that does
  // not take the mark is navigated all the same.
  (void)co_await page::eval(host, tab_id, "window.__wmNavMark = true; return true");
  std::expected<orvex_desktop_model::WindowInfo, ApiError> before = orvex_windows::windows::find_window(host, tab_id);
  if (!before) co_return failed(std::move(before).error());
  const std::string old_url = before->url.value_or("");

  std::expected<Value, ApiError> sent = history ? orvex_windows::windows::browser_history(host, tab_id, target)
                                                : orvex_windows::windows::browser_navigate(host, tab_id, address);
  if (!sent) co_return failed(std::move(sent).error());

  const std::optional<Loaded> loaded = co_await wait_for_load(host, tab_id, old_url, !history && address == old_url);
  std::expected<orvex_desktop_model::WindowInfo, ApiError> after = orvex_windows::windows::find_window(host, tab_id);
  Object out;
  out.push_back("tabId", Value(tab_id));
  if (loaded) {
    out.push_back("url", Value(loaded->url));
    out.push_back("title", Value(loaded->title.value_or("")));
  } else {
    out.push_back("url", Value(after ? after->url.value_or("") : std::string()));
    out.push_back("title", Value(""));
    out.push_back("loading", Value(true));
  }
  if (tabs) out.push_back("tabs", std::move(*tabs));
  co_return Value(std::move(out));
}

orvex_engine::Task<Result<Value>> read_page(Host& host, Caller caller, bool batch, args::ReadPageArgs args) {
  Result<Reached> tab = co_await reach(host, std::move(caller), batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  if (tab->blank) {
    co_return blank(tab->id, {{"url", Value("about:blank")}, {"tree", Value("")}, {"truncated", Value(false)}});
  }
  const std::string filter = args.filter.value_or("all");
  if (filter != "interactive" && filter != "all") {
    co_return failed(ApiError(code::invalid_args, "filter is \"interactive\" or \"all\", not " + orvex_json::quoted(filter)));
  }
  co_return co_await called(host, tab->id, "readPage",
                            Object{{"filter", Value(filter)},
                                   {"depth", optional_number(args.depth)},
                                   {"refId", optional_text(args.ref_id)},
                                   {"maxChars", optional_number(args.max_chars)}});
}

orvex_engine::Task<Result<Value>> find(Host& host, Caller caller, bool batch, args::FindArgs args) {
  Result<Reached> tab = co_await reach(host, std::move(caller), batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  if (tab->blank) co_return blank(tab->id, {{"matches", Value(Array{})}, {"total", Value(0)}});
  Array arguments;
  arguments.emplace_back(Object{{"query", Value(args.query)}});
  std::expected<Value, ApiError> answer = co_await page::call(host, tab->id, "find", std::move(arguments));
  if (!answer) co_return failed(std::move(answer).error());
  co_return page::limit_matches(tab->id, args.query, *answer);
}

orvex_engine::Task<Result<Value>> page_text(Host& host, Caller caller, bool batch, args::TextArgs args) {
  Result<Reached> tab = co_await reach(host, std::move(caller), batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  if (tab->blank) {
    co_return blank(tab->id, {{"text", Value("")}, {"url", Value("about:blank")}, {"truncated", Value(false)}});
  }
  co_return co_await called(host, tab->id, "pageText", Object{{"maxChars", optional_number(args.max_chars)}});
}

orvex_engine::Task<Result<Value>> read_console(Host& host, Caller caller, bool batch, args::ConsoleArgs args) {
  Result<Reached> tab = co_await reach(host, std::move(caller), batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  if (tab->blank) co_return blank(tab->id, {{"messages", Value(Array{})}, {"total", Value(0)}});
  const bool patterned = args.pattern.has_value();
  Result<Value> answer = co_await called(host, tab->id, "readConsole",
                                         Object{{"pattern", optional_text(args.pattern)},
                                                {"onlyErrors", Value(args.only_errors)},
                                                {"limit", optional_number(args.limit)},
                                                {"clear", Value(args.clear)},
                                                {"since", Value(origin_since(host, tab->id))}});
  if (answer && !patterned) {
    answer->as_object().set("hint", Value("pass a pattern, such as \"error|warn\", to keep this short"));
  }
  co_return answer;
}

orvex_engine::Task<Result<Value>> read_network(Host& host, Caller caller, bool batch, args::NetworkArgs args) {
  Result<Reached> tab = co_await reach(host, std::move(caller), batch, std::move(args.tab_id));
  if (!tab) co_return failed(std::move(tab).error());
  if (tab->blank) co_return blank(tab->id, {{"requests", Value(Array{})}, {"total", Value(0)}});
  co_return co_await called(host, tab->id, "readNetwork",
                            Object{{"urlPattern", optional_text(args.url_pattern)},
                                   {"limit", optional_number(args.limit)},
                                   {"clear", Value(args.clear)},
                                   {"since", Value(origin_since(host, tab->id))}});
}

orvex_engine::Task<Result<Value>> javascript(Host& host, Caller caller, bool batch, args::JavascriptArgs args) {
  if (args.action && *args.action != "javascript_exec") {
    co_return failed(ApiError(code::invalid_args, "javascript's action, when given, is \"javascript_exec\""));
  }
  if (orvex_text::trim(args.text).empty()) {
    co_return failed(ApiError(code::invalid_args, "javascript needs text: the code to run"));
  }
  if (const std::optional<std::string_view> dialog = script::dialog_call(args.text)) {
    co_return failed(errors::dialog_refused(*dialog));
  }
  std::expected<std::string, ApiError> id = co_await page::reach(host, std::move(caller), batch, std::move(args.tab_id));
  if (!id) co_return failed(std::move(id).error());
  std::expected<void, ApiError> live = co_await page::ensure_live(host, *id);
  if (!live) co_return failed(std::move(live).error());

  std::expected<Value, ApiError> job = co_await page::eval(host, *id, script::wrap(args.text));
  if (!job) co_return failed(std::move(job).error());
  if (job->is_null()) {
    // No page half in this page: the code runs by itself, its value the answer.
    std::expected<Value, ApiError> value = co_await page::eval(host, *id, args.text);
    if (!value) co_return failed(std::move(value).error());
    co_return Value(Object{{"tabId", Value(*id)}, {"value", std::move(*value)}});
  }
  const std::shared_ptr<const orvex_clock::Clock> clock = clock_of(host);
  const orvex_clock::SteadyTime start = clock->steady_now();
  while (!(job->find("done") != nullptr && job->find("done")->is_bool() && job->find("done")->as_bool())) {
    if (clock->steady_now() - start > kScriptWait) {
      co_return failed(ApiError(code::timeout, "the script was still running after 30s; it keeps running in the page"));
    }
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kScriptPoll);
    const Value* job_id = job->find("id");
    Array arguments;
    arguments.push_back(job_id != nullptr ? *job_id : Value());
    std::expected<Value, ApiError> polled = co_await page::call(host, *id, "poll", std::move(arguments));
    if (!polled) co_return failed(std::move(polled).error());
    job = std::move(polled);
  }
  const Value* ok = job->find("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) {
    const Value* value = job->find("value");
    co_return Value(Object{{"tabId", Value(*id)}, {"value", value != nullptr ? *value : Value()}});
  }
  const std::string* error = job->string_at("error");
  const std::string text = error != nullptr ? *error : std::string("the script failed");
  if (const std::optional<std::string_view> dialog = refused_dialog(text)) co_return failed(errors::dialog_refused(*dialog));
  co_return failed(ApiError("script_error", text));
}

}  // namespace orvex_browser::browser_parity::reading
