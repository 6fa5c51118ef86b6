#include "desktop/provider/connection_test.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop/host/host.h"
#include "desktop/provider/chatgpt_signin.h"
#include "desktop/provider/codex_catalog.h"
#include "desktop/provider/grok_signin.h"
#include "desktop/provider/orvexcode_provider.h"
#include "desktop/settings/store.h"
#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/ascii.h"

namespace orvex_provider::connection_test {

namespace {

namespace connectivity = orvexcode_provider::connectivity;
namespace code = orvex_wm_types::error::code;
using rurodi_model::model::Generated;

// One line on standard error, written whole, with the saved keys masked (an address may carry
// one as well as an error text).
void say(std::string_view line, const Sources& sources) {
  std::string text = "[orvex-desktop] ";
  text.append(redact(line, sources)).push_back('\n');
  std::fputs(text.c_str(), stderr);
}

orvex_json::Value answer(bool ok, std::string message) {
  orvex_json::Object out;
  out.push_back("ok", ok);
  out.push_back("message", std::move(message));
  return out;
}

std::string without_trailing_slashes(std::string endpoint) {
  while (endpoint.ends_with('/')) endpoint.pop_back();
  return endpoint;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// The note a configurable endpoint's model list leaves for a request that then fails.
std::optional<std::string> probe_note(const Probe& found, std::string_view endpoint, std::string_view model_id) {
  if (const auto* models = std::get_if<probe::Models>(&found.outcome)) {
    if (models->ids.empty() || std::ranges::find(models->ids, model_id) != models->ids.end()) return std::nullopt;
    return fmt::format("{} is not serving {}. It has: {}.", endpoint, model_id, fmt::join(models->ids, ", "));
  }
  return found.message(endpoint);
}

orvex_engine::Task<Raced> request_part(orvex_engine::Task<Generated> request) {
  co_return Raced(co_await std::move(request));
}

orvex_engine::Task<Raced> signal_part(CancelSignal signal) {
  co_await signal.wait();
  co_return std::unexpected(Stopped::cancelled);
}

codex_catalog::CatalogCache& catalog_of(const World& world) {
  return world.catalog != nullptr ? *world.catalog : codex_catalog::global();
}

}  // namespace

// ---- the slot ----

void TestSlot::set(std::optional<CancelSignal> signal) {
  std::optional<CancelSignal> replaced;  // dropped outside the lock, never notified
  std::lock_guard lock(mu_);
  replaced = std::exchange(signal_, std::move(signal));
}

std::optional<CancelSignal> TestSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(signal_, std::nullopt);
}

bool TestSlot::holds() const {
  std::lock_guard lock(mu_);
  return signal_.has_value();
}

// ---- probing ----

std::string Probe::message(std::string_view endpoint) const {
  struct Say {
    std::string_view e;
    std::string operator()(const probe::Unreachable&) const {
      return fmt::format("Nothing answered at {}. Is it running?", e);
    }
    std::string operator()(const probe::Refused& r) const {
      return r.key_sent ? fmt::format("{} rejected that key. Check it was copied whole.", e)
                        : fmt::format("{} wants an API key. Paste one below.", e);
    }
    std::string operator()(const probe::NotCompatible& n) const {
      return fmt::format(
          "{} answered, but not like an OpenAI-compatible endpoint ({}). Check the address — it usually ends in /v1.",
          e, n.detail);
    }
    std::string operator()(const probe::Models& m) const {
      if (m.ids.empty()) return fmt::format("{} answered, but is serving no models yet.", e);
      if (m.ids.size() == 1) return fmt::format("1 model at {}.", e);
      return fmt::format("{} models at {}.", m.ids.size(), e);
    }
  };
  return std::visit(Say{endpoint}, outcome);
}

orvex_engine::Task<Probe> probe_endpoint(std::optional<std::string> api_key, std::string endpoint, Sources sources) {
  const std::string url = without_trailing_slashes(std::move(endpoint)) + "/models";
  std::vector<connectivity::DefaultHeader> headers;
  const bool key_sent = api_key.has_value();
  if (api_key) headers.push_back({"Authorization", "Bearer " + *api_key, true});
  auto client = connectivity::client(std::move(headers), false);
  if (!client) {
    say(url + " did not answer: " + client.error().to_string(), sources);
    co_return Probe{probe::Unreachable{}};
  }
  orvex_http::Request request = client->request("GET", url);
  request.transfer_timeout = kProbeLimit;
  auto sent = co_await connectivity::send(std::move(request), false);
  if (!sent) {
    say(url + " did not answer: " + sent.error().to_string(), sources);
    co_return Probe{probe::Unreachable{}};
  }
  const int status = sent->head.status;
  if (status == 401 || status == 403) co_return Probe{probe::Refused{key_sent}};
  if (status < 200 || status > 299) {
    co_return Probe{probe::NotCompatible{fmt::format("it answered {} {}", status, sent->head.reason)}};
  }
  auto body = co_await orvex_http::read_bounded(sent->response, std::numeric_limits<std::size_t>::max());
  if (!body) {
    say(url + " did not answer: " + body.error().text, sources);
    co_return Probe{probe::Unreachable{}};
  }
  auto parsed = orvex_json::read(orvex_http::body_text(body->bytes, sent->head.header("content-type")));
  if (!parsed) {
    say(url + " answered: " + parsed.error().to_string(), sources);
    co_return Probe{probe::NotCompatible{"its answer was not JSON"}};
  }
  const orvex_json::Value* data = parsed->find("data");
  if (data == nullptr || !data->is_array()) co_return Probe{probe::NotCompatible{"its answer had no model list"}};
  std::vector<std::string> ids;
  for (const orvex_json::Value& item : data->as_array()) {
    const orvex_json::Value* id = item.find("id");
    if (id != nullptr && id->is_string()) ids.push_back(id->as_string());
  }
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return Probe{probe::Models{std::move(ids)}};
}

// ---- explaining ----

std::string friendly_failure(std::string_view error, const ProviderProfile& profile, const Sources& sources) {
  const std::string text = orvex_text::ascii_lower(error);
  const std::string& name = profile.display_name;
  const std::string& place = profile.configurable_endpoint ? profile.endpoint : profile.display_name;
  if (contains_any(text, {"401", "403", "unauthor"})) {
    if (local_auth(profile.id, sources).state != LocalAuth::State::None) {
      return name + " did not accept the sign-in. Try signing in again.";
    }
    return "That key was rejected. Check it was copied whole.";
  }
  if (contains_any(text, {"429", "rate limit"})) return "Too many requests just now. Try again in a moment.";
  if (contains_any(text, {"openai-compatible", "invalid response"})) {
    return place + " answered, but not like an OpenAI-compatible endpoint. Check the address — it usually ends in /v1.";
  }
  if (contains_any(text, {"404", "not found"})) {
    return profile.configurable_endpoint ? "That model is not served at " + profile.endpoint + "."
                                         : "That model is not available on " + name + ".";
  }
  if (contains_any(text, {"timed out", "timeout"})) return "No answer in time. Try again.";
  if (contains_any(text, {"dns", "connect", "network", "error sending request"})) {
    return profile.configurable_endpoint ? "Nothing answered at " + profile.endpoint + ". Is it running?"
                                         : "Could not connect. Check your internet connection.";
  }
  return name + " could not be reached. The details are in the log.";
}

// ---- testing ----

orvex_engine::Task<Raced> cancellable(CancelSignal signal, orvex_engine::Task<Generated> request,
                                      std::shared_ptr<const orvex_clock::Clock> clock,
                                      std::optional<orvex_clock::SteadyTime> deadline) {
  if (!clock) clock = std::make_shared<orvex_clock::SystemClock>();
  orvex_engine::Race<Raced> race(*clock);
  race.add(request_part(std::move(request)));
  race.add(signal_part(std::move(signal)));
  auto first = co_await race.next(deadline);
  if (!first) co_return std::unexpected(Stopped::deadline);
  co_return std::move(first->value);
}

orvex_engine::Task<Result<orvex_json::Value>> test_connection(orvex_host::host::Host& host, World world) {
  orvex_settings::provider::ProviderSettings settings = host.settings().get()->provider;
  co_return co_await test_settings(std::move(settings), host, std::move(world));
}

orvex_engine::Task<Result<orvex_json::Value>> test_settings(orvex_settings::provider::ProviderSettings settings,
                                                            orvex_host::host::Host& host, World world) {
  const Sources& sources = world.from.sources;
  if (settings.demo) co_return answer(true, "Demo mode: nothing is sent, so there is nothing to test.");
  const std::optional<ProviderProfile> profile = resolved_profile(settings, sources);
  if (!profile) co_return std::unexpected(ApiError(code::invalid_args, "no provider selected"));
  if (!settings.model_id) co_return answer(false, "No model chosen.");
  const std::string model_id = *settings.model_id;
  const Status ready = status(settings, sources);
  if (!ready.ready) co_return answer(false, ready.action ? ready.message + " " + *ready.action : ready.message);

  std::optional<std::string> key;
  if (std::optional<ResolvedKey> resolved = resolve_key(*profile, sources)) key = std::move(resolved->key);
  std::optional<std::string> note;
  if (profile->configurable_endpoint) {
    const Probe found = co_await probe_endpoint(key, profile->endpoint, sources);
    note = probe_note(found, profile->endpoint, model_id);
  }

  std::expected<std::shared_ptr<orvexcode::OrvexcodeProvider>, std::string> built;
  try {
    built = co_await orvex_engine::blocking([&] {
      return orvexcode::OrvexcodeProvider::create(settings.provider_id, model_id, key, base_url_for(settings),
                                                  std::nullopt, {}, world.from);
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(ApiError(code::internal, e.what()));
  } catch (...) {
    co_return std::unexpected(ApiError(code::internal, "the provider could not be built"));
  }
  if (!built) {
    say("provider test could not start: " + built.error(), sources);
    co_return answer(false, friendly_failure(built.error(), *profile, sources));
  }
  const std::shared_ptr<orvexcode::OrvexcodeProvider> provider = std::move(*built);

  TestSlot* slot = orvex_host::host::state<TestSlot>(host);
  const CancelSignal signal = CancelSignal::make();
  if (slot != nullptr) slot->set(signal);
  const std::chrono::nanoseconds limit =
      profile->configurable_endpoint ? world.endpoint_answer_limit : world.answer_limit;
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(*world.clock, limit);
  std::vector<rurodi_model::model::Message> conversation{
      rurodi_model::model::UserMessage{std::string(kTestUserMessage)}};
  Raced raced = co_await cancellable(
      signal,
      provider->generate(rurodi_model::model::CallValue{}, std::string(kTestSystemPrompt), std::string(),
                         std::move(conversation), {}),
      world.clock, deadline);
  if (slot != nullptr) slot->set(std::nullopt);

  if (!raced) {
    if (raced.error() == Stopped::cancelled) co_return answer(false, "Stopped.");
    co_return answer(false, note.value_or("No answer in time. Try again."));
  }
  if (*raced) co_return answer(true, "Connected: " + model_id + " answered.");
  const std::string error = raced->error().to_string();
  say("provider test failed: " + error, sources);
  co_return answer(false, note ? *note : friendly_failure(error, *profile, sources));
}

bool cancel_test(orvex_host::host::Host& host) {
  TestSlot* slot = orvex_host::host::state<TestSlot>(host);
  if (slot == nullptr) return false;
  std::optional<CancelSignal> signal = slot->take();
  if (!signal) return false;
  signal->cancel();
  return true;
}

// ---- discovering ----

Result<std::pair<ProviderProfile, std::string>> endpoint_of(orvex_host::host::Host& host, const Sources& sources) {
  const orvex_settings::provider::ProviderSettings settings = host.settings().get()->provider;
  std::optional<ProviderProfile> profile = resolved_profile(settings, sources);
  if (!profile) return std::unexpected(ApiError(code::invalid_args, "no provider selected"));
  if (!profile->configurable_endpoint) {
    return std::unexpected(ApiError(code::invalid_args, profile->display_name + " has a fixed model list"));
  }
  std::string endpoint = profile->endpoint;
  return std::pair{std::move(*profile), std::move(endpoint)};
}

orvex_engine::Task<Result<orvex_json::Value>> discover_models(orvex_host::host::Host& host, World world) {
  const Sources& sources = world.from.sources;
  auto found = endpoint_of(host, sources);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto& [profile, endpoint] = *found;
  std::optional<std::string> key;
  if (std::optional<ResolvedKey> resolved = resolve_key(profile, sources)) key = std::move(resolved->key);
  const Probe probed = co_await probe_endpoint(std::move(key), endpoint, sources);
  const auto* models = std::get_if<probe::Models>(&probed.outcome);
  orvex_json::Array ids;
  if (models != nullptr) {
    for (const std::string& id : models->ids) ids.emplace_back(id);
  }
  orvex_json::Object out;
  out.push_back("ok", models != nullptr && !models->ids.empty());
  out.push_back("endpoint", endpoint);
  out.push_back("models", std::move(ids));
  out.push_back("message", probed.message(endpoint));
  co_return orvex_json::Value(std::move(out));
}

// ---- sign-ins ----

orvex_engine::Task<void> refresh_sign_in(std::string provider_id, World world) {
  if (provider_id == "openai-codex") {
    codex_auth::CodexAuth& auth = world.from.codex_auth ? *world.from.codex_auth : codex_auth::state();
    codex_catalog::CatalogCache& catalog = catalog_of(world);
    const codex_auth::Status now = co_await auth.status();
    if (!now.signed_in) {
      catalog.clear();
      co_return;
    }
    const std::optional<codex_catalog::Catalog> cached = catalog.cached();
    if (!cached) {
      co_await catalog.fetch();
    } else if (world.clock->steady_now() - cached->fetched_at >= kCatalogFresh) {
      // Refreshed in the background; the caller goes on with the list it has.
      if (orvex_engine::Engine* engine = orvex_engine::Engine::current()) {
        (void)orvex_engine::spawn(*engine, catalog.fetch());
      }
    }
    co_return;
  }
  if (provider_id == "grok-cli" || provider_id == "xai") {
    grok_auth::GrokAuth& grok = world.grok != nullptr ? *world.grok : grok_auth::state();
    (void)co_await grok.status();
  }
}

}  // namespace orvex_provider::connection_test
