#include "desktop/ai/image.h"

#include <array>
#include <cmath>
#include <utility>

#include "desktop/ai/audit.h"
#include "desktop/ai/failure.h"
#include "desktop/ai/image_save.h"
#include "desktop/ai/router.h"
#include "desktop/host/blobs.h"
#include "desktop/host/host.h"
#include "desktop/settings/provider.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::image {

using error::AiErrorCode;
using media_generation::provider::Failure;
using orvex_json::Value;
using task::Task;
using task::Tier;

namespace {

struct GenerateRequest {
  std::string tier;
  std::string prompt;
  std::optional<std::string> size;
  std::optional<std::uint32_t> count;
  std::optional<std::string> background;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<GenerateRequest>(
               "GenerateRequest", field("tier", &GenerateRequest::tier), field("prompt", &GenerateRequest::prompt),
               field("size", &GenerateRequest::size), field("count", &GenerateRequest::count),
               field("background", &GenerateRequest::background))
        .refuse_unknown();
  }
};

struct EditRequest {
  std::string tier;
  std::optional<std::string> image;
  std::optional<std::vector<std::string>> images;
  std::string prompt;
  std::optional<std::string> mask;
  std::optional<std::string> background;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<EditRequest>("EditRequest", field("tier", &EditRequest::tier),
                                           field("image", &EditRequest::image), field("images", &EditRequest::images),
                                           field("prompt", &EditRequest::prompt), field("mask", &EditRequest::mask),
                                           field("background", &EditRequest::background))
        .refuse_unknown();
  }
};

AiError invalid(std::string message) { return {AiErrorCode::invalid_input, std::move(message), std::nullopt}; }

std::string_view op_name(bool edit) { return edit ? "image.edit" : "image.generate"; }

std::expected<Tier, AiError> tier_of(bool edit, std::string_view text) {
  const std::optional<Tier> tier = Tier::parse(text);
  if (!tier || *tier == Tier::Default) {
    return std::unexpected(invalid(std::string(op_name(edit)) + ": tier must be cheap, medium or expensive, not " +
                                   orvex_json::quoted(text)));
  }
  return *tier;
}

std::expected<std::string, AiError> prompt_of(bool edit, std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::unexpected(invalid(std::string(op_name(edit)) + ": prompt must not be empty"));
  if (orvex_json::utf8_length(trimmed) > kPromptMax) {
    return std::unexpected(invalid(std::string(op_name(edit)) + ": prompt is over " + std::to_string(kPromptMax) +
                                   " characters"));
  }
  return std::string(trimmed);
}

std::expected<std::optional<std::string>, AiError> background_of(bool edit, const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed == "transparent" || trimmed == "opaque" || trimmed == "auto") return std::optional<std::string>(trimmed);
  return std::unexpected(invalid(std::string(op_name(edit)) + ": background must be transparent, opaque or auto, not " +
                                 orvex_json::quoted(*text)));
}

bool usable_type(std::string_view type) { return type == "image/png" || type == "image/jpeg" || type == "image/webp"; }

std::expected<File, AiError> input_blob(orvex_host::host::Host& host, std::string_view package_id,
                                        std::string_view label, std::string_view handle, std::uint64_t& total) {
  std::optional<std::pair<std::string, orvex_host::blobs::Bytes>> blob =
      host.blobs().get(owner(package_id), orvex_text::trim(handle));
  if (!blob) {
    return std::unexpected(invalid("image.edit: " + std::string(label) +
                                   " is not a blob this package holds (make one with app.blobs.put)"));
  }
  std::string bytes(blob->second.begin(), blob->second.end());
  std::string type = blob->first;
  if (!usable_type(type)) {
    const std::optional<std::string_view> sniffed = media_generation::provider::sniff_mime(bytes);
    if (!sniffed || !usable_type(*sniffed)) {
      return std::unexpected(invalid("image.edit: " + std::string(label) + " must be a PNG, JPEG or WebP image"));
    }
    type = std::string(*sniffed);
  }
  total += bytes.size();
  if (total > kInputBytesMax) return std::unexpected(invalid("image.edit: images and mask must total at most 64 MiB."));
  return File{std::move(type), std::move(bytes)};
}

std::optional<std::uint32_t> side(std::string_view text) {
  text = orvex_text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xffffffffull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

constexpr std::array<std::pair<std::string_view, double>, 10> kAspectRatios{{
    {"21:9", 21.0 / 9.0},
    {"16:9", 16.0 / 9.0},
    {"3:2", 1.5},
    {"4:3", 4.0 / 3.0},
    {"5:4", 1.25},
    {"1:1", 1.0},
    {"4:5", 0.8},
    {"3:4", 0.75},
    {"2:3", 2.0 / 3.0},
    {"9:16", 9.0 / 16.0},
}};

std::string_view nearest_ratio(std::uint32_t width, std::uint32_t height) {
  const double wanted = static_cast<double>(width) / static_cast<double>(height);
  std::string_view best = kAspectRatios[0].first;
  double distance = std::abs(kAspectRatios[0].second - wanted);
  for (const auto& [name, ratio] : kAspectRatios) {
    const double d = std::abs(ratio - wanted);
    if (d < distance) {
      best = name;
      distance = d;
    }
  }
  return best;
}

struct FalRow {
  std::string_view id;
  std::string_view edit;
  bool single_image_url;
  bool uses_aspect_ratio;
  bool takes_num_images;
};
constexpr std::array<FalRow, 5> kFalModels{{
    {"fal-ai/flux-2-pro", "fal-ai/flux-2-pro/edit", false, false, false},
    {"fal-ai/nano-banana-2", "fal-ai/nano-banana-2/edit", false, true, true},
    {"fal-ai/nano-banana-pro", "fal-ai/nano-banana-pro/edit", false, true, true},
    {"fal-ai/nano-banana", "fal-ai/nano-banana/edit", false, true, true},
    {"fal-ai/qwen-image", "fal-ai/qwen-image-edit", true, false, true},
}};

std::string_view strip_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

using Files = std::expected<std::vector<File>, Failure>;

std::string_view quality_for(Tier tier) {
  switch (tier) {
    case Tier::Cheap:
      return "low";
    case Tier::Medium:
      return "medium";
    default:
      return "high";
  }
}

orvex_engine::Task<Files> produce_openai(Endpoints endpoints, std::string key, std::string model, Checked checked,
                                         bool edit) {
  const providers::openai_image::OpenAiImages client(std::move(key), endpoints.openai_base);
  providers::openai_image::Generate request{.model = std::move(model), .prompt = checked.prompt, .n = checked.count};
  if (checked.size) request.size = openai_size(*checked.size);
  request.quality = std::string(quality_for(checked.tier));
  request.background = checked.background;
  if (edit) {
    File image = checked.images.front();
    co_return co_await client.edit(std::move(request), std::move(image), checked.mask);
  }
  co_return co_await client.generate(std::move(request));
}

// One queue request and the files its result names.
orvex_engine::Task<Files> fal_one(media_generation::fal::FalClient client, std::string path, Value input,
                                  orvex_clock::SteadyTime deadline) {
  std::expected<Value, Failure> result = co_await client.run(std::move(path), std::move(input), deadline);
  if (!result) co_return std::unexpected(std::move(result.error()));
  std::vector<Value> outputs;
  if (const orvex_json::Object* object = result->if_object()) {
    if (const Value* images = object->find("images"); images != nullptr && images->is_array()) {
      outputs = images->as_array();
    } else if (const Value* single = object->find("image"); single != nullptr) {
      outputs.push_back(*single);
    }
  }
  std::vector<File> files;
  for (Value& output : outputs) {
    std::expected<media_generation::download_client::Downloaded, Failure> file = co_await client.file(std::move(output));
    if (!file) co_return std::unexpected(std::move(file.error()));
    files.push_back({std::move(file->media_type), std::move(file->bytes)});
  }
  co_return files;
}

orvex_engine::Task<Files> produce_fal(Endpoints endpoints, std::string key, std::string model_id, Checked checked,
                                      bool edit, std::shared_ptr<const orvex_clock::Clock> clock,
                                      orvex_clock::SteadyTime deadline) {
  const media_generation::fal::FalClient client(std::move(key), endpoints.fal, endpoints.gate, clock);
  const FalModel model = fal_model(model_id);
  const std::string path = edit ? model.edit_path : model.generate_path;
  const Value input = fal_input(model, checked, model.takes_num_images ? checked.count : 1);
  const std::uint32_t requests = model.takes_num_images ? 1 : checked.count;
  orvex_engine::Race<Files> race(*clock);
  for (std::uint32_t i = 0; i < requests; ++i) race.add(fal_one(client, path, input, deadline));
  std::vector<std::vector<File>> by_request(requests);
  for (std::uint32_t i = 0; i < requests; ++i) {
    orvex_engine::Race<Files>::Result next = co_await race.next(std::nullopt);
    if (!next) co_return std::unexpected(Failure::other("fal requests ended without an answer"));
    if (!next->value) co_return std::unexpected(std::move(next->value.error()));
    by_request[next->index] = std::move(*next->value);
  }
  std::vector<File> files;
  for (std::vector<File>& some : by_request) {
    for (File& file : some) files.push_back(std::move(file));
  }
  co_return files;
}

orvex_engine::Task<Files> produce(Endpoints endpoints, std::string provider, std::string key, std::string model,
                                  Checked checked, bool edit, std::shared_ptr<const orvex_clock::Clock> clock,
                                  orvex_clock::SteadyTime deadline) {
  if (provider == "openai") {
    co_return co_await produce_openai(std::move(endpoints), std::move(key), std::move(model), std::move(checked), edit);
  }
  co_return co_await produce_fal(std::move(endpoints), std::move(key), std::move(model), std::move(checked), edit,
                                 std::move(clock), deadline);
}

// The call after its audit-free checks; `tier` is set once the request names one.
orvex_engine::Task<std::expected<std::vector<std::string>, AiError>> call(
    std::shared_ptr<orvex_host::host::Host> host, std::string package_id, Value args, bool permitted, bool edit,
    std::shared_ptr<const orvex_clock::Clock> clock, std::optional<Tier>& tier) {
  if (!permitted) co_return std::unexpected(AiError::not_permitted(Task::Image));
  std::expected<Checked, AiError> checked = check(*host, package_id, edit, args);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  tier = checked->tier;
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host->settings().get();
  std::expected<router::Route, AiError> route = router::resolve(*settings, Task::Image, checked->tier);
  if (!route) co_return std::unexpected(std::move(route.error()));
  if (!serves(route->provider_id)) co_return std::unexpected(AiError::cannot_serve(Task::Image, checked->tier));
  const bool fal = route->provider_id == "fal";
  if (checked->images.size() >= 2 && (!fal || fal_model(route->model_id).generate_path != "fal-ai/nano-banana-pro")) {
    co_return std::unexpected(
        invalid("image.edit: this route does not support multiple reference images; choose Nano Banana Pro."));
  }
  const std::string tier_name(checked->tier.name());
  if (fal && checked->background == "transparent") {
    co_return std::unexpected(invalid(std::string(op_name(edit)) + ": the " + tier_name +
                                      " image model (fal) cannot make a transparent background; set an OpenAI GPT "
                                      "image model for this tier in Settings \u25B8 AI to cut out sprites"));
  }
  if (fal && checked->mask) {
    co_return std::unexpected(invalid("image.edit: the " + tier_name + " image model does not take a mask; leave it out"));
  }
  std::optional<std::string> key = providers::key_for(route->provider_id);
  if (!key) co_return std::unexpected(AiError::route_without_key(Task::Image, checked->tier));
  const Endpoints where = endpoints(*host);
  const orvex_clock::SteadyTime deadline = clock->steady_now() + where.timeout;
  const std::uint32_t count = checked->count;
  const std::string prompt = checked->prompt;
  const std::optional<std::string> background = checked->background;
  orvex_engine::Race<Files> race(*clock);
  race.add(produce(where, route->provider_id, std::move(*key), route->model_id, std::move(*checked), edit, clock,
                   deadline));
  orvex_engine::Race<Files>::Result done = co_await race.next(deadline + kLimitBeyondTimeout);
  if (!done) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(where.timeout).count();
    co_return std::unexpected(AiError::timed_out(Task::Image, *tier, static_cast<std::uint64_t>(seconds)));
  }
  Files files = std::move(done->value);
  if (!files) co_return std::unexpected(FailureExt::into_error(files.error(), Task::Image, *tier));
  if (files->empty()) {
    co_return std::unexpected(FailureExt::into_error(Failure::other("no images came back"), Task::Image, *tier));
  }
  const std::string blob_owner = owner(package_id);
  std::vector<std::string> handles;
  for (File& file : *files) {
    if (handles.size() >= count) break;
    std::string type = file.mime;
    if (!type.starts_with("image/")) {
      const std::optional<std::string_view> sniffed = media_generation::provider::sniff_mime(file.bytes);
      if (!sniffed) {
        co_return std::unexpected(FailureExt::into_error(
            Failure::other("a result was " + orvex_json::quoted(file.mime) + ", not an image"), Task::Image, *tier));
      }
      type = std::string(*sniffed);
    }
    orvex_wm_types::error::Result<std::string> stored =
        host->blobs().put(blob_owner, type, orvex_host::blobs::Bytes(file.bytes.begin(), file.bytes.end()));
    if (!stored) co_return std::unexpected(FailureExt::into_error(Failure::other(stored.error().message), Task::Image, *tier));
    orvex_json::Object provenance;
    provenance.push_back("source", Value("model"));
    provenance.push_back("kind", Value(op_name(edit)));
    provenance.push_back("provider", Value(route->provider_id));
    provenance.push_back("model", Value(route->model_id));
    provenance.push_back("tier", Value(tier_name));
    provenance.push_back("prompt", Value(prompt));
    provenance.push_back("background", background ? Value(*background) : Value());
    provenance.push_back("createdAt", Value(image_save::now_rfc3339(*clock)));
    image_save::remember(blob_owner, *stored, Value(std::move(provenance)));
    handles.push_back(std::move(*stored));
  }
  co_return handles;
}

}  // namespace

media_generation::fal::FalConfig default_fal() {
  media_generation::fal::FalConfig config;
  if (const std::optional<orvex_settings::provider::NonChatFamily> family =
          orvex_settings::provider::non_chat_family("fal")) {
    config.base = std::string(family->base_url);
  }
  return config;
}

std::shared_ptr<const orvex_clock::Clock> system_clock() {
  static const auto clock = std::make_shared<const orvex_clock::SystemClock>();
  return clock;
}

std::string owner(std::string_view package_id) { return "app:" + std::string(package_id); }

bool serves(std::string_view provider_id) { return provider_id == "fal" || provider_id == "openai"; }

std::expected<Size, AiError> parse_size(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed == "square") return Size{Size::Named::square};
  if (trimmed == "landscape") return Size{Size::Named::landscape};
  if (trimmed == "portrait") return Size{Size::Named::portrait};
  if (trimmed == "auto") return Size{Size::Named::automatic};
  const AiError refused = invalid(
      "image: size must be square, landscape, portrait, auto or WIDTHxHEIGHT (64 to 4096), not " +
      orvex_json::quoted(text));
  const std::size_t x = trimmed.find_first_of("xX");
  if (x == std::string_view::npos) return std::unexpected(refused);
  const std::optional<std::uint32_t> width = side(trimmed.substr(0, x));
  const std::optional<std::uint32_t> height = side(trimmed.substr(x + 1));
  if (!width || !height || *width < 64 || *width > 4096 || *height < 64 || *height > 4096) {
    return std::unexpected(refused);
  }
  return Size{Size::Exact{*width, *height}};
}

std::string openai_size(const Size& size) {
  if (const auto* exact = std::get_if<Size::Exact>(&size.value)) {
    return std::to_string(exact->width) + "x" + std::to_string(exact->height);
  }
  switch (std::get<Size::Named>(size.value)) {
    case Size::Named::square:
      return "1024x1024";
    case Size::Named::landscape:
      return "1536x1024";
    case Size::Named::portrait:
      return "1024x1536";
    case Size::Named::automatic:
      break;
  }
  return "auto";
}

FalModel fal_model(std::string_view model_id) {
  std::string_view id = strip_slashes(orvex_text::trim(model_id));
  for (const FalRow& row : kFalModels) {
    if (id == row.id || id == row.edit) {
      return {std::string(row.id), std::string(row.edit), row.single_image_url, row.uses_aspect_ratio,
              row.takes_num_images};
    }
  }
  if (id.ends_with("/edit")) id.remove_suffix(5);
  return {std::string(id), std::string(id) + "/edit", false, false, true};
}

Value fal_input(const FalModel& model, const Checked& checked, std::uint32_t count) {
  orvex_json::Object input;
  input.push_back("prompt", Value(checked.prompt));
  input.push_back("sync_mode", Value(true));
  input.push_back("output_format", Value("png"));
  if (model.takes_num_images) input.push_back("num_images", Value(count));
  if (checked.size) {
    const auto* exact = std::get_if<Size::Exact>(&checked.size->value);
    const auto named = exact == nullptr ? std::get<Size::Named>(checked.size->value) : Size::Named::automatic;
    if (model.uses_aspect_ratio) {
      std::string_view ratio = "auto";
      if (exact != nullptr) {
        ratio = nearest_ratio(exact->width, exact->height);
      } else if (named == Size::Named::square) {
        ratio = "1:1";
      } else if (named == Size::Named::landscape) {
        ratio = "4:3";
      } else if (named == Size::Named::portrait) {
        ratio = "3:4";
      }
      input.push_back("aspect_ratio", Value(ratio));
    } else if (exact != nullptr) {
      input.push_back("image_size",
                      Value(orvex_json::Object{{"width", Value(exact->width)}, {"height", Value(exact->height)}}));
    } else if (named == Size::Named::square) {
      input.push_back("image_size", Value("square_hd"));
    } else if (named == Size::Named::landscape) {
      input.push_back("image_size", Value("landscape_4_3"));
    } else if (named == Size::Named::portrait) {
      input.push_back("image_size", Value("portrait_4_3"));
    }
  }
  if (!checked.images.empty()) {
    if (model.single_image_url) {
      input.push_back("image_url", Value(media_generation::provider::data_uri(checked.images[0].mime, checked.images[0].bytes)));
    } else {
      orvex_json::Array uris;
      for (const File& image : checked.images) uris.emplace_back(media_generation::provider::data_uri(image.mime, image.bytes));
      input.push_back("image_urls", Value(std::move(uris)));
    }
  }
  return Value(std::move(input));
}

Endpoints endpoints(orvex_host::host::Host& host) {
  if (const Endpoints* kept = orvex_host::host::state<Endpoints>(host)) return *kept;
  return {};
}

std::expected<Checked, AiError> check(orvex_host::host::Host& host, std::string_view package_id, bool edit,
                                      const Value& args) {
  Checked out;
  if (edit) {
    const orvex_json::Object* object = args.if_object();
    const bool has_image = object != nullptr && object->find("image") != nullptr;
    const bool has_images = object != nullptr && object->find("images") != nullptr;
    if (has_image == has_images) return std::unexpected(invalid("image.edit: provide exactly one of image or images."));
    std::expected<EditRequest, orvex_json::Error> request = orvex_json::from_value<EditRequest>(args);
    if (!request) return std::unexpected(invalid("image.edit: " + request.error().to_string()));
    std::expected<Tier, AiError> tier = tier_of(true, request->tier);
    if (!tier) return std::unexpected(std::move(tier.error()));
    out.tier = *tier;
    std::expected<std::string, AiError> prompt = prompt_of(true, request->prompt);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    out.prompt = std::move(*prompt);
    std::vector<std::string> handles;
    if (has_image) {
      if (!request->image) return std::unexpected(invalid("image.edit: image must be an owned blob handle, not null."));
      handles.push_back(*request->image);
    } else {
      if (!request->images) return std::unexpected(invalid("image.edit: images must be an array, not null."));
      if (request->images->empty() || request->images->size() > kReferencesMax) {
        return std::unexpected(invalid("image.edit: images must contain 1 to 14 owned references."));
      }
      handles = *request->images;
    }
    std::uint64_t total = 0;
    for (const std::string& handle : handles) {
      std::expected<File, AiError> file = input_blob(host, package_id, "image", handle, total);
      if (!file) return std::unexpected(std::move(file.error()));
      out.images.push_back(std::move(*file));
    }
    if (request->mask) {
      std::expected<File, AiError> mask = input_blob(host, package_id, "mask", *request->mask, total);
      if (!mask) return std::unexpected(std::move(mask.error()));
      out.mask = std::move(*mask);
    }
    std::expected<std::optional<std::string>, AiError> background = background_of(true, request->background);
    if (!background) return std::unexpected(std::move(background.error()));
    out.background = std::move(*background);
    return out;
  }
  std::expected<GenerateRequest, orvex_json::Error> request = orvex_json::from_value<GenerateRequest>(args);
  if (!request) return std::unexpected(invalid("image.generate: " + request.error().to_string()));
  out.count = request->count.value_or(1);
  if (out.count < 1 || out.count > 4) return std::unexpected(invalid("image.generate: count must be 1 to 4"));
  std::expected<Tier, AiError> tier = tier_of(false, request->tier);
  if (!tier) return std::unexpected(std::move(tier.error()));
  out.tier = *tier;
  std::expected<std::string, AiError> prompt = prompt_of(false, request->prompt);
  if (!prompt) return std::unexpected(std::move(prompt.error()));
  out.prompt = std::move(*prompt);
  if (request->size) {
    std::expected<Size, AiError> size = parse_size(*request->size);
    if (!size) return std::unexpected(std::move(size.error()));
    out.size = *size;
  }
  std::expected<std::optional<std::string>, AiError> background = background_of(false, request->background);
  if (!background) return std::unexpected(std::move(background.error()));
  out.background = std::move(*background);
  return out;
}

orvex_engine::Task<std::expected<std::vector<std::string>, AiError>> run(
    std::shared_ptr<orvex_host::host::Host> host, std::string package_id, Value args, bool permitted, bool edit,
    std::shared_ptr<const orvex_clock::Clock> clock) {
  if (!clock) clock = system_clock();
  const orvex_clock::SteadyTime start = clock->steady_now();
  std::optional<Tier> tier;
  std::expected<std::vector<std::string>, AiError> result =
      co_await call(host, package_id, std::move(args), permitted, edit, clock, tier);
  audit::record(*host, package_id, Task::Image, tier, clock->steady_now() - start,
                result ? std::string_view("ok") : error::code_name(result.error().code));
  co_return result;
}

orvex_engine::Task<std::expected<std::vector<std::string>, AiError>> generate(
    std::shared_ptr<orvex_host::host::Host> host, std::string package_id, Value args, bool permitted,
    std::shared_ptr<const orvex_clock::Clock> clock) {
  return run(std::move(host), std::move(package_id), std::move(args), permitted, false, std::move(clock));
}

orvex_engine::Task<std::expected<std::vector<std::string>, AiError>> edit(
    std::shared_ptr<orvex_host::host::Host> host, std::string package_id, Value args, bool permitted,
    std::shared_ptr<const orvex_clock::Clock> clock) {
  return run(std::move(host), std::move(package_id), std::move(args), permitted, true, std::move(clock));
}

}  // namespace orvex_ai::image
