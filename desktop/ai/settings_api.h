// The commands behind the AI settings page: "ai.settings" (the view), "ai.setRoute",
// "ai.useSuggested" and "ai.capabilities" (`command`), and the test of one provider row of the
// page ("providers.test" naming a provider other than the assistant's, `row_test`). Every answer
// is built from the settings at the moment of the call; routes change only through the settings
// store's update. Keys never appear in an answer: a row shows only where its key comes from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/provider/connection_test.h"
#include "desktop/provider/profiles.h"
#include "desktop/settings/settings.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai::settings_api {

using orvex_settings::settings::Settings;
using orvex_wm_types::error::Result;

// The arguments of "ai.setRoute" (unknown fields refused).
using SetRouteArgs = orvex_wm_types::args::ai::SetRouteArgs;

// The built-in fal model of a video, video editing or music route at a tier; none for any other
// provider, task key or tier.
std::optional<std::string_view> media_default(std::string_view key, std::string_view tier,
                                              std::string_view provider_id);

// The routes the page suggests for tiers that have none, in list order: chat, image, embeddings,
// fal media.
std::vector<orvex_settings::ai::AiRoute> suggested(const Settings& settings,
                                                   const orvex_provider::Sources& sources = {});

// The page: {"providers", "tasks", "assistant", "suggested", "capabilities"}, keys in that order.
orvex_json::Value view(const Settings& settings, const orvex_provider::Sources& sources = {});
orvex_json::Value view(orvex_host::host::Host& host, const orvex_provider::Sources& sources = {});

// "ai.setRoute": sets or clears one route, saves and answers the view. Bad arguments are
// "invalid_args" and change nothing.
Result<orvex_json::Value> set_route(orvex_host::host::Host& host, orvex_json::Value args,
                                    const orvex_provider::Sources& sources = {});

// "ai.useSuggested": stores every suggested route in one save and answers the view.
Result<orvex_json::Value> use_suggested(orvex_host::host::Host& host, const orvex_provider::Sources& sources = {});

// Serves the four "ai." commands by full name, after refreshing the ChatGPT and then the Grok
// sign-in; any other name is "unknown_command".
orvex_engine::Task<Result<orvex_json::Value>> command(orvex_host::host::Host& host, std::string name,
                                                      orvex_json::Value args,
                                                      orvex_provider::connection_test::World world = {});

// The provider a "providers.test" call names when it is a page row's: the trimmed "providerId"
// when it is a non-blank string other than the assistant's provider; else none.
std::optional<std::string> row_of(orvex_host::host::Host& host, const orvex_json::Value& args);

// "providers.test" for a page row: none (not handled here) when `row_of` names none; else the
// row's test: for fal whether a key is there ({"ok", "message"}, nothing sent), for a chat
// provider the connections' test of the row's settings.
orvex_engine::Task<std::optional<Result<orvex_json::Value>>> row_test(
    orvex_host::host::Host& host, orvex_json::Value args, orvex_provider::connection_test::World world = {});

// The settings with which one provider row is shown or tested: the provider, the model of its
// first stored route (else the assistant's model when it is the assistant's provider, else the
// profile's first model), the assistant's endpoint only for the assistant's provider, never demo.
orvex_settings::provider::ProviderSettings row_settings(const Settings& settings, std::string_view provider_id,
                                                        const std::optional<orvex_provider::ProviderProfile>& found);

// Where a non-chat family's key comes from: "saved", "environment" or "none".
std::string_view family_key(const orvex_settings::provider::NonChatFamily& family,
                            const orvex_provider::Sources& sources = {});

// What a family's row says of its key, by where the key comes from.
std::string family_key_message(const orvex_settings::provider::NonChatFamily& family, std::string_view source);

}  // namespace orvex_ai::settings_api
