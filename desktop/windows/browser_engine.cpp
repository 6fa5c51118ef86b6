#include "desktop/windows/browser_engine.h"

#include <memory>
#include <utility>

#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/windows/popup_window.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/seams.h"

namespace orvex_windows::windows::browser_engine {

namespace {

using orvex_native_views::NewWindow;

constexpr std::string_view kLinkClickScript = R"js((function () {
  if (window.__wmLinkClicks) return;
  window.__wmLinkClicks = true;
  // The link the event is on: the first A or AREA element with an href on its composed path,
  // resolved against the document's base; none for a download link or one that is not http(s).
  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const entry of path) {
      if (!entry || !entry.nodeName) continue;
      const name = String(entry.nodeName).toUpperCase();
      if (name !== 'A' && name !== 'AREA') continue;
      if (typeof entry.hasAttribute !== 'function' || !entry.hasAttribute('href')) continue;
      if (entry.hasAttribute('download')) return null;
      let url;
      try {
        url = new URL(entry.getAttribute('href'), document.baseURI);
      } catch (e) {
        return null;
      }
      if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
      return url.href;
    }
    return null;
  }
  function onClick(event) {
    if (event.defaultPrevented) return;
    const wanted = (event.type === 'click' && event.button === 0 && event.metaKey) ||
                   (event.type === 'auxclick' && event.button === 1);
    if (!wanted) return;
    const link = linkOf(event);
    if (link === null) return;
    event.preventDefault();
    window.open(link, '_blank', 'noopener');
  }
  window.addEventListener('click', onClick, false);
  window.addEventListener('auxclick', onClick, false);
})();)js";

}  // namespace

const std::string& link_click_script() {
  static const std::string script(kLinkClickScript);
  return script;
}

std::string page_scripts() {
  std::string scripts(kPageFlagScript);
  scripts += '\n';
  scripts += link_click_script();
  return scripts;
}

NewWindow answer_new_window(Host& host, std::string_view id, bool is_private,
                            const orvex_native_views::NewWindowRequest& request, orvex_native_views::PopupSite& site) {
  const bool sized = request.features.sized();
  if (!seams::leaves_arc(host)->browser_on_new_window(host, id, request.url, sized)) return NewWindow::Deny;
  if (!is_private) return NewWindow::Allow;
  return popup_window::open(host, id, request.url, site) ? NewWindow::Built : NewWindow::Deny;
}

void configure(orvex_native_views::ViewSpec& spec, Host& host, std::string_view id) {
  const bool is_private = private_store::store_of(host, id).has_value();
  const std::weak_ptr<Host> weak = host.arc();
  const std::string window(id);
  spec.new_window = [weak, window, is_private](const orvex_native_views::NewWindowRequest& request,
                                                orvex_native_views::PopupSite& site) {
    const std::shared_ptr<Host> held = weak.lock();
    if (!held) return NewWindow::Deny;
    return answer_new_window(*held, window, is_private, request, site);
  };
  // The toolkit's own pop-ups navigate as pop-ups of this window.
  spec.popup_navigation = [weak, window](std::string_view url) {
    const std::shared_ptr<Host> held = weak.lock();
    return held && held->window_hooks().allows_navigation(window, url, true);
  };
  spec.title_changed = [weak, window](std::string_view title) {
    if (const std::shared_ptr<Host> held = weak.lock()) {
      seams::leaves_arc(*held)->browser_set_page_title(*held, window, title);
    }
  };
}

orvex_json::Value about(std::string_view shell_version) {
  namespace agent = orvex_native_views::safari_agent_adapter;
  orvex_json::Object out;
  out.push_back("engine", orvex_json::Value(std::string(shell_version) + " (the system's)"));
  out.push_back("safariVersion", orvex_json::Value(agent::safari_version()));
  out.push_back("userAgent", orvex_json::Value(agent::user_agent()));
  out.push_back("popups", orvex_json::Value(std::string(kPopups)));
  return orvex_json::Value(std::move(out));
}

}  // namespace orvex_windows::windows::browser_engine
