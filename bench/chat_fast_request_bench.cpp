// Every attempt of a fast-lane turn builds its message list from the whole stamped conversation:
// each earlier reply parsed and written again, the view cut to the budget and the context put in
// front of the newest user message. Over 2,000 messages it must stay well under the model's first
// token (the goal: under 2 ms a request). The renderings of the last request's replies are kept
// for the next, so a request after one over the same conversation renders only what is new; the
// second benchmark times requests that find nothing kept.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "desktop/chat-lanes/fast_request.h"
#include "desktop/chat/stamp.h"

namespace {

namespace fast_request = orvex_chat_lanes::lanes::fast_request;
namespace prompt = orvex_chat_lanes::lanes::prompt;
using fast_request::StampedMessage;
using orvex_chat::chat::stamp::Role;
using orvex_chat::chat::stamp::Stamp;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::UserMessage;

constexpr int kMessages = 2000;

Stamp with_role(Role role) {
  Stamp stamp;
  stamp.role = role;
  return stamp;
}

// Turns of four messages: the person asks, the assistant looks something up, the result comes
// back, the assistant answers; every 16th turn starts with a notice instead.
std::vector<StampedMessage> conversation(std::size_t messages = kMessages, const std::string& build = "") {
  std::vector<StampedMessage> out;
  out.reserve(messages);
  for (int i = 0; out.size() < messages; ++i) {
    const std::string n = build + std::to_string(i);
    if (i % 16 == 0) {
      out.emplace_back(UserMessage{"The download of report " + n + " finished."}, with_role(Role::Notice));
    } else {
      out.emplace_back(UserMessage{"Could you open the release notes of build " + n +
                                   " and tell me whether the login fix made it in?"},
                       with_role(Role::User));
    }
    out.emplace_back(AssistantMessage{.content = "<say persona=\"Ada\">Let me look at build " + n +
                                                 ".</say>\n<run>wm.browser.open(\"https://builds.example/" + n +
                                                 "/notes\")</run>",
                                      .tool_calls = {}},
                     with_role(Role::Assistant));
    out.emplace_back(UserMessage{"<result>{\"title\": \"Build " + n + " notes\", \"lines\": 42}</result>"},
                     with_role(Role::User));
    out.emplace_back(AssistantMessage{.content = "<say>Build " + n +
                                                 " has the login fix; the notes list it second.</say>"
                                                 "<task title=\"Check build " + n +
                                                 "\">Run the login test on build " + n + "</task><stop/>",
                                      .tool_calls = {}},
                     with_role(Role::Assistant));
  }
  out.resize(messages);
  return out;
}

// The request over a conversation of 2000 messages, and over longer ones (nothing bounds a
// conversation's length yet): how the cost grows with it.
void BM_FastRequestAtLength(benchmark::State& state) {
  const std::vector<StampedMessage> snapshot = conversation(static_cast<std::size_t>(state.range(0)));
  const std::string system(24000, 's');
  const std::string screen(3000, 'w');
  const std::string memory(2000, 'm');
  const std::string dynamic(600, 'd');
  const fast_request::ContextTexts texts{.screen = screen, .memory = memory, .dynamic = dynamic};
  std::size_t sent = 0;
  prompt::FastMemo memo;  // the lane's, kept from one turn to the next
  for (auto _ : state) {
    fast_request::FastRequest request = fast_request::fast_request(system, snapshot, true, 1500, texts, 0, &memo);
    sent = request.messages.size();
    benchmark::DoNotOptimize(request);
  }
  state.counters["sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_FastRequestAtLength)->Arg(kMessages)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same with no reply rendered before: two conversations whose replies all differ take turns,
// so the renderings kept from the previous request never fit (a lane's first turn, or one after
// another conversation's).
void BM_FastRequestNothingKept(benchmark::State& state) {
  const std::vector<StampedMessage> snapshots[] = {conversation(static_cast<std::size_t>(state.range(0)), "a"),
                                                   conversation(static_cast<std::size_t>(state.range(0)), "b")};
  const std::string system(24000, 's');
  const std::string screen(3000, 'w');
  const std::string memory(2000, 'm');
  const std::string dynamic(600, 'd');
  const fast_request::ContextTexts texts{.screen = screen, .memory = memory, .dynamic = dynamic};
  std::size_t turn = 0;
  prompt::FastMemo memo;
  for (auto _ : state) {
    fast_request::FastRequest request =
        fast_request::fast_request(system, snapshots[turn++ % 2], true, 1500, texts, 0, &memo);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_FastRequestNothingKept)->Arg(kMessages)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
