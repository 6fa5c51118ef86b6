// The built-in, read-only description of every model provider and every built-in model: which
// provider a model belongs to, under which ids and aliases it is named and how its record is
// made. Both tables are constant data, never written at run time, so every lookup may run on any
// thread without a lock. Ids are compared exactly, byte for byte.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/protocol/types/orvexcode-message/model.h"

namespace orvexcode_provider::registry {

using orvexcode_message::model::ModelInfo;

// How a provider's API key is found, saved, shown and sent.
struct ApiKeySpec {
  std::string_view env_var;           // read for a key
  std::string_view credential_entry;  // name in the provider credentials file
  std::string_view placeholder;       // shown in an empty key field
  std::string_view header;            // carries the key
  std::string_view header_format;     // the key replaces "{}"
  std::optional<std::string_view> key_prefix;  // the provider's published key prefix
};

// Profiles treat only `Required` as needing a key.
enum class KeyRequirement { Required, Optional, NoKey };

enum class AuthMethod {
  ApiKey,
  CliLogin,       // a local command-line program's sign-in
  ChatGptSignIn,  // the ChatGPT subscription sign-in
};

// A local command-line program that serves the provider.
struct CliSpec {
  std::string_view program;
  std::string_view config_path;  // relative to the home folder; its existence means signed in
  std::string_view install_hint;
  std::string_view login_command;
};

struct EndpointPreset {
  std::string_view id;
  std::string_view label;
  std::string_view base_url;
  std::string_view list_models_command;
  std::string_view site;
};

// The address of a provider whose endpoint the person configures.
struct EndpointSpec {
  std::string_view base_url_env;  // overrides the address when set and not blank
  std::string_view default_base_url;
  std::string_view placeholder;
  std::span<const EndpointPreset> presets;
};

struct ProbeHeader {
  std::string_view name;
  std::string_view value;
};

// The request that tells whether a key works.
struct ConnectionProbe {
  std::string_view url;
  std::string_view method;
  std::span<const ProbeHeader> headers;
  std::optional<std::string_view> body;
};

struct ProviderEntry {
  std::optional<ApiKeySpec> key;
  KeyRequirement key_requirement;
  std::string_view id;
  std::string_view display_name;
  std::string_view label_suffix;  // appended where a short label is shown
  std::span<const std::string_view> key_env_vars;
  std::string_view default_model;  // empty when the person names the model
  std::span<const AuthMethod> auth_methods;
  std::string_view hint;
  std::optional<std::string_view> models_from;  // the provider whose models this one serves
  std::optional<CliSpec> cli;
  std::optional<EndpointSpec> endpoint;
  std::optional<ConnectionProbe> probe;
  std::optional<std::string_view> docs_url;
  bool custom_models;  // the person may name any model id
};

struct ModelEntry {
  std::string_view id;
  std::string_view provider_id;
  std::string_view display_name;
  std::span<const std::string_view> aliases;  // further ids naming the same model
  ModelInfo (*build)();

  // Whether `model_id` is the row's id or one of its aliases.
  bool names(std::string_view model_id) const;
};

// The whole tables, in their order.
std::span<const ProviderEntry> providers();
std::span<const ModelEntry> models();

// The provider whose id equals `id` exactly, or null.
const ProviderEntry* get_provider(std::string_view id);

// An environment variable's value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (values that are not valid UTF-8 count as unset).
std::optional<std::string> process_env(std::string_view name);

// The address of a provider with a configurable endpoint: the configured address when it is not
// blank, else the `base_url_env` variable when set and not blank (both trimmed), else the
// default. Nothing for providers without an endpoint and for unknown ids.
std::optional<std::string> resolve_base_url(std::string_view provider_id, std::optional<std::string_view> configured,
                                            const EnvLookup& env = process_env);

// The first row in table order whose id or alias is `model_id`, or null.
const ModelEntry* find_model(std::string_view model_id);

// The first row of the provider (or of the provider it takes its models from) that names
// `model_id`; failing that, the first row of any provider that does; else null.
const ModelEntry* find_model_for(std::string_view model_id, std::string_view provider_id);

// The record of a built-in model, reporting `provider_id` when it is given and differs from the
// row's; for a model that is not built in, a plain record with limits by provider.
ModelInfo get_model_info(std::string_view model_id, std::string_view provider_id);

// The rows of the provider (or of the provider it takes its models from), in table order.
std::vector<const ModelEntry*> get_models_for_provider(std::string_view provider_id);

}  // namespace orvexcode_provider::registry
