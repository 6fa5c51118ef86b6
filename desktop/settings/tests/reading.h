// The one loop of the settings tests' reading tables: each case is JSON text with either the record
// it reads as or a part of the reader's message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/json/codec.h"

namespace orvex_settings::testing {

// Reads every case's `text` as a T: with `expected` set, it must read as that record; otherwise it
// must fail with a message that holds `message`.
template <class T, class Cases>
void expect_reads(const Cases& cases) {
  for (const auto& c : cases) {
    auto r = orvex_json::from_text<T>(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.text << ": " << r.error().message;
    }
  }
}

}  // namespace orvex_settings::testing
