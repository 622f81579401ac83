// The card and GenTL facts both producers take from here: card families, the link
// configuration names, the info answer, the status texts and the handle kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <gentl_common/card_types.h>
#include <gentl_common/cxp_link_config.h>
#include <gentl_common/handle_kind.h>
#include <gentl_common/info_answer.h>
#include <gentl_common/status_texts.h>

namespace {

TEST(CardFamily, EveryTypeAndTheUnknownDefault) {
  struct row {
    uint32_t type, family;
  };
  // Known types answer the same whatever the default; 393 has no model name but a family.
  const row known[] = {{card_type::arden, 1}, {card_type::birch, 1},   {393, 1},
                       {card_type::cedar, 2}, {card_type::dogwood, 2}, {card_type::elmira, 3},
                       {card_type::firth, 3}, {card_type::gorse, 4},   {card_type::hazel, 5},
                       {card_type::ilex, 5},  {card_type::juniper, 16}};
  for (const row& r : known) {
    EXPECT_EQ(card_family(r.type, first_card_family), r.family) << r.type;
    EXPECT_EQ(card_family(r.type, second_card_family), r.family) << r.type;
  }
  // A type the table does not know takes the caller's default: the Linux producers count it in
  // the first family, the Windows Camera Link producer in the second.
  for (uint32_t unknown : {0u, 383u, 394u, 399u, 401u, 0xFFFFFFFFu}) {
    EXPECT_EQ(card_family(unknown, first_card_family), first_card_family) << unknown;
    EXPECT_EQ(card_family(unknown, second_card_family), second_card_family) << unknown;
  }
  static_assert(card_family(card_type::juniper, first_card_family) == camera_link_family);
}

TEST(CxpLinkConfig, Names) {
  struct row {
    uint32_t code;
    const char* name;
  };
  const row rows[] = {{0, "Default"},
                      {1, "Auto"},
                      {0x10028, "CXP1_X1"},
                      {0x20038, "CXP3_X2"},
                      {0x40048, "CXP6_X4"},
                      {0x20050, "CXP10_X2"},
                      {0x30050, "CXP10_X3"},
                      {0x20058, "CXP12_X2"},
                      {0x40058, "CXP12_X4"},
                      // a rate with no name, no connection, more than four, all bits set
                      {0x10030, "Unknown configuration"},
                      {0x10040, "Unknown configuration"},
                      {0x00048, "Unknown configuration"},
                      {0x50048, "Unknown configuration"},
                      {0x50058, "Unknown configuration"},
                      {0xFFFFFFFF, "Unknown configuration"}};
  for (const row& r : rows) EXPECT_STREQ(cxp_link_config_name(r.code), r.name) << std::hex << r.code;
}

TEST(InfoAnswer, EachTypeAtItsWidth) {
  struct row {
    INFO_DATATYPE type;
    size_t width;  // 0: no answer uses the type
  };
  const row rows[] = {{INFO_DATATYPE_INT16, 2},   {INFO_DATATYPE_UINT16, 2},  {INFO_DATATYPE_INT32, 4},
                      {INFO_DATATYPE_UINT32, 4},  {INFO_DATATYPE_INT64, 8},   {INFO_DATATYPE_UINT64, 8},
                      {INFO_DATATYPE_FLOAT64, 8}, {INFO_DATATYPE_PTR, 8},     {INFO_DATATYPE_SIZET, 8},
                      {INFO_DATATYPE_BOOL8, 1},   {INFO_DATATYPE_UNKNOWN, 0}, {INFO_DATATYPE_STRINGLIST, 0},
                      {INFO_DATATYPE_BUFFER, 0},  {INFO_DATATYPE_PTRDIFF, 0}, {INFO_DATATYPE_CUSTOM_ID, 0}};
  const uint64_t value = 0x0807060504030201ull;
  for (const row& r : rows) {
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    INFO_DATATYPE type = -7;
    size_t size = sizeof out;
    if (r.width == 0) {
      EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), GC_ERR_NOT_IMPLEMENTED) << r.type;
      EXPECT_EQ(size, sizeof out) << r.type;
      EXPECT_EQ(type, -7) << r.type;
      continue;
    }
    // The size alone for a null buffer; the type is not told.
    size = 0;
    EXPECT_EQ(put_info_value(r.type, &type, &value, nullptr, &size), GC_ERR_SUCCESS) << r.type;
    EXPECT_EQ(size, r.width) << r.type;
    EXPECT_EQ(type, -7) << r.type;
    // One byte short: refused with the size needed, nothing written.
    size = r.width - 1;
    EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), GC_ERR_BUFFER_TOO_SMALL) << r.type;
    EXPECT_EQ(size, r.width) << r.type;
    EXPECT_EQ(out[0], 0xEE) << r.type;
    // A larger buffer: the value's bytes, nothing past them, size and type told.
    size = sizeof out;
    EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), GC_ERR_SUCCESS) << r.type;
    EXPECT_EQ(size, r.width) << r.type;
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(std::memcmp(out, &value, r.width), 0) << r.type;
    EXPECT_EQ(out[r.width], 0xEE) << r.type;
  }
}

TEST(InfoAnswer, StringsNullSourceAndNullSize) {
  char out[8];
  INFO_DATATYPE type = 0;
  size_t size = sizeof out;
  EXPECT_EQ(put_info_value(INFO_DATATYPE_STRING, &type, "CL", out, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(out, "CL");
  EXPECT_EQ(type, INFO_DATATYPE_STRING);
  size = 2;  // no room for the terminator
  EXPECT_EQ(put_info_value(INFO_DATATYPE_STRING, &type, "CL", out, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  // No source: an empty text, a zero number.
  size = sizeof out;
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(put_info_value(INFO_DATATYPE_STRING, &type, nullptr, out, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(out[0], '\0');
  size = sizeof out;
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(put_info_value(INFO_DATATYPE_UINT32, &type, nullptr, out, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(out, "\0\0\0\0x", 5), 0);
  // A null type pointer is allowed; a null size is not.
  size = sizeof out;
  EXPECT_EQ(put_info_value(INFO_DATATYPE_STRING, nullptr, "a", out, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(put_info_value(INFO_DATATYPE_STRING, &type, "a", out, nullptr), GC_ERR_INVALID_PARAMETER);
}

// The levels are numbers consumers pass to the zt_* extension calls: they never move.
static_assert(gentl::kind_none == -1 && gentl::kind_system == 0 && gentl::kind_interface == 1 &&
              gentl::kind_device == 2 && gentl::kind_remote_port == 3 && gentl::kind_stream == 4);

TEST(StatusTexts, OneTableTwoCharsets) {
  using gentl::status_text;
  using gentl::text_charset;
  // The time-out text's apostrophe is the only byte sequence the two producers store apart.
  EXPECT_STREQ(status_text(-1011, text_charset::utf8),
               "An operation\xE2\x80\x99s timeout time expired before it could be completed");
  EXPECT_STREQ(status_text(-1011, text_charset::cp936),
               "An operation\xA1\xAFs timeout time expired before it could be completed");
  for (int32_t code = -10020; code <= 5; ++code) {
    if (code == -1011) continue;
    EXPECT_STREQ(status_text(code, text_charset::utf8), status_text(code, text_charset::cp936)) << code;
  }
  // The tables' edges: the codes just past either end are unknown.
  const struct {
    int32_t code;
    const char* text;
  } edges[] = {{0, "No error"},
               {-1000, "Unknown status code"},
               {-1001, "Unspecified runtime error"},
               {-1023, "The required operation cannot be executed unambiguously in given context"},
               {-1024, "Unknown status code"},
               {-10000, "Unknown status code"},
               {-10001, "feature is not command"},
               {-10014, "this is not card's file"},
               {-10015, "Unknown status code"},
               {INT32_MIN, "Unknown status code"},
               {INT32_MAX, "Unknown status code"}};
  for (const auto& e : edges) EXPECT_STREQ(status_text(e.code, text_charset::utf8), e.text) << e.code;
}

}  // namespace
