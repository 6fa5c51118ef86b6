// YouTube videos as SourceBooks reads them: the video's caption tracks asked of YouTube, one
// chosen, its timed text fetched and every cue made a block whose locator is its time range; and,
// apart, the video's title and author from oEmbed. Every request goes through the fetcher, the
// track's address (chosen by YouTube's answer) included. No key is stored: the player request's
// key is read from the watch page each time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-ingest/error.h"
#include "libs/sourcebook/sb-ingest/http_client.h"

namespace sb_ingest::youtube {

// The web host of the watch pages, the player request and oEmbed.
inline constexpr std::string_view kWebHost = "https://www.youtube.com";

// One caption track offered for the video.
struct Track {
  // The track's "baseUrl" without any "&fmt=srv3".
  std::string url;
  // Its "languageCode"; empty when missing.
  std::string language;
  // Speech-recognised captions (its "kind" is "asr").
  bool is_auto = false;
  friend bool operator==(const Track&, const Track&) = default;
};

struct Transcript {
  // One per cue, in order: the cue's text, an empty heading, locator {"start", "end"} in seconds
  // rounded to a tenth.
  std::vector<sb_domain::model::Block> blocks;
  // "captions" (the track's language), "auto_captions" and, when the last block has one, "duration".
  orvex_json::Object facts;
};

// The video's captions: the watch page for the key, the player request for the tracks, the chosen
// track's timed text. `host` is the web host (another one for tests). The fetcher must outlive the
// call, as in `oembed`.
orvex_engine::Task<Result<Transcript>> transcript(http_client::Fetcher& fetcher, std::string video_id,
                                                  std::string host = std::string(kWebHost));

struct Oembed {
  std::string title;
  std::string author;
};
// The video's title and author from oEmbed, for the source's address `origin`; each empty when
// oEmbed does not say (any failure included).
orvex_engine::Task<Oembed> oembed(http_client::Fetcher& fetcher, std::string origin,
                                  std::string host = std::string(kWebHost));

// The tracks of a player answer; VideoUnavailable or CaptionsBlocked by its playability, NoCaptions
// when it offers none.
Result<std::vector<Track>> tracks(const orvex_json::Value& answer);

// The track made by people before the speech-recognised ones, and inside that pool "en", "da",
// "en-US", "en-GB" or else the first; none for no tracks.
std::optional<Track> choose(const std::vector<Track>& tracks);

// The cues of a timed text (text elements with "start" and "dur" in seconds), read with an XML pull
// reader that loads nothing from outside and expands no entity; the cues before the first XML error
// when the text breaks off.
std::vector<sb_domain::model::Block> parse_transcript(std::string_view timed_text);

// The text with XML's predefined entities (lt, gt, amp, apos, quot) and character references
// replaced; unchanged when it holds a reference that cannot be replaced.
std::string unescape(std::string_view text);

}  // namespace sb_ingest::youtube
