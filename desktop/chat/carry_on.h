// The voice carry-on. On a call the person often stops in the middle of a sentence; the voice
// lane then ends its turn waiting for the rest and schedules a carry-on, which waits until the
// call has been silent for the configured wait after an unfinished sentence and then starts a
// person turn whose whole text is a marker that the person is done, so that the assistant answers
// what it heard. The first and second carry-on in a row send `kUserDone`, the third and every
// later one `kUserDoneFinal`. Any message that enters the conversation meanwhile cancels it.
//
// Each carry-on is an independent detached task on the engine: nothing keeps a list of them and
// nothing cancels them from outside. It reads the conversation length and the call's silence and
// count through the environment, holds no lock across its sleeps or its turn, and sleeps on the
// chat's clock.
#pragma once

#include <cstdint>
#include <memory>

#include "desktop/chat/core.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat::chat::turn {

// The carry-on window in whole milliseconds from the stored wait in seconds: the larger of it and
// zero (not a number counts as zero) times 1000, truncated; beyond the type's range, its largest
// value.
std::uint64_t carry_on_window(double wait_seconds);

// Schedules one carry-on from the settings' wait and the conversation's length now, and returns
// at once. It runs on the engine of the calling task, else on the process's engine.
void schedule_carry_on(std::shared_ptr<core::ChatCore> core);

// The carry-on task: ends when the conversation is no longer `length` messages long (logging the
// cancellation) or when no call is up; sleeps while the call has been silent for less than
// `window` milliseconds (never less than 100 at a time); then notes the carry-on with the call and
// runs the person turn of its marker on a voice timeline, logging a failed turn.
orvex_engine::Task<void> carry_on(std::shared_ptr<core::ChatCore> core, std::uint64_t length, std::uint64_t window);

}  // namespace orvex_chat::chat::turn
