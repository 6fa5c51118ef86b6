// The JSON layer in one include: values, reading, writing, typed records.
#pragma once

#include "libs/platform/json/codec.h"
#include "libs/platform/json/error.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
