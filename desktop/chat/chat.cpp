#include "desktop/chat/chat.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace orvex_chat::chat {

record::Call ToolCall::recorded(std::optional<Uuid> message, std::optional<record::Finished> finished) const {
  record::Call call;
  if (at != kNoIndex) call.at = at;
  call.finished = std::move(finished);
  call.name = name;
  call.input = input;
  call.stamp = stamp;
  call.id = id;
  std::int64_t ms = 0;
  call.started = __builtin_mul_overflow(started, std::int64_t{1000}, &ms)
                     ? (started < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max())
                     : ms;
  call.message = message;
  return call;
}

Chat::Chat(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {
  revisions_ = Revs::starting(now_ms());
}

std::uint64_t Chat::now_ms() const { return revisions::wall_ms(*clock_); }

// The person-turn slot.

void Chat::set_person_turn(PersonTurnHandler handler) {
  PersonTurnHandler earlier;  // released after the lock
  std::lock_guard lock(handler_mu_);
  earlier = std::exchange(handler_, std::move(handler));
}

PersonTurnHandler Chat::person_turn_handler() const {
  std::lock_guard lock(handler_mu_);
  return handler_;
}

std::uint64_t Chat::begin_person_turn() {
  const std::uint64_t now = now_ms();
  std::uint64_t previous = person_turn_.load();
  std::uint64_t next = 0;
  do {
    next = now > previous ? now : previous + 1;
  } while (!person_turn_.compare_exchange_weak(previous, next));
  return next;
}

std::uint64_t Chat::person_turn() const noexcept { return person_turn_.load(); }

// Recording messages.

std::uint64_t Chat::record(Message message, std::optional<Role> role, bool mark_calls, Stamp stamp) {
  if (role) stamp.role = *role;
  const Uuid id = Uuid::new_v4();
  std::uint64_t index = 0;
  std::shared_ptr<record::Record> archive;
  {
    std::lock_guard window(window_mu_);
    index = window_.len();
    {
      std::lock_guard calls(calls_mu_);
      std::vector<Uuid> marked;
      if (mark_calls) {
        for (ToolCall& call : calls_.open) {
          if (call.at != kNoIndex) continue;
          call.at = index;
          marked.push_back(call.id);
        }
      }
      // The archive is called under `window` and `calls`, so that it sees the messages in the
      // order of their indices.
      archive = attached_record();
      if (archive) archive->append(record::Said{std::move(marked), stamp, message, now_ms(), id, index});
    }
    window_.messages.push_back(std::move(message));
    window_.ids.push_back(id);
    window_.stamps.push_back(std::move(stamp));
  }

  if (archive) {
    // Bounded only while the archive holds the older messages: cut back to the newest 2000 once
    // 2251 are held, so trimming happens once per 251 messages.
    std::uint64_t first = 0;
    {
      std::lock_guard window(window_mu_);
      if (window_.messages.size() >= kTrimAt) {
        const std::size_t drop = window_.messages.size() - kKeptWindow;
        window_.messages.erase(window_.messages.begin(), window_.messages.begin() + static_cast<std::ptrdiff_t>(drop));
        window_.ids.erase(window_.ids.begin(), window_.ids.begin() + static_cast<std::ptrdiff_t>(drop));
        window_.stamps.erase(window_.stamps.begin(), window_.stamps.begin() + static_cast<std::ptrdiff_t>(drop));
        window_.first_index += drop;
      }
      first = window_.first_index;
    }
    std::lock_guard calls(calls_mu_);
    std::erase_if(calls_.open, [&](const ToolCall& call) { return call.at < first && !call.outcome.is_none(); });
  }

  touch(index);
  return index;
}

void Chat::say(std::string text, Stamp stamp) {
  if (stamp.actor == stamp::Actor::Assistant) {
    record(rurodi_model::model::AssistantMessage{std::move(text), {}}, std::nullopt, true, std::move(stamp));
  } else {
    record(rurodi_model::model::UserMessage{std::move(text)}, std::nullopt, false, std::move(stamp));
  }
}

std::uint64_t Chat::push_stamped(Message message, Stamp stamp) {
  return record(std::move(message), std::nullopt, false, std::move(stamp));
}

void Chat::attach(Attachment attachment, std::string_view text, Stamp stamp) {
  std::string data_url = "data:" + attachment.media_type + ";base64," + attachment.data;
  {
    std::lock_guard lock(attachments_mu_);
    attachments_.push_back(std::move(attachment));
  }
  std::string notice = "[Look at this image: ";
  notice.append(text);
  notice += "]";
  const std::uint64_t index =
      record(rurodi_model::model::UserMessage{std::move(notice)}, Role::Notice, false, std::move(stamp));
  std::vector<std::uint64_t> touched{index};
  {
    std::lock_guard lock(notes_mu_);
    notes_.push_back(AttachmentNote{index, std::move(data_url)});
    while (notes_.size() > kMaxAttachmentNotes) {
      touched.push_back(notes_.front().index);
      notes_.erase(notes_.begin());
    }
  }
  touch(touched);
}

std::vector<Attachment> Chat::take_attachments() {
  std::lock_guard lock(attachments_mu_);
  return std::exchange(attachments_, {});
}

// Calls.

std::uint64_t Chat::begin(std::uint64_t index, std::string name, std::string input, Stamp stamp) {
  std::optional<Uuid> message;
  bool archived = false;
  if (index != kNoIndex) {
    std::lock_guard window(window_mu_);
    if (index >= window_.first_index && index < window_.len()) {
      message = window_.ids[index - window_.first_index];
    } else {
      archived = index < window_.first_index;
    }
  }
  if (archived) {
    if (std::shared_ptr<record::Record> archive = attached_record()) {
      std::vector<record::Said> said = archive->messages(index, index + 1);
      if (!said.empty()) message = said.front().id;
    }
  }
  return begin_with(index, message, std::move(name), std::move(input), std::move(stamp));
}

std::uint64_t Chat::begin_with(std::uint64_t index, std::optional<Uuid> message, std::string name, std::string input,
                               Stamp stamp) {
  ToolCall call;
  call.at = index;
  call.id = Uuid::new_v4();
  call.name = std::move(name);
  call.input = std::move(input);
  call.stamp = std::move(stamp);
  call.started = revisions::wall_seconds(*clock_);
  call.started_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(now_ms(), std::numeric_limits<std::int64_t>::max()));
  std::uint64_t call_id = 0;
  {
    std::lock_guard calls(calls_mu_);
    call_id = calls_.next_id++;
    call.call_id = call_id;
    if (std::shared_ptr<record::Record> archive = attached_record()) {
      archive->append(record::CallBegun{call.recorded(message, std::nullopt)});
    }
    calls_.open.push_back(std::move(call));
  }
  touch(index);
  return call_id;
}

std::uint64_t Chat::begin_spoken_call(std::string name, std::string input, const Origin& origin) {
  std::uint64_t index = kNoIndex;
  std::optional<Uuid> message;
  {
    std::lock_guard window(window_mu_);
    for (std::size_t i = window_.messages.size(); i-- > 0;) {
      if (std::holds_alternative<rurodi_model::model::AssistantMessage>(window_.messages[i])) {
        index = window_.first_index + i;
        message = window_.ids[i];
        break;
      }
    }
  }
  return begin_with(index, message, std::move(name), std::move(input),
                    Stamp::on_behalf(stamp::Actor::Assistant, origin));
}

std::uint64_t Chat::begin_task_call(std::uint64_t index, std::string name, std::string input, const Origin& origin) {
  return begin(index, std::move(name), std::move(input), Stamp::on_behalf(stamp::Actor::Subagent, origin));
}

void Chat::finish_spoken_call(std::uint64_t call_id, record::Outcome outcome) {
  std::uint64_t at = kNoIndex;
  {
    std::lock_guard calls(calls_mu_);
    auto same = [&](const ToolCall& call) { return call.call_id == call_id; };
    ToolCall* call = nullptr;
    if (auto it = std::find_if(calls_.open.begin(), calls_.open.end(), same); it != calls_.open.end()) {
      call = &*it;
    } else if (auto old = std::find_if(calls_.orphaned.begin(), calls_.orphaned.end(), same);
               old != calls_.orphaned.end()) {
      call = &*old;
    }
    if (call == nullptr) return;  // unknown, or already removed

    const auto finished_ms =
        static_cast<std::int64_t>(std::min<std::uint64_t>(now_ms(), std::numeric_limits<std::int64_t>::max()));
    std::shared_ptr<record::Record> archive = attached_record();
    if (archive && !outcome.is_none()) {
      const auto ran = static_cast<std::uint64_t>(std::max<std::int64_t>(finished_ms - call->started_ms, 0));
      archive->append(record::CallFinished{call->recorded(std::nullopt, record::Finished{false, 0, outcome, ran})});
    }
    if (archive) {
      record::Held kept = record::held_outcome(std::move(outcome));
      call->outcome = std::move(kept.outcome);
      call->held = kept.held;
      call->full_len = kept.full_len;
    } else {
      call->outcome = std::move(outcome);
      call->held = false;
      call->full_len = 0;
    }
    call->finished_ms = finished_ms;
    at = call->at;
    std::erase_if(calls_.orphaned, same);
  }
  touch(at);
}

// Request records.

void Chat::record_exchange(std::uint64_t index, std::string name, orvex_json::Value value) {
  std::vector<std::uint64_t> touched;
  const bool amended = [&] {
    std::lock_guard lock(exchanges_mu_);
    for (auto it = exchanges_.rbegin(); it != exchanges_.rend(); ++it) {
      if (it->index != index) continue;
      // Another part of a request already filed: what the record covers is unchanged.
      if (orvex_json::Object* record = it->record.if_object()) record->set(std::move(name), std::move(value));
      return true;
    }
    // A new record changes what `request_involving` answers for every message it now covers.
    std::uint64_t from = index;
    if (exchanges_.empty()) {
      from = 0;
    } else {
      const std::uint64_t greatest =
          std::max_element(exchanges_.begin(), exchanges_.end(),
                           [](const Exchange& a, const Exchange& b) { return a.index < b.index; })
              ->index;
      if (greatest < index) from = greatest;
    }
    for (std::uint64_t i = from; i <= index; ++i) {
      touched.push_back(i);
      if (i == index) break;
    }
    orvex_json::Object record;
    record.push_back(std::move(name), std::move(value));
    exchanges_.push_back(Exchange{index, orvex_json::Value(std::move(record))});
    while (exchanges_.size() > kMaxExchanges) {
      touched.push_back(exchanges_.front().index);
      exchanges_.erase(exchanges_.begin());
    }
    return false;
  }();
  keep_notes();
  if (!amended) touch(touched);
}

std::optional<orvex_json::Value> Chat::request_at(std::uint64_t index) const {
  std::lock_guard lock(exchanges_mu_);
  for (auto it = exchanges_.rbegin(); it != exchanges_.rend(); ++it) {
    if (it->index == index) return it->record;
  }
  return std::nullopt;
}

std::optional<orvex_json::Value> Chat::request_involving(std::uint64_t index) const {
  std::lock_guard lock(exchanges_mu_);
  const Exchange* later = nullptr;
  for (auto it = exchanges_.rbegin(); it != exchanges_.rend(); ++it) {
    if (it->index == index) return it->record;
    if (it->index > index && (later == nullptr || it->index < later->index)) later = &*it;
  }
  if (later == nullptr) return std::nullopt;
  return later->record;
}

// Reading.

std::uint64_t Chat::len() const {
  std::lock_guard lock(window_mu_);
  return window_.len();
}

std::vector<Message> Chat::snapshot() const {
  std::lock_guard lock(window_mu_);
  return window_.messages;
}

std::vector<std::pair<Message, Stamp>> Chat::snapshot_stamped() const {
  std::lock_guard lock(window_mu_);
  std::vector<std::pair<Message, Stamp>> out;
  out.reserve(window_.messages.size());
  for (std::size_t i = 0; i < window_.messages.size(); ++i) out.emplace_back(window_.messages[i], window_.stamps[i]);
  return out;
}

Window Chat::window() const {
  std::lock_guard lock(window_mu_);
  return window_;
}

Calls Chat::calls() const {
  std::lock_guard lock(calls_mu_);
  return calls_;
}

Revs Chat::revisions() const {
  std::lock_guard lock(revisions_mu_);
  return revisions_;
}

usage::Usage Chat::usage() const {
  std::lock_guard lock(usage_mu_);
  return usage_;
}

std::vector<AttachmentNote> Chat::attachment_notes() const {
  std::lock_guard lock(notes_mu_);
  return notes_;
}

void Chat::clear() {
  Window emptied;  // the old messages, freed after the locks
  {
    // The cleared entry goes to the archive under the same locks that empty the window, so no
    // message recorded meanwhile lands in the archive's new conversation but not in the chat's.
    std::lock_guard window(window_mu_);
    std::lock_guard calls(calls_mu_);
    if (std::shared_ptr<record::Record> archive = attached_record()) archive->append(record::Cleared{});
    emptied = std::exchange(window_, Window{});
    // Running calls stay reachable for their late outcome; `next_id` keeps counting.
    for (ToolCall& call : calls_.open) {
      if (call.outcome.is_none()) calls_.orphaned.push_back(std::move(call));
    }
    calls_.open.clear();
  }
  {
    std::lock_guard lock(attachments_mu_);
    attachments_.clear();
  }
  {
    std::lock_guard lock(notes_mu_);
    notes_.clear();
  }
  {
    // Kept records would answer `request_involving` for the new conversation's indices with
    // requests of the old one.
    std::lock_guard lock(exchanges_mu_);
    exchanges_.clear();
  }
  {
    std::lock_guard lock(usage_mu_);
    usage_.clear();
  }
  keep_notes();
  reset_revisions(0);
}

// Archive and usage.

void Chat::append(record::Entry entry) {
  if (std::shared_ptr<record::Record> archive = attached_record()) archive->append(std::move(entry));
}

void Chat::record_usage(std::uint64_t index, usage::Timing timing, std::optional<usage::ContextUse> context) {
  {
    std::lock_guard lock(usage_mu_);
    usage_.record(index, std::move(timing));
    if (context) usage_.context = std::move(*context);
  }
  keep_notes();
  touch(index);
}

void Chat::keep_notes() const {
  std::shared_ptr<record::Record> archive = attached_record();
  if (archive == nullptr) return;
  // One hand-over at a time, so the archive never gets an older copy after a newer one.
  std::lock_guard keeping(keeping_mu_);
  record::Notes notes;
  {
    std::lock_guard lock(exchanges_mu_);
    notes.requests.reserve(exchanges_.size());
    for (const Exchange& exchange : exchanges_) notes.requests.emplace_back(exchange.index, exchange.record);
  }
  {
    std::lock_guard lock(usage_mu_);
    notes.timings = usage_.timings;
  }
  archive->keep_notes(std::move(notes));
}

// Revisions.

void Chat::touch(std::uint64_t index) {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(revisions_mu_);
  revisions_.touch(now, index);
}

void Chat::touch(std::span<const std::uint64_t> indices) {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(revisions_mu_);
  revisions_.touch(now, indices);
}

void Chat::reset_revisions(std::uint64_t n) {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(revisions_mu_);
  revisions_.reset(now, n);
}

}  // namespace orvex_chat::chat
