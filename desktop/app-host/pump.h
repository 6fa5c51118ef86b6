// The request pump's ops: how requests reach a package isolate and how its answers return.
//
// The host queues requests on the instance's request queue; the package bootstrap's pump keeps one
// `op_app_next` pending, which waits for the next request, admits it (at most 8 MiB of JSON,
// inbound.h) and answers its JSON text. The pump hands each request to the package's handler
// without waiting for it and answers through `op_app_reply`, which completes the host's waiter.
//
// From the moment the pump takes a request until it is answered, the request is listed with its
// sender (`Callers`) and, when it carries one, its trace (`RequestTraces`), so that ops can tell
// whom the work in flight is for. Both live in the isolate's `Inflight`, kept in its op state.
//
// Each listed request also has its origin, which the gates of the person's memory and SourceBooks
// read (memory.h): a command's caller ("core" when its context names none), "kind:" and the kind
// for any other request; pings have none. The package's own page calls its commands with the
// caller "ui", and nothing keeps a page from doing so without any click; such a command counts as
// the person's only when a press or key of the person (never input a program posted) reached its
// window within `kPersonActedWithin` before the pump handed it (`AppHostEnv::person_acted`), and
// its origin is `kUnconfirmedUi` otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/op_state.h"

namespace orvex_app_host::pump {

// What `op_app_next` rejects with once the request queue is closed.
inline constexpr std::string_view kShutDown = "app host shut down";
// What a second `op_app_next`, made while one still waits, throws.
inline constexpr std::string_view kAlreadyWaiting =
    "op_app_next is already waiting for the next request; the request pump takes one at a time";

// The caller name with which the package's own page calls the package's commands.
inline constexpr std::string_view kOwnWindow = "ui";
// The origin of a command from the package's own page that no press or key of the person stands
// behind.
inline constexpr std::string_view kUnconfirmedUi = "ui:unconfirmed";
// How recent the person's press or key in the command's window must be when the pump hands it.
inline constexpr std::chrono::seconds kPersonActedWithin{5};

// Who sent a request in flight: its kind, for a command its command context, and its origin
// (none for a ping).
struct Caller {
  std::string kind;
  std::optional<orvex_json::Value> ctx;
  std::optional<std::string> origin;
  friend bool operator==(const Caller&, const Caller&) = default;
};

// The origin of a request of that kind and context; `person_acted` says whether the person's own
// press or key in the command's window stands behind it.
std::optional<std::string> origin_of(std::string_view kind, const std::optional<orvex_json::Value>& ctx,
                                     bool person_acted);
// Whether the request is a command from the package's own page: then the pump asks the
// environment whether the person acted in the window its context names ("windowId").
std::optional<std::string_view> own_window_of(std::string_view kind, const std::optional<orvex_json::Value>& ctx);

// Request id → its sender, for the requests the pump handed to the package and that are not
// answered yet. Entered from the task of `op_app_next` (on an engine thread) and read and cleared
// on the isolate's thread: each step takes the lock once.
class Callers {
 public:
  // Lists the request (replacing one of the same id) with its origin (`origin_of`).
  void handed(std::string id, std::string kind, std::optional<orvex_json::Value> ctx, bool person_acted = false);
  void answered(std::string_view id);
  std::optional<Caller> of(std::string_view id) const;
  // Every sender in flight, by request id.
  std::vector<Caller> in_flight() const;
  // The origins of the requests in flight, by request id; pings have none and are left out.
  std::vector<std::string> origins() const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Caller, std::less<>> callers_;
};

// What the pump keeps of the requests it handed to the package.
struct Inflight {
  Callers callers;
  orvex_telemetry::trace::RequestTraces traces;
  // Set while an `op_app_next` waits: one at a time.
  std::atomic<bool> waiting{false};
};

// The isolate's `Inflight`, put into its op state on first use. On the isolate's thread.
std::shared_ptr<Inflight> inflight(orvex_v8::OpState& state);

// Gives `op_app_next` and `op_app_reply` their bodies. Both read the `AppCtx` of the op state.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::pump
