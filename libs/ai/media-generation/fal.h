// The client of fal's media queue: a request is submitted to a model's queue, its status polled
// until it completes, its result (a JSON object naming output files) fetched, and the files it
// names downloaded.
//
//   media_generation::fal::FalClient fal(key, config, gate, clock);
//   auto result = co_await fal.run("fal-ai/flux/dev", input, deadline);
//   auto image = co_await fal.file(result->as_object().find("images")->as_array()[0]);
//
// Addresses in fal's answers are followed only when they lie under the configured base; result
// files are downloaded through the address gate, pinned to the address it answered. A client is a
// cheap handle that concurrent calls share; a call keeps what it needs while it runs.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "libs/ai/media-generation/provider.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/address_gate.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/value.h"

namespace media_generation::fal {

using provider::Failure;

inline constexpr std::string_view kDefaultBase = "https://queue.fal.run";
// How long a cancel request at the deadline may take.
inline constexpr std::chrono::seconds kCancelTimeout{10};

struct FalConfig {
  std::string base{kDefaultBase};
  std::chrono::milliseconds poll_interval{std::chrono::seconds(1)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
};

// A submitted request.
struct Queued {
  std::string request_id;
  std::string status_url;
  std::string response_url;
  std::string cancel_url;
  friend bool operator==(const Queued&, const Queued&) = default;
};

class FalClient {
 public:
  // `gate` decides where result files may be downloaded from; `clock` paces the polling.
  FalClient(std::string api_key, FalConfig config, std::shared_ptr<orvex_http::AddressGate> gate,
            std::shared_ptr<const orvex_clock::Clock> clock,
            std::shared_ptr<const orvex_http::Client> http = download_client::client());

  // The configured base without its trailing "/" characters.
  const std::string& base() const;
  // The first two pieces of the model path, "/" at both ends dropped first.
  static std::string app_id(std::string_view model_path);
  // `address` when it is a text under base + "/"; otherwise `fallback`.
  std::string same_origin(const orvex_json::Value* address, std::string fallback) const;

  orvex_engine::Task<std::expected<Queued, Failure>> submit(std::string model_path, orvex_json::Value input) const;
  orvex_engine::Task<std::expected<orvex_json::Value, Failure>> wait(Queued queued,
                                                                    orvex_clock::SteadyTime deadline) const;
  // Asks fal to cancel the request (PUT to its cancel address, `kCancelTimeout` for the whole
  // exchange); the answer and any failure are ignored.
  orvex_engine::Task<void> cancel(Queued queued) const;
  // `submit`, then `wait` until `deadline`.
  orvex_engine::Task<std::expected<orvex_json::Value, Failure>> run(std::string model_path, orvex_json::Value input,
                                                                   orvex_clock::SteadyTime deadline) const;
  // The file an output names (a text, or an object with a "url"), with its media type; an
  // object's non-empty "content_type" names the type.
  orvex_engine::Task<std::expected<download_client::Downloaded, Failure>> file(orvex_json::Value value) const;

  struct State;

 private:
  std::shared_ptr<const State> state_;
};

// The model path trimmed of white space and then of "/" at both ends, or the refusal of a path
// that is empty or holds ".." or "?".
std::expected<std::string, Failure> checked_model_path(std::string_view model_path);

// An answer of fal's: the body as text (a byte-order mark, else the Content-Type's charset, else
// UTF-8), a status outside 200 to 299 as its failure, otherwise the body as JSON.
orvex_engine::Task<std::expected<orvex_json::Value, Failure>> read(orvex_http::Response& response,
                                                                  const orvex_http::Head& head);

}  // namespace media_generation::fal
