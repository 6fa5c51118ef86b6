// The one error of the memory service: five kinds, each with the text people are shown.
#pragma once

#include <string>
#include <variant>

#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-pipeline/error.h"
#include "libs/ai/memory-storage/error.h"

namespace memory_service::error {

namespace service_error {
struct NotFound {
  std::string message;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct BadRequest {
  std::string message;
  friend bool operator==(const BadRequest&, const BadRequest&) = default;
};
struct Llm {
  memory_llm::LlmError error;
  friend bool operator==(const Llm&, const Llm&) = default;
};
struct Storage {
  memory_storage::error::StorageError error;
  friend bool operator==(const Storage&, const Storage&) = default;
};
struct Internal {
  std::string message;
  friend bool operator==(const Internal&, const Internal&) = default;
};
}  // namespace service_error

struct ServiceError {
  std::variant<service_error::NotFound, service_error::BadRequest, service_error::Llm, service_error::Storage,
               service_error::Internal>
      value;

  static ServiceError not_found(std::string m) { return {service_error::NotFound{std::move(m)}}; }
  static ServiceError bad_request(std::string m) { return {service_error::BadRequest{std::move(m)}}; }
  static ServiceError llm(memory_llm::LlmError e) { return {service_error::Llm{std::move(e)}}; }
  static ServiceError storage(memory_storage::error::StorageError e) { return {service_error::Storage{std::move(e)}}; }
  static ServiceError internal(std::string m) { return {service_error::Internal{std::move(m)}}; }

  // A model error as it is; a ledger error as the internal kind with its text; an invalid output
  // or a missing prompt as a model error of the invalid-output kind with the pipeline's text.
  static ServiceError from(const memory_pipeline::error::PipelineError& error);
  // The internal kind with the ledger error's text.
  static ServiceError from(const memory_domain::dag::ledger::DagError& error);

  // The message; the model error's text; "storage: " and the storage error's text.
  std::string to_string() const;

  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(value);
  }
  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

}  // namespace memory_service::error
