// One action of a "seat.act" batch carried out in the batch's context: pointer actions, typing and
// keys as synthetic input in the page's seat world (or bytes into a leased terminal), the seat's
// own clipboard, a control's value, the answer to a parked page dialog, files put into a page's
// file field after the person allowed it, and navigation in a window the seat opened.
#pragma once

#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/actions.h"

namespace orvex_computer_use::seat::act {

// The action's step. Called by the batch runner after its pre-checks.
orvex_engine::Task<Result<Step>> step(const Ctx& ctx, const actions::Action& action);

// The `file` action: the files checked, the person's approval (a card, or one given earlier), the
// page's picker opened with the files offered, and the names the input then holds.
orvex_engine::Task<Result<Step>> file(const Ctx& ctx, const actions::File& action);

}  // namespace orvex_computer_use::seat::act
