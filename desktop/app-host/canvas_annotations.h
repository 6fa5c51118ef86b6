// The package host's annotation store over the canvas's one store: packages' new annotations as
// the store takes them, and its records as packages get them (the store's JSON, long context values
// read back whole, and "key", the key of their resource).
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/app-host/env.h"
#include "desktop/canvas/annotation_store.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::canvas_annotations {

// A package's new annotation as the store takes it, with the resource it is about: the anchor
// decoded from its JSON ("invalid_args" "anchor: <why>" when it is no anchor: null, true, a
// number and a text never are), every other field carried over and the replies in order.
env::Result<orvex_canvas::annotations::ImportRecord> new_of(env::NewAnnotation annotation);

// The stored annotation in the store's JSON form; when it holds a context, the context as the
// store gives it back with its stashed values read in, under "context".
orvex_json::Value annotation_json(const orvex_canvas::annotations::Store& store,
                                  const orvex_canvas::annotations::Annotation& annotation);

// `env::AnnotationStore` over the canvas store that `open` answers at each call (the store of the
// core's settings folder, or a test's folder).
class CanvasStore final : public env::AnnotationStore {
 public:
  using Open = std::function<orvex_canvas::annotations::Store()>;
  explicit CanvasStore(Open open) : open_(std::move(open)) {}

  env::Result<std::vector<orvex_json::Value>> all() override;
  env::Result<std::optional<orvex_json::Value>> get(std::string_view id) override;
  env::Result<std::optional<orvex_json::Value>> set_status(std::string_view id, bool resolved) override;
  env::Result<orvex_json::Value> add(env::NewAnnotation annotation) override;
  env::Result<std::optional<orvex_json::Value>> reply(std::string_view id, env::Reply reply) override;
  env::Result<env::Imported> import(std::string_view label, const orvex_json::Value& backup,
                                    std::vector<env::NewAnnotation> annotations) override;

 private:
  Open open_;
};

}  // namespace orvex_app_host::canvas_annotations
