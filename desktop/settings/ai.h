// The routes of AI tasks (image, video, music, embeddings, ...): which provider and model serve a
// task at a tier. Kept as the settings member `ai`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::ai {

// One route. The task ("chat", "image", "video", "music", "embed", "video.edit") and tier
// ("default", "cheap", "medium", "expensive") are not checked: a route with another word is kept
// and simply matches no request.
struct AiRoute {
  std::string task;
  std::string tier;
  std::string provider_id;
  std::string model_id;

  static auto json_record() {
    using orvex_json::field;
    using S = AiRoute;
    return orvex_json::record<S>("AiRoute", field("task", &S::task), field("tier", &S::tier),
                                 field("providerId", &S::provider_id), field("modelId", &S::model_id));
  }
  friend bool operator==(const AiRoute&, const AiRoute&) = default;
};

// The provider and model a route is set to.
struct RouteChoice {
  std::string provider_id;
  std::string model_id;
  friend bool operator==(const RouteChoice&, const RouteChoice&) = default;
};

struct AiSettings {
  // At most one route per task and tier once `set_route` has touched that pair (an edited file may
  // hold more).
  std::vector<AiRoute> routes;

  // The route whose task and tier equal the words exactly, searching from the end so that the
  // latest entry wins; none when there is none.
  std::optional<AiRoute> route(std::string_view task, std::string_view tier) const;

  // With no choice, removes every route of the task and tier. With one, the first route of that
  // pair takes it in place and the other routes of the pair go; without such a route a new one is
  // appended. The caller saves the settings.
  void set_route(std::string_view task, std::string_view tier, const std::optional<RouteChoice>& choice);

  static auto json_record() {
    using orvex_json::field;
    using S = AiSettings;
    return orvex_json::record<S>("AiSettings", field("routes", &S::routes, orvex_json::defaulted));
  }
  friend bool operator==(const AiSettings&, const AiSettings&) = default;
};

}  // namespace orvex_settings::ai
