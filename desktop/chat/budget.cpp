#include "desktop/chat/budget.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "desktop/chat/chat.h"
#include "desktop/chat/jobs.h"
#include "desktop/chat/summary.h"
#include "desktop/shared/protocol/protocol.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat::chat::budget {

namespace {

using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;

constexpr std::string_view kOpen = "<result>";
constexpr std::string_view kOpenId = "<result id=";
constexpr std::string_view kOpenWithId = "<result id=\"";
constexpr std::string_view kClose = "</result>";
constexpr std::string_view kCutMark = "[Cut here:";
constexpr std::string_view kNotRepeated = "is not repeated in full";

bool alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool id_char(char c) { return alphanumeric(c) || c == '-'; }
bool field_char(char c) { return alphanumeric(c) || c == '_' || c == '-'; }
bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::uint64_t ceil_div4(std::uint64_t n) { return (n + 3) / 4; }

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// The result element an older result is elided to: its notice in result tags (the notice has no
// white space at either end to trim).
std::string elided(std::string_view body) {
  const std::optional<std::string_view> run = field(body, "runId");
  std::string notice = "<result>[This result";
  if (run) notice.append(" from run ").append(*run);
  notice.append(" was ").append(decimal(body.size())).append(" characters and ").append(kNotRepeated);
  notice.append(": the conversation has moved past it. What it meant is in what was said after it. ");
  if (const std::optional<std::string_view> job = field(body, "jobId")) {
    notice.append("This was a background job rather than a finished result, and its result is durable: read it with ");
    notice.append(jobs::retrieve_call(*job)).append(" instead of starting the run again.");
  } else if (run) {
    notice.append("Do not guess at the part that is missing. The whole result is durable: read it with ");
    notice.append(jobs::retrieve_call(*run));
    notice.append(
        " inside a script and return only the part you need. Do not run the original call again; if it changed "
        "anything, that would change it twice.");
  } else {
    notice.append(
        "Do not guess at the part that is missing. Do not repeat a call that changed anything; that would change it "
        "twice.");
  }
  notice.append("]").append(kClose);
  return notice;
}

// The indices of the last two result messages whose parts pass `candidate`, in a set small enough
// to scan; all ones where there are fewer.
template <class Pred>
std::array<std::size_t, 2> last_two(std::span<const Message> messages, Pred candidate) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::array<std::size_t, 2> recent{none, none};
  std::size_t found = 0;
  for (std::size_t i = messages.size(); i-- > 0 && found < 2;) {
    const std::optional<ResultParts> parts = result_parts(messages[i]);
    if (parts && candidate(*parts)) recent[found++] = i;
  }
  return recent;
}

bool in(const std::array<std::size_t, 2>& set, std::size_t i) { return set[0] == i || set[1] == i; }

// Appends the message to the shaped list: a user message of the new content when there is one,
// else a copy of the original (of wire length `len`).
void emit(Shaped& out, const Message& original, std::uint64_t len, std::optional<std::string> content) {
  if (content) {
    out.shaping.chars_after += content->size();
    out.messages.emplace_back(UserMessage{std::move(*content)});
  } else {
    out.shaping.chars_after += len;
    out.messages.push_back(original);
  }
}

}  // namespace

std::uint64_t wire_len(const Message& message) {
  if (const auto* user = std::get_if<UserMessage>(&message)) return user->content.size();
  if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
    std::uint64_t n = assistant->content ? assistant->content->size() : 0;
    for (const auto& call : assistant->tool_calls) n += call.name.size() + orvex_json::compact_size(call.arguments);
    return n;
  }
  return orvex_json::compact_size(std::get<ToolMessage>(message).content);
}

std::optional<std::string_view> result_opening(const Message& message) {
  const auto* user = std::get_if<UserMessage>(&message);
  if (!user) return std::nullopt;
  const std::string_view rest = orvex_text::trim_start(user->content);
  if (!rest.starts_with(kOpen) && !rest.starts_with(kOpenId)) return std::nullopt;
  return rest;
}

std::optional<ResultParts> result_parts(const Message& message) {
  const std::optional<std::string_view> opening = result_opening(message);
  if (!opening) return std::nullopt;
  const std::string_view rest = *opening;
  ResultParts parts;
  if (rest.starts_with(kOpen)) {
    parts.head = rest.substr(0, kOpen.size());
  } else {
    if (!rest.starts_with(kOpenWithId)) return std::nullopt;
    const std::size_t close = rest.find('"', kOpenWithId.size());
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view id = rest.substr(kOpenWithId.size(), close - kOpenWithId.size());
    if (id.empty() || id.size() > kMaxResultId || !std::ranges::all_of(id, id_char)) return std::nullopt;
    if (rest.find('>') != close + 1) return std::nullopt;
    parts.head = rest.substr(0, close + 2);
    parts.id = id;
  }
  const std::string_view after = rest.substr(parts.head.size());
  const std::size_t end = after.rfind(kClose);
  if (end == std::string_view::npos) return std::nullopt;
  parts.body = after.substr(0, end);
  parts.tail = after.substr(end + kClose.size());
  return parts;
}

std::optional<std::string_view> field(std::string_view text, std::string_view key) {
  std::string quoted_key;
  quoted_key.reserve(key.size() + 2);
  quoted_key.append("\"").append(key).append("\"");
  std::size_t at = text.find(quoted_key);
  if (at == std::string_view::npos) return std::nullopt;
  at += quoted_key.size();
  while (at < text.size() && json_space(text[at])) ++at;
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  ++at;
  while (at < text.size() && json_space(text[at])) ++at;
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  ++at;
  const std::size_t end = text.find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = text.substr(at, end - at);
  if (value.size() > kMaxFieldValue || !std::ranges::all_of(value, field_char)) return std::nullopt;
  return value;
}

bool already_shaped(std::string_view text) {
  return text.find(kCutMark) != std::string_view::npos || text.find(kNotRepeated) != std::string_view::npos;
}

std::string cut(std::string_view text, std::uint64_t length, std::uint64_t budget) {
  const std::optional<std::string_view> run = field(text, "runId");
  const std::string call = run ? jobs::retrieve_call(*run) : std::string();
  const std::size_t keep = budget > kNoticeAllowance ? static_cast<std::size_t>(budget - kNoticeAllowance) : 0;

  std::string kept;
  std::string_view note;
  if (auto value = orvex_json::read(orvex_text::trim(text))) {
    std::optional<orvex_json::Value> fitted = jobs::summary::fit(*value, keep);
    if (!fitted) fitted = jobs::summary::fit(jobs::summary::summary(*value, call), keep);
    kept = orvex_json::to_pretty_string(fitted ? *fitted : jobs::summary::shape(*value));
    note = "Long strings and arrays above were shortened and say so; it is still valid JSON, but";
  } else {
    kept = orvex_text::prefix_on_char_boundary(text, keep);
    note = "The text above stops at the cut, and";
  }

  const std::uint64_t unsent = length > kept.size() ? length - kept.size() : 0;
  std::string out = std::move(kept);
  out.append("\n\n").append(kCutMark).append(" the result was ").append(decimal(length));
  out.append(" characters and about ").append(decimal(unsent)).append(" were not sent. ").append(note);
  out.append(
      " this is a partial result — do not treat it as the whole, and do not infer anything from the absence of a "
      "field. ");
  if (run) {
    out.append("The whole result is durable: read it with ").append(call);
    out.append(" inside a script and return only the part you need.");
  } else {
    out.append("If you need the rest, narrow what the call returns, but do not run again a call that changed anything.");
  }
  out.push_back(']');
  return out;
}

std::string bounded(std::string_view text) {
  if (text.size() > kRecentBody) return cut(text, text.size(), kRecentBody);
  return std::string(text);
}

orvex_json::Value Shaping::to_json() const {
  orvex_json::Object o;
  o.push_back("messages", messages);
  o.push_back("charsBefore", chars_before);
  o.push_back("charsAfter", chars_after);
  o.push_back("tokensBefore", ceil_div4(chars_before));
  o.push_back("tokensAfter", ceil_div4(chars_after));
  o.push_back("resultsElided", results_elided);
  o.push_back("resultsTruncated", results_truncated);
  return o;
}

Shaped shape(std::span<const Message> messages) {
  Shaped out;
  Shaping& s = out.shaping;
  s.messages = messages.size();
  out.messages.reserve(messages.size());

  auto candidate = [](const ResultParts& p) { return !p.id && orvex_text::trim(p.tail).empty(); };
  const std::array<std::size_t, 2> recent = last_two(messages, candidate);

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::uint64_t len = wire_len(messages[i]);
    s.chars_before += len;
    const std::optional<ResultParts> p = result_parts(messages[i]);
    std::optional<std::string> content;
    if (p && candidate(*p)) {
      const std::size_t bound = in(recent, i) ? kRecentBody : kOldBody;
      if (p->body.size() > bound && !already_shaped(p->body)) {
        if (in(recent, i)) {
          content = orvex_desktop_protocol::protocol::result_element(cut(p->body, p->body.size(), kRecentBody));
          ++s.results_truncated;
        } else {
          content = elided(p->body);
          ++s.results_elided;
        }
      }
    }
    emit(out, messages[i], len, std::move(content));
  }
  return out;
}

orvex_json::Value cost(const Chat& chat) {
  const std::vector<Message> snapshot = chat.snapshot();
  const Shaping shaping = shape(snapshot).shaping;
  orvex_json::Value report = shaping.to_json();
  report.as_object().push_back(
      "note",
      "What the conversation costs a request. `tokensBefore` is the whole of it; `tokensAfter` is what is actually "
      "sent once results the conversation has moved past are elided. Nothing is lost: the full text is in the chat "
      "and in the TypeScript pane.");
  return report;
}

namespace task {

std::string stub(const ResultParts& parts, const StubLookup& stub_lookup) {
  std::optional<std::string> job;
  if (parts.id && stub_lookup) job = stub_lookup(*parts.id);
  std::string out(parts.head);
  out.append(kStubNotice).append(": ").append(decimal(parts.body.size())).append(" characters; ");
  if (job) {
    out.append("read it again with ").append(jobs::retrieve_call(*job));
  } else {
    out.append("the ledger lists the run");
  }
  out.append("; do not run it again]").append(kClose).append(parts.tail);
  return out;
}

Shaped shape(std::span<const Message> messages, const StubParams& params) {
  Shaped out;
  Shaping& s = out.shaping;
  s.messages = messages.size();
  out.messages.reserve(messages.size());

  const std::array<std::size_t, 2> recent = last_two(messages, [](const ResultParts&) { return true; });

  for (std::size_t j = 0; j < messages.size(); ++j) {
    const std::uint64_t len = wire_len(messages[j]);
    s.chars_before += len;
    const std::optional<ResultParts> p = result_parts(messages[j]);
    std::optional<std::string> content;
    if (p && in(recent, j)) {
      if (p->body.size() > kRecentBody && !already_shaped(p->body)) {
        content = std::string(p->head);
        content->append(cut(p->body, p->body.size(), kRecentBody)).append(kClose).append(p->tail);
        ++s.results_truncated;
      }
    } else if (p && j < params.stub_before && p->body.size() >= kOldBody && !p->body.starts_with(kStubNotice)) {
      content = stub(*p, params.stub_lookup);
      ++s.results_elided;
    }
    emit(out, messages[j], len, std::move(content));
  }
  return out;
}

}  // namespace task

}  // namespace orvex_chat::chat::budget
