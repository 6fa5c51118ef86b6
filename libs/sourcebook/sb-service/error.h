// The error of every library and book operation: what kind of failure, and the text shown.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace sb_service {

struct ServiceError {
  enum class Kind { NotFound, BadRequest, Internal };
  Kind kind = Kind::Internal;
  std::string message;

  // "No such sourcebook", "No such source", "No such page".
  static ServiceError not_found(std::string_view noun) { return {Kind::NotFound, "No such " + std::string(noun)}; }
  static ServiceError bad_request(std::string message) { return {Kind::BadRequest, std::move(message)}; }
  // A failure underneath, with that failure's own text.
  static ServiceError internal(std::string message) { return {Kind::Internal, std::move(message)}; }

  const std::string& to_string() const noexcept { return message; }
  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

template <class T>
using Result = std::expected<T, ServiceError>;

}  // namespace sb_service
