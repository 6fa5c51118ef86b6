#include "libs/agent/provider/orvexcode-provider/quillmark.h"

#include <array>
#include <stop_token>
#include <utility>
#include <variant>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/chat_request.h"
#include "libs/agent/provider/orvexcode-provider/quillmark_models.h"
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"
#include "libs/protocol/types/orvexcode-message/chat_message_wire.h"

namespace orvexcode_provider::quillmark {

using chat_completion_wire::LineStream;
using chat_completion_wire::StreamDecoder;
using error::ProviderError;
using orvex_http::native_watch::Answered;
namespace pe = error::provider_error;
namespace tool_choice = orvexcode_message::inference::tool_choice;

namespace {

// The models a Quillmark adapter can switch to, by exact id.
struct KnownModel {
  std::string_view id;
  ModelInfo (*build)();
};
constexpr std::array<KnownModel, 2> kModels = {{{"orvex/gpt", models::orvex_gpt}, {"orvex/qwen", models::orvex_qwen}}};

// How many lines a raced reply reads ahead of its reader.
constexpr std::size_t kReadAhead = 16;

bool requires_completion(const GenerateOptions& options) {
  const orvex_json::Value* flag =
      options.provider_options ? options.provider_options->find("require_completion") : nullptr;
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

orvex_json::Value tool_choice_value(const orvexcode_message::inference::ToolChoice& choice) {
  if (std::holds_alternative<tool_choice::Auto>(choice)) return orvex_json::Value("auto");
  if (std::holds_alternative<tool_choice::Required>(choice)) return orvex_json::Value("required");
  return orvex_json::Value(orvex_json::Object{
      {"type", "function"},
      {"function", orvex_json::Object{{"name", std::get<tool_choice::Named>(choice).name}}}});
}

// The error of a send that failed (sent unwatched, so it fails only as `RequestFailed`): on the
// native route whether it certainly never left, elsewhere the client's text.
ProviderError send_failure(ProviderError failed, bool native) {
  const pe::RequestFailed* request_failed = failed.get<pe::RequestFailed>();
  if (request_failed == nullptr) return failed;
  const orvex_http::Error& error = request_failed->error;
  ORVEX_LOG_WARN(kLogTarget, "Quillmark request was not sent timeout={} connect={} error={}", error.is_timeout(),
                 error.is_connect(), error.text);
  if (!native) return ProviderError::internal(error.text);
  if (orvex_http::native_watch::definitely_unsent(error, true)) return ProviderError{pe::ConnectionUnavailable{error}};
  return failed;
}

// One step of a reply whose lines are read by a task of their own.
struct Read {
  enum class Kind : unsigned char { line, end, failed };
  Kind kind = Kind::end;
  std::string line;
};
using Reads = orvex_engine::Channel<Read>;

// Reads the body into `out` until it ends or fails, or until `out` is closed (the token was
// cancelled or the stream dropped).
orvex_engine::Task<void> pump(LineStream lines, std::shared_ptr<Reads> out) {
  for (;;) {
    auto got = co_await lines.next();
    Read read;
    if (got && *got) {
      read = Read{Read::Kind::line, std::string(**got)};
    } else if (got) {
      read.kind = Read::Kind::failed;
    }
    const bool last = read.kind != Read::Kind::line;
    const bool sent = co_await out->send(std::move(read));
    if (!sent || last) co_return;
  }
}

// Ends the wait for the next line when the token is cancelled.
struct CloseOnCancel {
  std::shared_ptr<Reads> reads;
  void operator()() const noexcept { reads->close(); }
};
struct CancelWatch {
  std::stop_callback<CloseOnCancel> callback;
};

// The reply as stream items. With a token, the next line and the token are awaited together: the
// lines come from a task that reads ahead, and the token's cancellation closes their channel. A
// token found cancelled wins over a line that is ready. Cancelling or the end of the body closes
// the stream through the decoder; a failed read is `StreamInterrupted`.
class ReplyStream final : public ChunkStream {
 public:
  ReplyStream(LineStream lines, std::optional<orvex_engine::CancelToken> cancel, bool strict)
      : lines_(std::move(lines)), cancel_(std::move(cancel)), decoder_(strict) {}
  ~ReplyStream() override {
    if (reads_) reads_->close();
  }

  orvex_engine::Task<std::optional<StreamItem>> next() override {
    for (;;) {
      if (taken_ < pending_.size()) co_return StreamItem(std::move(pending_[taken_++]));
      if (ended_) co_return std::nullopt;
      pending_.clear();
      taken_ = 0;
      if (!polled_) {
        polled_ = true;
        start_race();
      }
      if (lines_) {
        auto got = co_await lines_->next();
        if (!got) {
          if (auto failed = close()) co_return StreamItem(std::unexpected(std::move(*failed)));
        } else if (!*got) {
          ended_ = true;
          co_return StreamItem(std::unexpected(ProviderError{pe::StreamInterrupted{}}));
        } else {
          pending_ = decoder_.line(**got);
        }
        continue;
      }
      std::optional<Read> read;
      if (!cancel_->cancelled()) read = co_await reads_->recv();
      if (!read || read->kind == Read::Kind::end) {
        if (auto failed = close()) co_return StreamItem(std::unexpected(std::move(*failed)));
      } else if (read->kind == Read::Kind::failed) {
        ended_ = true;
        co_return StreamItem(std::unexpected(ProviderError{pe::StreamInterrupted{}}));
      } else {
        pending_ = decoder_.line(read->line);
      }
    }
  }

 private:
  // Ends the stream with the decoder's closing items, or its error.
  std::optional<ProviderError> close() {
    ended_ = true;
    auto closing = decoder_.end();
    if (!closing) return std::move(closing.error());
    pending_ = std::move(*closing);
    return std::nullopt;
  }

  // At the first poll: hands the body to a reading task when there is a token to race it against
  // (and an engine to run the task on); otherwise the lines are read in place.
  void start_race() {
    orvex_engine::Engine* engine = orvex_engine::Engine::current();
    if (!cancel_ || engine == nullptr) return;
    reads_ = std::make_shared<Reads>(kReadAhead);
    watch_.reset(new CancelWatch{cancel_->on_cancel(CloseOnCancel{reads_})});
    orvex_engine::spawn(*engine, pump(std::move(*lines_), reads_));
    lines_.reset();
  }

  std::optional<LineStream> lines_;  // none once a reading task has them
  std::optional<orvex_engine::CancelToken> cancel_;
  std::shared_ptr<Reads> reads_;
  std::unique_ptr<CancelWatch> watch_;
  StreamDecoder decoder_;
  std::vector<orvexcode_message::stream::StreamChunk> pending_;
  std::size_t taken_ = 0;
  bool polled_ = false;
  bool ended_ = false;
};

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> run_generate(
    std::shared_ptr<const QuillmarkProvider> self, std::vector<Message> conversation, GenerateOptions options) {
  const ModelInfo& model = self->model_info();
  const bool native = self->is_native();
  const std::optional<orvexcode_message::inference::ToolChoice> choice = options.effective_tool_choice(conversation);
  const std::string url = self->base_url() + std::string(kChatPath);
  ORVEX_LOG_DEBUG(kLogTarget, "Sending request to Quillmark url={} model={} num_messages={}", url, model.id,
                  conversation.size());

  orvex_json::Array messages;
  for (orvex_json::Value& message :
       orvexcode_message::chat_message_wire::convert_messages(conversation, options.system, false)) {
    messages.push_back(std::move(message));
  }
  orvex_json::Value body = chat_completion_wire::ChatRequest::streaming(
                               model.id, std::move(messages), chat_completion_wire::convert_tools(options.tools), options)
                               .to_value();
  if (choice) body.as_object().set("tool_choice", tool_choice_value(*choice));
  std::string text = orvex_json::to_string(body);
  ORVEX_LOG_TRACE(kLogTarget, "Request body body_bytes={}", text.size());

  orvex_http::Request request = self->client()->request("POST", url);
  request.body = std::move(text);
  if (!native && self->tuning().read_timeout) request.read_timeout = *self->tuning().read_timeout;
  auto sent = co_await connectivity::send(std::move(request), false);
  if (!sent) co_return std::unexpected(send_failure(std::move(sent.error()), native));

  Answered reply = std::move(*sent);
  if (native) {
    auto checked = co_await chat_completion_wire::check_response(std::move(reply), "", "", true, self->secrets());
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    reply = std::move(*checked);
  } else if (const int status = reply.head.status; status < 200 || status > 299) {
    auto read = co_await orvex_http::read_bounded(reply.response, chat_completion_wire::kRefusalBodyLimit);
    std::string refused = orvex_crash_reports::redact::redact_with(
        read ? orvex_http::body_text(read->bytes, reply.head.header("content-type")) : std::string(),
        self->secrets());
    ORVEX_LOG_WARN(kLogTarget, "Quillmark API error status={} error={}", status, refused);
    co_return std::unexpected(
        ProviderError{pe::Api{static_cast<std::uint16_t>(status), "Quillmark API error: " + refused}});
  }

  ChunkStreamPtr stream = std::make_unique<ReplyStream>(
      chat_completion_wire::response_lines(std::move(reply), false), options.cancel, requires_completion(options));
  co_return stream;
}

}  // namespace

QuillmarkProvider::QuillmarkProvider(std::string base_url, ModelInfo model,
                                     std::shared_ptr<const connectivity::Client> client, bool native,
                                     std::vector<std::string> secrets, Tuning tuning)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      client_(std::move(client)),
      native_(native),
      secrets_(std::move(secrets)),
      tuning_(tuning) {}

QuillmarkProvider::Built QuillmarkProvider::build(std::string api_key, ModelInfo model, std::string_view base_url,
                                                  bool native, Tuning tuning) {
  const auto invalid_key = [] { return ProviderError{pe::InvalidApiKey{std::string(kProviderId)}}; };
  if (api_key.empty()) return std::unexpected(invalid_key());
  std::string bearer = "Bearer " + api_key;
  if (!orvex_codex_client::is_valid_header_value(bearer)) return std::unexpected(invalid_key());
  auto client = connectivity::client(
      {{"content-type", "application/json"}, {"authorization", std::move(bearer), true}}, native);
  if (!client) return std::unexpected(std::move(client.error()));
  std::string root(base_url);
  while (root.ends_with('/')) root.pop_back();
  return std::make_shared<QuillmarkProvider>(std::move(root), std::move(model),
                                             std::make_shared<const connectivity::Client>(std::move(*client)), native,
                                             std::vector<std::string>{std::move(api_key)}, tuning);
}

QuillmarkProvider::Built QuillmarkProvider::create(std::string api_key, ModelInfo model, Tuning tuning) {
  return build(std::move(api_key), std::move(model), kDefaultBaseUrl, false, tuning);
}

QuillmarkProvider::Built QuillmarkProvider::with_base_url(std::string api_key, ModelInfo model,
                                                          std::string_view base_url, Tuning tuning) {
  return build(std::move(api_key), std::move(model), base_url, false, tuning);
}

QuillmarkProvider::Built QuillmarkProvider::native(std::string api_key, ModelInfo model,
                                                   std::optional<std::string_view> base_url, Tuning tuning) {
  return build(std::move(api_key), std::move(model), base_url.value_or(kDefaultBaseUrl), true, tuning);
}

orvex_engine::Task<std::expected<ChunkStreamPtr, ProviderError>> QuillmarkProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return run_generate(std::static_pointer_cast<const QuillmarkProvider>(shared_from_this()), std::move(conversation),
                      std::move(options));
}

std::expected<SharedLanguageModel, ProviderError> QuillmarkProvider::with_model(std::string_view model_id) const {
  for (const KnownModel& known : kModels) {
    if (known.id == model_id) {
      return std::make_shared<QuillmarkProvider>(base_url_, known.build(), client_, native_, secrets_, tuning_);
    }
  }
  return SharedLanguageModel{};
}

}  // namespace orvexcode_provider::quillmark
