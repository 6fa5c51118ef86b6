#include "desktop/app-host/canvas_annotations.h"

#include <string>
#include <utility>

namespace orvex_app_host::canvas_annotations {

namespace {

namespace annotations = orvex_canvas::annotations;
using orvex_json::Value;

// The record as a package gets it.
Value record_json(const annotations::Store& store, const annotations::Annotation& annotation) {
  Value json = annotation_json(store, annotation);
  json.as_object().set("key", Value(annotation.resource));
  return json;
}

env::Result<std::optional<Value>> maybe_record(const annotations::Store& store,
                                               env::Result<std::optional<annotations::Annotation>> found) {
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<Value>();
  return std::optional<Value>(record_json(store, **found));
}

annotations::Reply stored_reply(env::Reply reply) {
  return annotations::Reply{.operation_id = std::move(reply.operation_id),
                            .text = std::move(reply.text),
                            .author = std::move(reply.author),
                            .created = std::move(reply.created)};
}

}  // namespace

env::Result<annotations::ImportRecord> new_of(env::NewAnnotation annotation) {
  std::expected<annotations::Anchor, std::string> anchor = annotations::records::anchor_from_json(annotation.anchor);
  if (!anchor) {
    return std::unexpected(env::ApiError(orvex_wm_types::error::code::invalid_args, "anchor: " + anchor.error()));
  }
  annotations::records::NewAnnotation stored;
  stored.anchor = std::move(*anchor);
  stored.text = std::move(annotation.text);
  stored.status = annotation.status;
  stored.author = std::move(annotation.author);
  stored.created = std::move(annotation.created);
  stored.context = std::move(annotation.context);
  stored.legacy_id = std::move(annotation.legacy_id);
  stored.replies.reserve(annotation.replies.size());
  for (env::Reply& reply : annotation.replies) stored.replies.push_back(stored_reply(std::move(reply)));
  return annotations::ImportRecord{.key = std::move(annotation.resource),
                                   .location = std::move(annotation.location),
                                   .annotation = std::move(stored)};
}

Value annotation_json(const annotations::Store& store, const annotations::Annotation& annotation) {
  Value json = annotations::records::to_json(annotation);
  if (annotation.context) json.as_object().set("context", Value(store.unstash(*annotation.context)));
  return json;
}

env::Result<std::vector<Value>> CanvasStore::all() {
  const annotations::Store store = open_();
  env::Result<std::vector<annotations::Resource>> resources = store.all();
  if (!resources) return std::unexpected(std::move(resources.error()));
  std::vector<Value> records;
  for (const annotations::Resource& resource : *resources) {
    for (const annotations::Annotation& annotation : resource.annotations) {
      records.push_back(record_json(store, annotation));
    }
  }
  return records;
}

env::Result<std::optional<Value>> CanvasStore::get(std::string_view id) {
  const annotations::Store store = open_();
  return maybe_record(store, store.get(id));
}

env::Result<std::optional<Value>> CanvasStore::set_status(std::string_view id, bool resolved) {
  const annotations::Store store = open_();
  return maybe_record(store, store.set_status(id, resolved ? env::Status::resolved : env::Status::open));
}

env::Result<Value> CanvasStore::add(env::NewAnnotation annotation) {
  env::Result<annotations::ImportRecord> record = new_of(std::move(annotation));
  if (!record) return std::unexpected(std::move(record.error()));
  const annotations::Store store = open_();
  auto added = store.add(record->key, record->location, std::move(record->annotation));
  if (!added) return std::unexpected(std::move(added.error()));
  return record_json(store, *added);
}

env::Result<std::optional<Value>> CanvasStore::reply(std::string_view id, env::Reply reply) {
  const annotations::Store store = open_();
  return maybe_record(store, store.reply(id, stored_reply(std::move(reply))));
}

env::Result<env::Imported> CanvasStore::import(std::string_view label, const Value& backup,
                                               std::vector<env::NewAnnotation> incoming) {
  std::vector<annotations::ImportRecord> records;
  records.reserve(incoming.size());
  for (env::NewAnnotation& annotation : incoming) {
    env::Result<annotations::ImportRecord> record = new_of(std::move(annotation));
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  const annotations::Store store = open_();
  auto imported = store.import(label, backup, std::move(records));
  if (!imported) return std::unexpected(std::move(imported.error()));
  env::Imported answer;
  answer.skipped = imported->skipped;
  if (imported->backup) answer.backup = imported->backup->string();
  answer.annotations.reserve(imported->annotations.size());
  for (const annotations::Annotation& annotation : imported->annotations) {
    answer.annotations.push_back(record_json(store, annotation));
  }
  return answer;
}

}  // namespace orvex_app_host::canvas_annotations
