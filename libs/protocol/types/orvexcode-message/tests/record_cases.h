// Table runners for the JSON forms of the session records' tests.
#pragma once

#include <gtest/gtest.h>

#include "libs/platform/json/codec.h"

namespace orvexcode_message::session_record {

// Each row is (text, the decoder's message without position): reading the text as T must fail
// with exactly that message.
template <class T, class Rows>
void expect_refused(const Rows& rows) {
  for (const auto& [text, message] : rows) {
    auto read = orvex_json::from_text<T>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, message) << text;
  }
}

}  // namespace orvexcode_message::session_record
