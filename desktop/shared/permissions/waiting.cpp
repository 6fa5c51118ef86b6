#include "desktop/shared/permissions/waiting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop_permissions::waiting {
namespace {

// Field rows of a question card, in points.
constexpr double kLineHeight = 16;
constexpr double kLabelGap = 6;    // below a label
constexpr double kFieldGap = 10;   // between fields
constexpr double kTextInput = 32;
constexpr double kNoteInput = 72;
constexpr double kOtherInput = 24;
constexpr double kMinActions = 28;
constexpr double kMaxBody = 260;

// Chips: as wide as their label plus padding, in rows no wider than the card's inner width.
constexpr double kChipCharWidth = 7.5;
constexpr double kChipPadding = 20;
constexpr double kChipRowWidth = 328;
constexpr double kChipRowHeight = 24;
constexpr double kChipRowGap = 4;

constexpr std::size_t kCharsPerLine = 48;

// A field's or an option's text member; anything but a string reads as the empty text.
std::string_view text_member(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* m = v.find(key);
  const std::string* s = m ? m->if_string() : nullptr;
  return s ? std::string_view(*s) : std::string_view();
}

// The height of a field's options laid out as chips; one row when there are none.
double chip_area(const orvex_json::Value& field) {
  std::size_t rows = 1;
  double row_width = 0;
  bool row_empty = true;
  const orvex_json::Value* options = field.find("options");
  if (const orvex_json::Array* list = options ? options->if_array() : nullptr) {
    for (const orvex_json::Value& option : *list) {
      const double w = kChipCharWidth * static_cast<double>(orvex_json::utf8_length(text_member(option, "label"))) +
                       kChipPadding;
      if (!row_empty && row_width + w > kChipRowWidth) {
        ++rows;
        row_width = 0;
      }
      row_width += w;
      row_empty = false;
    }
  }
  return static_cast<double>(rows) * kChipRowHeight + static_cast<double>(rows - 1) * kChipRowGap;
}

// The height of a label's lines; none for a blank label.
double label_height(std::string_view label) {
  if (orvex_text::trim(label).empty()) return 0;
  return kLineHeight * static_cast<double>(wrapped_lines(label));
}

std::uint32_t whole_points(double points) {
  return static_cast<std::uint32_t>(
      std::min(std::ceil(points), static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

std::vector<Waiting> queue(std::vector<std::pair<PermissionRequest, std::uint64_t>> requests,
                           std::vector<AskCard> asks) {
  struct Entry {
    std::uint64_t at;
    int kind;  // 0 for a request, 1 for a question: a request goes first at the same time
    std::size_t index;
  };
  std::vector<Entry> entries;
  entries.reserve(requests.size() + asks.size());
  for (std::size_t i = 0; i < requests.size(); ++i) entries.push_back({requests[i].second, 0, i});
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (asks[i].floating) entries.push_back({asks[i].raised_at_ms, 1, i});
  }
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    return a.at != b.at ? a.at < b.at : a.kind < b.kind;
  });
  std::vector<Waiting> cards;
  cards.reserve(entries.size());
  for (const Entry& e : entries) {
    if (e.kind == 0) {
      cards.emplace_back(std::move(requests[e.index].first));
    } else {
      cards.emplace_back(std::move(asks[e.index]));
    }
  }
  return cards;
}

std::vector<PermissionRequest> permissions(std::span<const Waiting> cards) {
  std::vector<PermissionRequest> out;
  for (const Waiting& card : cards) {
    if (const auto* request = std::get_if<PermissionRequest>(&card)) out.push_back(*request);
  }
  return out;
}

permission_layer::CardShape shape_of(const Waiting& card, std::size_t more) {
  permission_layer::CardShape shape;
  shape.more = more;
  if (const auto* request = std::get_if<PermissionRequest>(&card)) {
    shape.kind = permission_layer::CardShape::Permission{};
    shape.has_excludes = request->excludes && !request->excludes->empty();
    shape.has_job = request->job_id.has_value();
    shape.has_origin = request->origin.has_value();
  } else {
    const AskCard& ask = std::get<AskCard>(card);
    shape.kind = ask_shape(ask);
    shape.has_job = ask.job_id.has_value();
  }
  return shape;
}

permission_layer::CardShape::Ask ask_shape(const AskCard& card) {
  const orvex_json::Array* fields = card.fields.if_array();
  if (!fields || fields->empty()) return {0, whole_points(kMinActions)};

  double body = 0;
  double actions = kMinActions;
  if (fields->size() == 1 && text_member(fields->front(), "kind") == "choice") {
    const orvex_json::Value& only = fields->front();
    body = label_height(text_member(only, "label"));
    actions = std::max(chip_area(only), kMinActions);
  } else {
    bool first = true;
    for (const orvex_json::Value& field : *fields) {
      if (!first) body += kFieldGap;
      first = false;
      const std::string_view label = text_member(field, "label");
      if (!orvex_text::trim(label).empty()) body += label_height(label) + kLabelGap;
      const std::string_view kind = text_member(field, "kind");
      if (kind == "multi") {
        body += chip_area(field);
      } else if (kind == "text") {
        body += kTextInput;
      } else if (kind == "note") {
        body += kNoteInput;
      } else {
        body += kOtherInput;
      }
    }
  }
  return {whole_points(std::min(body, kMaxBody)), whole_points(actions)};
}

std::size_t wrapped_lines(std::string_view text) {
  std::size_t total = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t chars = orvex_json::utf8_length(line);
    total += std::max<std::size_t>((chars + kCharsPerLine - 1) / kCharsPerLine, 1);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return total;
}

}  // namespace orvex_desktop_permissions::waiting
