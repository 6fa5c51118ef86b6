// Image generation and editing for packages: the request records and their checks, the route's
// provider and model, the inputs fal's models take, the time limit, and the produced images
// becoming the package's blobs with a remembered origin. The clients of the providers are
// openai_image.h and media-generation's fal.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/ai/error.h"
#include "desktop/ai/image_routes.h"
#include "desktop/ai/openai_image.h"
#include "libs/agent/provider/orvexcode-provider/openai.h"
#include "libs/ai/media-generation/fal.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/address_gate.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai::image {

using error::AiError;
using providers::openai_image::File;

inline constexpr std::size_t kPromptMax = 32'000;
inline constexpr std::uint64_t kInputBytesMax = 64ull << 20;
inline constexpr std::size_t kReferencesMax = 14;
// What the call adds to the providers' time before it gives up on them.
inline constexpr std::chrono::seconds kLimitBeyondTimeout{5};

struct Size {
  enum class Named : std::uint8_t { square, landscape, portrait, automatic };
  struct Exact {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Exact&, const Exact&) = default;
  };
  std::variant<Named, Exact> value;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Checked {
  std::string prompt;
  std::vector<File> images;
  std::optional<File> mask;
  std::optional<std::string> background;
  std::optional<Size> size;
  std::uint32_t count = 1;
  task::Tier tier;
};

struct FalModel {
  std::string generate_path;
  std::string edit_path;
  bool single_image_url = false;
  bool uses_aspect_ratio = false;
  bool takes_num_images = true;
  friend bool operator==(const FalModel&, const FalModel&) = default;
};

// fal's queue as the settings' record of the fal family names it, with the queue's default pace.
media_generation::fal::FalConfig default_fal();

// Where media jobs go and how long they may take: fal's queue (polled every 2 s by default) and
// the deadline of a whole job.
struct MediaEndpoint {
  media_generation::fal::FalConfig fal{default_fal().base, std::chrono::seconds(2), std::chrono::seconds(60)};
  std::chrono::milliseconds deadline{std::chrono::seconds(1800)};
};

// Where image work goes, and media jobs with it. A host may keep its own in its typed state.
struct Endpoints {
  std::string openai_base{orvexcode_provider::openai::kBaseUrl};
  media_generation::fal::FalConfig fal{default_fal()};
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  // Where fal's result files may be downloaded from; none refuses every download.
  std::shared_ptr<orvex_http::AddressGate> gate{};
  MediaEndpoint media{};
};

// The process's system clock, shared.
std::shared_ptr<const orvex_clock::Clock> system_clock();

std::string owner(std::string_view package_id);
bool serves(std::string_view provider_id);

std::expected<Size, AiError> parse_size(std::string_view text);
std::string openai_size(const Size& size);
FalModel fal_model(std::string_view model_id);
orvex_json::Value fal_input(const FalModel& model, const Checked& checked, std::uint32_t count);
Endpoints endpoints(orvex_host::host::Host& host);

std::expected<Checked, AiError> check(orvex_host::host::Host& host, std::string_view package_id, bool edit,
                                      const orvex_json::Value& args);

// The blob handles of the produced images, in the provider's order; every call leaves one audit
// record. `clock` paces the time limit and fal's polling.
orvex_engine::Task<std::expected<std::vector<std::string>, AiError>> run(
    std::shared_ptr<orvex_host::host::Host> host, std::string package_id, orvex_json::Value args, bool permitted,
    bool edit, std::shared_ptr<const orvex_clock::Clock> clock = nullptr);
orvex_engine::Task<std::expected<std::vector<std::string>, AiError>> generate(
    std::shared_ptr<orvex_host::host::Host> host, std::string package_id, orvex_json::Value args, bool permitted,
    std::shared_ptr<const orvex_clock::Clock> clock = nullptr);
orvex_engine::Task<std::expected<std::vector<std::string>, AiError>> edit(
    std::shared_ptr<orvex_host::host::Host> host, std::string package_id, orvex_json::Value args, bool permitted,
    std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

}  // namespace orvex_ai::image
