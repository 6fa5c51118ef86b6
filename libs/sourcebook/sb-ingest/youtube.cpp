#include "libs/sourcebook/sb-ingest/youtube.h"

#include <libxml/xmlreader.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-domain/text.h"

namespace sb_ingest::youtube {
namespace {

using sb_domain::model::Block;

// The key's pattern, compiled once on first use and only read afterwards. (`TAGS`, "<[^>]*>", is
// matched by `remove_tags`: a scan does the same in a fraction of the time, once per cue.)
struct Patterns {
  std::unique_ptr<RE2> API_KEY;  // NOLINT: named as the key's pattern
};

const Patterns& patterns() {
  static const Patterns built = [] {
    Patterns p;
    p.API_KEY = sb_domain::compile_pattern(R"("INNERTUBE_API_KEY":)" + std::string(sb_domain::text::kWhiteSpaceClass) +
                        R"re(*"([a-zA-Z0-9_-]+)")re");
    return p;
  }();
  return built;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The number of a start or dur attribute; 0 when missing or not a number (bytes that are not
// UTF-8 are no number either).
double seconds(const xmlChar* value) {
  if (value == nullptr) return 0;
  std::string_view text(reinterpret_cast<const char*>(value));
  // A leading plus is a decimal number's own sign too.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return 0;
  return number;
}

// The seconds rounded to one decimal place (halves away from zero) as a JSON number. Tenths are
// written as their digits, as the shortest form of the rounded double reads: "12.3", "3.0".
orvex_json::Value tenths(double value) {
  const double scaled = std::round(value * 10.0);
  if (!(std::fabs(scaled) < 1e15)) return orvex_json::Value(scaled / 10.0);
  const auto count = static_cast<std::int64_t>(scaled);
  const std::uint64_t magnitude = count < 0 ? static_cast<std::uint64_t>(-count) : static_cast<std::uint64_t>(count);
  char digits[24];
  char* at = digits;
  if (count < 0) *at++ = '-';
  at = std::to_chars(at, digits + sizeof digits - 2, magnitude / 10).ptr;
  *at++ = '.';
  *at++ = static_cast<char>('0' + magnitude % 10);
  return orvex_json::Value::number_unchecked(std::string(digits, at));
}

// The character a reference's name stands for ("amp", "#38", "#x26"); none when it stands for none.
std::optional<char32_t> referenced(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 5> kNamed{
      {{"lt", U'<'}, {"gt", U'>'}, {"amp", U'&'}, {"apos", U'\''}, {"quot", U'"'}}};
  for (const auto& [entity, c] : kNamed) {
    if (name == entity) return c;
  }
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.front() == 'x' || digits.front() == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The characters XML allows.
  const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Every match of `TAGS` ("<[^>]*>": a "<", anything but ">", a ">") removed, scanning from the
// left as the pattern matches: a "<" with no ">" after it stays, and so does all after it.
void remove_tags(std::string& text) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find('<', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string::npos) break;
    out.append(text, at, open - at);
    at = close + 1;
  }
  if (at == 0) return;  // no tag
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// One cue's text as a block, or none when nothing of it is left.
std::optional<Block> cue(std::string& buffer, double start, double duration) {
  std::string text = buffer.find('&') == std::string::npos ? std::move(buffer) : unescape(buffer);
  remove_tags(text);
  std::ranges::replace(text, '\n', ' ');
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() != text.size()) text = std::string(trimmed);
  orvex_json::Object locator;
  locator.reserve(2);
  locator.push_back("start", tenths(start));
  locator.push_back("end", tenths(start + duration));
  return Block{.text = std::move(text), .heading = {}, .locator = std::move(locator)};
}

void ignore_error(void*, xmlErrorPtr) {}

std::string_view view_of(const xmlChar* value) {
  return value == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(value));
}

// The reader's text appended, decoded as UTF-8 with invalid bytes replaced, references replaced.
void append_text(std::string& buffer, std::string_view text) {
  if (!orvex_json::valid_utf8(text)) {
    buffer += unescape(orvex_json::lossy_utf8(text));
  } else if (text.find('&') == std::string_view::npos) {
    buffer += text;
  } else {
    buffer += unescape(text);
  }
}

}  // namespace

std::string unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, amp - at);
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::string(text);
    const std::optional<char32_t> c = referenced(text.substr(amp + 1, semi - amp - 1));
    if (!c) return std::string(text);
    orvex_json::append_utf8(out, *c);
    at = semi + 1;
  }
  return out;
}

std::vector<Block> parse_transcript(std::string_view timed_text) {
  std::vector<Block> blocks;
  if (timed_text.size() > static_cast<std::size_t>(INT_MAX)) return blocks;
  // No network, no DTD loaded, no entity substituted, and never the parser's huge mode: a hostile
  // file can neither reach out nor expand.
  xmlTextReaderPtr reader = xmlReaderForMemory(timed_text.data(), static_cast<int>(timed_text.size()), nullptr,
                                               "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (reader == nullptr) return blocks;
  xmlTextReaderSetStructuredErrorHandler(reader, ignore_error, nullptr);
  xmlTextReaderSetParserProp(reader, XML_PARSER_SUBST_ENTITIES, 0);
  xmlTextReaderSetParserProp(reader, XML_PARSER_LOADDTD, 0);
  xmlTextReaderSetParserProp(reader, XML_PARSER_DEFAULTATTRS, 0);

  std::optional<std::string> buffer;
  double start = 0;
  double duration = 0;
  while (xmlTextReaderRead(reader) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_ELEMENT) {
      if (view_of(xmlTextReaderConstName(reader)) != "text" || xmlTextReaderIsEmptyElement(reader) == 1) continue;
      xmlChar* start_at = xmlTextReaderGetAttribute(reader, BAD_CAST "start");
      xmlChar* dur = xmlTextReaderGetAttribute(reader, BAD_CAST "dur");
      start = seconds(start_at);
      duration = seconds(dur);
      xmlFree(start_at);
      xmlFree(dur);
      buffer.emplace();
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
               type == XML_READER_TYPE_WHITESPACE) {
      if (buffer) append_text(*buffer, view_of(xmlTextReaderConstValue(reader)));
    } else if (type == XML_READER_TYPE_ENTITY_REFERENCE) {
      if (buffer) append_text(*buffer, "&" + std::string(view_of(xmlTextReaderConstName(reader))) + ";");
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      if (!buffer || view_of(xmlTextReaderConstName(reader)) != "text") continue;
      if (std::optional<Block> block = cue(*buffer, start, duration)) blocks.push_back(std::move(*block));
      buffer.reset();
    }
  }
  xmlFreeTextReader(reader);
  return blocks;
}

Result<std::vector<Track>> tracks(const orvex_json::Value& answer) {
  const orvex_json::Value* playability = answer.find("playabilityStatus");
  const std::string* status = playability != nullptr ? playability->string_at("status") : nullptr;
  const std::string* reason = playability != nullptr ? playability->string_at("reason") : nullptr;
  const std::string_view state = status != nullptr ? std::string_view(*status) : "OK";
  if (state == "UNPLAYABLE" || state == "ERROR") return std::unexpected(IngestError::video_unavailable());
  if (state == "LOGIN_REQUIRED") {
    if (reason != nullptr && reason->find("bot") != std::string::npos) {
      return std::unexpected(IngestError::captions_blocked());
    }
    return std::unexpected(IngestError::video_unavailable());
  }
  const orvex_json::Value* captions = answer.find("captions");
  const orvex_json::Value* renderer =
      captions != nullptr ? captions->find("playerCaptionsTracklistRenderer") : nullptr;
  const orvex_json::Value* list = renderer != nullptr ? renderer->find("captionTracks") : nullptr;
  std::vector<Track> found;
  if (list != nullptr && list->is_array()) {
    for (const orvex_json::Value& element : list->as_array()) {
      const std::string* base_url = element.string_at("baseUrl");
      if (base_url == nullptr) continue;
      Track track;
      track.url = *base_url;
      for (std::size_t at; (at = track.url.find("&fmt=srv3")) != std::string::npos;) track.url.erase(at, 9);
      if (const std::string* language = element.string_at("languageCode")) track.language = *language;
      const std::string* kind = element.string_at("kind");
      track.is_auto = kind != nullptr && *kind == "asr";
      found.push_back(std::move(track));
    }
  }
  if (found.empty()) return std::unexpected(IngestError::no_captions());
  return found;
}

std::optional<Track> choose(const std::vector<Track>& tracks) {
  std::vector<const Track*> pool;
  for (const Track& track : tracks) {
    if (!track.is_auto) pool.push_back(&track);
  }
  if (pool.empty()) {
    for (const Track& track : tracks) pool.push_back(&track);
  }
  if (pool.empty()) return std::nullopt;
  for (const std::string_view language : {"en", "da", "en-US", "en-GB"}) {
    for (const Track* track : pool) {
      if (track->language == language) return *track;
    }
  }
  return *pool.front();
}

orvex_engine::Task<Result<Transcript>> transcript(http_client::Fetcher& fetcher, std::string video_id,
                                                  std::string host) {
  orvex_engine::Task<http_client::FetchResult> watching = fetcher.get(host + "/watch?v=" + video_id);
  http_client::FetchResult page = co_await std::move(watching);
  if (!page) co_return std::unexpected(IngestError::unreachable(std::move(page.error())));
  if (!is_success(page->status)) co_return std::unexpected(IngestError::page_status(page->status));

  const std::string page_text = page->text();
  std::string key;
  const RE2* api_key = patterns().API_KEY.get();
  if (api_key == nullptr || !RE2::PartialMatch(page_text, *api_key, &key)) {
    if (page_text.find("g-recaptcha") != std::string::npos) co_return std::unexpected(IngestError::captions_blocked());
    co_return std::unexpected(IngestError::unreadable("YouTube's page could not be read"));
  }

  orvex_json::Value request(orvex_json::Object{
      {"context", orvex_json::Value(orvex_json::Object{
                      {"client", orvex_json::Value(orvex_json::Object{{"clientName", orvex_json::Value("ANDROID")},
                                                                      {"clientVersion", orvex_json::Value("20.10.38")}})},
                  })},
      {"videoId", orvex_json::Value(video_id)},
  });
  orvex_engine::Task<http_client::FetchResult> asking =
      fetcher.post_json(host + "/youtubei/v1/player?key=" + key, std::move(request));
  http_client::FetchResult player = co_await std::move(asking);
  if (!player) co_return std::unexpected(IngestError::unreachable(std::move(player.error())));
  if (!is_success(player->status)) co_return std::unexpected(IngestError::page_status(player->status));
  std::expected<orvex_json::Value, orvex_json::Error> answer = orvex_json::read(player->text());
  if (!answer) co_return std::unexpected(IngestError::unreadable("YouTube's answer could not be read"));

  Result<std::vector<Track>> offered = tracks(*answer);
  if (!offered) co_return std::unexpected(std::move(offered.error()));
  const std::optional<Track> chosen = choose(*offered);
  if (!chosen) co_return std::unexpected(IngestError::no_captions());

  orvex_engine::Task<http_client::FetchResult> reading = fetcher.get(chosen->url);
  http_client::FetchResult timed = co_await std::move(reading);
  if (!timed) co_return std::unexpected(IngestError::unreachable(std::move(timed.error())));
  if (!is_success(timed->status)) co_return std::unexpected(IngestError::page_status(timed->status));

  Transcript result;
  result.blocks = parse_transcript(timed->text());
  if (result.blocks.empty()) co_return std::unexpected(IngestError::no_captions());
  result.facts.push_back("captions", orvex_json::Value(chosen->language));
  result.facts.push_back("auto_captions", orvex_json::Value(chosen->is_auto));
  if (const orvex_json::Value* end = result.blocks.back().locator.find("end")) result.facts.push_back("duration", *end);
  co_return result;
}

orvex_engine::Task<Oembed> oembed(http_client::Fetcher& fetcher, std::string origin, std::string host) {
  // The origin is percent-encoded: unencoded, an "&" or "#" in it would rewrite the query.
  orvex_engine::Task<http_client::FetchResult> asking =
      fetcher.get(host + "/oembed?format=json&url=" + sb_domain::text::quote(origin));
  http_client::FetchResult answer = co_await std::move(asking);
  Oembed found;
  if (!answer) co_return found;
  std::expected<orvex_json::Value, orvex_json::Error> json = orvex_json::read(answer->text());
  if (!json) co_return found;
  if (const std::string* title = json->string_at("title")) found.title = *title;
  if (const std::string* author = json->string_at("author_name")) found.author = *author;
  co_return found;
}

}  // namespace sb_ingest::youtube
