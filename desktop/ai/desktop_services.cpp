#include "desktop/ai/desktop_services.h"

#include <utility>

#include "desktop/ai/chat.h"
#include "desktop/ai/embed.h"
#include "desktop/ai/image_save.h"
#include "desktop/ai/media.h"
#include "desktop/host/host.h"
#include "desktop/ai/failure.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"
#include "libs/platform/json/record.h"
#include "libs/platform/url/url.h"

namespace orvex_ai {

using orvex_json::Value;

namespace {

AiError host_gone() { return {error::AiErrorCode::provider_error, "The program is shutting down.", std::nullopt}; }

struct EndpointsFile {
  std::optional<std::string> openai_base;
  std::optional<std::string> fal_base;
  std::optional<double> poll_seconds;
  std::optional<double> request_timeout_seconds;
  std::optional<double> timeout_seconds;
  std::optional<double> deadline_seconds;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<EndpointsFile>(
        "EndpointsFile", field("openaiBase", &EndpointsFile::openai_base), field("falBase", &EndpointsFile::fal_base),
        field("pollSeconds", &EndpointsFile::poll_seconds),
        field("requestTimeoutSeconds", &EndpointsFile::request_timeout_seconds),
        field("timeoutSeconds", &EndpointsFile::timeout_seconds),
        field("deadlineSeconds", &EndpointsFile::deadline_seconds));
  }
};

std::expected<std::string, std::string> base_of(std::string_view name, const std::string& base) {
  std::expected<orvex_url::Url, std::string> url = orvex_url::parse(base);
  if (!url) return std::unexpected(std::string(name) + " is not a URL: " + url.error());
  if (url->scheme() == "https") return base;
  if (url->scheme() == "http" && media_generation::provider::is_loopback_http(base)) return base;
  return std::unexpected(std::string(name) + " must be https, or plain http on this machine's loopback");
}

std::expected<std::chrono::milliseconds, std::string> seconds_of(std::string_view name, double seconds) {
  if (!(seconds > 0) || seconds > 86'400) return std::unexpected(std::string(name) + " must be above 0 and at most 86400");
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

}  // namespace

DesktopServices::DesktopServices(std::weak_ptr<orvex_host::host::Host> host,
                                 std::shared_ptr<const orvex_clock::Clock> clock)
    : host_(std::move(host)), clock_(std::move(clock)) {}

orvex_engine::Task<AiResult<std::unique_ptr<chat::ChatStream>>> DesktopServices::chat_start(std::string owner,
                                                                                          bool permitted,
                                                                                          Value request) {
  std::shared_ptr<orvex_host::host::Host> host = host_.lock();
  if (!host) co_return std::unexpected(host_gone());
  co_return co_await chat::start(std::move(host), std::move(owner), std::move(request), permitted, clock_);
}

orvex_engine::Task<AiResult<Value>> DesktopServices::embed(std::string owner, bool permitted, Value request) {
  std::shared_ptr<orvex_host::host::Host> host = host_.lock();
  if (!host) co_return std::unexpected(host_gone());
  co_return co_await embed::run(std::move(owner), std::move(request), std::move(host), permitted, clock_);
}

orvex_engine::Task<AiResult<std::vector<std::string>>> DesktopServices::image_generate(std::string owner,
                                                                                      bool permitted, Value request) {
  std::shared_ptr<orvex_host::host::Host> host = host_.lock();
  if (!host) co_return std::unexpected(host_gone());
  co_return co_await image::generate(std::move(host), std::move(owner), std::move(request), permitted, clock_);
}

orvex_engine::Task<AiResult<std::vector<std::string>>> DesktopServices::image_edit(std::string owner, bool permitted,
                                                                                  Value request) {
  std::shared_ptr<orvex_host::host::Host> host = host_.lock();
  if (!host) co_return std::unexpected(host_gone());
  co_return co_await image::edit(std::move(host), std::move(owner), std::move(request), permitted, clock_);
}

AiResult<Value> DesktopServices::image_save(std::string_view owner, bool permitted,
                                            const std::optional<std::filesystem::path>& workspace,
                                            const Value& request) {
  std::shared_ptr<orvex_host::host::Host> host = host_.lock();
  if (!host) return std::unexpected(host_gone());
  if (clock_) return image_save::save(*host, owner, permitted, workspace, request, *clock_);
  return image_save::save(*host, owner, permitted, workspace, request);
}

orvex_engine::Task<AiResult<std::string>> DesktopServices::media_start(std::shared_ptr<media::JobLedger> ledger,
                                                                       std::string owner, bool permitted,
                                                                       media::Kind kind, Value request,
                                                                       orvex_engine::CancelToken stop) {
  std::shared_ptr<orvex_host::host::Host> host = host_.lock();
  if (!host) co_return std::unexpected(host_gone());
  co_return co_await media::start(std::move(owner), std::move(request), std::move(host), std::move(ledger),
                                  std::move(stop), permitted, kind, clock_);
}

std::unique_ptr<media::LiveJob> DesktopServices::live_job(std::string_view owner, std::string_view job_id) {
  return media::live_job(owner, job_id);
}

AiResult<Value> DesktopServices::delivered(std::string_view owner, std::string_view job_id, Value result) {
  std::shared_ptr<orvex_host::host::Host> host = host_.lock();
  if (!host) return std::unexpected(host_gone());
  return media::delivered(*host, owner, job_id, std::move(result));
}

bool DesktopServices::serves(std::string_view) const { return true; }

std::expected<image::Endpoints, std::string> endpoints_from_file(const std::filesystem::path& file) {
  std::expected<std::string, std::error_code> text = orvex_fs::read_file(file);
  if (!text) return std::unexpected(file.string() + " cannot be read: " + text.error().message());
  std::expected<EndpointsFile, orvex_json::Error> read = orvex_json::from_text<EndpointsFile>(*text);
  if (!read) return std::unexpected(file.string() + " is not an endpoints file: " + read.error().to_string());
  image::Endpoints out;
  if (read->openai_base) {
    std::expected<std::string, std::string> base = base_of("openaiBase", *read->openai_base);
    if (!base) return std::unexpected(std::move(base.error()));
    out.openai_base = std::move(*base);
  }
  if (read->fal_base) {
    std::expected<std::string, std::string> base = base_of("falBase", *read->fal_base);
    if (!base) return std::unexpected(std::move(base.error()));
    out.fal.base = *base;
    out.media.fal.base = std::move(*base);
  }
  const std::pair<std::string_view, std::optional<double>> durations[] = {
      {"pollSeconds", read->poll_seconds},
      {"requestTimeoutSeconds", read->request_timeout_seconds},
      {"timeoutSeconds", read->timeout_seconds},
      {"deadlineSeconds", read->deadline_seconds},
  };
  // fal's pace serves images and media jobs alike.
  std::chrono::milliseconds* targets[][2] = {{&out.fal.poll_interval, &out.media.fal.poll_interval},
                                             {&out.fal.request_timeout, &out.media.fal.request_timeout},
                                             {&out.timeout, nullptr},
                                             {&out.media.deadline, nullptr}};
  for (std::size_t i = 0; i < std::size(durations); ++i) {
    if (!durations[i].second) continue;
    std::expected<std::chrono::milliseconds, std::string> value = seconds_of(durations[i].first, *durations[i].second);
    if (!value) return std::unexpected(std::move(value.error()));
    for (std::chrono::milliseconds* target : targets[i]) {
      if (target != nullptr) *target = *value;
    }
  }
  return out;
}

image::Endpoints startup_endpoints(std::shared_ptr<orvex_http::AddressGate> gate) {
  image::Endpoints out;
  if (const std::optional<std::string_view> named = orvex_fs::env_text(kEndpointsVariable.data())) {
    std::expected<image::Endpoints, std::string> read = endpoints_from_file(std::filesystem::path(*named));
    if (read) {
      out = std::move(*read);
    } else {
      ORVEX_LOG_WARN(kProvidersLogTarget, "[orvex-ai] {} ignored: {}", kEndpointsVariable, read.error());
    }
  }
  out.gate = std::move(gate);
  return out;
}

}  // namespace orvex_ai
