// The schemes the web contexts answer themselves: "wm" serves the UI's own files from the
// frontend assets, and the package, background and PDF schemes answer "not found" until their
// owners serve them. A missing file is a 404 with an empty body, so the page stays blank instead
// of showing WebKit's error page.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace orvex_desktop::run_context {
class Assets;
}

namespace orvex_native_views::gtk {

// The asset key of a "wm" address: what follows "wm://ui/" up to a query or fragment; none for
// an address of another host.
std::optional<std::string_view> ui_asset_key(std::string_view uri);

// The MIME type for an asset key, from the extension of the file it is answered from (the bare
// root is the index entry page; "application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view key);

// Main thread: registers the schemes on `context` and marks "wm" secure, local and CORS-enabled.
// `assets` is kept for the life of the process (the context lives that long).
void register_schemes(WebKitWebContext* context, std::shared_ptr<const orvex_desktop::run_context::Assets> assets);

}  // namespace orvex_native_views::gtk
