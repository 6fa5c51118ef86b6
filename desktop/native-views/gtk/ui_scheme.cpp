#include "desktop/native-views/gtk/ui_scheme.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "desktop/native-views/ui_pages.h"
#include "desktop/shell/run_context/assets.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_native_views::gtk {
namespace {

using orvex_desktop::run_context::Asset;
using orvex_desktop::run_context::Assets;

struct Mime {
  std::string_view extension;
  std::string_view type;
};

// By extension, in byte order.
constexpr std::array<Mime, 20> kMimeTypes = {{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};
static_assert(orvex_text::strictly_sorted(kMimeTypes, &Mime::extension));

// The schemes that exist but serve nothing yet.
constexpr std::array<const char*, 3> kUnservedSchemes = {"wmapp", "wmbg", "wmpdf"};

void finish_not_found(WebKitURISchemeRequest* request) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void release_asset(gpointer data) { delete static_cast<Asset*>(data); }

void answer_ui(WebKitURISchemeRequest* request, gpointer data) {
  const Assets& assets = **static_cast<std::shared_ptr<const Assets>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<std::string_view> key = ui_asset_key(uri != nullptr ? uri : "");
  Asset asset = key ? assets.get(*key) : nullptr;
  if (!asset) {
    finish_not_found(request);
    return;
  }
  // The bytes stay owned by the shared asset until WebKit has read them.
  auto* held = new Asset(asset);
  GBytes* bytes = g_bytes_new_with_free_func(asset->data(), asset->size(), release_asset, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_type_for(*key)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void answer_unserved(WebKitURISchemeRequest* request, gpointer) { finish_not_found(request); }

void release_assets(gpointer data) { delete static_cast<std::shared_ptr<const Assets>*>(data); }

}  // namespace

std::optional<std::string_view> ui_asset_key(std::string_view uri) {
  if (!uri.starts_with(ui_url::kBase)) return std::nullopt;
  std::string_view key = uri.substr(ui_url::kBase.size());
  key = key.substr(0, std::min(key.find('?'), key.find('#')));
  return key;
}

std::string_view mime_type_for(std::string_view key) {
  // The type is the served file's: the bare root is answered from the index entry page.
  key.remove_prefix(std::min(key.find_first_not_of('/'), key.size()));
  if (key.empty()) key = orvex_desktop::run_context::kIndexEntryPage;
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = orvex_text::ascii_lower(name.substr(dot + 1));
  const Mime* found = orvex_text::find_sorted(kMimeTypes, std::string_view(extension), &Mime::extension);
  return found != nullptr ? found->type : "application/octet-stream";
}

void register_schemes(WebKitWebContext* context, std::shared_ptr<const Assets> assets) {
  webkit_web_context_register_uri_scheme(context, "wm", answer_ui, new std::shared_ptr<const Assets>(std::move(assets)),
                                         release_assets);
  for (const char* scheme : kUnservedSchemes) {
    webkit_web_context_register_uri_scheme(context, scheme, answer_unserved, nullptr, nullptr);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "wm");
  webkit_security_manager_register_uri_scheme_as_local(security, "wm");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wm");
}

}  // namespace orvex_native_views::gtk
