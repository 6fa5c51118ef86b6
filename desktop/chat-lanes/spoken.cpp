#include "desktop/chat-lanes/spoken.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvex_chat_lanes::spoken {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kLanguages{{
    {"en", "English"},
    {"da", "Danish"},
    {"de", "German"},
    {"es", "Spanish"},
    {"fr", "French"},
    {"it", "Italian"},
    {"nl", "Dutch"},
    {"nb", "Norwegian"},
    {"pt", "Portuguese"},
    {"sv", "Swedish"},
    {"pl", "Polish"},
    {"fi", "Finnish"},
    {"ja", "Japanese"},
    {"zh", "Chinese"},
}};

// How to talk on a call: only says are spoken, the screen is seen on request, a say comes with
// the run that acts on it, and a turn may stop mid-sentence (the waiting markers).
constexpr std::string_view kCallSection =
    "\n\n## You are on a call\n\n"
    "The protocol is the same, but only what you put in a <say> is spoken. Keep sentences short. Code, JSON and "
    "addresses go into a <run> and are never read aloud.\n\n"
    "You see the screen only when you ask: take a picture with `wm.window.capture(id)` and then "
    "`wm.chat.lookAt(path)`, which puts the image before you for your next turn.\n\n"
    "A silent gap is not read as patience: a say that promises something comes with the run that does it, in the "
    "same reply. The person may interrupt you at any time.\n\n"
    "The person is transcribed as they pause, so a turn can reach you mid-sentence. Judge the whole of what was "
    "said in this turn together with what you held on earlier <wait/> replies, and act once the request is "
    "complete enough. Only when it is still plainly unfinished, reply with exactly "
    "<wait reason=\"incompleteSentence\"/> and nothing else; the next turn then brings either more of the sentence "
    "or a <userDone/> message. On a <userDone/> you may wait once more with <wait/>; on <userDone final=\"true\"/> "
    "answer with your best reading of what was said.";

}  // namespace

std::optional<std::string_view> language_name(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  for (const auto& [known, name] : kLanguages) {
    if (known == code) return name;
  }
  return std::nullopt;
}

std::string spoken_note(std::string_view prompt, std::string_view language) {
  std::string out;
  out.reserve(prompt.size() + kCallSection.size() + 160);
  out.append(prompt).append(kCallSection);
  if (const std::optional<std::string_view> name = language_name(language)) {
    out.append("\n\n**Answer in ").append(*name).append(
        "**, whatever language the question arrives in. Names of things — people, packages, windows — keep their "
        "own spelling.");
  }
  return out;
}

}  // namespace orvex_chat_lanes::spoken
