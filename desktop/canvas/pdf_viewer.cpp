#include "desktop/canvas/pdf_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "desktop/canvas/pdf_assets.h"
#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/url/url.h"

namespace orvex_canvas::pdf {
namespace {

constexpr std::string_view kLogTarget = "orvex_canvas::pdf";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kPlaceholder = "\"__PDF_DESCRIPTION__\"";
constexpr std::string_view kRendererPrefix = "/pdfjs/";

struct FileType {
  std::string_view extension;
  std::string_view type;
};

// The content types of the viewer's own files and the renderer's, by extension, in byte order.
constexpr std::array<FileType, 5> kFileTypes = {{
    {"bcmap", "application/octet-stream"},
    {"js", "text/javascript; charset=utf-8"},
    {"pfb", "application/octet-stream"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
}};
static_assert(orvex_text::strictly_sorted(kFileTypes, &FileType::extension));

std::string_view type_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // The licence files have no extension.
  if (dot == std::string_view::npos) return kText;
  const FileType* found = orvex_text::find_sorted(kFileTypes, name.substr(dot + 1), &FileType::extension);
  return found != nullptr ? found->type : std::string_view("application/octet-stream");
}

// The viewer's own scripts, served at the top of the scheme; the template is only served filled in.
constexpr std::array<std::string_view, 2> kOwnScripts = {"pdf_comments.js", "viewer.js"};

Response embedded(std::string_view key) {
  const std::optional<std::string_view> bytes = embedded_file(key);
  if (!bytes) return respond(404, kText, "not found");
  return respond(200, type_of(key), std::string(*bytes));
}

Response no_window(std::string_view host) { return respond(404, kText, "no PDF window " + std::string(host)); }

}  // namespace

std::string viewer_html(const PdfDescription& description) {
  std::string json;
  try {
    json = orvex_json::to_json(description);
  } catch (const std::exception&) {
    json = "null";
  }
  // The description sits inside a script element: "</" written "<\/" cannot end it.
  std::string escaped;
  escaped.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    escaped.push_back(json[i]);
    if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') escaped.push_back('\\');
  }
  std::string page(embedded_file("viewer.html").value_or(""));
  const std::size_t at = page.find(kPlaceholder);
  if (at == std::string::npos) {
    ORVEX_LOG_ERROR(kLogTarget, "the viewer template has no description placeholder");
    return page;
  }
  page.replace(at, kPlaceholder.size(), escaped);
  return page;
}

Response respond(std::uint16_t status, std::string_view content_type, std::string body) {
  Response out;
  out.status = status;
  out.headers = {{"Content-Type", std::string(content_type)}, {"Cache-Control", "no-store"}};
  out.body = std::move(body);
  return out;
}

Response document(const PdfDescription& description) {
  if (description.error) return respond(422, kText, description.error->message);
  if (!description.path) return respond(404, kText, "not a local PDF");
  const std::filesystem::path path(*description.path);
  auto failed = [&](int error) {
    return respond(500, kText, io_problem(path, std::error_code(error, std::system_category())).message);
  };
  // Non-blocking, so that a FIFO put in the file's place cannot hold the request.
  orvex_fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto first = scheme::first_chunk(fd.get(), 0, size);
  if (!first) return failed(first.error());
  Response out = respond(200, "application/pdf", std::string());
  out.headers.emplace_back("Content-Length", std::to_string(size));
  out.body = scheme::FileStream(std::move(fd), 0, size, std::move(*first));
  return out;
}

Response serve(Host& host, const Request& request) {
  auto url = orvex_url::parse(request.url);
  const std::string id = url && url->host() ? std::string(*url->host()) : std::string();
  std::optional<std::string> source;
  {
    // Quietly: without a registry no window is a PDF window.
    auto* registry = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(host);
    if (registry == nullptr || !*registry) return no_window(id);
    auto state = (*registry)->lock();
    const orvex_desktop_model::WindowInfo* record = state->find(id);
    if (record == nullptr || record->kind != orvex_desktop_model::WindowKind::Pdf) return no_window(id);
    source = record->url.value_or("");
  }
  // The path without its query (the URL parser keeps those apart).
  const std::string path = url ? std::string(url->path()) : std::string();
  if (path.empty() || path == "/" || path == "/index.html") {
    const PdfDescription described = describe(id, *source, orvex_windows::api::workspace_root(host));
    return respond(200, "text/html; charset=utf-8", viewer_html(described));
  }
  if (path == "/document.pdf") return document(describe(id, *source, orvex_windows::api::workspace_root(host)));
  const std::string_view own = std::string_view(path).substr(1);
  for (std::string_view script : kOwnScripts) {
    if (own == script) return embedded(script);
  }
  if (path.starts_with(kRendererPrefix)) {
    // Only the renderer's files: a key with ".." or an empty part names none of them anyway.
    return embedded("pdfjs/" + path.substr(kRendererPrefix.size()));
  }
  return respond(404, kText, "not found");
}

orvex_native_views::SchemeHandler scheme_handler(std::weak_ptr<Host> weak) {
  return [weak = std::move(weak)](const orvex_native_views::SchemeRequest& request) {
    const std::shared_ptr<Host> host = weak.lock();
    if (!host) return orvex_native_views::SchemeResponse{};
    return scheme::to_native(serve(*host, {request.uri}));
  };
}

}  // namespace orvex_canvas::pdf
