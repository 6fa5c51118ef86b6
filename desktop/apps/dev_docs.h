// The docs topics for people and coding agents who write packages: built-in guides, the two
// runtime declaration files and two worked examples, served by topic name in pages small enough
// for a model's context (`app.devDocs`, offered to scripts as `wm.dev.docs`). Every text is
// compiled into the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_docs {

// At most this many bytes of topic text make one page.
inline constexpr std::size_t kPageBytes = 24'000;
// A page is cut just after its last line feed when that lies this many bytes or more into it.
inline constexpr std::size_t kLineCutFrom = 20'999;

struct DocTopic {
  std::string_view name;
  std::string_view title;
  std::string_view summary;
  // The labels of the topic's texts: their paths in the repository.
  std::span<const std::string_view> sources;

  // The single source's text; with several, each as "// ===== <label> =====", two line feeds
  // and its text, joined with one line feed. Valid for the life of the program.
  std::string_view text() const;
};

// The eleven topics, in the order they are listed.
std::span<const DocTopic> topics();

// The topic whose name equals `name`, white space around it trimmed and ASCII letters compared
// without regard to case; whole names only.
const DocTopic* find(std::string_view name);

// {"topics": [{"topic", "title", "summary", "bytes", "pages", "sources"}...], "read", "start"}.
orvex_json::Value index();

// One page of a topic from `offset` (moved back to the start of the character it falls in):
// {"topic", "title", "offset", "bytes", "text", "next"}, "next" null on the last page.
// "not_found" for an unknown topic, "invalid_args" for an offset past the text's end.
orvex_wm_types::error::Result<orvex_json::Value> read(std::string_view topic, std::uint64_t offset);

// `app.devDocs`: a page of the topic when one is given and not blank, else the index.
orvex_wm_types::error::Result<orvex_json::Value> command(const std::optional<std::string>& topic, std::uint64_t offset);

}  // namespace orvex_apps::dev_docs
