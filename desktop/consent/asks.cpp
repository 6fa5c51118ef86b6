#include "desktop/consent/asks.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "desktop/consent/broker.h"
#include "desktop/consent/card_mirror.h"
#include "desktop/consent/consent.h"
#include "desktop/consent/decision_log.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/codec.h"

namespace orvex_consent::asks {
namespace {

using orvex_json::Value;
using orvex_wm_types::error::Result;

constexpr std::string_view kInboxKind = "ask";
constexpr std::string_view kLabel = "ask";

ApiError cancelled(std::string_view message) { return ApiError("cancelled", message); }

// Places the card layer and publishes the event; either step is skipped without its target.
void announce_on(const std::shared_ptr<workbench::Workbench>& core,
                 const std::shared_ptr<orvex_host::events::EventBus>& bus, orvex_desktop_model::WmEvent event) {
  if (core != nullptr) core->place_permission_layer();
  if (bus != nullptr) bus->emit(std::move(event));
}

}  // namespace

// The end of a card, whatever ended it: run when the asker's wait is over, and also when the
// asker's task is freed while it waits.
class AskBroker::Settled {
 public:
  Settled(const std::shared_ptr<AskBroker>& broker, std::string id, std::optional<std::string> run, bool floating)
      : broker_(broker),
        core_(broker->core_.upgrade()),
        bus_(broker->env_.bus),
        engine_(broker->env_.engine),
        id_(std::move(id)),
        run_(std::move(run)),
        floating_(floating) {}
  Settled(const Settled&) = delete;
  Settled& operator=(const Settled&) = delete;

  ~Settled() {
    std::shared_ptr<workbench::Workbench> core = core_.lock();
    if (std::shared_ptr<AskBroker> broker = broker_.lock()) {
      if (std::optional<WaitingAsk> left = broker->take(id_)) {
        mirror::settle_later(engine_, core, std::move(left->mirror), false, "cancelled (nobody waits for it)");
      }
    }
    if (core != nullptr && run_) core->job_resumed(*run_);
    if (floating_) announce_on(core, bus_, orvex_desktop_model::events::AskSettled{id_});
  }

 private:
  std::weak_ptr<AskBroker> broker_;
  std::weak_ptr<workbench::Workbench> core_;
  std::shared_ptr<orvex_host::events::EventBus> bus_;
  orvex_engine::Engine* engine_;
  std::string id_;
  std::optional<std::string> run_;
  bool floating_;
};

AskBroker::AskBroker(workbench::BrokerEnv env) : env_(workbench::filled(std::move(env))) {}

void AskBroker::attach_core(const std::shared_ptr<workbench::Workbench>& core) { core_.attach(core); }

AskBroker::Table& AskBroker::table(const std::unique_lock<std::mutex>&) { return waiting_; }

orvex_engine::Task<AskResult> AskBroker::raise(std::string from, std::string title, Value fields,
                                               std::optional<std::string> window_id) {
  return raise_with_timeout(std::move(from), std::move(title), std::move(fields), std::move(window_id), kAskTimeout);
}

orvex_engine::Task<AskResult> AskBroker::raise_with_timeout(std::string from, std::string title, Value fields,
                                                            std::optional<std::string> window_id,
                                                            std::chrono::nanoseconds timeout) {
  return raise_inner(std::move(from), std::move(title), std::move(fields), std::move(window_id), timeout, true);
}

orvex_engine::Task<AskResult> AskBroker::raise_inner(std::string from, std::string title, Value fields,
                                                     std::optional<std::string> window_id,
                                                     std::chrono::nanoseconds timeout, bool floating) {
  return ask(weak_from_this(), std::move(from), std::move(title), std::move(fields), std::move(window_id), timeout,
             floating);
}

// The asker holds the broker only around its own steps, never across the wait.
orvex_engine::Task<AskResult> AskBroker::ask(std::weak_ptr<AskBroker> weak, std::string from, std::string title,
                                             Value fields, std::optional<std::string> window_id,
                                             std::chrono::nanoseconds timeout, bool floating) {
  std::shared_ptr<AskBroker> self = weak.lock();
  if (self == nullptr) co_return std::unexpected(cancelled("the question was cleared"));
  const std::string id = "ask-" + std::to_string(self->next_.fetch_add(1, std::memory_order_relaxed));
  std::optional<std::string> run = current_run();
  if (run && run->starts_with("app:")) run.reset();  // a package's own run parks no job

  orvex_json::Object card{
      {"id", Value(id)},
      {"from", Value(from)},
      {"title", Value(title)},
      {"fields", std::move(fields)},
      {"windowId", window_id ? Value(*window_id) : Value()},
      {"jobId", run ? Value(*run) : Value()},
      {"raisedAtMs", Value(orvex_policy::permissions::now_ms(*self->env_.clock))},
      {"floating", Value(floating)},
  };
  std::optional<std::string> copy = co_await self->post_mirror(Value(card), from, floating);

  auto [reply, wait] = orvex_engine::one_shot<std::optional<Value>>();
  {
    std::lock_guard lock(self->mu_);
    self->waiting_.insert_or_assign(id, WaitingAsk{copy, run, Value(std::move(card)), std::move(reply)});
  }
  std::weak_ptr<workbench::Workbench> core = self->core_.upgrade();
  if (auto attached = core.lock(); attached != nullptr && run) attached->job_parked(*run, "ask", title);
  Settled settled(self, id, run, floating);
  if (floating) self->announce(orvex_desktop_model::events::AskWaiting{id});

  std::shared_ptr<const orvex_clock::Clock> clock = self->env_.clock;
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(*clock, timeout);
  self.reset();

  auto got = co_await wait.wait(*clock, deadline);
  if (!got && got.error() == orvex_engine::OneShotEnd::timeout) {
    self = weak.lock();
    if (self != nullptr && self->take(id)) {
      co_await mirror::settle(core.lock(), copy, false, "expired (no answer)");
      co_return std::unexpected(ApiError("timeout", "the question was not answered in time"));
    }
    // An answer or a cancel took the entry just before the time ran out; it is on the way.
    self.reset();
    got = co_await wait.wait(*clock, std::nullopt);
  }
  if (!got) {
    co_await mirror::settle(core.lock(), copy, false, "expired (broker cleared)");
    co_return std::unexpected(cancelled("the question was cleared"));
  }
  if (!*got) {
    co_await mirror::settle(core.lock(), copy, false, "cancelled");
    co_return std::unexpected(cancelled("the question was cancelled"));
  }
  co_return std::move(**got);
}

std::optional<WaitingAsk> AskBroker::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto found = waiting_.find(id);
  if (found == waiting_.end()) return std::nullopt;
  std::optional<WaitingAsk> entry(std::move(found->second));
  waiting_.erase(found);
  return entry;
}

bool AskBroker::answer(const std::string& id, Value answer) {
  std::optional<WaitingAsk> entry = take(id);
  if (!entry) return false;
  settle_mirror(std::move(entry->mirror), true, "answered");
  (void)entry->reply.send(std::move(answer));
  return true;
}

bool AskBroker::cancel(const std::string& id) {
  std::optional<WaitingAsk> entry = take(id);
  if (!entry) return false;
  (void)entry->reply.send(std::nullopt);
  return true;
}

std::size_t AskBroker::cancel_where(const std::function<bool(const std::optional<std::string>& run)>& of_run) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : waiting_) {
      if (of_run(entry.run)) ids.push_back(id);
    }
  }
  return static_cast<std::size_t>(std::ranges::count_if(ids, [&](const std::string& id) { return cancel(id); }));
}

std::size_t AskBroker::cancel_for_run(const std::string& run) {
  return cancel_where([&](const std::optional<std::string>& r) { return r == run; });
}

std::size_t AskBroker::cancel_for_runs_under(std::string_view prefix) {
  if (prefix.empty()) return 0;
  return cancel_where([&](const std::optional<std::string>& r) { return r && r->starts_with(prefix); });
}

std::vector<Value> AskBroker::pending() const {
  std::lock_guard lock(mu_);
  std::vector<Value> cards;
  cards.reserve(waiting_.size());
  for (const auto& [id, entry] : waiting_) cards.push_back(entry.card);
  return cards;
}

std::vector<orvex_desktop_permissions::waiting::AskCard> AskBroker::cards() const {
  std::vector<orvex_desktop_permissions::waiting::AskCard> cards;
  for (Value& card : pending()) {
    auto read = orvex_json::from_value<orvex_desktop_permissions::waiting::AskCard>(std::move(card));
    if (read) cards.push_back(std::move(*read));
  }
  return cards;
}

void AskBroker::announce(orvex_desktop_model::WmEvent event) { announce_on(core_.upgrade(), env_.bus, std::move(event)); }

orvex_engine::Task<void> AskBroker::reap_orphans(workbench::Workbench& wb) {
  co_await mirror::reap(wb, std::string(kInboxKind), std::string(kLabel));
}

orvex_engine::Task<std::optional<std::string>> AskBroker::post_mirror(Value card, std::string from, bool floating) {
  std::shared_ptr<workbench::Workbench> core = core_.upgrade();
  if (core == nullptr) co_return std::nullopt;
  const Value* title = card.find("title");
  orvex_wm_types::post::PostArgs args;
  args.kind = std::string(kInboxKind);
  args.to = "system";
  args.subject = title != nullptr && title->is_string() ? std::string(title->as_string()) : std::string();
  args.payload = std::move(card);
  args.wake = floating;
  args.workspace_id = core->settings().get()->active_workspace;
  co_return co_await mirror::post(*core, std::move(from), std::move(args), std::string(kLabel));
}

void AskBroker::settle_mirror(std::optional<std::string> copy, bool done, std::string outcome) {
  if (!copy) return;
  mirror::settle_later(env_.engine, core_.upgrade(), std::move(copy), done, std::move(outcome));
}

const orvex_engine::TaskLocal<std::string>& run_slot() {
  static const orvex_engine::TaskLocal<std::string> slot;
  return slot;
}

std::optional<std::string> current_run() {
  const std::string* run = run_slot().get();
  if (run == nullptr) return std::nullopt;
  return *run;
}

std::optional<std::string> check_fields(const Value& fields) {
  if (fields.is_null()) return std::nullopt;
  if (!fields.is_array()) return "`fields` must be an array of AskField";
  static constexpr std::array<std::string_view, 4> kKinds = {"choice", "multi", "text", "note"};
  const auto text_of = [](const Value& object, std::string_view key) -> const Value* {
    const Value* value = object.is_object() ? object.find(key) : nullptr;
    return value != nullptr && value->is_string() ? value : nullptr;
  };
  std::size_t index = 0;
  for (const Value& field : fields.as_array()) {
    const auto fail = [&](std::string_view reason) { return "fields[" + std::to_string(index) + "]: " + std::string(reason); };
    const Value* kind = text_of(field, "kind");
    if (kind == nullptr || std::ranges::find(kKinds, kind->as_string()) == kKinds.end()) {
      return fail("`kind` must be \"choice\", \"multi\", \"text\" or \"note\"");
    }
    const Value* id = text_of(field, "id");
    if (id == nullptr || id->as_string().empty()) return fail("needs a string `id`");
    const std::string_view k = kind->as_string();
    if (k != "choice" && text_of(field, "label") == nullptr) return fail("needs a string `label`");
    if (k == "choice" || k == "multi") {
      const Value* options = field.find("options");
      const bool listed = options != nullptr && options->is_array() && !options->as_array().empty() &&
                          std::ranges::all_of(options->as_array(), [&](const Value& option) {
                            return text_of(option, "value") != nullptr && text_of(option, "label") != nullptr;
                          });
      if (!listed) return fail("`options` must be a non-empty list of { value, label }");
    }
    ++index;
  }
  return std::nullopt;
}

namespace commands {

namespace ask_args = orvex_wm_types::args::ask;

orvex_engine::Task<Result<Value>> raise(workbench::Workbench& wb, const orvex_wm_types::caller::Caller& caller,
                                        Value args) {
  // A missing argument value counts as an empty object.
  Result<ask_args::RaiseArgs> read =
      orvex_wm_types::error::parse<ask_args::RaiseArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!read) co_return std::unexpected(read.error());
  Value fields = read->fields.value_or(Value());
  if (std::optional<std::string> wrong = check_fields(fields)) {
    co_return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args, "ask.raise: " + *wrong));
  }
  // A question card waits on the person as a permission card does, and counts toward the same
  // bound of cards waiting per caller; its place is given back however the wait ends.
  const std::string counted = orvex_consent::security::counted_as(caller.address());
  const std::optional<orvex_consent::security::PermissionBroker::Place> place = wb.security()->hold(counted);
  if (!place) {
    co_return std::unexpected(ApiError(orvex_wm_types::error::code::limit, orvex_consent::security::too_many_text(counted)));
  }
  // The window the question is about asks for attention while the question waits; the mark goes
  // however the wait ends (before the reply), also when the waiting task itself is dropped.
  struct Attention {
    workbench::Workbench& wb;
    std::optional<std::string> window;
    ~Attention() {
      if (window) wb.set_attention(*window, false);
    }
  } attention{wb, read->window_id};
  if (attention.window) wb.set_attention(*attention.window, true);
  AskResult answered =
      co_await wb.asks()->raise(caller.address(), std::move(read->title), std::move(fields), read->window_id);
  if (answered) co_return Value(orvex_json::Object{{"answered", Value(true)}, {"answer", std::move(*answered)}});
  // A question nobody answered (cancelled, cleared or timed out) is an outcome the asker reads,
  // with the broker's words for why; any other failure stays an error.
  namespace code = orvex_wm_types::error::code;
  if (answered.error().code != code::cancelled && answered.error().code != code::timeout) {
    co_return std::unexpected(std::move(answered.error()));
  }
  co_return Value(orvex_json::Object{{"answered", Value(false)}, {"reason", Value(std::move(answered.error().message))}});
}

Result<Value> answer(workbench::Workbench& wb, Value args) {
  // A missing argument value counts as an empty object.
  Result<ask_args::AnswerArgs> read =
      orvex_wm_types::error::parse<ask_args::AnswerArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!read) return std::unexpected(read.error());
  const bool answered = wb.asks()->answer(read->id, read->answer.value_or(Value()));
  if (answered) wb.push_state();
  return Value(orvex_json::Object{{"answered", Value(answered)}});
}

Result<Value> cancel(workbench::Workbench& wb, Value args) {
  // A missing argument value counts as an empty object.
  Result<ask_args::CancelArgs> read =
      orvex_wm_types::error::parse<ask_args::CancelArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!read) return std::unexpected(read.error());
  return Value(orvex_json::Object{{"cancelled", Value(wb.asks()->cancel(read->id))}});
}

Result<Value> pending(workbench::Workbench& wb) {
  std::vector<Value> cards = wb.asks()->pending();
  return Value(orvex_json::Object{{"pending", Value(orvex_json::Array(std::make_move_iterator(cards.begin()),
                                                                     std::make_move_iterator(cards.end())))}});
}

}  // namespace commands

}  // namespace orvex_consent::asks
