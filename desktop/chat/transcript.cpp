#include "desktop/chat/transcript.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat/archived.h"
#include "desktop/shared/protocol/protocol.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat::chat {
namespace {

namespace protocol = orvex_desktop_protocol::protocol;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::UserMessage;

// What a reply that shows nothing says while its code runs: the first rule one of whose needles
// the code contains.
struct Filler {
  std::initializer_list<std::string_view> needles;
  std::string_view phrase;
};

constexpr std::string_view kApproval = "I'll need you to approve that — one moment.";
constexpr std::string_view kOneMoment = "One moment.";

const Filler kFillers[] = {
    {{"wm.workspace.create", "wm.workspace.delete", "wm.clipboard.read", "wm.clipboard.write", "wm.fs.write",
      "wm.fs.mkdir", "wm.terminal.exec", "wm.app.devStart", "wm.app.devOpen", "wm.app.create", "wm.app.link",
      "wm.app.unlink", "wm.app.devKit", "wm.app.devFork", "wm.app.installFromGit", "wm.dev.start(", "wm.dev.open(",
      "wm.dev.create(", "wm.dev.link(", "wm.dev.unlink(", "wm.dev.kit(", "wm.dev.fork(", "wm.store.installFromGit("},
     kApproval},
    {{"wm.window.open", "wm.browser.navigate"}, "Give me a second to bring that up."},
    {{"wm.window.close"}, "One moment, closing that."},
    {{"wm.system.settings", "wm.workspace."}, kOneMoment},
    {{".list(", ".get(", ".status(", ".context(", ".history(", ".transcript(", ".screenshot(", ".version(", ".about("},
     "Let me look that up."},
};

std::string_view filler_for(std::span<const std::string_view> scripts) {
  for (const Filler& rule : kFillers) {
    for (std::string_view needle : rule.needles) {
      if (std::ranges::any_of(scripts, [&](std::string_view code) { return code.contains(needle); })) {
        return rule.phrase;
      }
    }
  }
  return kOneMoment;
}

// The call's code and outcome as they follow the line of the reply that ran it.
void append_call(std::string& line, const ToolCall& call) {
  line.append("\n\n```typescript\n");
  line.append(orvex_text::trim(call.input));
  line.append("\n```");
  if (const std::string* error = call.outcome.failed_if()) {
    line.append("\n\n✕ ").append(*error);
  } else if (const orvex_json::Value* value = call.outcome.value_if()) {
    line.append("\n\n→ ").append(orvex_json::to_pretty_string(*value));
  } else {
    line.append("\n\n(still running)");
  }
}

}  // namespace

std::optional<SaidLine> said_line(std::string_view reply) {
  const protocol::Reply parsed = protocol::parse(reply);
  if (!parsed.is_well_formed()) {
    std::string stray = parsed.stray();
    std::string_view trimmed = orvex_text::trim(stray);
    if (trimmed.empty()) return std::nullopt;
    return SaidLine{"(off-protocol) " + std::string(trimmed), false};
  }
  const std::vector<std::string_view> texts = parsed.shown();
  std::string shown = orvex_text::join(std::vector<std::string>(texts.begin(), texts.end()), "\n\n");
  if (!orvex_text::trim(shown).empty()) return SaidLine{std::move(shown), false};
  const std::vector<std::string_view> scripts = parsed.to_run();
  if (scripts.empty()) return std::nullopt;
  return SaidLine{std::string(filler_for(scripts)), true};
}

std::string Chat::transcript() const {
  const Chat& chat = *this;
  std::string out;
  auto add = [&](std::string_view line) {
    if (!out.empty()) out.append("\n\n");
    out.append(line);
  };
  const std::uint64_t length = chat.len();
  std::uint64_t from = 0;
  while (from < length) {
    const archived::Page page = chat.page(from, std::min(length, from + archived::kChunk));
    for (std::size_t k = 0; k < page.messages.size(); ++k) {
      const std::uint64_t index = page.start + k;
      const Message& message = page.messages[k];
      if (const auto* user = std::get_if<UserMessage>(&message)) {
        if (!user->content.starts_with("<result>")) add("You: " + std::string(orvex_text::trim(user->content)));
      } else if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
        std::optional<SaidLine> said = said_line(assistant->content.value_or(""));
        if (!said) continue;
        std::string line = "Orvex: " + said->line;
        for (const ToolCall& call : page.calls) {
          if (call.at == index) append_call(line, chat.resolved(call));
        }
        add(line);
      }
    }
    // The next page begins after the last index this one covered. A page that covers nothing new
    // means the conversation was cleared while it was being read: what is left is gone.
    const std::uint64_t next = page.start + page.messages.size();
    if (next <= from) break;
    from = next;
  }
  return out;
}

}  // namespace orvex_chat::chat
