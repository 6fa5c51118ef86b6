// The seat commands that work in a leased window's page, each with its order of checks, answer and
// audit record: "seat.read" and "seat.act" (a batch of actions, optionally followed by a read),
// "seat.open" (a coding agent's private window of its own), "seat.handover" (the window given to
// the person for a step only they may take) and "seat.reveal" (the hand-over card's button).
#pragma once

#include "desktop/computer-use/seat/api.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::seat {

orvex_engine::Task<api::Result<orvex_json::Value>> read_command(api::Host& host, api::Caller caller,
                                                                orvex_json::Value args);
orvex_engine::Task<api::Result<orvex_json::Value>> act_command(api::Host& host, api::Caller caller,
                                                               orvex_json::Value args);
orvex_engine::Task<api::Result<orvex_json::Value>> open_command(api::Host& host, api::Caller caller,
                                                                orvex_json::Value args);
orvex_engine::Task<api::Result<orvex_json::Value>> handover_command(api::Host& host, api::Caller caller,
                                                                    orvex_json::Value args);
orvex_engine::Task<api::Result<orvex_json::Value>> reveal_command(api::Host& host, api::Caller caller,
                                                                  orvex_json::Value args);

}  // namespace orvex_computer_use::seat
