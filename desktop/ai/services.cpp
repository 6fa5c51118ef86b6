#include "desktop/ai/services.h"

#include "desktop/host/host.h"

namespace orvex_ai {

namespace chat {

orvex_json::Value to_json(const ChatResult& result) {
  orvex_json::Object out;
  out.push_back("text", orvex_json::Value(result.text));
  out.push_back("finishReason", orvex_json::Value(result.finish_reason));
  if (result.usage) {
    orvex_json::Object usage;
    usage.push_back("inputTokens", orvex_json::Value(result.usage->input_tokens));
    usage.push_back("outputTokens", orvex_json::Value(result.usage->output_tokens));
    out.push_back("usage", orvex_json::Value(std::move(usage)));
  }
  return orvex_json::Value(std::move(out));
}

}  // namespace chat

namespace media {

std::optional<Kind> parse_kind(std::string_view text) {
  if (text == "video.generate") return Kind::video_generate;
  if (text == "video.edit") return Kind::video_edit;
  if (text == "music.generate") return Kind::music_generate;
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::video_generate:
      return "video.generate";
    case Kind::video_edit:
      return "video.edit";
    case Kind::music_generate:
      return "music.generate";
  }
  return "video.generate";
}

std::string_view task_of(Kind kind) { return kind == Kind::music_generate ? "music" : "video"; }

}  // namespace media

std::shared_ptr<Services> installed(orvex_host::host::Host& host) {
  auto* held = orvex_host::host::state<std::shared_ptr<Services>>(host);
  return held != nullptr ? *held : nullptr;
}

}  // namespace orvex_ai
