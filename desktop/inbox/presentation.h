// Drawing landed mail: an indicator travels from the sender's window to the recipient's, and the
// recipient agent's window is marked for attention. Posting hands a landing to one process-wide
// worker thread, "inbox-presentation", which draws landings one at a time in posting order, off
// the posting thread. Effects hold only weak handles of the host, so a queued landing never keeps
// the host alive.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "desktop/inbox/env.h"
#include "libs/platform/clock/clock.h"

namespace orvex_inbox::inbox::presentation {

struct Landing {
  std::string event_id;
  std::string sender;
  std::string recipient;
  std::string workspace;
  bool not_an_ask = true;    // false for kind "ask": no indicator
  bool is_message = false;   // kind "message": timing marks on
  friend bool operator==(const Landing&, const Landing&) = default;
};

// A boxed one-shot effect of the queue.
using Effect = std::function<void()>;

// Queues an effect for the worker (starting it on first use); false when the queue has no worker,
// and the effect was not taken.
bool send(Effect effect);

// Hands the landing of a committed event to the worker, or draws it on this thread when the host
// is already going or the queue has no worker.
void after_post(env::InboxHost& host, const Landing& landing);
// Draws the landing made at `made`.
void show(env::InboxHost& host, const Landing& landing, orvex_clock::SteadyTime made);

}  // namespace orvex_inbox::inbox::presentation
