#pragma once
#include "libs/testing/eventually.h"

namespace orvex_engine::testing {
using orvex_testing::eventually;
}  // namespace orvex_engine::testing
