// The application handle of the web-view shell, as the host's services see it.
//
// The shell hands its handle to the core once it runs; until then there is none, and services
// that would reach a page do without. Implemented by the web-view layer.
#pragma once

#include <string_view>

namespace orvex_host::app {

class App {
 public:
  virtual ~App() = default;

  // Delivers the web-view event named `event` to the web view labelled `webview_label`, with
  // `payload_json` (one JSON document, as text) as its payload. False when it could not be
  // delivered (no such view, the view is gone). Called from any thread.
  virtual bool emit_to(std::string_view webview_label, std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace orvex_host::app
