/*
 * Pins the wording that gc_error_text gives for status codes. A table pairs known codes with their
 * exact strings, a second list probes codes beside and between those ranges for the common
 * fallback text, and a last check looks at the bytes of the timeout text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gentl_base.h"

namespace {

struct text_case {
  GC_ERROR code;
  const char* text;
};

TEST(ErrorTexts, EveryCodeHasItsText) {
  const text_case cases[] = {
      {0, "No error"},
      {-1001, "Unspecified runtime error"},
      {-1002, "Module or resource not initialized"},
      {-1003, "Requested operation not implemented"},
      {-1006, "Given handle does not support the operation"},
      {-1009, "One of the parameter given was not valid or out of range"},
      {-1011, "An operation\xE2\x80\x99s timeout time expired before it could be completed"},
      {-1016, "A provided buffer is too small"},
      {-1021, "The system and/or other hardware in the system (frame grabber) ran out of memory"},
      {-1023, "The required operation cannot be executed unambiguously in given context"},
      {-10001, "feature is not command"},
      {-10010, "feature can not find by genapi"},
      {-10013, "feature has exception"},
      {-10014, "this is not card's file"},
  };
  // A mismatch prints the code and the loop goes on, so one run shows each wrong row.
  for (const auto& c : cases) EXPECT_STREQ(gc_error_text(c.code), c.text) << c.code;
}

TEST(ErrorTexts, OutsideTheTablesIsUnknown) {
  // The values sit on the edges: -1000 and -1024 enclose the -1001 to -1023 codes of the table
  // above, -10000 and -10015 enclose -10001 to -10014.
  for (GC_ERROR code : {1, 5, -1, -1000, -1024, -9999, -10000, -10015, -20000, INT32_MIN, INT32_MAX})
    EXPECT_STREQ(gc_error_text(code), "Unknown status code") << code;
}

TEST(ErrorTexts, TimeoutTextUsesTypographicApostrophe) {
  const char* t = gc_error_text(GC_ERR_TIMEOUT);
  EXPECT_NE(std::strstr(t, "\xE2\x80\x99"), nullptr);
  EXPECT_EQ(std::strchr(t, '\''), nullptr);
}

}  // namespace
