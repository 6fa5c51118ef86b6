#include "desktop/chat/history.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "desktop/chat/archived.h"
#include "desktop/chat/core.h"
#include "desktop/chat/interrupt.h"
#include "desktop/chat/transcript.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/telemetry/timed.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"

namespace orvex_chat::chat {

namespace history {

namespace {

namespace protocol = orvex_desktop_protocol::protocol;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;

// Pages are read and rendered in chunks of at most this many messages.
constexpr std::uint64_t kRenderChunk = archived::kChunk;
// The smallest chunk a page walks back by.
constexpr std::uint64_t kMinWalkChunk = 64;

// The task a run belongs to: T of "task-" + T + "-" + a part beginning with "r", where T is
// non-empty, begins with "t" and holds no "-".
std::optional<std::string_view> task_id(std::string_view run_id) {
  constexpr std::string_view kPrefix = "task-";
  if (!run_id.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = run_id.substr(kPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view task = rest.substr(0, dash);
  if (!task.starts_with('t') || !rest.substr(dash + 1).starts_with('r')) return std::nullopt;
  return task;
}

// The message's tag report or update: {"id", "status"} of "<task-report …>", {"id"} of
// "<task-update …>"; none without an id attribute.
void add_task_note(Object& turn, const std::string& content) {
  const bool report = content.starts_with("<task-report");
  if (content.size() <= 11 || !(report || content.starts_with("<task-update"))) return;
  const std::string_view tag = std::string_view(content).substr(0, content.find('>'));
  std::optional<std::string> id = attribute(tag, "id");
  if (!id) return;
  if (!report) {
    turn.push_back("taskUpdate", Object{{"id", std::move(*id)}});
    return;
  }
  std::optional<std::string> status = attribute(tag, "status");
  turn.push_back("taskReport",
                 Object{{"id", std::move(*id)}, {"status", status ? Value(std::move(*status)) : Value(nullptr)}});
}

// The turns of the shown messages in [from, to), read in pages of at most 500, appended in
// ascending order.
void render_pages(const Chat& chat, const RenderContext& context, const Timings& timings, std::uint64_t from,
                  std::uint64_t to, bool preview, std::vector<Value>& out) {
  while (from < to) {
    const std::uint64_t end = to - from > kRenderChunk ? from + kRenderChunk : to;
    const View view(chat.page(from, end), context, Timings(timings.lower_bound(from), timings.lower_bound(end)),
                    preview);
    for (std::uint64_t i = from; i < end; ++i) {
      if (std::optional<Value> turn = view.render(i)) out.push_back(std::move(*turn));
    }
    from = end;
  }
}

// Whether any message in [from, to) is shown.
bool any_shown(const Chat& chat, const RenderContext& context, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return false;
  const View view(chat.page(from, to), context, {}, true);
  for (std::uint64_t i = to; i-- > from;) {
    if (view.render(i)) return true;
  }
  return false;
}

}  // namespace

bool RenderContext::request_since(std::uint64_t index) const {
  return !request_turns.empty() && request_turns.back() >= index;
}

bool RenderContext::request_at(std::uint64_t index) const {
  return std::binary_search(request_turns.begin(), request_turns.end(), index);
}

View::View(archived::Page page, const RenderContext& context, Timings timings, bool preview)
    : page_(std::move(page)), context_(context), timings_(std::move(timings)), preview_(preview) {
  for (std::size_t k = 0; k < page_.calls.size(); ++k) calls_[page_.calls[k].at].push_back(k);
}

std::optional<Value> View::render(std::uint64_t index) const {
  if (index < page_.start || index - page_.start >= page_.messages.size()) return std::nullopt;
  const Message& message = page_.messages[index - page_.start];
  if (const auto* user = std::get_if<UserMessage>(&message)) {
    if (user->content.starts_with("<result>")) return std::nullopt;  // a result handed back to the model
    return person(index, user->content);
  }
  if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
    return reply(index, assistant->content ? std::string_view(*assistant->content) : std::string_view());
  }
  return std::nullopt;  // tool messages
}

Value View::person(std::uint64_t index, const std::string& content) const {
  Object turn;
  turn.push_back("mine", true);
  turn.push_back("text", content);
  turn.push_back("calls", Array());
  turn.push_back("turn", index);
  turn.push_back("hasRequest", context_.request_since(index));
  if (auto image = context_.images.find(index); image != context_.images.end()) turn.push_back("image", image->second);
  add_task_note(turn, content);
  return turn;
}

std::optional<Value> View::reply(std::uint64_t index, std::string_view content) const {
  const std::optional<SaidLine> said = said_line(content);
  const protocol::Reply parsed = protocol::parse(content);
  const auto tasks = parsed.tasks();  // views into `parsed`
  if (!said && tasks.empty()) return std::nullopt;

  Array calls;
  if (auto here = calls_.find(index); here != calls_.end()) {
    calls.reserve(here->second.size());
    for (std::size_t n = 0; n < here->second.size(); ++n) {
      calls.push_back(call_json(page_.calls[here->second[n]], true, n, preview_));
    }
  }
  Object turn;
  turn.push_back("mine", false);
  turn.push_back("text", said ? said->line : std::string());
  turn.push_back("derived", said && said->filler);
  turn.push_back("ranCode", !calls.empty());
  turn.push_back("calls", std::move(calls));
  turn.push_back("turn", index);
  turn.push_back("hasRequest", context_.request_at(index));
  if (!tasks.empty()) {
    Array texts;
    texts.reserve(tasks.size());
    // Task lines are filed with their text entity-escaped: the pane shows the text itself.
    for (const auto& task : tasks) texts.emplace_back(protocol::element_text(task.second));
    turn.push_back("tasks", std::move(texts));
  }
  if (auto timing = timings_.find(index); timing != timings_.end()) turn.push_back("timing", timing->second.to_json());
  return turn;
}

Value call_json(const ToolCall& call, bool with_index, std::uint64_t index, bool preview) {
  Object out;
  out.push_back("code", call.input);
  out.push_back("runId", call.name);
  out.push_back("startedAt", call.started);
  if (call.finished_ms) {
    out.push_back("ms", static_cast<std::uint64_t>(std::max<std::int64_t>(*call.finished_ms - call.started_ms, 0)));
  } else {
    out.push_back("ms", nullptr);
  }
  if (with_index) out.push_back("index", index);
  if (std::optional<std::string_view> task = task_id(call.name)) out.push_back("taskId", *task);

  auto cut = [&](std::uint64_t size) {
    out.push_back("size", size);
    out.push_back("truncated", true);
  };
  if (const Value* value = call.outcome.value_if()) {
    out.push_back("state", "ok");
    if (call.held) {
      const std::string_view kept = value->is_string() ? std::string_view(value->as_string()) : std::string_view();
      out.push_back("preview", orvex_text::prefix_on_char_boundary(kept, kPreviewBytes));
      cut(call.full_len);
    } else if (preview && orvex_json::compact_size(*value) > kPreviewBytes) {
      const std::string text = orvex_json::to_string(*value);
      out.push_back("preview", orvex_text::prefix_on_char_boundary(text, kPreviewBytes));
      cut(text.size());
    } else {
      out.push_back("result", *value);
    }
  } else if (const std::string* error = call.outcome.failed_if()) {
    out.push_back("state", "failed");
    if (!call.held && (!preview || error->size() <= kPreviewBytes)) {
      out.push_back("error", *error);
    } else {
      out.push_back("error", orvex_text::prefix_on_char_boundary(*error, kPreviewBytes));
      cut(call.held ? call.full_len : error->size());
    }
  } else {
    out.push_back("state", "running");
  }
  return out;
}

std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string needle = fmt::format(" {}=\"", name);
  const std::size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + needle.size();
  const std::size_t close = tag.find('"', from);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(from, close - from));
}

std::expected<Value, orvex_wm_types::error::ApiError> history(core::ChatCore& core, Value args) {
  auto parsed = orvex_wm_types::error::parse<HistoryArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Value page = orvex_telemetry::perf::timed("chat.history.build", [&] { return core.chat().history_page(*parsed); });
  const bool on_a_call = core.voice_call_up();
  Object& out = page.as_object();
  out.push_back("running", core.interrupt().is_running() || on_a_call);
  out.push_back("onACall", on_a_call);
  // The assistant's activity is derived by the command API's core, which does not reach the chat
  // yet; until it does the chat reports the idle activity.
  out.push_back("doing", orvex_wm_types::activity::wire(orvex_wm_types::activity::Activity::Idle));
  return page;
}

std::expected<Value, orvex_wm_types::error::ApiError> call(core::ChatCore& core, Value args) {
  using orvex_wm_types::args::chat::CallArgs;
  auto parsed = orvex_wm_types::error::parse<CallArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::optional<Value> found = core.chat().call_at(parsed->turn, parsed->index);
  if (!found) {
    return std::unexpected(orvex_wm_types::error::ApiError(
        orvex_wm_types::error::code::not_found, fmt::format("turn {} has no call {}", parsed->turn, parsed->index)));
  }
  return std::move(*found);
}

}  // namespace history

history::RenderContext Chat::render_context() const {
  history::RenderContext context;
  {
    std::lock_guard lock(notes_mu_);
    for (const AttachmentNote& note : notes_) context.images.insert_or_assign(note.index, note.data_url);
  }
  {
    std::lock_guard lock(exchanges_mu_);
    context.request_turns.reserve(exchanges_.size());
    for (const Exchange& exchange : exchanges_) context.request_turns.push_back(exchange.index);
  }
  std::sort(context.request_turns.begin(), context.request_turns.end());
  return context;
}

std::vector<orvex_json::Value> Chat::render_range(std::uint64_t from, std::uint64_t to, bool preview) const {
  history::Timings timings;
  {
    std::lock_guard lock(usage_mu_);
    timings = usage_.timings_in(from, to);
  }
  const history::RenderContext context = render_context();
  std::vector<orvex_json::Value> out;
  history::render_pages(*this, context, timings, from, to, preview, out);
  return out;
}

orvex_json::Value Chat::history_page(const history::HistoryArgs& args) const {
  using orvex_json::Array;
  using orvex_json::Object;

  // 1. The revisions: the change set since the reader's revision, or its copy is stale.
  std::uint64_t revision = 0;
  bool stale = false;
  std::optional<std::vector<std::uint64_t>> changed;
  {
    std::lock_guard lock(revisions_mu_);
    revision = revisions_.latest;
    if (args.since) {
      const std::uint64_t since = *args.since;
      if (revisions_.reset_at <= since && since <= revisions_.latest) {
        changed.emplace();
        for (std::uint64_t i = 0; i < revisions_.per_message.size(); ++i) {
          if (revisions_.per_message[i] > since) changed->push_back(i);
        }
      } else {
        stale = true;
      }
    }
  }
  const std::uint64_t limit = std::clamp<std::uint64_t>(args.limit, 1, history::kMaxLimit);
  const std::uint64_t total = len();
  const history::RenderContext context = render_context();
  auto timings_in = [&](std::uint64_t from, std::uint64_t to) {
    std::lock_guard lock(usage_mu_);
    return usage_.timings_in(from, to);
  };
  auto render = [&](std::uint64_t from, std::uint64_t to, std::vector<orvex_json::Value>& out) {
    history::render_pages(*this, context, timings_in(from, to), from, to, true, out);
  };

  Object answer;
  std::vector<orvex_json::Value> turns;
  if (args.all.value_or(false) && !args.since) {
    // 3. The whole conversation.
    render(0, total, turns);
    answer.push_back("turns", Array(std::make_move_iterator(turns.begin()), std::make_move_iterator(turns.end())));
    answer.push_back("total", total);
    answer.push_back("revision", revision);
    answer.push_back("hasEarlier", false);
  } else if (changed) {
    // 4. The change set, one range per run of consecutive indices.
    for (std::size_t k = 0; k < changed->size();) {
      std::size_t last = k;
      while (last + 1 < changed->size() && (*changed)[last + 1] == (*changed)[last] + 1) ++last;
      render((*changed)[k], (*changed)[last] + 1, turns);
      k = last + 1;
    }
    answer.push_back("turns", Array(std::make_move_iterator(turns.begin()), std::make_move_iterator(turns.end())));
    answer.push_back("total", total);
    answer.push_back("revision", revision);
    answer.push_back("reset", false);
  } else {
    // 5. A page ending before `before`, walked back newest first one chunk at a time.
    const std::uint64_t end = args.before ? std::min(*args.before, total) : total;
    const std::uint64_t chunk = std::max(std::min<std::uint64_t>(2 * limit, history::kRenderChunk), history::kMinWalkChunk);
    std::uint64_t stop = end;  // the walk has looked at every index from here on
    while (turns.size() < limit && stop > 0) {
      const std::uint64_t from = stop > chunk ? stop - chunk : 0;
      const history::View view(page(from, stop), context, timings_in(from, stop), true);
      while (stop > from && turns.size() < limit) {
        --stop;
        if (std::optional<orvex_json::Value> turn = view.render(stop)) turns.push_back(std::move(*turn));
      }
    }
    std::reverse(turns.begin(), turns.end());

    // 6. Whether older turns exist, looking at no more than two chunks below the stop.
    bool earlier = false;
    if (stop > 0) {
      if (history::any_shown(*this, context, stop > chunk ? stop - chunk : 0, stop)) {
        earlier = true;
      } else if (stop > chunk) {
        earlier = history::any_shown(*this, context, stop > 2 * chunk ? stop - 2 * chunk : 0, stop - chunk) ||
                  stop > 2 * chunk;
      }
    }
    answer.push_back("turns", Array(std::make_move_iterator(turns.begin()), std::make_move_iterator(turns.end())));
    answer.push_back("total", total);
    answer.push_back("revision", revision);
    answer.push_back("hasEarlier", earlier);
    if (stale) answer.push_back("reset", true);
  }

  // 8. The archive's trouble and how the newest request's context was filled.
  if (std::shared_ptr<record::Record> archive = attached_record()) {
    if (std::optional<std::string> problem = archive->problem()) {
      answer.push_back("archive", Object{{"state", "unsaved"}, {"message", std::move(*problem)}});
    }
  }
  {
    std::lock_guard lock(usage_mu_);
    if (usage_.context) answer.push_back("context", usage_.context->to_json());
  }
  return answer;
}

std::optional<orvex_json::Value> Chat::call_at(std::uint64_t turn, std::uint64_t n) const {
  const std::uint64_t next = turn == ~std::uint64_t{0} ? turn : turn + 1;
  const archived::Page found = page(turn, next);
  std::uint64_t seen = 0;
  for (const ToolCall& call : found.calls) {
    if (call.at != turn) continue;
    if (seen++ < n) continue;
    orvex_json::Value out = history::call_json(resolved(call), true, n, false);
    out.as_object().push_back("turn", turn);
    return out;
  }
  return std::nullopt;
}

}  // namespace orvex_chat::chat
