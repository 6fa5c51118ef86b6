// The package host's view of the annotation store for tests: an `AnnotationStore` over the
// canvas's real store file ("store.json" in a folder of the test's), answering each record in the
// store's JSON form with its context read back whole and "key" set to its resource key, as the
// core's own implementation does.
//
//   orvex_testing::FileAnnotationStore store(home / ".orvex-desktop" / "annotations");
//   env->annotation_store = &store;
//
// Header only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/env.h"
#include "desktop/canvas/annotation_store.h"
#include "libs/platform/json/value.h"

namespace orvex_testing {

class FileAnnotationStore final : public orvex_app_host::env::AnnotationStore {
 public:
  template <class T>
  using Result = orvex_app_host::env::Result<T>;
  using Value = orvex_json::Value;
  using Store = orvex_canvas::annotations::Store;

  explicit FileAnnotationStore(std::filesystem::path folder) : store_(std::move(folder)) {}

  const Store& store() const { return store_; }

  Result<std::vector<Value>> all() override {
    auto resources = store_.all();
    if (!resources) return std::unexpected(std::move(resources.error()));
    std::vector<Value> records;
    for (const auto& resource : *resources) {
      for (const auto& annotation : resource.annotations) records.push_back(json_of(annotation));
    }
    return records;
  }
  Result<std::optional<Value>> get(std::string_view id) override { return maybe(store_.get(id)); }
  Result<std::optional<Value>> set_status(std::string_view id, bool resolved) override {
    using orvex_canvas::annotations::Status;
    return maybe(store_.set_status(id, resolved ? Status::resolved : Status::open));
  }
  Result<Value> add(orvex_app_host::env::NewAnnotation annotation) override {
    auto record = import_record(std::move(annotation));
    if (!record) return std::unexpected(std::move(record.error()));
    auto added = store_.add(record->key, record->location, std::move(record->annotation));
    if (!added) return std::unexpected(std::move(added.error()));
    return json_of(*added);
  }
  Result<std::optional<Value>> reply(std::string_view id, orvex_app_host::env::Reply reply) override {
    return maybe(store_.reply(id, stored_reply(std::move(reply))));
  }
  Result<orvex_app_host::env::Imported> import(std::string_view label, const Value& backup,
                                               std::vector<orvex_app_host::env::NewAnnotation> incoming) override {
    std::vector<orvex_canvas::annotations::ImportRecord> records;
    for (auto& annotation : incoming) {
      auto record = import_record(std::move(annotation));
      if (!record) return std::unexpected(std::move(record.error()));
      records.push_back(std::move(*record));
    }
    auto imported = store_.import(label, backup, std::move(records));
    if (!imported) return std::unexpected(std::move(imported.error()));
    orvex_app_host::env::Imported answer{.annotations = {}, .skipped = imported->skipped, .backup = std::nullopt};
    if (imported->backup) answer.backup = imported->backup->string();
    for (const auto& annotation : imported->annotations) answer.annotations.push_back(json_of(annotation));
    return answer;
  }

 private:
  Value json_of(const orvex_canvas::annotations::Annotation& annotation) const {
    Value json = orvex_canvas::annotations::records::to_json(annotation);
    if (annotation.context) json.as_object().set("context", Value(store_.unstash(*annotation.context)));
    json.as_object().set("key", Value(annotation.resource));
    return json;
  }
  template <class Found>
  Result<std::optional<Value>> maybe(Found found) const {
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<Value>();
    return std::optional<Value>(json_of(**found));
  }
  static orvex_canvas::annotations::Reply stored_reply(orvex_app_host::env::Reply reply) {
    return {.operation_id = std::move(reply.operation_id),
            .text = std::move(reply.text),
            .author = std::move(reply.author),
            .created = std::move(reply.created)};
  }
  static Result<orvex_canvas::annotations::ImportRecord> import_record(orvex_app_host::env::NewAnnotation given) {
    namespace an = orvex_canvas::annotations;
    auto anchor = an::records::anchor_from_json(given.anchor);
    if (!anchor) return std::unexpected(orvex_wm_types::error::ApiError("invalid_args", "anchor: " + anchor.error()));
    an::records::NewAnnotation made{.anchor = std::move(*anchor),
                                    .text = std::move(given.text),
                                    .status = given.status,
                                    .author = std::move(given.author),
                                    .replies = {},
                                    .created = std::move(given.created),
                                    .context = std::move(given.context),
                                    .legacy_id = std::move(given.legacy_id)};
    for (auto& reply : given.replies) made.replies.push_back(stored_reply(std::move(reply)));
    return an::ImportRecord{.key = std::move(given.resource),
                            .location = std::move(given.location),
                            .annotation = std::move(made)};
  }

  Store store_;
};

}  // namespace orvex_testing
