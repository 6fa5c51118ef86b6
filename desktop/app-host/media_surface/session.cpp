#include "desktop/app-host/media_surface/session.h"

#include <expected>
#include <tuple>
#include <utility>

#include "desktop/app-host/media_surface/bridge.h"
#include "libs/platform/engine/holding.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_app_host::media_surface {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_engine::Task;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The failure of an operation on a session that has begun to end.
constexpr std::string_view kClosed = "closed";

Value ok() { return Value(Object{{"ok", true}}); }

// What is queued, oldest first, up to the JSON text one answer may carry (at least one event), the
// rest left queued; and whether the session is closed.
std::pair<Array, bool> take_events(Session& session) {
  return session.locked([](Session::Fields& fields) {
    Array taken;
    std::size_t text = 2;  // the brackets
    while (!fields.events.empty()) {
      const std::size_t size = orvex_json::to_string(fields.events.front()).size() + (taken.empty() ? 0 : 1);
      if (!taken.empty() && text + size > kMaxEventsText) break;
      text += size;
      taken.push_back(std::move(fields.events.front()));
      fields.events.pop_front();
    }
    return std::pair(std::move(taken), fields.closed);
  });
}

Task<Result<Value>> posting(std::shared_ptr<Session> session, std::string text) {
  if (Result<void> open = session->closed(); !open) co_return std::unexpected(std::move(open.error()));
  if (text.size() > kMaxPost) {
    co_return std::unexpected(ApiError(code::too_large, "a media surface message is at most 64 KB"));
  }
  if (std::expected<void, orvex_json::Error> checked = orvex_json::check(text); !checked) {
    co_return std::unexpected(ApiError(code::invalid_args, "post takes JSON: " + checked.error().to_string()));
  }
  std::string script = bridge::deliver(text);
  Surface::Evaluated delivered = co_await session->surface->eval(std::move(script));
  if (!delivered) co_return std::unexpected(ApiError(code::unavailable, "the surface did not take it: " + delivered.error()));
  co_return ok();
}

Task<Value> waiting_events(std::shared_ptr<Session> session) {
  // Registered before the look, so that an event queued between the look and the wait wakes it.
  orvex_engine::Notify::Notified notified = session->wake.notified();
  auto [taken, closed] = take_events(*session);
  if (!taken.empty() || closed) co_return Value(std::move(taken));
  {
    orvex_engine::Race<bool> race(*session->clock);
    race.add(orvex_engine::woken(std::move(notified)));
    (void)co_await race.next(orvex_clock::deadline_after(*session->clock, kEventsWait));
  }
  co_return Value(take_events(*session).first);
}

Task<void> ending(std::shared_ptr<Session> session, std::string reason) {
  const bool first = session->locked([](Session::Fields& fields) { return !std::exchange(fields.closed, true); });
  if (!first) co_return;
  {
    // The surface script's close handlers get their chance; what they answer, and whether they
    // answer at all, changes nothing.
    orvex_engine::Race<Surface::Evaluated> race(*session->clock);
    // The close script holds its surface while it runs: as the race's child it may outlive the
    // session that started it by a step.
    race.add(orvex_engine::holding(session->surface, session->surface->eval(std::string(bridge::kClose))));
    (void)co_await race.next(orvex_clock::deadline_after(*session->clock, kCloseWait));
  }
  session->surface->close();
  sessions::SESSIONS().remove(*session);
  session->host->audit("close", reason, session->handle);
  Object closed;
  closed.push_back("type", "closed");
  closed.push_back("reason", std::move(reason));
  session->queue(Value(std::move(closed)));
}

Task<Result<Value>> closing(std::shared_ptr<Session> session) {
  co_await session->end("closed");
  co_return ok();
}

}  // namespace

std::uint64_t draw() { return NEXT.fetch_add(1, std::memory_order_relaxed); }

Session::Session(std::string handle, std::string app, std::string window, std::shared_ptr<Surface> surface,
                 std::shared_ptr<Tokens> tokens, std::shared_ptr<Host> host, std::uint64_t owner, bool watching,
                 std::shared_ptr<const orvex_clock::Clock> clock, orvex_engine::Engine& engine)
    : handle(std::move(handle)),
      app(std::move(app)),
      window(std::move(window)),
      surface(std::move(surface)),
      tokens(std::move(tokens)),
      host(std::move(host)),
      owner(owner),
      clock(std::move(clock)),
      engine(engine) {
  fields_.watching = watching;
}

Result<void> Session::closed() {
  if (locked([](const Fields& fields) { return fields.closed; })) {
    return std::unexpected(ApiError(kClosed, "this media surface has closed"));
  }
  return {};
}

Value Session::state() {
  auto [closed, activated, refused] = locked([](const Fields& fields) {
    return std::tuple(fields.closed, fields.activated, fields.gesture_refused.value_or(Value()));
  });
  Object out;
  out.push_back("handle", handle);
  out.push_back("status", closed ? "closed" : "open");
  out.push_back("windowId", window);
  out.push_back("activated", activated);
  out.push_back("gestureRefused", std::move(refused));
  return Value(std::move(out));
}

void Session::queue(Value event) {
  locked([&event](Fields& fields) {
    fields.events.push_back(std::move(event));
    while (fields.events.size() > kMaxEvents) fields.events.pop_front();
  });
  wake.notify_all();
}

Task<Result<Value>> Session::post(std::string text) { return posting(shared_from_this(), std::move(text)); }

Task<Value> Session::events() { return waiting_events(shared_from_this()); }

Task<Result<Value>> Session::close() { return closing(shared_from_this()); }

Task<void> Session::end(std::string reason) { return ending(shared_from_this(), std::move(reason)); }

namespace sessions {

std::shared_ptr<Session> Table::find(std::string_view handle) {
  std::lock_guard lock(mu_);
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : found->second;
}

void Table::insert(std::shared_ptr<Session> session) {
  std::lock_guard lock(mu_);
  std::string key = session->handle;
  open_.insert_or_assign(std::move(key), std::move(session));
}

void Table::remove(const Session& session) {
  std::shared_ptr<Session> removed;  // let go after the lock
  std::lock_guard lock(mu_);
  auto found = open_.find(session.handle);
  if (found == open_.end() || found->second.get() != &session) return;
  removed = std::move(found->second);
  open_.erase(found);
}

std::vector<std::shared_ptr<Session>> Table::of_owner(std::uint64_t owner) {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard lock(mu_);
  for (const auto& [handle, session] : open_) {
    if (session->owner == owner) out.push_back(session);
  }
  return out;
}

Table& SESSIONS() {
  static Table* const table = new Table;  // never destroyed: background ends may run at exit
  return *table;
}

}  // namespace sessions

Result<std::shared_ptr<Session>> session(std::string_view handle, std::string_view app, std::uint64_t owner) {
  std::shared_ptr<Session> found = sessions::SESSIONS().find(handle);
  if (found == nullptr || found->app != app || found->owner != owner) {
    return std::unexpected(
        ApiError(code::not_found, "no media surface " + orvex_json::quoted(handle) + " of this package"));
  }
  return found;
}

Task<Result<Value>> open(Opening opening) {
  Host& host = *opening.host;
  if (!host.window_open(opening.window)) {
    co_return std::unexpected(
        ApiError(code::not_found, "window " + orvex_json::quoted(opening.window) + " is not one of this package's"));
  }
  const bool watching = co_await host.watch(opening.window);
  // Watched too, so that activation can tell a click made in another of the package's windows.
  const std::vector<std::string> others = host.windows();
  for (const std::string& other : others) {
    if (other != opening.window) (void)co_await host.watch(other);
  }
  const std::string handle = "ms" + std::to_string(draw());
  Result<std::shared_ptr<Surface>> opened = co_await host.open(handle);
  if (!opened) {
    host.audit("open", "failed", opened.error().code);
    co_return std::unexpected(std::move(opened.error()));
  }
  auto made = std::make_shared<Session>(handle, opening.app, opening.window, std::move(*opened), opening.tokens,
                                        opening.host, opening.owner, watching, opening.clock,
                                        *orvex_engine::Engine::current());
  sessions::SESSIONS().insert(made);
  host.audit("open", "opened", handle);
  ORVEX_LOG_INFO(kLogTarget, "media surface {}: opened for {}, owner window {}", handle, opening.app, opening.window);
  if (opening.start_pump) opening.start_pump(made);
  co_return Value(Object{{"handle", handle}});
}

Owner::~Owner() {
  // The table's lock is let go before any end starts.
  for (const std::shared_ptr<Session>& owned : sessions::SESSIONS().of_owner(number_)) {
    (void)orvex_engine::spawn(owned->engine, owned->end("package_stopped"));
  }
}

}  // namespace orvex_app_host::media_surface
