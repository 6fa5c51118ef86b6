// The records every SourceBooks component shares: a book's sources and their chunks, the
// citations shown to the person, wiki pages and claims, and their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/json.h"

namespace sb_domain::model {

// What a source is, written as its text form everywhere it is stored or sent.
class Kind {
 public:
  enum Value : std::uint8_t { Web, Youtube, Pdf };
  constexpr Kind(Value value = Web) noexcept : value_(value) {}  // NOLINT: a kind is its value
  constexpr operator Value() const noexcept { return value_; }    // NOLINT

  // The kind a text form names. Exact: other letter case or surrounding spaces name none.
  static std::optional<Kind> parse(std::string_view text);
  // The text form: "web", "youtube" or "pdf".
  std::string_view text() const noexcept;

 private:
  Value value_;
};

// The reading states of a source, in the order it passes through them.
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kFetching = "fetching";
inline constexpr std::string_view kIndexing = "indexing";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kFailed = "failed";
// The wiki states of a source ("queued", "ready" and "failed" are shared with the above).
inline constexpr std::string_view kWikiPending = "pending";
inline constexpr std::string_view kWikiBuilding = "building";

// One source of a book.
struct Source {
  std::string id;
  Kind kind = Kind::Web;
  std::string title;
  std::string origin;
  std::string status;
  std::optional<std::string> error;
  std::string created_at;
  orvex_json::Object meta;
  std::int64_t chunks = 0;  // counted when read, never stored
  std::string wiki_status;
  std::optional<std::string> wiki_error;
  std::string wiki_progress;

  // The text under `key` in `meta` when it is a JSON string; none otherwise.
  std::optional<std::string> meta_str(std::string_view key) const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Source>(
        "Source", field("id", &Source::id), field("kind", &Source::kind), field("title", &Source::title),
        field("origin", &Source::origin), field("status", &Source::status),
        field("error", &Source::error).null_if_absent(), field("created_at", &Source::created_at),
        field("meta", &Source::meta), field("chunks", &Source::chunks), field("wiki_status", &Source::wiki_status),
        field("wiki_error", &Source::wiki_error).null_if_absent(), field("wiki_progress", &Source::wiki_progress));
  }
  friend bool operator==(const Source&, const Source&) = default;
};

// One stored piece of a source's Markdown; its vector is stored beside it, not in the record.
struct Chunk {
  std::string id;  // the source id, ":" and seq
  std::string source_id;
  std::int64_t seq = 0;
  std::string text;
  std::string heading;
  orvex_json::Object locator;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Chunk>("Chunk", field("id", &Chunk::id), field("source_id", &Chunk::source_id),
                                     field("seq", &Chunk::seq), field("text", &Chunk::text),
                                     field("heading", &Chunk::heading), field("locator", &Chunk::locator));
  }
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// One structural block of a read source before chunking: a paragraph with its heading path, a
// caption line with its times, or a paragraph with its page, as the locator says.
struct Block {
  std::string text;
  std::string heading;
  orvex_json::Object locator;
  friend bool operator==(const Block&, const Block&) = default;
};

// A numbered reference from an answer or a claim to one chunk.
struct Citation {
  std::int64_t n = 0;
  std::string chunk_id;
  std::string source_id;
  std::string source_title;
  Kind kind = Kind::Web;
  orvex_json::Object locator;
  std::string label;
  std::string excerpt;
  std::string url;
  std::string origin;
  std::int64_t seq = 0;
  std::optional<std::string> book_id;  // when the answer spans books
  std::optional<std::string> book_name;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Citation>(
        "Citation", field("n", &Citation::n), field("chunk_id", &Citation::chunk_id),
        field("source_id", &Citation::source_id), field("source_title", &Citation::source_title),
        field("kind", &Citation::kind), field("locator", &Citation::locator), field("label", &Citation::label),
        field("excerpt", &Citation::excerpt), field("url", &Citation::url), field("origin", &Citation::origin),
        field("seq", &Citation::seq), field("book_id", &Citation::book_id),
        field("book_name", &Citation::book_name));
  }
  friend bool operator==(const Citation&, const Citation&) = default;
};

// One wiki page of a book. Written as JSON, never read from it.
struct Page {
  std::string id;
  std::string kind;  // topic, method, source, answer, area or domain
  std::string title;
  std::string summary;
  std::optional<std::string> origin;
  std::string created_at;
  std::string updated_at;
  std::int64_t claims = 0;           // counted when read
  std::vector<std::string> sources;  // the claims' origins, when the listing gives them
  std::optional<std::string> parent;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Page>(
        "Page", field("id", &Page::id), field("kind", &Page::kind), field("title", &Page::title),
        field("summary", &Page::summary), field("origin", &Page::origin).null_if_absent(),
        field("created_at", &Page::created_at), field("updated_at", &Page::updated_at),
        field("claims", &Page::claims), field("sources", &Page::sources),
        field("parent", &Page::parent).null_if_absent());
  }
  friend bool operator==(const Page&, const Page&) = default;
};

// One statement on a wiki page. Written as JSON, never read from it.
struct Claim {
  std::string id;  // "cl_" and 12 hex digits
  std::string page_id;
  std::int64_t ord = 0;
  std::string kind;  // fact, step or note
  std::string text;
  std::vector<std::string> cites;  // chunk ids
  std::string origin;
  std::string section;
  std::string created_at;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Claim>("Claim", field("id", &Claim::id), field("page_id", &Claim::page_id),
                                     field("ord", &Claim::ord), field("kind", &Claim::kind),
                                     field("text", &Claim::text), field("cites", &Claim::cites),
                                     field("origin", &Claim::origin), field("section", &Claim::section),
                                     field("created_at", &Claim::created_at));
  }
  friend bool operator==(const Claim&, const Claim&) = default;
};

// A claim to add to a page, before it has an id, a position and a time.
struct NewClaim {
  std::string kind;
  std::string text;
  std::vector<std::string> cites;
  std::string section;
};

// One message of a book chat.
struct ChatMessage {
  std::string id;
  std::string role;  // "user" for the person's messages
  std::string content;
  std::string created_at;
  std::vector<Citation> citations;
  std::vector<std::string> steps;
  std::vector<std::string> pages;
  orvex_json::Value usage = orvex_json::Object();  // an empty object when there are no figures
  // Kept for the chat's own use; the store neither writes nor reads it, so it is empty in every
  // message the store returns.
  std::optional<std::string> annotation;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// One book chat as listed.
struct ConversationSummary {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;  // the newest message's time where the listing computes it
  std::optional<std::vector<std::string>> books;
  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

}  // namespace sb_domain::model

namespace orvex_json {

// A kind is its text form; anything else is refused.
template <>
struct Codec<sb_domain::model::Kind> {
  static std::string_view expecting() { return "variant identifier"; }
  static bool decode(Value&& v, sb_domain::model::Kind& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, sb_domain::model::Kind kind) {
    s.string(kind.text());
  }
};

}  // namespace orvex_json
