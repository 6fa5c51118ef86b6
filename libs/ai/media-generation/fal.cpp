#include "libs/ai/media-generation/fal.h"

#include <utility>
#include <vector>

#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/media_type.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/charset.h"
#include "libs/platform/text/white_space.h"

namespace media_generation::fal {

using orvex_json::Value;

struct FalClient::State {
  std::string key;
  std::string base;
  std::chrono::milliseconds poll_interval;
  std::chrono::milliseconds request_timeout;
  bool loopback_http;
  std::shared_ptr<orvex_http::AddressGate> gate;
  std::shared_ptr<const orvex_clock::Clock> clock;
  std::shared_ptr<const orvex_http::Client> http;

  std::string same_origin(const Value* address, std::string fallback) const {
    if (address != nullptr && address->is_string() && address->as_string().starts_with(base + "/")) {
      return address->as_string();
    }
    return fallback;
  }

  orvex_http::Request request(std::string method, std::string url) const {
    return orvex_http::Request{.method = std::move(method),
                               .url = std::move(url),
                               .headers = {{"Authorization", "Key " + key}},
                               .transfer_timeout = request_timeout};
  }
};

namespace {

// The most bytes of one answer of the queue (result objects may carry files as data URIs).
constexpr std::size_t kAnswerLimit = std::size_t{256} << 20;

std::string_view strip_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

const Value* member(const Value& value, std::string_view key) {
  const orvex_json::Object* object = value.if_object();
  return object == nullptr ? nullptr : object->find(key);
}

using State = FalClient::State;
using Result = std::expected<Value, Failure>;

// Sends the request and reads its answer; `label` names the step in a transport failure.
orvex_engine::Task<Result> exchange(std::shared_ptr<const State> state, orvex_http::Request request,
                                    std::string label) {
  orvex_http::Response response = download_client::send(*state->http, std::move(request));
  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) co_return std::unexpected(Failure::transport(label, head.error()));
  co_return co_await read(response, *head);
}

orvex_engine::Task<std::expected<Queued, Failure>> submit_checked(std::shared_ptr<const State> state,
                                                                  std::string path, Value input) {
  orvex_http::Request request = state->request("POST", state->base + "/" + path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = orvex_json::to_string(input);
  Result answer = co_await exchange(state, std::move(request), "fal submit");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const Value* id = member(*answer, "request_id");
  if (id == nullptr || !id->is_string() || id->as_string().empty() || id->as_string().find('/') != std::string::npos) {
    co_return std::unexpected(Failure::other("fal answered a submit with no request_id"));
  }
  const std::string& request_id = id->as_string();
  const std::string fallback = state->base + "/" + FalClient::app_id(path) + "/requests/" + request_id;
  Queued queued;
  queued.request_id = request_id;
  queued.status_url = state->same_origin(member(*answer, "status_url"), fallback + "/status");
  queued.response_url = state->same_origin(member(*answer, "response_url"), fallback);
  queued.cancel_url = state->same_origin(member(*answer, "cancel_url"), fallback + "/cancel");
  co_return queued;
}

// One cancel request, its answer and any failure ignored: its outcome changes nothing.
orvex_engine::Task<void> cancel_on(std::shared_ptr<const State> state, std::string cancel_url) {
  orvex_http::Request cancel = state->request("PUT", std::move(cancel_url));
  cancel.transfer_timeout = kCancelTimeout;
  orvex_http::Response response = download_client::send(*state->http, std::move(cancel));
  (void)co_await response.head();
}

orvex_engine::Task<Result> wait_on(std::shared_ptr<const State> state, Queued queued,
                                   orvex_clock::SteadyTime deadline) {
  for (;;) {
    Result status = co_await exchange(state, state->request("GET", queued.status_url), "fal status");
    if (!status) co_return status;
    const Value* name = member(*status, "status");
    const std::string* text = name == nullptr ? nullptr : name->if_string();
    if (text != nullptr && (*text == "IN_QUEUE" || *text == "IN_PROGRESS")) {
      const orvex_clock::SteadyTime next = state->clock->steady_now() + state->poll_interval;
      if (next < deadline) {
        co_await orvex_engine::sleep_until(*state->clock, next);
        continue;
      }
      co_await cancel_on(state, queued.cancel_url);
      co_return std::unexpected(Failure::other("fal did not finish before the deadline"));
    }
    if (text != nullptr && *text == "COMPLETED") {
      const Value* error = member(*status, "error");
      if (error != nullptr && !error->is_null()) {
        co_return std::unexpected(Failure::other("fal request failed: " + orvex_json::to_string(*error)));
      }
      co_return co_await exchange(state, state->request("GET", queued.response_url), "fal result");
    }
    const std::string shown = text == nullptr ? std::string("None") : "Some(" + orvex_json::quoted(*text) + ")";
    co_return std::unexpected(Failure::other("fal answered an unknown status " + shown));
  }
}

orvex_engine::Task<Result> run_checked(std::shared_ptr<const State> state, std::string model_path, Value input,
                                       orvex_clock::SteadyTime deadline) {
  std::expected<std::string, Failure> path = checked_model_path(model_path);
  if (!path) co_return std::unexpected(std::move(path.error()));
  std::expected<Queued, Failure> queued = co_await submit_checked(state, std::move(*path), std::move(input));
  if (!queued) co_return std::unexpected(std::move(queued.error()));
  co_return co_await wait_on(state, std::move(*queued), deadline);
}

orvex_engine::Task<std::expected<download_client::Downloaded, Failure>> file_of(std::shared_ptr<const State> state,
                                                                               Value value) {
  const std::string* address = value.if_string();
  if (address == nullptr) {
    const Value* url = member(value, "url");
    address = url == nullptr ? nullptr : url->if_string();
  }
  if (address == nullptr) co_return std::unexpected(Failure::other("fal output had a file with no url"));
  download_client::Downloaded out;
  if (address->starts_with("data:")) {
    std::optional<provider::DataUri> decoded = provider::decode_data_uri(*address);
    if (!decoded || decoded->bytes.size() > download_client::kMaxFileBytes) {
      co_return std::unexpected(Failure::other("a result file was not a readable data URI"));
    }
    out = {std::move(decoded->media_type), std::move(decoded->bytes)};
  } else {
    if (!provider::fetchable(*address, state->loopback_http)) {
      co_return std::unexpected(Failure::other("a result file was at an address that is not https"));
    }
    std::expected<download_client::Downloaded, Failure> downloaded =
        co_await download_client::download(state->http, state->gate, *address, state->request_timeout);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    out = std::move(*downloaded);
  }
  const Value* type = member(value, "content_type");
  if (type != nullptr && type->is_string() && !type->as_string().empty()) out.media_type = type->as_string();
  co_return out;
}

}  // namespace

FalClient::FalClient(std::string api_key, FalConfig config, std::shared_ptr<orvex_http::AddressGate> gate,
                     std::shared_ptr<const orvex_clock::Clock> clock, std::shared_ptr<const orvex_http::Client> http) {
  std::string base = std::move(config.base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const bool loopback_http = provider::is_loopback_http(base);
  state_ = std::make_shared<const State>(State{.key = std::move(api_key),
                                               .base = std::move(base),
                                               .poll_interval = config.poll_interval,
                                               .request_timeout = config.request_timeout,
                                               .loopback_http = loopback_http,
                                               .gate = std::move(gate),
                                               .clock = std::move(clock),
                                               .http = std::move(http)});
}

const std::string& FalClient::base() const { return state_->base; }

std::string FalClient::app_id(std::string_view model_path) {
  const std::string_view path = strip_slashes(model_path);
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return std::string(path);
  const std::size_t second = path.find('/', first + 1);
  return std::string(second == std::string_view::npos ? path : path.substr(0, second));
}

std::string FalClient::same_origin(const Value* address, std::string fallback) const {
  return state_->same_origin(address, std::move(fallback));
}

orvex_engine::Task<std::expected<Queued, Failure>> FalClient::submit(std::string model_path, Value input) const {
  std::expected<std::string, Failure> path = checked_model_path(model_path);
  if (!path) return [](Failure failure) -> orvex_engine::Task<std::expected<Queued, Failure>> {
    co_return std::unexpected(std::move(failure));
  }(std::move(path.error()));
  return submit_checked(state_, std::move(*path), std::move(input));
}

orvex_engine::Task<void> FalClient::cancel(Queued queued) const { return cancel_on(state_, std::move(queued.cancel_url)); }

orvex_engine::Task<Result> FalClient::wait(Queued queued, orvex_clock::SteadyTime deadline) const {
  return wait_on(state_, std::move(queued), deadline);
}

orvex_engine::Task<Result> FalClient::run(std::string model_path, Value input, orvex_clock::SteadyTime deadline) const {
  return run_checked(state_, std::move(model_path), std::move(input), deadline);
}

orvex_engine::Task<std::expected<download_client::Downloaded, Failure>> FalClient::file(Value value) const {
  return file_of(state_, std::move(value));
}

std::expected<std::string, Failure> checked_model_path(std::string_view model_path) {
  const std::string_view path = strip_slashes(orvex_text::trim(model_path));
  if (path.empty() || path.find("..") != std::string_view::npos || path.find('?') != std::string_view::npos) {
    return std::unexpected(Failure::rejected("not a fal model id: " + orvex_json::quoted(path)));
  }
  return std::string(path);
}

orvex_engine::Task<Result> read(orvex_http::Response& response, const orvex_http::Head& head) {
  const std::optional<std::uint64_t> wait = provider::retry_after(head);
  std::expected<orvex_http::BoundedBody, orvex_http::Error> body = co_await orvex_http::read_bounded(response, kAnswerLimit);
  if (!body) co_return std::unexpected(Failure::transport("reading fal's answer", body.error()));
  if (body->cut) co_return std::unexpected(Failure::other("fal's answer was over the limit"));
  std::string label = "utf-8";
  const std::string content_type = orvex_http::visible_header_value(head.header("Content-Type"));
  if (std::expected<orvex_http::MediaType, std::string> type = orvex_http::parse_media_type(content_type)) {
    for (const auto& [name, value] : type->parameters) {
      if (name == "charset") {
        label = value;
        break;
      }
    }
  }
  const std::string text = orvex_text::decode_labelled(body->bytes, label);
  if (head.status < 200 || head.status > 299) {
    co_return std::unexpected(Failure::from_status(static_cast<std::uint16_t>(head.status), wait, text));
  }
  std::expected<Value, orvex_json::Error> parsed = orvex_json::read(text);
  if (!parsed) co_return std::unexpected(Failure::other("fal answered non-JSON: " + parsed.error().message));
  co_return std::move(*parsed);
}

}  // namespace media_generation::fal
