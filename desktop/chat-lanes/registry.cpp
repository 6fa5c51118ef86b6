#include "desktop/chat-lanes/registry.h"

#include <chrono>
#include <limits>
#include <span>

#include "desktop/chat-lanes/ledger.h"
#include "desktop/chat-lanes/playbooks.h"
#include "desktop/chat-lanes/rows.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::registry {
namespace {

constexpr std::string_view target = "orvex_chat_lanes::lanes::registry";
constexpr std::size_t kept_finished = 50;

using provenance_hop = orvex_desktop_permissions::provenance::HopKind;

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

// The noted run of each step that has a ledger entry, in step order.
std::vector<Task::NotedRun> noted_of(std::span<const Step> steps) {
  std::vector<Task::NotedRun> out;
  for (const ledger::Entry& entry : ledger::entries(steps)) {
    Task::NotedRun noted{.run = entry.run, .ok = entry.ok(), .finding = {}};
    noted.finding.text = entry.claim();
    noted.finding.evidence.push_back("r" + std::to_string(entry.run));
    if (entry.job) noted.finding.runs.emplace_back(*entry.job);
    out.push_back(std::move(noted));
  }
  return out;
}

}  // namespace

std::uint64_t now_ms(const orvex_clock::Clock& clock) {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

// ---------------------------------------------------------------------------------------------
// State

std::optional<report::Status> State::status() const {
  if (const auto* s = std::get_if<report::Status>(&value)) return *s;
  return std::nullopt;
}

std::string_view State::name() const {
  switch (value.index()) {
    case 0: return "queued";
    case 1: return "running";
    case 2: return "waiting_person";
    case 3: return "waiting_timer";
    case 4: return "waiting_agent";
    default: return report::status_name(std::get<report::Status>(value));
  }
}

// ---------------------------------------------------------------------------------------------
// Listeners

void Listeners::set_change(ChangeCallback callback) {
  auto shared = std::make_shared<const ChangeCallback>(std::move(callback));
  std::lock_guard lock(mu_);
  change_ = std::move(shared);
}

void Listeners::set_step(StepCallback callback) {
  auto shared = std::make_shared<const StepCallback>(std::move(callback));
  std::lock_guard lock(mu_);
  step_ = std::move(shared);
}

std::shared_ptr<const ChangeCallback> Listeners::change() const {
  std::lock_guard lock(mu_);
  return change_;
}

std::shared_ptr<const StepCallback> Listeners::step() const {
  std::lock_guard lock(mu_);
  return step_;
}

// ---------------------------------------------------------------------------------------------
// SteerRefusal

orvex_wm_types::error::ApiError SteerRefusal::error(std::string_view id) const {
  using orvex_wm_types::error::ApiError;
  switch (kind) {
    case Kind::no_such_task:
      return ApiError(orvex_wm_types::error::code::not_found,
                      fmt::format("no task {} is held, so nothing was delivered", id));
    case Kind::ended:
      return ApiError("finished", fmt::format("task {} has ended ({}), so the correction was not delivered; hand "
                                              "off a new task that says what to do differently",
                                              id, state));
    case Kind::waiting_on_answer:
      break;
  }
  return ApiError("blocked", fmt::format("task {} is waiting on an answer to its question; the assistant passes "
                                         "the answer on with <task id=\"{}\">, which resumes it",
                                         id, id));
}

// ---------------------------------------------------------------------------------------------
// Task

Task::Task(Private, std::string id, std::string text, std::size_t turn, bool spoken, Origin origin,
           std::shared_ptr<Listeners> listeners, std::shared_ptr<const orvex_clock::Clock> clock)
    : turn(turn),
      id_(std::move(id)),
      text_(std::move(text)),
      spoken_(spoken),
      listeners_(std::move(listeners)),
      clock_(std::move(clock)),
      created_ms_(now_ms(*clock_)),
      origin_(std::move(origin).hop(provenance_hop::Task, id_)),
      state_since_ms_(created_ms_.load()) {}

std::shared_ptr<Task> Task::make(std::string id, std::string text, std::size_t turn, bool spoken, Origin origin,
                                 std::shared_ptr<Listeners> listeners,
                                 std::shared_ptr<const orvex_clock::Clock> clock) {
  auto task = std::make_shared<Task>(Private{}, std::move(id), std::move(text), turn, spoken, std::move(origin),
                                     std::move(listeners), std::move(clock));
  for (const playbooks::Playbook* named : playbooks::named_outright(task->text()))
    if (named->name == playbooks::kDiagnostics) task->diagnostics.store(true);
  return task;
}

std::shared_ptr<Task> Task::restored(std::string id, std::string text, std::optional<std::string> uid,
                                     checkpoint::Checkpoint checkpoint,
                                     std::vector<rurodi_model::model::Message> messages,
                                     std::vector<orvex_json::Value> results, std::vector<Step> steps,
                                     std::shared_ptr<Listeners> listeners,
                                     std::shared_ptr<const orvex_clock::Clock> clock) {
  auto task = make(std::move(id), std::move(text), static_cast<std::size_t>(checkpoint.turn), false,
                   checkpoint.origin, std::move(listeners), std::move(clock));
  if (checkpoint.created_ms) task->created_ms_.store(*checkpoint.created_ms);
  task->set_title(checkpoint.title);
  task->model_.set(checkpoint.model);
  task->origin_.set(checkpoint.origin);
  task->window.set(checkpoint.window);
  task->loaded.set(checkpoint.loaded);
  task->diagnostics.store(checkpoint.read_only);
  task->durable.set(Durable{messages.size(), results.size(), std::move(uid)});
  task->messages.set(std::move(messages));
  task->results.set(std::move(results));
  std::vector<NotedRun> noted = noted_of(steps);
  task->steps_.with([&](std::vector<Step>& held) {
    held = std::move(steps);
    task->noted_.set(std::move(noted));
  });
  task->checkpoint_.set(std::move(checkpoint));
  return task;
}

void Task::notify_step() const {
  if (auto step = listeners_->step()) (*step)(id_);
}

void Task::notify_change(const State& state) const {
  if (auto change = listeners_->change()) (*change)(id_, state);
}

void Task::stepped() const { notify_step(); }

void Task::set_state(State state) {
  if (state.is_finished()) {
    finished_ms_.set(now_ms(*clock_));
    std::size_t dropped = corrections_.with([](Corrections& c) {
      c.closed = true;
      std::size_t n = c.pending.size();
      c.pending.clear();
      c.undelivered += n;
      return n;
    });
    if (dropped > 0)
      ORVEX_LOG_WARN(target, "lanes: task {} ended with {} correction(s) it never read", id_, dropped);
  }
  state_.set(state);
  state_since_ms_.set(now_ms(*clock_));
  notify_change(state);
}

void Task::set_title(std::optional<std::string_view> title) {
  std::optional<std::string> kept;
  if (title) {
    std::string line = rows::one_line(*title);
    if (!line.empty()) kept = std::move(line);
  }
  title_.set(std::move(kept));
}

std::optional<std::string> Task::progress() const {
  return progress_.with([](const Progress& p) { return p.text; });
}

std::optional<std::uint64_t> Task::progress_ms() const {
  return progress_.with([](const Progress& p) { return p.at_ms; });
}

void Task::set_progress(std::string_view text) {
  std::string note = trimmed(text);
  std::uint64_t at = now_ms(*clock_);
  bool changed = progress_.with([&](Progress& p) {
    bool differs = p.text != note;
    p.text = std::move(note);
    p.at_ms = at;
    return differs;
  });
  if (changed) notify_step();
}

bool Task::is_viewer() const {
  return origin_.with([](const Origin& o) { return o.is_public_chat(); });
}

void Task::taint(const Origin& input) {
  if (input.is_host()) return;
  origin_.with([&](Origin& o) { o = o.with_input(input); });
}

std::shared_ptr<scheduler::Slots> Task::slot_pool() const { return slot_pool_.get(); }

bool Task::set_slot_pool(std::shared_ptr<scheduler::Slots> pool) {
  return slot_pool_.with([&](std::shared_ptr<scheduler::Slots>& held) {
    if (held) return false;
    held = std::move(pool);
    return true;
  });
}

bool Task::holds_slot() const {
  return slot_.with([](const std::optional<scheduler::Slot>& s) { return s.has_value(); });
}

// The slot taken out is released as the function returns, outside the lock.
void Task::keep_slot(scheduler::Slot slot) {
  std::optional<scheduler::Slot> before =
      slot_.with([&](std::optional<scheduler::Slot>& held) { return std::exchange(held, std::move(slot)); });
}

void Task::give_back_slot() {
  std::optional<scheduler::Slot> before =
      slot_.with([](std::optional<scheduler::Slot>& held) { return std::exchange(held, std::nullopt); });
}

void Task::start_run(std::string source, std::string run_id) {
  run_in_flight_.set(RunInFlight{std::move(source), std::move(run_id), now_ms(*clock_)});
  notify_step();
}

void Task::push_step(Step step) {
  std::vector<NotedRun> noted = noted_of(std::span<const Step>(&step, 1));
  steps_.with([&](std::vector<Step>& steps) {
    steps.push_back(std::move(step));
    if (!noted.empty()) noted_.with([&](std::vector<NotedRun>& held) { held.push_back(std::move(noted.front())); });
  });
  run_in_flight_.set(std::nullopt);
  notify_step();
}

std::vector<std::string> Task::take_answers() {
  return answers_.with([](std::vector<std::string>& a) { return std::exchange(a, {}); });
}

void Task::deliver(checkpoint::Promotion promotion) {
  promoted_.with([&](std::vector<checkpoint::Promotion>& p) { p.push_back(std::move(promotion)); });
}

std::vector<checkpoint::Promotion> Task::take_promoted() {
  return promoted_.with([](std::vector<checkpoint::Promotion>& p) { return std::exchange(p, {}); });
}

std::vector<std::string> Task::take_corrections() {
  return corrections_.with([](Corrections& c) {
    c.delivered += c.pending.size();
    return std::exchange(c.pending, {});
  });
}

bool Task::close_corrections_unless_pending() {
  return corrections_.with([](Corrections& c) {
    if (!c.pending.empty()) return false;
    c.closed = true;
    return true;
  });
}

void Task::request_cancel() {
  cancel_requested_.store(true);
  cancel_notify_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Registry

Registry::Registry(std::shared_ptr<const orvex_clock::Clock> clock)
    : slots_(scheduler::Slots::make(scheduler::kDefaultSlots)), clock_(std::move(clock)) {}

Registry& registry() {
  static Registry* made = new Registry(std::make_shared<orvex_clock::SystemClock>());
  return *made;
}

FinishedAt finished_at(std::string_view id) { return registry().finished_at(id); }

void Registry::listen(ChangeCallback callback) { listeners_->set_change(std::move(callback)); }
void Registry::listen_steps(StepCallback callback) { listeners_->set_step(std::move(callback)); }

void Registry::raise_next(std::uint64_t at_least) {
  std::uint64_t seen = next_.load();
  while (seen < at_least && !next_.compare_exchange_weak(seen, at_least)) {
  }
}

std::shared_ptr<Task> Registry::create(std::string id, std::string_view text, std::size_t turn, bool spoken,
                                       Origin origin) {
  auto task = Task::make(std::move(id), trimmed(text), turn, spoken, std::move(origin), listeners_, clock_);
  auto change = listeners_->change();
  task->set_slot_pool(slots_);
  std::vector<std::shared_ptr<Task>> removed;  // released after the lock
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(task);
    std::size_t finished = 0;
    for (const auto& t : tasks_)
      if (t->state().is_finished()) ++finished;
    for (auto it = tasks_.begin(); finished > kept_finished && it != tasks_.end();) {
      if ((*it)->state().is_finished()) {
        removed.push_back(std::move(*it));
        it = tasks_.erase(it);
        --finished;
      } else {
        ++it;
      }
    }
  }
  removed.clear();
  if (change) (*change)(task->id(), State::queued());
  return task;
}

void Registry::restore(std::shared_ptr<Task> task) {
  task->set_slot_pool(slots_);
  std::vector<std::shared_ptr<Task>> removed;
  std::lock_guard lock(mu_);
  std::erase_if(tasks_, [&](std::shared_ptr<Task>& held) {
    if (held->id() != task->id()) return false;
    removed.push_back(std::move(held));
    return true;
  });
  tasks_.push_back(std::move(task));
}

std::shared_ptr<Task> Registry::get(std::string_view id) const {
  std::string_view wanted = orvex_text::trim(id);
  std::lock_guard lock(mu_);
  for (const auto& t : tasks_)
    if (t->id() == wanted) return t;
  return nullptr;
}

std::vector<std::shared_ptr<Task>> Registry::active() const {
  std::vector<std::shared_ptr<Task>> out;
  std::lock_guard lock(mu_);
  for (const auto& t : tasks_)
    if (!t->state().is_finished()) out.push_back(t);
  return out;
}

std::vector<std::shared_ptr<Task>> Registry::all() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

bool Registry::cancel(std::string_view id) {
  auto task = get(id);
  if (!task || task->state().is_finished()) return false;
  task->request_cancel();
  return true;
}

std::shared_ptr<Task> Registry::answer(std::string_view id, std::string_view text) {
  auto task = get(id);
  if (!task || !task->state().is_blocked()) return nullptr;
  task->answers_.with([&](std::vector<std::string>& a) { a.push_back(trimmed(text)); });
  task->corrections_.with([](Corrections& c) { c.closed = false; });
  task->set_state(State::queued());
  return task;
}

std::expected<std::shared_ptr<Task>, SteerRefusal> Registry::steer(std::string_view id, std::string_view text) {
  using Kind = SteerRefusal::Kind;
  auto task = get(id);
  if (!task) return std::unexpected(SteerRefusal{Kind::no_such_task, {}});
  State state = task->state();
  if (state.is_blocked()) return std::unexpected(SteerRefusal{Kind::waiting_on_answer, {}});
  if (state.is_finished() || task->cancel_requested())
    return std::unexpected(SteerRefusal{Kind::ended, std::string(state.name())});
  std::optional<std::string> refused = task->corrections_.with([&](Corrections& c) -> std::optional<std::string> {
    // Corrections before state: the state is read under the corrections lock.
    if (c.closed) return std::string(task->state().name());
    c.pending.push_back(trimmed(text));
    return std::nullopt;
  });
  if (refused) return std::unexpected(SteerRefusal{Kind::ended, std::move(*refused)});
  ORVEX_LOG_INFO(target, "lanes: task {} was given a correction for its next step", task->id());
  task->notify_step();
  return task;
}

FinishedAt Registry::finished_at(std::string_view id) const {
  auto task = get(id);
  if (!task) return NotHeld{};
  if (!task->state().is_finished()) return Unfinished{};
  std::uint64_t at = task->finished_ms().value_or(0);
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(at > most ? most : at);
}

}  // namespace orvex_chat_lanes::lanes::registry
