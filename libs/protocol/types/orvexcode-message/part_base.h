// What the kinds of a message's parts share: the three identity keys every part opens with, the
// time a part was produced, and the file part, which is also the form of a completed tool call's
// attachments (tool_part.h). The list of part kinds is in parts.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvexcode_message::session_record {

// The description of a part payload whose keys open with "id", "session_id" and "message_id" (the
// part's own identity, its session and its message), followed by the payload's own fields.
template <class P, class... F>
auto part_record(std::string_view name, F... own) {
  using orvex_json::field;
  return orvex_json::record<P>(name, field("id", &P::id), field("session_id", &P::session_id),
                               field("message_id", &P::message_id), own...);
}

// When a part was produced, in milliseconds since the Unix epoch.
struct PartTime {
  std::int64_t start = 0;
  std::optional<std::int64_t> end;

  // Started now by the system clock (or the given one), not ended.
  static PartTime started();
  static PartTime started(const orvex_clock::Clock& clock);

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PartTime>("PartTime", field("start", &PartTime::start), field("end", &PartTime::end));
  }
  friend bool operator==(const PartTime&, const PartTime&) = default;
};

// A file given with a message. Its "order" key comes first, ahead of the identity. In a part list
// it carries the tag "type": "file"; as an attachment it stands alone, without the tag.
struct FilePart {
  std::optional<std::uint32_t> order;  // the part's position among its message's parts
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string path;  // the file's path
  std::string mime;  // the file's media type
  std::optional<std::string> url;

  static auto json_record() {
    using orvex_json::field;
    using P = FilePart;
    return orvex_json::record<P>("FilePart", field("order", &P::order), field("id", &P::id),
                                 field("session_id", &P::session_id), field("message_id", &P::message_id),
                                 field("path", &P::path), field("mime", &P::mime), field("url", &P::url));
  }
  friend bool operator==(const FilePart&, const FilePart&) = default;
};

// Whether two optional JSON values are both absent, or both present and the same JSON value
// (orvex_json::same_json: keys as a set, numbers by class and value).
bool same_json_if_present(const std::optional<orvex_json::Value>& a, const std::optional<orvex_json::Value>& b);

}  // namespace orvexcode_message::session_record
