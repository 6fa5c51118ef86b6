#include "desktop/provider/model_runtime.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "desktop/host/host.h"
#include "desktop/provider/demo.h"
#include "desktop/provider/profiles.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"

namespace orvex_provider::model_runtime {

namespace {

namespace model = rurodi_model::model;

// One masked line on standard error, written at once.
void warn(const std::string& line, const Sources& sources) {
  const std::string masked = redact(line, sources) + '\n';
  std::fwrite(masked.data(), 1, masked.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::expected<std::shared_ptr<model::ModelProvider>, std::string> build(
    const orvex_settings::provider::ProviderSettings& connection, std::optional<StreamSink> sink,
    std::vector<orvexcode::Attachment> attachments, orvexcode::RequestObserver observer,
    std::optional<orvexcode::ReasoningEffort> effort, LaneOptions lane, const orvexcode::BuildSources& from) {
  const std::optional<ProviderProfile> found = profile(connection.provider_id, from.sources);
  if (!found) return std::unexpected(std::string("this workbench does not know the provider"));
  if (!connection.model_id) return std::unexpected(std::string("no model chosen"));
  std::optional<std::string> key;
  if (std::optional<ResolvedKey> resolved = resolve_key(*found, from.sources)) key = std::move(resolved->key);
  auto made = orvexcode::OrvexcodeProvider::create(connection.provider_id, *connection.model_id, std::move(key),
                                                   base_url_for(connection), std::move(sink), std::move(attachments),
                                                   from);
  if (!made) return std::unexpected(std::move(made.error()));
  const std::shared_ptr<orvexcode::OrvexcodeProvider>& provider = *made;
  provider->set_lane(std::move(lane.lane));
  provider->set_deadlines(lane.deadlines);
  provider->set_effort(effort);
  provider->set_observer(std::move(observer));
  return std::shared_ptr<model::ModelProvider>(std::move(*made));
}

std::shared_ptr<model::ModelProvider> provider_thinking(orvex_host::host::Host& host, std::optional<StreamSink> sink,
                                                        std::vector<orvexcode::Attachment> attachments,
                                                        orvexcode::RequestObserver observer,
                                                        std::optional<orvexcode::ReasoningEffort> effort,
                                                        const orvexcode::BuildSources& from) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  const orvex_settings::provider::ProviderSettings& main = settings->provider;
  if (main.demo) return std::make_shared<StreamingDemo>(std::move(sink));

  const Status ready = status(main, from.sources);
  if (!ready.ready) {
    warn(fmt::format("[orvex-desktop] {} is configured but not usable ({}); this turn runs in demo mode",
                     main.provider_id, ready.message),
         from.sources);
    return std::make_shared<StreamingDemo>(std::move(sink));
  }

  LaneOptions lane{.lane = "main", .deadlines = progress::EffortDeadlines::from(settings->model_deadlines)};
  auto built = build(main, std::move(sink), std::move(attachments), std::move(observer), effort, std::move(lane), from);
  if (built) return std::move(*built);
  warn(fmt::format("[orvex-desktop] {} is not usable ({}); running in demo mode", main.provider_id, built.error()),
       from.sources);
  return std::make_shared<StreamingDemo>(std::nullopt);
}

}  // namespace orvex_provider::model_runtime
