// The program's AI services for packages: chat turns, embeddings, image generation, editing and
// saving, and video and music jobs; it serves every operation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ai/image.h"
#include "desktop/ai/services.h"

namespace orvex_ai {

class DesktopServices final : public Services {
 public:
  // `host` is held weakly: the services live in the host's own state.
  DesktopServices(std::weak_ptr<orvex_host::host::Host> host, std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

  orvex_engine::Task<AiResult<std::unique_ptr<chat::ChatStream>>> chat_start(std::string owner, bool permitted,
                                                                           orvex_json::Value request) override;
  orvex_engine::Task<AiResult<orvex_json::Value>> embed(std::string owner, bool permitted,
                                                        orvex_json::Value request) override;
  orvex_engine::Task<AiResult<std::vector<std::string>>> image_generate(std::string owner, bool permitted,
                                                                       orvex_json::Value request) override;
  orvex_engine::Task<AiResult<std::vector<std::string>>> image_edit(std::string owner, bool permitted,
                                                                   orvex_json::Value request) override;
  AiResult<orvex_json::Value> image_save(std::string_view owner, bool permitted,
                                         const std::optional<std::filesystem::path>& workspace,
                                         const orvex_json::Value& request) override;
  orvex_engine::Task<AiResult<std::string>> media_start(std::shared_ptr<media::JobLedger> ledger, std::string owner,
                                                        bool permitted, media::Kind kind, orvex_json::Value request,
                                                        orvex_engine::CancelToken stop) override;
  std::unique_ptr<media::LiveJob> live_job(std::string_view owner, std::string_view job_id) override;
  AiResult<orvex_json::Value> delivered(std::string_view owner, std::string_view job_id,
                                        orvex_json::Value result) override;
  bool serves(std::string_view operation) const override;

 private:
  std::weak_ptr<orvex_host::host::Host> host_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

// The variable naming a JSON file of endpoints, read once at start-up: {"openaiBase", "falBase",
// "pollSeconds", "requestTimeoutSeconds", "timeoutSeconds", "deadlineSeconds"}, all optional.
inline constexpr std::string_view kEndpointsVariable = "ORVEX_AI_ENDPOINTS";

// The endpoints the file names over the defaults, or why it cannot be used ("… cannot be read",
// "… is not JSON", a plain-http base off loopback).
std::expected<image::Endpoints, std::string> endpoints_from_file(const std::filesystem::path& file);

// The endpoints at start-up: those of the file ORVEX_AI_ENDPOINTS names when it is set and
// usable (a file that is not is logged and the defaults stand), with `gate` for result downloads.
image::Endpoints startup_endpoints(std::shared_ptr<orvex_http::AddressGate> gate);

}  // namespace orvex_ai
