// The PDF viewer: every request under "wmpdf://<window id>/" is answered here. The page is the
// viewer template with the window's document description put in; its scripts and the PDF.js
// renderer are files built into the program; a local document's bytes are streamed from its file.
//
// Each request describes the window afresh (its registry `url` within the workspace root), so a
// document that changed since the window opened is checked again, and nothing is cached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/canvas/pdf_sources.h"
#include "desktop/canvas/scheme_response.h"
#include "desktop/native-views/api.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_canvas::pdf {

using orvex_host::host::Host;
using scheme::Response;

inline constexpr std::string_view kScheme = "wmpdf";

// One request of the scheme as the web view shell hands it over.
struct Request {
  std::string url;  // "wmpdf://<window id>/<path>"
};

// The viewer page's HTML: the template built into the program with the description, as JSON
// ("null" when it cannot be written) and every "</" in it written "<\/", in place of the
// placeholder "\"__PDF_DESCRIPTION__\"".
std::string viewer_html(const PdfDescription& description);

// A response with Content-Type `content_type` and Cache-Control "no-store".
Response respond(std::uint16_t status, std::string_view content_type, std::string body);

// The answer for "/document.pdf" of a described document: 422 with the description's problem, 404
// "not a local PDF" for a remote one, 500 with the message of `io_problem` when the file cannot be
// opened or read now, else 200 "application/pdf" with the file's bytes, streamed.
Response document(const PdfDescription& description);

// Answers one request: 404 "no PDF window " + host when no PDF window has that id (or there is no
// registry); the viewer page for "", "/" and "/index.html"; the document for "/document.pdf"; the
// viewer's own scripts ("/viewer.js", "/pdf_comments.js") and the renderer's files
// ("/pdfjs/<path>"); 404 "not found" for any other path. The query is ignored.
Response serve(Host& host, const Request& request);

// The native views' handler of the scheme: each request answered by `serve` on the host while it
// lives (404 once it is gone), a file's bytes read in chunks as the view asks for them. Called off
// the main thread, as the views call it.
orvex_native_views::SchemeHandler scheme_handler(std::weak_ptr<Host> host);

}  // namespace orvex_canvas::pdf
