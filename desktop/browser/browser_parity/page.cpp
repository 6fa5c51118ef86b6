#include "desktop/browser/browser_parity/page.h"

#include <cstdint>
#include <utility>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/site.h"
#include "desktop/browser/web/address_rule.h"
#include "desktop/browser/windows/tabs.h"
#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"

namespace orvex_browser::browser_parity::page {

std::string script(std::string_view method, const orvex_json::Array& args) {
  std::string text = "const p = window.__wmParity; return p ? p.";
  text += method;
  text += ".apply(p, ";
  // Every value has a compact form; the line separators are escaped so that the text stays one
  // script line for any engine.
  text += orvex_json::to_script_text(orvex_json::Value(args));
  text += ") : null";
  return text;
}

std::optional<ApiError> page_error(const orvex_json::Value& answer) {
  const std::string* code = answer.string_at("error");
  if (code == nullptr) return std::nullopt;
  if (*code == errors::code::stale_ref) {
    const std::string* ref = answer.string_at("ref");
    return errors::stale_ref(ref ? std::string_view(*ref) : std::string_view("that ref"));
  }
  const std::string* message = answer.string_at("message");
  return ApiError(*code, message ? *message : std::string("the page refused the call"));
}

bool is_blank(orvex_host::host::Host& host, std::string_view id) {
  const auto record = orvex_windows::windows::find_window(host, id);
  if (!record || !record->url) return true;
  return record->url->empty() || *record->url == "about:blank";
}

orvex_json::Value limit_matches(std::string_view tab_id, std::string_view query, const orvex_json::Value& answer) {
  const orvex_json::Value* total_value = answer.find("total");
  const std::uint64_t total = total_value ? total_value->to_u64().value_or(0) : 0;

  orvex_json::Array matches;
  if (const orvex_json::Value* found = answer.find("matches"); found && found->is_array()) {
    const orvex_json::Array& all = found->as_array();
    const std::size_t kept = all.size() < kMatchLimit ? all.size() : kMatchLimit;
    matches.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
  }

  orvex_json::Object out;
  out.push_back("tabId", orvex_json::Value(tab_id));
  out.push_back("matches", orvex_json::Value(std::move(matches)));
  out.push_back("total", orvex_json::Value(total));
  if (total == 0) {
    out.push_back("message", orvex_json::Value("nothing matches " + orvex_json::quoted(query) +
                                               ". Try other words, or readPage with filter: \"interactive\"."));
  } else if (total > kMatchLimit) {
    out.push_back("message", orvex_json::Value(std::to_string(total) + " elements match " + orvex_json::quoted(query) +
                                               "; these are the first " + std::to_string(kMatchLimit) +
                                               ". Make the query more specific."));
  }
  return orvex_json::Value(std::move(out));
}

bool is_true(const orvex_json::Value& answer, std::string_view key) {
  const orvex_json::Value* v = answer.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

std::optional<double> number_at(const orvex_json::Value& answer, std::string_view key) {
  const orvex_json::Value* v = answer.find(key);
  return v != nullptr && v->is_number() ? v->to_f64() : std::nullopt;
}

// ---- reaching a tab's page ----


orvex_engine::Task<std::expected<std::string, ApiError>> reach(Host& host, Caller caller, bool batch,
                                                               args::TabRef ref) {
  std::expected<std::string, ApiError> id = group::resolve(group::Context{host, caller}, ref);
  if (!id) co_return std::unexpected(std::move(id).error());
  // What the tab shows is read only where the caller may go: a page that went on by itself (a
  // redirect, its own navigation) to a refused address is not read either.
  const std::expected<orvex_desktop_model::WindowInfo, ApiError> record = orvex_windows::windows::find_window(host, *id);
  if (record) {
    if (std::expected<void, ApiError> shown = web::check_shown(host, caller, record->url.value_or("")); !shown) {
      co_return std::unexpected(std::move(shown).error());
    }
  }
  std::expected<void, ApiError> checked = co_await site::check(host, std::move(caller), *id, batch);
  if (!checked) co_return std::unexpected(std::move(checked).error());
  co_return std::move(*id);
}

orvex_engine::Task<std::expected<void, ApiError>> ensure_live(Host& host, std::string window_id) {
  if (host.app() != nullptr) {
    const std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(host);
    if (views != nullptr && views->has(orvex_windows::windows::content_label(window_id)) &&
        orvex_windows::windows::tabs::live::is_live(host, window_id)) {
      co_return std::expected<void, ApiError>{};
    }
  }
  co_return co_await windows::tabs::offscreen::ensure_page(host, std::move(window_id));
}

orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> call(Host& host, std::string window_id,
                                                                    std::string function, orvex_json::Array args) {
  std::expected<void, ApiError> live = co_await ensure_live(host, window_id);
  if (!live) co_return std::unexpected(std::move(live).error());
  std::expected<orvex_json::Value, ApiError> answer = co_await eval(host, window_id, script(function, args));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // The page half is not in the page yet (it is between documents, or still loading).
  if (answer->is_null()) co_return std::unexpected(errors::not_ready(window_id));
  if (std::optional<ApiError> refused = page_error(*answer)) co_return std::unexpected(std::move(*refused));
  co_return std::move(*answer);
}

orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> eval(Host& host, std::string window_id,
                                                                    std::string script) {
  orvex_wm_types::error::Result<orvex_json::Value> ran =
      co_await orvex_windows::quiet_eval::browser(host, window_id, std::move(script));
  if (!ran) {
    if (ran.error().code == orvex_wm_types::error::code::timeout) {
      co_return std::unexpected(errors::unresponsive(window_id, ran.error().message));
    }
    co_return std::unexpected(std::move(ran).error());
  }
  if (orvex_json::Object* object = ran->if_object()) {
    if (orvex_json::Value* value = object->find("value")) co_return std::move(*value);
  }
  co_return orvex_json::Value();
}

}  // namespace orvex_browser::browser_parity::page
