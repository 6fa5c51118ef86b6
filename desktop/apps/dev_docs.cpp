#include "desktop/apps/dev_docs.h"

#include <array>
#include <string>

#include "desktop/apps/docs_texts.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::dev_docs {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::array<std::string_view, 1> kBuild = {"desktop/apps/docs/build-a-package.md"};
constexpr std::array<std::string_view, 1> kDevelopment = {"desktop/apps/docs/package-development.md"};
constexpr std::array<std::string_view, 1> kTools = {"desktop/apps/docs/tools.md"};
constexpr std::array<std::string_view, 1> kOAuth = {"desktop/apps/docs/oauth.md"};
constexpr std::array<std::string_view, 1> kMediaSurface = {"desktop/apps/docs/media-surface.md"};
constexpr std::array<std::string_view, 1> kStyle = {"desktop/apps/docs/style-guide.md"};
constexpr std::array<std::string_view, 2> kPerformance = {"desktop/apps/docs/performance-telemetry.md",
                                                          "desktop/apps/docs/self-diagnostics.md"};
constexpr std::array<std::string_view, 1> kAppApi = {"orvex-runtime/app.d.ts"};
constexpr std::array<std::string_view, 1> kWmApi = {"orvex-runtime/wm.d.ts"};
constexpr std::array<std::string_view, 4> kHnSearch = {
    "desktop/apps/docs/examples/hn-search/manifest.json", "desktop/apps/docs/examples/hn-search/main.ts",
    "desktop/apps/docs/examples/hn-search/main.test.ts", "desktop/apps/docs/examples/hn-search/ui/index.html"};
constexpr std::array<std::string_view, 3> kMarkdown = {"desktop/apps/docs/examples/markdown/manifest.json",
                                                       "desktop/apps/docs/examples/markdown/main.ts",
                                                       "desktop/apps/docs/examples/markdown/main.test.ts"};

constexpr std::array<DocTopic, 11> kTopics = {{
    {"build-a-package", "Build a package",
     "start here: the manifest, permissions, the window, app.ai, app.store, tests, the reload loop, approvals and "
     "publishing",
     kBuild},
    {"package-development", "Developing a package inside Orvex",
     "the full guide: create, link, reload stages, permissions, secrets, OAuth, app.ai, failures, testing, publishing",
     kDevelopment},
    {"tools", "Command-line tools in packages (wm.tools)",
     "declare jq, ripgrep, qpdf, typst, duckdb, yq, uv or a macOS built-in in tools; how Orvex runs it by absolute "
     "path, the signed registry, installing and removing",
     kTools},
    {"oauth", "Sign-in with a provider (OAuth) and keys",
     "the callback (redirect URI) to register, declaring a provider, registering an app with a provider, "
     "connect/status/disconnect, pasted keys",
     kOAuth},
    {"media-surface", "Media surfaces: DRM streaming SDKs in a package (app.mediaSurface)",
     "a hidden webview on your https page for SDKs that play protected streams: the manifest, the API, lifecycle, "
     "messages, the OAuth token hand-off, the click rule, finding hosts, FairPlay, troubleshooting and a worked example",
     kMediaSurface},
    {"style-guide", "Designing a Orvex package",
     "how a package must look and behave: the nine rules, type sizes, colours, parts and words", kStyle},
    {"performance", "Why it was slow: traces, timings and self-diagnostics",
     "the perf permission: wm.perf.* reads, trace files, perf.diagnose and the read-only self-diagnostics task",
     kPerformance},
    {"app-api", "The app global (app.d.ts)",
     "everything main.ts can call: app.define, app.fetch, app.ai, app.store, app.secrets, app.ui and the hooks", kAppApi},
    {"wm-api", "The wm API (wm.d.ts)",
     "every wm.* command a person, an agent or a package's window can call; long, so it comes in pages", kWmApi},
    {"example-hn-search", "Worked example: HN Search",
     "a small complete package: an HTTP API behind a permission, a secret, a window, and its tests", kHnSearch},
    {"example-markdown", "Worked example: Markdown",
     "a larger package: files in the workspace, per-window state, a rich window and thorough tests", kMarkdown},
}};

// Every label is built in (the build fails on a missing file, and the tests hold each label to
// its file).
std::string_view source_text(std::string_view label) {
  return docs_texts::embedded_file(label).value_or(std::string_view());
}

std::string joined(const DocTopic& topic) {
  std::string text;
  for (const std::string_view label : topic.sources) {
    if (!text.empty()) text += '\n';
    text += "// ===== ";
    text += label;
    text += " =====\n\n";
    text += source_text(label);
  }
  return text;
}

std::string topic_names() {
  std::string names;
  for (const DocTopic& topic : kTopics) {
    if (!names.empty()) names += ", ";
    names += topic.name;
  }
  return names;
}

// The end of the page that starts at `start`.
std::size_t page_end(std::string_view text, std::size_t start) {
  const std::size_t tentative = orvex_text::floor_char_boundary(text, start + kPageBytes);
  if (tentative >= text.size()) return text.size();
  const std::size_t line_feed = text.substr(start, tentative - start).rfind('\n');
  if (line_feed != std::string_view::npos && line_feed >= kLineCutFrom) return start + line_feed + 1;
  return tentative;
}

}  // namespace

std::string_view DocTopic::text() const {
  if (sources.size() == 1) return source_text(sources.front());
  static const std::array<std::string, kTopics.size()> texts = [] {
    std::array<std::string, kTopics.size()> made;
    for (std::size_t at = 0; at < kTopics.size(); ++at) {
      if (kTopics[at].sources.size() != 1) made[at] = joined(kTopics[at]);
    }
    return made;
  }();
  // A topic of several sources is one of the table's, whose joined texts are made once.
  for (std::size_t at = 0; at < kTopics.size(); ++at) {
    if (kTopics[at].name == name) return texts[at];
  }
  return {};
}

std::span<const DocTopic> topics() { return kTopics; }

const DocTopic* find(std::string_view name) {
  const std::string_view wanted = orvex_text::trim(name);
  for (const DocTopic& topic : kTopics) {
    if (orvex_text::ascii_iequal(topic.name, wanted)) return &topic;
  }
  return nullptr;
}

Value index() {
  Array entries;
  entries.reserve(kTopics.size());
  for (const DocTopic& topic : kTopics) {
    const std::size_t bytes = topic.text().size();
    Array sources;
    for (const std::string_view label : topic.sources) sources.emplace_back(label);
    Object entry;
    entry.push_back("topic", Value(topic.name));
    entry.push_back("title", Value(topic.title));
    entry.push_back("summary", Value(topic.summary));
    entry.push_back("bytes", Value(bytes));
    entry.push_back("pages", Value((bytes + kPageBytes - 1) / kPageBytes));
    entry.push_back("sources", Value(std::move(sources)));
    entries.emplace_back(std::move(entry));
  }
  Object answer;
  answer.push_back("topics", Value(std::move(entries)));
  answer.push_back("read", Value("wm.dev.docs(topic) answers a page; pass `next` back as { offset } for the rest"));
  answer.push_back("start", Value(kTopics.front().name));
  return Value(std::move(answer));
}

Result<Value> read(std::string_view topic, std::uint64_t offset) {
  const DocTopic* found = find(topic);
  if (found == nullptr) {
    return std::unexpected(ApiError(code::not_found, "no docs topic " + orvex_json::quoted(orvex_text::trim(topic)) +
                                                         "; the topics are " + topic_names()));
  }
  const std::string_view text = found->text();
  if (offset > text.size()) {
    return std::unexpected(ApiError(code::invalid_args, "offset " + std::to_string(offset) + " is past the end of " +
                                                            std::string(found->name) + " (" +
                                                            std::to_string(text.size()) + " bytes)"));
  }
  const std::size_t start = orvex_text::floor_char_boundary(text, static_cast<std::size_t>(offset));
  const std::size_t end = page_end(text, start);
  Object answer;
  answer.push_back("topic", Value(found->name));
  answer.push_back("title", Value(found->title));
  answer.push_back("offset", Value(start));
  answer.push_back("bytes", Value(text.size()));
  answer.push_back("text", Value(text.substr(start, end - start)));
  answer.push_back("next", end < text.size() ? Value(end) : Value());
  return Value(std::move(answer));
}

Result<Value> command(const std::optional<std::string>& topic, std::uint64_t offset) {
  if (topic && !orvex_text::trim(*topic).empty()) return read(orvex_text::trim(*topic), offset);
  return index();
}

}  // namespace orvex_apps::dev_docs
