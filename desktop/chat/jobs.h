// Background jobs: the durable record the chat keeps of every code-mode run.
#pragma once

#include <string>
#include <string_view>

namespace orvex_chat::jobs {

// The sentence that tells a model how to read a job's whole result: "the full result is durable:
// read it with wm.jobs.result("<id>") at any time, ...", the id written as a quoted literal.
std::string retrieval_hint(std::string_view id);

}  // namespace orvex_chat::jobs
