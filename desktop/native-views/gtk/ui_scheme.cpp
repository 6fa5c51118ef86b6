#include "desktop/native-views/gtk/ui_scheme.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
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

// ---- "wmbg", "wmpdf": a handler's answer, its body read as WebKit asks for it ----

// A GInputStream over a `BodyReader`. The reader runs only in the synchronous read, which the
// asynchronous one runs on a GLib worker thread, one at a time, so it never runs on the main thread.
struct Body {
  BodyReader reader;
  std::string pending;  // the last chunk read, handed out from `offset`
  std::size_t offset = 0;
};

struct ReaderStream {
  GInputStream parent;
  Body* body;
};
struct ReaderStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ReaderStream, reader_stream, G_TYPE_INPUT_STREAM)

gssize reader_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  Body& body = *reinterpret_cast<ReaderStream*>(stream)->body;
  if (body.offset >= body.pending.size()) {
    if (!body.reader) return 0;
    std::expected<std::string, std::string> next = body.reader();
    if (!next) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", next.error().c_str());
      return -1;
    }
    if (next->empty()) {
      body.reader = nullptr;  // the end: the reader (and what it holds open) goes now
      return 0;
    }
    body.pending = std::move(*next);
    body.offset = 0;
  }
  const std::size_t n = std::min<std::size_t>(count, body.pending.size() - body.offset);
  std::memcpy(buffer, body.pending.data() + body.offset, n);
  body.offset += n;
  return static_cast<gssize>(n);
}

gboolean reader_stream_close(GInputStream* stream, GCancellable*, GError**) {
  Body& body = *reinterpret_cast<ReaderStream*>(stream)->body;
  body.reader = nullptr;
  body.pending.clear();
  body.offset = 0;
  return TRUE;
}

void reader_stream_finalize(GObject* object) {
  delete reinterpret_cast<ReaderStream*>(object)->body;
  G_OBJECT_CLASS(reader_stream_parent_class)->finalize(object);
}

// Where an asynchronous read puts its bytes.
struct ReadInto {
  void* buffer;
  gsize count;
};

void release_read_into(gpointer data) { delete static_cast<ReadInto*>(data); }

void read_in_thread(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
  const auto& into = *static_cast<ReadInto*>(data);
  GError* error = nullptr;
  const gssize n = reader_stream_read(G_INPUT_STREAM(source), into.buffer, into.count, cancellable, &error);
  if (n < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, n);
  }
}

// WebKit reads the body in pieces of 8 KiB: bytes already read from the reader are handed out at
// once, and only a read that needs the reader again goes to a worker thread, so a large body costs
// one thread hop per chunk of the reader's, not one per piece.
void reader_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                              GAsyncReadyCallback callback, gpointer user_data) {
  Body& body = *reinterpret_cast<ReaderStream*>(stream)->body;
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_set_priority(task, priority);
  if (body.offset < body.pending.size() || !body.reader) {
    const std::size_t n = std::min<std::size_t>(count, body.pending.size() - body.offset);
    if (n > 0) std::memcpy(buffer, body.pending.data() + body.offset, n);
    body.offset += n;
    g_task_return_int(task, static_cast<gssize>(n));
  } else {
    g_task_set_task_data(task, new ReadInto{buffer, count}, release_read_into);
    g_task_run_in_thread(task, read_in_thread);
  }
  g_object_unref(task);
}

gssize reader_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void reader_stream_class_init(ReaderStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = reader_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = reader_stream_read;
  G_INPUT_STREAM_CLASS(klass)->read_async = reader_stream_read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = reader_stream_read_finish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = reader_stream_close;
}

void reader_stream_init(ReaderStream* self) { self->body = new Body(); }

GInputStream* reader_stream_new(BodyReader reader) {
  auto* stream = static_cast<ReaderStream*>(g_object_new(reader_stream_get_type(), nullptr));
  stream->body->reader = std::move(reader);
  return G_INPUT_STREAM(stream);
}

// One request of a handled scheme between the main thread and the worker that runs the handler.
struct HandlerJob {
  WebKitURISchemeRequest* request = nullptr;  // a reference of its own
  std::shared_ptr<const SchemeHandler> handler;
  SchemeRequest asked;
  SchemeResponse answer;
  ~HandlerJob() { g_object_unref(request); }
};

void release_job(gpointer data) { delete static_cast<HandlerJob*>(data); }

void run_handler_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<HandlerJob*>(data);
  try {
    job.answer = (*job.handler)(job.asked);
  } catch (const std::exception&) {
    job.answer = SchemeResponse{};  // an answer that cannot be made is "not found"
  }
  g_task_return_boolean(task, TRUE);
}

// Main thread: sends the handler's answer.
void finish_handler_job(GObject*, GAsyncResult* result, gpointer) {
  auto& job = *static_cast<HandlerJob*>(g_task_get_task_data(G_TASK(result)));
  SchemeResponse& answer = job.answer;
  const bool has_body = static_cast<bool>(answer.body);
  GInputStream* stream = has_body ? reader_stream_new(std::move(answer.body)) : g_memory_input_stream_new();
  const gint64 length = has_body ? static_cast<gint64>(answer.length) : 0;
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, answer.status, answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(job.request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void answer_handled(WebKitURISchemeRequest* request, gpointer data) {
  const SchemeLookup& lookup = *static_cast<const SchemeLookup*>(data);
  std::shared_ptr<const SchemeHandler> handler = lookup.handler ? lookup.handler() : nullptr;
  if (!handler || !*handler) {
    finish_not_found(request);
    return;
  }
  auto* job = new HandlerJob();
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  job->handler = std::move(handler);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  job->asked.uri = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) job->asked.range = range;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view != nullptr && lookup.label_of) job->asked.label = lookup.label_of(view);
  GTask* task = g_task_new(nullptr, nullptr, finish_handler_job, nullptr);
  g_task_set_task_data(task, job, release_job);
  g_task_run_in_thread(task, run_handler_job);
  g_object_unref(task);
}

void release_lookup(gpointer data) { delete static_cast<SchemeLookup*>(data); }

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

void register_schemes(WebKitWebContext* context, std::shared_ptr<const Assets> assets, SchemeLookup background,
                      SchemeLookup pdf, SchemeLookup app) {
  webkit_web_context_register_uri_scheme(context, "wm", answer_ui, new std::shared_ptr<const Assets>(std::move(assets)),
                                         release_assets);
  webkit_web_context_register_uri_scheme(context, "wmbg", answer_handled, new SchemeLookup(std::move(background)),
                                         release_lookup);
  webkit_web_context_register_uri_scheme(context, "wmpdf", answer_handled, new SchemeLookup(std::move(pdf)),
                                         release_lookup);
  webkit_web_context_register_uri_scheme(context, "wmapp", answer_handled, new SchemeLookup(std::move(app)),
                                         release_lookup);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "wm");
  webkit_security_manager_register_uri_scheme_as_local(security, "wm");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wm");
  // The PDF viewer fetches its document and the renderer's files from its own scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, "wmpdf");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wmpdf");
}

}  // namespace orvex_native_views::gtk
