// The annotation report: the annotations of some resources as one Markdown text and the same
// content as JSON, ordered by the open windows that show them. Pure: reads no file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop/canvas/annotation_store.h"
#include "libs/platform/json/value.h"

namespace orvex_canvas::annotations::export_ {

// One open annotatable window: its id, the resource key it shows and its title.
struct OpenView {
  std::string window;
  std::string key;
  std::optional<std::string> title;
};

struct ExportResource {
  std::string resource;
  ResourceKind kind = ResourceKind::Page;
  std::string location;
  std::optional<std::string> title;
  std::vector<std::string> windows;
  std::vector<Annotation> annotations;
};

struct Export {
  std::size_t count = 0;
  std::string markdown;
  std::vector<ExportResource> resources;
};

Export build(const std::vector<Resource>& resources, const std::vector<OpenView>& views);

orvex_json::Value to_json(const ExportResource& r);
orvex_json::Value to_json(const Export& e);

}  // namespace orvex_canvas::annotations::export_
