#include "desktop/wm-types/answer.h"

#include <fmt/format.h>

#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

namespace orvex_wm_types::answer {

std::expected<std::string, std::size_t> to_json_within(const orvex_json::Value& v, std::size_t bound) {
  std::string text;
  if (orvex_json::write_value_within(text, v, bound)) return text;
  return std::unexpected(orvex_json::compact_size(v));
}

std::string size_label(std::size_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

error::ApiError too_large(std::string_view command, std::size_t size, std::size_t bound) {
  return error::ApiError(
      error::code::too_large,
      fmt::format("{} answered with {} of JSON, more than the {} a script can be handed in one answer. "
                  "The command ran; only its answer was not delivered. Ask for less: read a file in pages "
                  "with wm.fs.read(path, {{ offset, limit }}), page or filter a listing (limit, before, "
                  "offset), or return only the fields you need.",
                  command, size_label(size), size_label(bound)));
}

}  // namespace orvex_wm_types::answer

namespace orvex_wm_types::body {

std::size_t char_count(std::string_view text) { return orvex_json::utf8_length(text); }

namespace {

orvex_json::Value taken(std::size_t chars) {
  orvex_json::Object o;
  o.push_back("chars", chars);
  o.push_back("delivery", "inline");
  o.push_back("complete", true);
  return o;
}

}  // namespace

error::Result<orvex_json::Value> check(std::string_view body) {
  for (std::string_view notice : kCutNotices) {
    if (body.find(notice) == std::string_view::npos) continue;
    return std::unexpected(error::ApiError(
        error::code::invalid_args,
        "this message body contains " + orvex_json::quoted(notice) +
            ", which means the text is already somebody else's excerpt rather than the whole of what you "
            "meant to send. Nothing was recorded and nothing was delivered. Fetch the whole payload — a "
            "durable job result is retrievable by id, a file by path — and send that, or send the part "
            "you actually mean without the cut notice in it."));
  }
  const std::size_t chars = char_count(body);
  if (chars > kBodyLimit) {
    return std::unexpected(error::ApiError(
        error::code::invalid_args,
        fmt::format("this message is {} characters, over the {} a body is carried whole. Nothing was "
                    "recorded and nothing was delivered — a message is never cut to fit. Write the payload "
                    "to a file in the recipient's workspace and send a short message naming that path, or "
                    "split it into messages that each stand on their own.",
                    chars, kBodyLimit)));
  }
  return taken(chars);
}

orvex_json::Value held(const orvex_json::Value& recorded_args, bool differs) {
  const orvex_json::Value* b = recorded_args.find("body");
  orvex_json::Value out = taken(b && b->is_string() ? char_count(b->as_string()) : 0);
  out.as_object().push_back("onRecord", true);
  out.as_object().push_back("differsFromThisCall", differs);
  return out;
}

orvex_json::Value quoted(std::string_view body, std::string_view whole) {
  const std::size_t chars = char_count(body);
  orvex_json::Object o;
  if (chars <= kQuoteChars) {
    o.push_back("text", body);
    o.push_back("chars", chars);
    o.push_back("complete", true);
  } else {
    o.push_back("text", body.substr(0, orvex_json::utf8_prefix_bytes(body, kQuoteChars)));
    o.push_back("chars", chars);
    o.push_back("complete", false);
    o.push_back("whole", whole);
  }
  return o;
}

}  // namespace orvex_wm_types::body

namespace orvex_wm_types::receipt {
namespace {

constexpr std::size_t kMaxLevel = 7;
constexpr std::size_t kMaxVisits = 4000;
constexpr std::size_t kValueChars = 200;

struct Walk {
  std::size_t max = 0;
  std::size_t visits = 0;
  std::vector<orvex_json::Value> found;

  void visit(const orvex_json::Value& v, std::size_t level) {
    if (level >= kMaxLevel || found.size() >= max || visits >= kMaxVisits) return;
    ++visits;
    if (const orvex_json::Array* a = v.if_array()) {
      for (const orvex_json::Value& item : *a) visit(item, level + 1);
      return;
    }
    const orvex_json::Object* o = v.if_object();
    if (!o) return;
    orvex_json::Object ref;
    for (std::string_view key : {"identifier", "id", "url"}) {
      const orvex_json::Value* item = o->find(key);
      if (!item) continue;
      std::string text;
      if (item->is_number()) {
        text = item->number_text();
      } else if (item->is_string() && !item->as_string().empty()) {
        text = item->as_string();
      } else {
        continue;
      }
      text = bounded(text, kValueChars);
      if (key == "id") {
        const orvex_json::Value* identifier = ref.find("identifier");
        if (identifier && identifier->as_string() == text) continue;
      }
      ref.push_back(std::string(key), std::move(text));
    }
    if (!ref.empty()) {
      orvex_json::Value r(std::move(ref));
      bool seen = false;
      for (const orvex_json::Value& f : found) seen = seen || f == r;
      if (!seen) found.push_back(std::move(r));
    }
    for (const auto& [key, item] : *o) visit(item, level + 1);
  }
};

}  // namespace

std::vector<orvex_json::Value> references(const orvex_json::Value& v, std::size_t max) {
  Walk walk;
  walk.max = max;
  walk.visit(v, 0);
  return std::move(walk.found);
}

std::string bounded(std::string_view text, std::size_t n) {
  if (body::char_count(text) <= n) return std::string(text);
  if (n == 0) return "…";
  return std::string(text.substr(0, orvex_json::utf8_prefix_bytes(text, n - 1))) + "…";
}

}  // namespace orvex_wm_types::receipt

namespace orvex_wm_types::labels {

std::string content_label(std::string_view window_id) {
  return std::string(kContentPrefix) + std::string(window_id);
}

}  // namespace orvex_wm_types::labels
