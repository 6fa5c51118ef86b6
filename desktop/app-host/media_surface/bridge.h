// The bridge between a media surface's page and the core. Evaluated into the surface's start page
// once it has loaded, just before the package's surface script, it gives that script the frozen
// global `window.orvex` (post messages to the package, hear its messages, ask for OAuth access
// tokens, register activation and close handlers) and gives the core the frozen global
// `window.__orvexSurface`, through which the core delivers, drains, activates, closes and answers
// token requests. The page has no channel of its own to the core: what the surface says waits in
// the bridge's outbox (500 entries at most, the oldest dropped) until the session's pump drains it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex_app_host::media_surface::bridge {

// The bridge text, evaluated as one script; a page that has `window.orvex` already is left alone.
std::string_view script();

// The core's calls into the bridge.
// Takes every outbox entry: a JSON text of an array.
inline constexpr std::string_view kDrain = "window.__orvexSurface.drain()";
// Runs the surface script's activation handlers (evaluated as a user gesture).
inline constexpr std::string_view kActivate = "window.__orvexSurface.activate()";
// Runs the surface script's close handlers.
inline constexpr std::string_view kClose = "window.__orvexSurface.close()";
// Hands the package's message text to the surface script's message listeners.
std::string deliver(std::string_view message_text);
// Resolves the surface's token request `id` with the access token.
std::string token(std::uint64_t id, std::string_view access_token);
// Rejects the surface's token request `id` with an Error of that message and code.
std::string token_failed(std::uint64_t id, std::string_view code, std::string_view message);

}  // namespace orvex_app_host::media_surface::bridge
