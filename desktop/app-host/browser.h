// A package's own browser views (`app.browser`): browser windows of the workbench that the package
// opened, recorded as its own, which it navigates, steps through their history, reloads, hides and
// shows, closes and runs scripts in. Every op but open first checks the "web" permission and that
// the view is one the package opened; every address a package loads is checked against the hosts
// its "web" permission names.
//
// A view can leave those hosts without the package asking: a link the person follows, a server's
// redirect, a page's own script. So the ops that act inside the view's page (evaluating a script,
// a history step, a reload) also check the host the view is on now, by the address the window
// record keeps of its committed page, and a script evaluated there carries the same check into
// the page, where it runs in one turn with the script itself: between the record's check and the
// script's run the page may have moved on. A view out of the hosts answers "browser denied: the
// view is on <host>". Navigating is not held back by the host the view is on: its target is
// checked, and that is how a package brings a view back. A history step's target is checked as a
// navigation's: the entry of the view's back-forward list it would go to must be on the hosts,
// else it is refused as navigating there would be.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::browser {

// The hosts the views of the package may load, trimmed; none when any host is allowed (the "web"
// permission is a boolean, or a scope whose list is empty).
std::optional<std::vector<std::string>> scope_hosts(const AppCtx& ctx);

// Succeeds when the package's views may load `url`: any address when no hosts are listed, else an
// absolute URL whose host equals a listed one, ignoring ASCII case (a listed host does not admit
// its subdomains). Otherwise the plain error "browser denied: <url> is not in this app's web host
// scope".
std::expected<void, orvex_v8::OpError> web_host_allowed(const AppCtx& ctx, std::string_view url);

// Succeeds when the package has the "web" permission (else the coded "denied" "browser control:
// needs "web" permission") and the registry records it as the owner of the view (else the plain
// error "browser control denied: view <quoted id> is not one this app opened").
std::expected<void, orvex_v8::OpError> browser_guard(const AppCtx& ctx, std::string_view view_id);

// Succeeds when any host is allowed, or the page the view's record shows is on a listed host;
// otherwise the plain error "browser denied: the view is on <host>" (the whole address when it
// has no host).
std::expected<void, orvex_v8::OpError> view_in_scope(const AppCtx& ctx, std::string_view view_id);

// The prefix of a denial that a guarded script throws from inside the page, followed by the host.
inline constexpr std::string_view kOffScope = "\x01orvex-view-off-scope\x01";
// `script` behind a check, made in the page as the script runs, that the page is on one of
// `hosts`: otherwise it throws `kOffScope` and the page's host before the script starts. The
// script keeps its own value (its last expression), `this` and scope of its own.
std::string guarded_script(const std::vector<std::string>& hosts, std::string_view script);

// Gives the seven browser ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::browser
