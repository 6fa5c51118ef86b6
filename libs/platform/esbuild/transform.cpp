#include "libs/platform/esbuild/transform.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "libs/platform/esbuild/packet.h"
#include "libs/platform/esbuild/service.h"

namespace orvex_esbuild {

namespace {

packet::Value request_for(std::string_view source, const std::vector<std::string>& flags) {
  packet::Array flag_values;
  flag_values.reserve(flags.size());
  for (const std::string& flag : flags) flag_values.emplace_back(flag);
  return packet::Object{
      {"command", "transform"},
      {"flags", std::move(flag_values)},
      {"inputFS", false},
      {"input", packet::Bytes{std::string(source)}},
  };
}

std::uint32_t number_at(const packet::Value* object, std::string_view key) {
  const packet::Value* found = object == nullptr ? nullptr : object->find(key);
  const auto* n = found == nullptr ? nullptr : std::get_if<std::uint32_t>(&found->v);
  return n == nullptr ? 0 : *n;
}

// The first of esbuild's messages in `errors`, when there is one.
std::optional<Error> first_error(const packet::Value& response) {
  const packet::Value* errors = response.find("errors");
  const auto* list = errors == nullptr ? nullptr : std::get_if<packet::Array>(&errors->v);
  if (list == nullptr || list->empty()) return std::nullopt;
  const packet::Value& first = list->front();
  const packet::Value* text = first.find("text");
  Error error{.kind = ErrorKind::failed,
              .message = text != nullptr && text->text() != nullptr ? *text->text() : "esbuild failed without a message"};
  const packet::Value* location = first.find("location");
  if (location != nullptr && std::holds_alternative<packet::Object>(location->v)) {
    error.kind = ErrorKind::syntax;
    error.line = number_at(location, "line");
    error.column = number_at(location, "column");
  }
  return error;
}

std::expected<std::string, Error> answer_of(const packet::Value& response) {
  if (const packet::Value* failed = response.find("error"); failed != nullptr && failed->text() != nullptr) {
    return std::unexpected(Error{.kind = ErrorKind::failed, .message = *failed->text()});
  }
  if (auto error = first_error(response)) return std::unexpected(std::move(*error));
  const packet::Value* code_fs = response.find("codeFS");
  const packet::Value* code = response.find("code");
  const bool in_a_file = code_fs != nullptr && code_fs->v == packet::Value(true).v;
  if (in_a_file || code == nullptr || code->text() == nullptr) {
    return std::unexpected(Error{.kind = ErrorKind::failed, .message = "esbuild answered no code"});
  }
  return *code->text();
}

}  // namespace

std::filesystem::path program_path() {
  if (const char* set = std::getenv("ORVEX_ESBUILD"); set != nullptr && *set != '\0') return set;
  return ORVEX_ESBUILD_PROGRAM;
}

std::string_view pinned_version() { return ORVEX_ESBUILD_VERSION; }

Transformer::Transformer(std::filesystem::path program, std::string version)
    : program_(std::move(program)), version_(std::move(version)) {}

Transformer::~Transformer() = default;

std::expected<std::shared_ptr<Service>, Error> Transformer::service() {
  const std::scoped_lock hold(lock_);
  if (service_ != nullptr && service_->running()) return service_;
  service_.reset();
  auto started = Service::start(program_, version_);
  if (!started) return std::unexpected(Error{.kind = ErrorKind::unavailable, .message = std::move(started.error())});
  service_ = std::move(*started);
  return service_;
}

std::expected<std::string, Error> Transformer::transform(std::string_view source, const std::vector<std::string>& flags) {
  std::string last_failure;
  // A second try only when the first service stopped under the request.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto service = this->service();
    if (!service) return std::unexpected(std::move(service.error()));
    auto response = (*service)->request(request_for(source, flags));
    if (response) return answer_of(*response);
    last_failure = std::move(response.error());
  }
  return std::unexpected(Error{.kind = ErrorKind::failed, .message = std::move(last_failure)});
}

Transformer& shared() {
  static Transformer transformer(program_path(), std::string(pinned_version()));
  return transformer;
}

}  // namespace orvex_esbuild
