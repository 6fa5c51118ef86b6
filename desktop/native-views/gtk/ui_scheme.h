// The schemes the web contexts answer themselves: "wm" serves the UI's own files from the
// frontend assets; "wmbg" (the workspace backgrounds), "wmpdf" (the PDF viewer) and "wmapp" (the
// packages' own files) are answered by the handlers the program set. A missing file of "wm" is a
// 404 with an empty body, so the page stays blank instead of showing WebKit's error page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/api.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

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

// What a request of a handled scheme ("wmbg", "wmpdf", "wmapp") asks the layer, on the main thread when the
// request comes in: the handler set now (null or empty: none, the request answers 404) and the
// label of the web view that asked (empty for a view that is none of the layer's).
struct SchemeLookup {
  std::function<std::shared_ptr<const SchemeHandler>()> handler;
  std::function<std::string(WebKitWebView*)> label_of;
};

// Main thread: registers the schemes on `context`, marks "wm" secure, local and CORS-enabled and
// "wmpdf" secure and CORS-enabled. `assets`, `background` and `pdf` are kept for the life of the
// process (the context lives that long). A handler runs on a GLib worker thread and its body is
// read there as WebKit asks for it, so neither a slow file nor a large one holds the main thread;
// the request is finished on the main thread.
void register_schemes(WebKitWebContext* context, std::shared_ptr<const orvex_desktop::run_context::Assets> assets,
                      SchemeLookup background = {}, SchemeLookup pdf = {}, SchemeLookup app = {});

}  // namespace orvex_native_views::gtk
