#include "libs/sourcebook/sb-domain/cite.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include "libs/platform/json/number.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/numbers.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-domain/urls.h"

namespace sb_domain::cite {
namespace {

constexpr std::size_t kLinkWords = 6;

std::string page_of(const orvex_json::Object& locator) {
  std::int64_t page = truncate_to_i64(number_at(locator, "page_start").value_or(0));
  if (page == 0) page = 1;
  return std::to_string(page);
}

}  // namespace

std::string format_seconds(std::optional<double> seconds) {
  const std::int64_t s = truncate_to_i64(seconds.value_or(0));
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

std::string num(const orvex_json::Object& locator, std::string_view key) {
  const orvex_json::Value* value = locator.find(key);
  if (value == nullptr) return "?";
  if (value->is_string()) return value->as_string();
  if (!value->is_number()) return "?";
  const orvex_json::NumberClass n = orvex_json::classify_number(value->number_text());
  switch (n.kind) {
    case orvex_json::NumberClass::Unsigned: return std::to_string(n.u);
    case orvex_json::NumberClass::Signed: return std::to_string(n.i);
    case orvex_json::NumberClass::Float: break;
  }
  const double d = value->to_f64().value_or(0);
  if (std::isfinite(d) && d == std::trunc(d)) {
    if (std::fabs(d) < 9.2233720368547758e18) return std::to_string(static_cast<std::int64_t>(d));
    return fmt::format("{:.0f}", d);
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return ec == std::errc() ? std::string(buffer, end) : "?";
}

std::string locator_label(const model::Source& source, const model::Chunk& chunk) {
  switch (source.kind) {
    case model::Kind::Web: {
      const orvex_json::Value* section = chunk.locator.find("section");
      if (section != nullptr && section->is_string() && !section->as_string().empty()) return section->as_string();
      if (!chunk.heading.empty()) return chunk.heading;
      return "page";
    }
    case model::Kind::Youtube:
      return format_seconds(number_at(chunk.locator, "start").value_or(0)) + "\u2013" +
             format_seconds(number_at(chunk.locator, "end").value_or(0));
    case model::Kind::Pdf: {
      const std::string start = num(chunk.locator, "page_start");
      const std::string end = num(chunk.locator, "page_end");
      const orvex_json::Value* page_end = chunk.locator.find("page_end");
      if (start != end && page_end != nullptr && !page_end->is_null()) return "pp. " + start + "\u2013" + end;
      return "p. " + start;
    }
  }
  return "page";
}

std::string deep_link(const model::Source& source, const model::Chunk& chunk) {
  switch (source.kind) {
    case model::Kind::Web: {
      // The first words of the text without the Markdown marks # * > [ ] _ `, split at runs of
      // white space as `orvex_text::words` splits, read in one walk over the text's start.
      std::string repaired;
      std::string_view text = chunk.text;
      if (!orvex_json::valid_utf8(text)) text = repaired = orvex_json::lossy_utf8(text);
      // The words are percent-encoded into the link as they are found (a space between two).
      std::string link;
      link.reserve(source.origin.size() + 9 + 3 * std::min<std::size_t>(text.size(), 120));
      link += source.origin;
      link += "#:~:text=";
      const std::size_t words = link.size();
      std::size_t count = 0;
      bool in_word = false;
      // The stretch of the current word not yet encoded: it ends at white space or a mark.
      std::size_t run = std::string_view::npos;
      const auto flush = [&](std::size_t end) {
        if (run != std::string_view::npos) text::append_quoted(link, text.substr(run, end - run));
        run = std::string_view::npos;
      };
      std::size_t i = 0;
      while (i < text.size() && count < kLinkWords) {
        const char byte = text[i];
        if (byte == '#' || byte == '*' || byte == '>' || byte == '[' || byte == ']' || byte == '_' || byte == '`') {
          flush(i);
          ++i;
          continue;
        }
        char32_t c = static_cast<unsigned char>(byte);
        std::size_t len = 1;
        if (c >= 0x80) std::tie(c, len) = orvex_json::decode_utf8_at(text, i);
        if (orvex_text::is_white_space(c)) {
          flush(i);
          if (in_word) ++count;
          in_word = false;
        } else {
          if (!in_word && count > 0) link += "%20";
          in_word = true;
          if (run == std::string_view::npos) run = i;
        }
        i += len;
      }
      flush(std::min(i, text.size()));
      if (link.size() == words) return source.origin;
      return link;
    }
    case model::Kind::Youtube:
      return urls::watch_url(source.meta_str("video_id").value_or(""), number_at(chunk.locator, "start"));
    case model::Kind::Pdf:
      return "/api/sources/" + source.id + "/file#page=" + page_of(chunk.locator);
  }
  return source.origin;
}

std::string excerpt(std::string_view text, std::size_t max) {
  if (orvex_json::utf8_length(text) <= max) return std::string(text);
  return text::cut_to_word(text, max);
}

model::Citation citation(std::int64_t n, const model::Chunk& chunk, const model::Source& source) {
  model::Citation c;
  c.n = n;
  c.chunk_id = chunk.id;
  c.source_id = source.id;
  c.source_title = source.title;
  c.kind = source.kind;
  c.locator = chunk.locator;
  c.label = locator_label(source, chunk);
  c.excerpt = excerpt(chunk.text, kExcerptMax);
  c.url = deep_link(source, chunk);
  c.origin = source.origin;
  c.seq = chunk.seq;
  return c;
}

}  // namespace sb_domain::cite
