// Trying a provider setting before the person relies on it: one real one-word model request
// explained in a sentence ("providers.test", `test_settings`), stopping it ("providers.cancelTest"),
// asking an OpenAI-compatible endpoint which models it serves ("providers.discoverModels"), and
// bringing a provider's subscription sign-in state up to date (`refresh_sign_in`).
//
// Answers are written for the person; the technical error goes, with saved keys masked, to
// standard error as a line beginning "[orvex-desktop] ". Everything asynchronous here runs as a
// task on the engine; building the model provider runs on the engine's blocking pool.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/provider/orvexcode.h"
#include "desktop/provider/profiles.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-model/provider.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_provider::codex_catalog {
class CatalogCache;
}
namespace orvex_provider::grok_auth {
class GrokAuth;
}

namespace orvex_provider::connection_test {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// How long a test's model request may take; a provider with a configurable endpoint (a local
// server loading its model) gets longer.
inline constexpr std::chrono::seconds kAnswerLimit{90};
inline constexpr std::chrono::seconds kEndpointAnswerLimit{300};
// How long an endpoint may take to list its models.
inline constexpr std::chrono::seconds kProbeLimit{10};
// A stored ChatGPT model catalogue younger than this is not asked for again.
inline constexpr std::chrono::seconds kCatalogFresh{600};

inline constexpr std::string_view kTestSystemPrompt = "Answer with the single word OK.";
inline constexpr std::string_view kTestUserMessage = "Say OK.";

// What the tests, the discovery and the sign-in refresh reach of the world. The defaults are
// this process's: its environment, saved keys and sign-in states, the system clock, the
// process-wide ChatGPT catalogue and Grok sign-in.
struct World {
  // Environment, saved keys and sign-in flags; the ChatGPT sign-in (null: the process's).
  orvexcode::BuildSources from{};
  // The clock the test's deadline is taken on; must outlive the calls.
  std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
  std::chrono::nanoseconds answer_limit = kAnswerLimit;
  std::chrono::nanoseconds endpoint_answer_limit = kEndpointAnswerLimit;
  // Null: the process-wide ones. Those given must outlive the calls (and the background
  // catalogue refresh a call may start).
  codex_catalog::CatalogCache* catalog = nullptr;
  grok_auth::GrokAuth* grok = nullptr;
};

// The signal that stops a running test: notifying it wakes its one waiter. Copies share it.
using CancelSignal = orvex_engine::CancelToken;

// The workbench's single cancellation slot for provider tests, kept among the host's typed state.
class TestSlot {
 public:
  // Replaces the signal under the lock; a replaced signal is dropped without being notified.
  void set(std::optional<CancelSignal> signal);
  // Takes the signal out, leaving none.
  std::optional<CancelSignal> take();
  // Whether a signal is in the slot.
  bool holds() const;

 private:
  mutable std::mutex mu_;  // held only to swap the signal
  std::optional<CancelSignal> signal_;
};

// What probing an endpoint's model list found.
namespace probe {
// The request could not be sent, or no answer arrived.
struct Unreachable {
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
// Status 401 or 403.
struct Refused {
  bool key_sent = false;
  friend bool operator==(const Refused&, const Refused&) = default;
};
// Any other answer that is not a usable model list.
struct NotCompatible {
  std::string detail;
  friend bool operator==(const NotCompatible&, const NotCompatible&) = default;
};
// A JSON answer with a "data" array: its model ids, sorted, without duplicates.
struct Models {
  std::vector<std::string> ids;
  friend bool operator==(const Models&, const Models&) = default;
};
}  // namespace probe

struct Probe {
  std::variant<probe::Unreachable, probe::Refused, probe::NotCompatible, probe::Models> outcome;

  // The sentence for the person; `endpoint` as given.
  std::string message(std::string_view endpoint) const;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// The body of "providers.test": `test_settings` on the main provider settings.
orvex_engine::Task<Result<orvex_json::Value>> test_connection(orvex_host::host::Host& host, World world = {});

// One real one-word request to the provider and model of `settings`, explained in a sentence:
// {"ok": bool, "message": text}. Errors: "invalid_args" "no provider selected", and "internal"
// when the blocking job that builds the provider fails.
orvex_engine::Task<Result<orvex_json::Value>> test_settings(orvex_settings::provider::ProviderSettings settings,
                                                            orvex_host::host::Host& host, World world = {});

// The body of "providers.cancelTest": notifies the running test's signal; false when none runs
// or the host keeps no slot.
bool cancel_test(orvex_host::host::Host& host);

// The body of "providers.discoverModels": {"ok", "endpoint", "models", "message"}.
orvex_engine::Task<Result<orvex_json::Value>> discover_models(orvex_host::host::Host& host, World world = {});

// The main provider's profile and its configurable endpoint. Errors: "invalid_args" "no provider
// selected", and the display name followed by " has a fixed model list".
Result<std::pair<ProviderProfile, std::string>> endpoint_of(orvex_host::host::Host& host, const Sources& sources = {});

// Asks `endpoint` + "/models" (trailing "/" dropped) for its model list, within `kProbeLimit`.
orvex_engine::Task<Probe> probe_endpoint(std::optional<std::string> api_key, std::string endpoint,
                                         Sources sources = {});

// A short sentence for a failed model request's error text.
std::string friendly_failure(std::string_view error, const ProviderProfile& profile, const Sources& sources = {});

// How a raced model request ended without its answer.
enum class Stopped : unsigned char { cancelled, deadline };
using Raced = std::expected<rurodi_model::model::Generated, Stopped>;

// Runs `request` until it answers, `signal` fires or `clock` reaches `deadline` (none: no
// deadline), whichever comes first; the request is dropped when it loses.
orvex_engine::Task<Raced> cancellable(CancelSignal signal, orvex_engine::Task<rurodi_model::model::Generated> request,
                                      std::shared_ptr<const orvex_clock::Clock> clock = nullptr,
                                      std::optional<orvex_clock::SteadyTime> deadline = std::nullopt);

// Brings the subscription sign-in state of `provider_id` up to date: "openai-codex" reads the
// ChatGPT sign-in and keeps its model catalogue fresh (or clears it when signed out); "grok-cli"
// and "xai" read the Grok sign-in; any other id does nothing.
orvex_engine::Task<void> refresh_sign_in(std::string provider_id, World world = {});

}  // namespace orvex_provider::connection_test
