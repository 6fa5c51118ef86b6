#include "libs/ai/memory-host/seams.h"

#include <algorithm>
#include <optional>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-pipeline/context.h"
#include "libs/ai/memory-pipeline/stage.h"
#include "libs/platform/text/white_space.h"

namespace memory_host::seams {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Budgeted budget(std::string_view text, std::size_t chars) {
  Budgeted out;
  std::size_t used = 0;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!orvex_text::trim(line).empty()) {
      const std::size_t n = memory_domain::text::char_len(line);
      if (used + n <= chars) {
        out.kept.emplace_back(line);
        used += n;
      } else {
        ++out.dropped;
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

memory_domain::audience::Scope scope(const std::vector<std::string>& viewers, bool public_chat, bool public_mode) {
  if (public_chat) return {viewers, true};
  return {std::nullopt, public_mode};
}

namespace {

std::string joined(const std::vector<std::string>& lines) { return orvex_text::join(lines, "\n"); }

std::string block(std::string_view tag, const std::vector<std::string>& lines) {
  return "<" + std::string(tag) + ">\n" + joined(lines) + "\n</" + std::string(tag) + ">";
}

const memory_pipeline::context::ContextSection* section(const memory_pipeline::context::ResponderContext& context,
                                                       std::string_view key) {
  for (const auto& s : context.sections) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

}  // namespace

Value resident(const Memory& memory) {
  const memory_domain::config::MemoryConfig config = memory.config();
  const std::string text = memory.state().read([&config](const memory_domain::state::MemoryState& s) {
    std::vector<std::string> slugs{"me"};
    for (std::string& slug : memory_pipeline::stage::pinned_pages(s, config)) {
      if (std::ranges::find(slugs, slug) == slugs.end()) slugs.push_back(std::move(slug));
    }
    std::vector<std::string> renderings;
    for (const std::string& slug : slugs) {
      if (std::optional<std::string> page = s.wiki.render_page(slug, false)) renderings.push_back(std::move(*page));
    }
    return joined(renderings);
  });
  Budgeted kept = budget(text, kResidentChars);
  Array lines;
  lines.reserve(kept.kept.size());
  for (std::string& line : kept.kept) lines.emplace_back(std::move(line));
  Object out;
  out.push_back("source", Value("memory"));
  out.push_back("resident", Value(std::move(lines)));
  out.push_back("truncated", Value(kept.dropped > 0));
  out.push_back("dropped", Value(kept.dropped));
  return Value(std::move(out));
}

Recalled recall(const Memory& memory, const std::string& conversation, std::string_view question,
                const std::vector<std::string>& viewers, bool public_chat, bool public_mode) {
  const memory_domain::audience::Scope scoped = scope(viewers, public_chat, public_mode);
  const memory_pipeline::context::ResponderContext context =
      memory.context_scoped(public_chat ? std::string_view() : question, conversation, scoped);
  std::vector<std::string> ids;
  std::string text;
  bool taken = false;
  if (const auto* notes = section(context, "viewer_notes")) {
    ids = notes->ids;
    text = notes->text;
    taken = true;
  }
  if (const auto* pages = section(context, "wiki_pages")) {
    ids.insert(ids.end(), pages->ids.begin(), pages->ids.end());
    if (taken) text += '\n';
    text += pages->text;
  }
  const Budgeted kept = budget(text, kRecalledChars);
  if (kept.kept.empty()) return {};
  Recalled out;
  out.text = block("recalled", kept.kept);
  out.ids = std::move(ids);
  out.lines = kept.kept.size();
  out.tokens = (out.text.size() + 3) / 4;
  return out;
}

std::string observations(const Memory& memory, const std::string& conversation, bool public_mode) {
  const memory_pipeline::context::ResponderContext context =
      memory.context_scoped({}, conversation, scope({}, false, public_mode));
  const auto* observed = section(context, "observations");
  if (observed == nullptr) return {};
  const Budgeted kept = budget(observed->text, kObservedChars);
  if (kept.kept.empty()) return {};
  return block("observations", kept.kept);
}

}  // namespace memory_host::seams
