// The side panels' own views: the console drawer, the Brief rail, the pill and the text bar.
#pragma once

#include "desktop/windows/brief.h"
#include "desktop/windows/console.h"
#include "desktop/windows/pill.h"
