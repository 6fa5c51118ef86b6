// What an adapter that speaks to a provider over HTTP holds: where it sends, the model it serves,
// the client it sends with, the secrets masked out of every error text, and its tuning.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvexcode_provider {

template <class Tuning>
class HttpAdapter : public LanguageModel {
 public:
  HttpAdapter(std::string base_url, ModelInfo model, connectivity::Client client, std::vector<std::string> secrets,
              Tuning tuning)
      : base_url_(std::move(base_url)),
        model_(std::move(model)),
        client_(std::move(client)),
        secrets_(std::move(secrets)),
        tuning_(std::move(tuning)) {}

  const ModelInfo& model_info() const override { return model_; }

  const std::string& base_url() const noexcept { return base_url_; }
  bool is_native() const noexcept { return client_.native(); }
  const connectivity::Client& client() const noexcept { return client_; }
  const std::vector<std::string>& secrets() const noexcept { return secrets_; }
  const Tuning& tuning() const noexcept { return tuning_; }

 protected:
  std::string base_url_;
  ModelInfo model_;
  connectivity::Client client_;
  std::vector<std::string> secrets_;
  Tuning tuning_;
};

}  // namespace orvexcode_provider
