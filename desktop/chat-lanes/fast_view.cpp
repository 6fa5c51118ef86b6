#include "desktop/chat-lanes/fast_view.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "desktop/chat-lanes/rows.h"
#include "desktop/shared/protocol/protocol.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::prompt {

namespace {

namespace protocol = orvex_desktop_protocol::protocol;
using orvex_chat::chat::stamp::Role;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_text::trim;
using orvex_text::trim_end;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::UserMessage;

constexpr std::string_view kStop = "<stop/>";

void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

// `open` is the opening tag without its ">".
void wrap(std::string& out, std::string_view open, std::string_view tag, std::string_view body) {
  out += open;
  out += '>';
  out += body;
  out += "</";
  out += tag;
  out += ">\n";
}

void render(std::string& out, const protocol::Element& element) {
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, protocol::Say>) {
          const std::string_view text = trim(e.text);
          if (text.empty()) return;
          std::string open = "<say";
          if (e.persona) attribute(open, "persona", trim(*e.persona));
          wrap(out, open, "say", text);
        } else if constexpr (std::is_same_v<E, protocol::Stray>) {
          const std::string_view text = trim(e.text);
          if (!text.empty()) wrap(out, "<say", "say", text);
        } else if constexpr (std::is_same_v<E, protocol::Stop>) {
          out += "<stop/>\n";
        } else if constexpr (std::is_same_v<E, protocol::Sleep>) {
          out += "<sleep/>\n";
        } else if constexpr (std::is_same_v<E, protocol::Wait>) {
          out += "<wait/>\n";
        } else if constexpr (std::is_same_v<E, protocol::Persona>) {
          wrap(out, "<persona", "persona", trim(e.name));
        } else if constexpr (std::is_same_v<E, protocol::Task>) {
          std::string open = "<task";
          if (e.title) {
            attribute(open, "title", rows::tag_safe(*e.title));
          } else if (e.id) {
            attribute(open, "id", *e.id);
          }
          wrap(out, open, "task", trim(e.body));
        } else if constexpr (std::is_same_v<E, protocol::Cancel>) {
          wrap(out, "<cancel", "cancel", trim(e.text));
        }
        // Runs, results, loads, progress and reports are the lane's business, not the reply's.
      },
      element);
}

// Whether an older user message stays out of the view: a notice, or a result handed back.
bool left_out(const UserMessage& message, const orvex_chat::chat::stamp::Stamp& stamp) {
  if (stamp.role == Role::Notice) return true;
  return orvex_text::trim_start(message.content).starts_with("<result>");
}

// The earlier reply's text ready for the next one to follow: its closing stop and the white space
// around it removed.
void drop_final_stop(std::string& text) {
  text.resize(trim_end(text).size());
  if (std::string_view(text).ends_with(kStop)) {
    text.resize(text.size() - kStop.size());
    text.resize(trim_end(text).size());
  }
}

// The reply's protocol text written again from its elements, trailing white space removed.
std::string render_reply(std::string_view text) {
  const protocol::Reply reply = protocol::parse(text);
  std::string out;
  for (const protocol::Element& element : reply.elements) render(out, element);
  out.resize(trim_end(out).size());
  return out;
}

// The renderings of the last view's replies by their text. A turn's view differs from the last
// one by a message or two, so nearly every reply is found here instead of parsed again; each view
// keeps only the replies it used, which bounds the table by one conversation. A reply shorter than
// kKeptFrom bytes is parsed again instead: for it the table's copy and lookup cost about as much.
constexpr std::size_t kKeptFrom = 256;

using Renderings = std::unordered_map<std::string, std::string>;

// The reply's rendering from this view's table, else the last view's, else rendered now; a reply
// of kKeptFrom bytes or more is left in this view's table.
std::string rendering(const std::string& text, Renderings& previous, Renderings& used) {
  if (text.size() < kKeptFrom) return render_reply(text);
  if (auto found = used.find(text); found != used.end()) return found->second;
  if (auto found = previous.find(text); found != previous.end()) {
    return used.insert(previous.extract(found)).position->second;
  }
  return used.emplace(text, render_reply(text)).first->second;
}

}  // namespace

FastView fast_view_stamped(std::span<const StampedMessage> snapshot, bool covered, std::uint64_t observed_upto,
                           FastMemo* memo) {
  FastView view;
  std::vector<std::uint64_t> sources;
  view.messages.reserve(snapshot.size());
  sources.reserve(snapshot.size());
  const std::uint64_t n = snapshot.size();
  Renderings previous;
  if (memo != nullptr) {
    const std::lock_guard lock(memo->mu);
    previous.swap(memo->renderings);
  }
  Renderings used;
  used.reserve(previous.size() + 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& [message, stamp] = snapshot[i];
    if (const auto* user = std::get_if<UserMessage>(&message)) {
      if (i + 1 != n && left_out(*user, stamp)) continue;
      view.messages.emplace_back(*user);
      sources.push_back(i);
      continue;
    }
    const auto* reply = std::get_if<AssistantMessage>(&message);
    if (reply == nullptr || !reply->content) continue;
    std::string rendered = rendering(*reply->content, previous, used);
    if (rendered.empty()) continue;
    auto* last = view.messages.empty() ? nullptr : std::get_if<AssistantMessage>(&view.messages.back());
    if (last != nullptr && last->content) {
      std::string& merged = *last->content;
      drop_final_stop(merged);
      merged += '\n';
      merged += rendered;
      sources.back() = i;
      continue;
    }
    view.messages.emplace_back(AssistantMessage{.content = std::move(rendered), .tool_calls = {}});
    sources.push_back(i);
  }
  if (memo != nullptr) {
    const std::lock_guard lock(memo->mu);
    memo->renderings.swap(used);
  }
  if (covered) {
    view.covered = true;
    view.observed_upto =
        static_cast<std::uint64_t>(std::lower_bound(sources.begin(), sources.end(), observed_upto) - sources.begin());
  }
  return view;
}

std::string screen_summary(const orvex_chat::context::Context& context) {
  Object summary;
  for (const orvex_chat::context::Block& block : context.blocks) {
    if (block.key == "operations" || block.key == "jobs") continue;
    if (block.key != "apps") {
      summary.set(std::string(block.key), block.value);
      continue;
    }
    Array ids;
    if (const Array* apps = block.value.if_array()) {
      for (const Value& app : *apps) {
        if (!app.is_object()) continue;
        if (const Value* id = app.as_object().find("id")) ids.push_back(*id);
      }
    }
    summary.set("packages", std::move(ids));
  }
  if (summary.empty()) return {};
  return "<dynamic_context>\n" + orvex_json::to_pretty_string(Value(std::move(summary))) + "\n</dynamic_context>\n\n";
}

std::string fast_screen(orvex_chat::core::ChatCore& core) {
  // The summary leaves the jobs and operations out, so they are not read.
  return screen_summary(orvex_chat::context::assemble_without_work(core));
}

}  // namespace orvex_chat_lanes::lanes::prompt
