// The short labels that command results carry for books and sources, and whether a book's
// sources have all finished their work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"

namespace dudo_sourcebook_runtime {

// One book as the runtime shows it.
struct BookView {
  std::string id;
  std::string name;
  std::uint64_t sources = 0;
  std::uint64_t ready = 0;

  // From a book information object: "id" and "name" must be texts; "sources" and "ready" count 0
  // unless they are unsigned integers.
  static std::optional<BookView> from_info(const orvex_json::Value& info);
  friend bool operator==(const BookView&, const BookView&) = default;
};

}  // namespace dudo_sourcebook_runtime

namespace dudo_sourcebook_runtime::view {

// "No sources yet", "1 source", "4 sources", "2 of 5 sources ready".
std::string summary(const BookView& book);

struct Status {
  std::string label;
  bool failed = false;
  friend bool operator==(const Status&, const Status&) = default;
};
// What a source is doing, in a few words, and whether its reading or its wiki work failed.
Status status(const sb_domain::model::Source& source);

// True when no source has work still to do: each has failed, or is read and its wiki is ready
// or failed.
bool settled(std::span<const sb_domain::model::Source> sources);

}  // namespace dudo_sourcebook_runtime::view
