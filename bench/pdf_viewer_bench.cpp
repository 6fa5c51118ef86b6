// The PDF viewer on WebKitGTK under an X display, each side in a view of its own on one web
// context that answers "wmpdf" through the viewer's real handler (a registry holding the PDF
// windows, the documents real files):
//   - first page painted, a 100-page PDF: ours loads "wmpdf://<id>/" (the viewer page, PDF.js and
//     its worker from the program, the document from its file) until the first page is drawn;
//     bare loads a page of PDF.js alone (same embedded renderer and worker, the same document bytes
//     from memory through a scheme of the bench's own) that draws page 1. Goal: ≤ 1.2× bare.
//   - a 50 MB "/document.pdf": one page fetches it from the viewer's scheme, and the same file from
//     nginx on 127.0.0.1. Goal: ≤ 1.5× nginx.
// Run by hand:
//   NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/bench_pdf_viewer
//
// Counters, in milliseconds: "ours_"/"bare_" p50 and p95; "ratio": the sum of ours over the sum of
// bare; "ratio_p95": their p95s.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "desktop/canvas/pdf_assets.h"
#include "desktop/canvas/pdf_viewer.h"
#include "desktop/native-views/gtk/ui_scheme.h"
#include "desktop/settings/store.h"
#include "desktop/windows/windows.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/pdf_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace bg = orvex_bench::gtk;

// The bare side's files, from memory: PDF.js, its worker, the document, and its page.
struct BareFiles {
  std::string document;
  std::string page;
};

void answer_bare(WebKitURISchemeRequest* request, gpointer data) {
  const BareFiles& files = *static_cast<const BareFiles*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::string_view bytes;
  const char* type = "text/javascript";
  if (path == "/pdf.min.js") bytes = *orvex_canvas::pdf::embedded_file("pdfjs/build/pdf.min.js");
  else if (path == "/pdf.worker.min.js") bytes = *orvex_canvas::pdf::embedded_file("pdfjs/build/pdf.worker.min.js");
  else if (path == "/doc.pdf") bytes = files.document, type = "application/pdf";
  else bytes = files.page, type = "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type);
  g_object_unref(stream);
}

constexpr const char* kBarePage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="barepdf://x/pdf.min.js"></script></head><body><script>
(async () => {
  const worker = await fetch('barepdf://x/pdf.worker.min.js').then((r) => r.blob());
  pdfjsLib.GlobalWorkerOptions.workerSrc = URL.createObjectURL(worker);
  const bytes = new Uint8Array(await fetch('barepdf://x/doc.pdf', {cache: 'no-store'}).then((r) => r.arrayBuffer()));
  const doc = await pdfjsLib.getDocument({data: bytes, isEvalSupported: false}).promise;
  const page = await doc.getPage(1);
  const viewport = page.getViewport({scale: devicePixelRatio || 1});
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  document.body.appendChild(canvas);
  await page.render({canvasContext: canvas.getContext('2d'), viewport}).promise;
  document.body.setAttribute('data-drawn', '1');
})();
</script></body></html>)";

// One web context for both sides: the program's schemes with the viewer's handler, and "barepdf".
struct Stage {
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings;
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry = orvex_windows::windows::WindowRegistry::create();
  std::shared_ptr<const orvex_native_views::SchemeHandler> handler;
  BareFiles bare;
  WebKitWebContext* context = nullptr;

  explicit Stage(const fs::path& home) {
    settings = orvex_settings::settings::SettingsStore::empty(home / "settings.json");
    host->set_settings(settings.get());
    host->put_state(registry);
    handler = std::make_shared<const orvex_native_views::SchemeHandler>(orvex_canvas::pdf::scheme_handler(host));
    fs::create_directories(home / "dist");
    auto assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(home / "dist");
    const std::string base = (home / "webkit").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                     "base-cache-directory", base.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    orvex_native_views::gtk::SchemeLookup pdf;
    pdf.handler = [this] { return handler; };
    orvex_native_views::gtk::register_schemes(context, assets, {}, std::move(pdf));
    webkit_web_context_register_uri_scheme(context, "barepdf", answer_bare, &bare, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "barepdf");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "barepdf");
    bare.page = kBarePage;
  }

  void pdf_window(const std::string& id, const fs::path& path) {
    auto state = registry->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = id;
    w.kind = orvex_desktop_model::WindowKind::Pdf;
    w.url = path.string();
    state->windows.push_back(std::move(w));
  }
};

// A view in a shown window of its own.
struct View {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  explicit View(WebKitWebContext* context) {
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
  }
  ~View() { gtk_widget_destroy(window); }
};

// Runs an async function body in the page; true when it answered.
bool call(WebKitWebView* view, const std::string& body, std::string_view bench) {
  bool done = false;
  bool ok = false;
  struct Back {
    bool* done;
    bool* ok;
  } back{&done, &ok};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* b = static_cast<Back*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        *b->ok = value != nullptr;
        if (error != nullptr) {
          std::fprintf(stderr, "script failed: %s\n", error->message);
          g_error_free(error);
        }
        if (value != nullptr) g_object_unref(value);
        *b->done = true;
      },
      &back);
  bg::loop_until([&] { return done; }, bench);
  return ok;
}

void load(WebKitWebView* view, const std::string& uri, std::string_view bench) {
  webkit_web_view_load_uri(view, uri.c_str());
  bg::loop_until([&] { return webkit_web_view_is_loading(view) == FALSE; }, bench);
}

constexpr const char* kUntilDrawn =
    "return await new Promise((done) => { const look = () => document.querySelector('[data-drawn]') ? done(true)"
    " : setTimeout(look, 1); look(); });";

void BM_PdfViewerFirstPagePainted(benchmark::State& state) {
  const fs::path home = getenv("HOME");
  Stage stage(home);
  const fs::path doc = home / "hundred.pdf";
  if (!orvex_testing::write_pdf(doc, 100)) {
    orvex_bench::fail(state, "cairo wrote no PDF");
    return;
  }
  stage.bare.document = orvex_testing::read_file(doc);
  stage.pdf_window("p1", doc);
  std::vector<double> ours;
  std::vector<double> bare;
  int round = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool mine = (side == 0) == (round % 2 == 0);
      View v(stage.context);
      const auto start = bg::Clock::now();
      load(v.view, mine ? "wmpdf://p1/" : "barepdf://x/index.html", "first page");
      call(v.view, kUntilDrawn, "first page");
      (mine ? ours : bare).push_back(bg::seconds_since(start));
    }
    ++round;
  }
  bg::report(state, "ours_", ours);
  bg::report(state, "bare_", bare);
  bg::report_ratio(state, ours, bare);
}
BENCHMARK(BM_PdfViewerFirstPagePainted)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PdfViewerDocument50MB(benchmark::State& state) {
  const fs::path home = getenv("HOME");
  Stage stage(home);
  orvex_testing::Nginx nginx(orvex_testing::Nginx::Options{
      .server_config = "location / { add_header Access-Control-Allow-Origin * always; }"});
  std::string bytes = "%PDF-1.7\n";
  bytes += orvex_testing::random_bytes(50 * 1024 * 1024, 7);
  const fs::path doc = home / "big.pdf";
  orvex_testing::write_file(doc, bytes);
  orvex_testing::write_file(nginx.root() / "big.pdf", bytes);
  stage.pdf_window("big", doc);
  View v(stage.context);
  // A page of the scheme's own origin that is not the viewer (which would open the document too).
  load(v.view, "wmpdf://big/none", "document");
  const auto fetch = [](const std::string& url) {
    return "const r = await fetch('" + url + "', {cache: 'no-store'}); const b = await r.arrayBuffer();"
           " if (b.byteLength < 52428800) throw new Error('short: ' + b.byteLength); return b.byteLength;";
  };
  const std::string ours_script = fetch("wmpdf://big/document.pdf");
  const std::string bare_script = fetch(nginx.url("/big.pdf"));
  std::vector<double> ours;
  std::vector<double> bare;
  int round = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool mine = (side == 0) == (round % 2 == 0);
      const auto start = bg::Clock::now();
      if (!call(v.view, mine ? ours_script : bare_script, "document")) orvex_bench::fail(state, "the fetch failed");
      (mine ? ours : bare).push_back(bg::seconds_since(start));
    }
    ++round;
  }
  bg::report(state, "ours_", ours);
  bg::report(state, "bare_", bare);
  bg::report_ratio(state, ours, bare);
}
BENCHMARK(BM_PdfViewerDocument50MB)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-bench-pdf-viewer", [](const fs::path&) {
    benchmark::RunSpecifiedBenchmarks();
  });
}
