// One opened media surface: the hidden web view a session evaluates its bridge calls in.
#pragma once

#include <expected>
#include <string>

#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::media_surface {

// Shared across threads; several evaluations may be in flight at once.
class Surface {
 public:
  // A script's value as JSON (a string value arrives as a JSON string), or an error text.
  using Evaluated = std::expected<orvex_json::Value, std::string>;

  virtual ~Surface() = default;

  // Evaluates `script` in the surface's page. Every evaluation ends, with a value or an error,
  // in bounded time: callers await it without a limit of their own.
  virtual orvex_engine::Task<Evaluated> eval(std::string script) = 0;
  // As `eval`, but the page counts the evaluation as a user gesture (activation only).
  virtual orvex_engine::Task<Evaluated> eval_as_gesture(std::string script) = 0;
  // Lets the surface's media play, held silent until then (activation only).
  virtual orvex_engine::Task<std::expected<void, std::string>> allow_media() = 0;
  // Closes the web view; called once, when the session ends.
  virtual void close() = 0;
};

}  // namespace orvex_app_host::media_surface
