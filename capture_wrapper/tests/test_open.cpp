// Cards, capture objects, opening and closing at the three levels, counts
// and module-information queries.
#include "kcap_test_support.h"

using namespace kcap_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The handle passed out is the very pointer stored in the slot of m_h_if_array, so that slot
// decides whether a handle is still a card.
TEST_F(library, CardHandlesComeFromTheCardTable) {
  void* card = kcap_create_card(0);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(CGentlCap::m_h_if_array[0], card);
  EXPECT_EQ(CGentlCap::check_card(card), 0);
  // Open already: null, the slot keeps its handle.
  EXPECT_EQ(kcap_create_card(0), nullptr);
  EXPECT_EQ(CGentlCap::m_h_if_array[0], card);
  EXPECT_TRUE(kcap_close_card(card));
  EXPECT_EQ(CGentlCap::m_h_if_array[0], nullptr);
  // The first close emptied the slot, so the stale handle matches nothing; the count of 1 shows
  // that no second interface close was counted.
  EXPECT_FALSE(kcap_close_card(card));
  EXPECT_EQ(fake().get("if_close"), 1);
}

TEST_F(library, CardIndexesOutsideTheTableAreRefused) {
  // 8 is the first index past the table. 0xFFFFFFFF would turn into -1 in a signed comparison and
  // pass a check of the upper bound alone.
  for (unsigned index : {8u, 9u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(kcap_create_card(index), nullptr) << index;
    EXPECT_EQ(CGentlCap::open_card(index), GC_ERR_INVALID_INDEX) << index;
  }
  EXPECT_EQ(kcap_create_card(2), nullptr);  // in the table, but the producer has two cards
  EXPECT_EQ(kcap_create_by_card(8), nullptr);
  EXPECT_EQ(kcap_create_by_card(-1), nullptr);
  // The count also covers index 2, which lies inside the table: its refusal leaves no counted
  // interface open either.
  EXPECT_EQ(fake().get("if_open"), 0);
  EXPECT_EQ(kcap_get_device_num(this, 8), 0u);
  size_t size = 4;
  int32_t count = 0;
  EXPECT_FALSE(CGentlCap::get_card_info(8, CAP_INFO_NUM_CARDS, reinterpret_cast<char*>(&count), &size));
}

TEST_F(library, CountsOfCardsAndDevices) {
  EXPECT_EQ(kcap_get_card_num(), 2u);
  EXPECT_EQ(kcap_get_device_num(nullptr, 0), 0u);
  // The fixture's address serves as a non-null first argument. Null gives 0 by itself, so this 0
  // comes from the closed card, as the 1 after opening confirms.
  EXPECT_EQ(kcap_get_device_num(this, 0), 0u);  // card 0 not open yet
  void* card = kcap_create_card(0);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(kcap_get_device_num(this, 0), 1u);
  EXPECT_EQ(get_device_count(card), 1u);
  int not_a_card = 0;
  EXPECT_EQ(get_device_count(&not_a_card), 0u);
  // The same bad handle gives 0 with exceptions off and throws with them on. The switch must be
  // off again before the last check, which reads a plain return value.
  kcap_enable_seh_exception(true);
  EXPECT_THROW(get_device_count(&not_a_card), kcap_gentl_error);
  kcap_enable_seh_exception(false);
  fake().set("no_devices", 1);
  EXPECT_EQ(get_device_count(card), 0u);
}

TEST_F(library, CaptureObjectByCameraOnAnOpenCard) {
  void* card = kcap_create_card(1);
  ASSERT_NE(card, nullptr);
  void* cap = kcap_create_by_camera(card, 0);
  ASSERT_NE(cap, nullptr);
  // The opaque handle is the CGentlCap object itself; the cast from void* relies on that.
  auto* c = static_cast<CGentlCap*>(cap);
  // The caller passed only a card handle and a camera number, so the index has to be recovered
  // from the handle.
  EXPECT_EQ(c->m_card_index, 1);
  EXPECT_NE(c->m_h_device, nullptr);
  EXPECT_NE(c->m_h_remote, nullptr);
  EXPECT_NE(c->m_h_stream, nullptr);
  EXPECT_TRUE(kcap_close_by_camera(cap));
  // The card stays open for the next camera.
  EXPECT_EQ(CGentlCap::m_h_if_array[1], card);
  EXPECT_EQ(fake().get("dev_close"), 1);
  EXPECT_EQ(fake().get("if_close"), 0);
  EXPECT_TRUE(kcap_close_card(card));
  // A card handle closed meanwhile, or anything else, is no card.
  EXPECT_EQ(kcap_create_by_camera(card, 0), nullptr);
  int other = 0;
  EXPECT_EQ(kcap_create_by_camera(&other, 0), nullptr);
  EXPECT_EQ(kcap_create_by_camera(nullptr, 0), nullptr);
}

TEST_F(library, SecondObjectOnAnOpenDeviceFailsAndLeavesTheFirst) {
  void* first = kcap_create_by_card(0);
  ASSERT_NE(first, nullptr);
  CaptureStdout();
  void* second = kcap_create_by_card(0);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(second, nullptr);
  // -1004 is GenTL's GC_ERR_RESOURCE_IN_USE: the device already belongs to the first object.
  EXPECT_TRUE(contains(out, "[KCAP ERROR]  DevGetPort:-1004")) << out;
  int64_t width = 0;
  // Reading a node through the first object shows that cleaning up the failed second one did not
  // close the device they both named.
  EXPECT_TRUE(kcap_get_integer(first, 2, "Width", &width));
  EXPECT_EQ(width, 64);
  EXPECT_EQ(fake().state("device_open"), 1);
  EXPECT_TRUE(kcap_close_by_card(first));
}

TEST_F(library, FailedDeviceOpenPrintsTheLinkConfiguration) {
  // The setting stays in force for both attempts: the first reports by null and printed text, the
  // second by an exception.
  fake().set("fail_open_device", 1);
  CaptureStdout();
  EXPECT_EQ(kcap_create_by_card(0), nullptr);
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "ZarEvarConfiguration is \"CXP6_X4\"")) << out;
  kcap_enable_seh_exception(true);
  // A try block takes the place of EXPECT_THROW because the code and the text of the exception are
  // checked too.
  try {
    kcap_create_by_card(0);
    ADD_FAILURE() << "no exception";
  } catch (const kcap_gentl_error& e) {
    EXPECT_EQ(e.code(), GC_ERR_IO);
    EXPECT_TRUE(contains(e.what(), "[KCAP]:connect_gentl error"));
  }
}

namespace {
// The two flags are the states expected after the close, not a setup: what a level leaves open for
// others.
struct close_case {
  _cap_level level;
  bool iface_open;
  bool system_open;
};
class close_levels : public library, public ::testing::WithParamInterface<close_case> {};

std::string close_level_name(const ::testing::TestParamInfo<close_case>& info) {
  // Indexed by the enum value, so the names must keep the order of _cap_level, and a further level
  // needs a name here or the index runs past the array.
  static const char* const names[] = {"system", "card", "device"};
  return names[info.param.level];
}
}  // namespace

// The levels nest. Closing at device level leaves interface and system open, card level also
// closes the interface, and system level closes all three.
TEST_P(close_levels, CloseDownToTheLevel) {
  CGentlCap cap;
  ASSERT_TRUE(cap.connect_gentl_by_card(0));
  EXPECT_EQ(fake().state("open"), 1);
  EXPECT_TRUE(cap.close_gentl_by_level(GetParam().level));
  EXPECT_EQ(fake().state("open"), 0);
  EXPECT_EQ(fake().state("device_open"), 0);
  EXPECT_EQ(fake().state("iface_open"), GetParam().iface_open ? 1 : 0);
  EXPECT_EQ(fake().state("system_open"), GetParam().system_open ? 1 : 0);
  EXPECT_EQ(CGentlCap::m_h_system != nullptr, GetParam().system_open);
  EXPECT_EQ(cap.m_h_device, nullptr);
  EXPECT_EQ(cap.m_h_remote, nullptr);
  // The object keeps its card index while the card is still open; once the card goes, the index
  // falls back to -1.
  EXPECT_EQ(cap.m_card_index, GetParam().level == CAP_LEVEL_DEVICE ? 0 : -1);
  // A closed system is opened again by the next connection.
  CGentlCap again;
  // After a system-level close the shared m_h_system is null, so this connection has to open the
  // system before the card; after a card-level close only the card is missing.
  if (GetParam().level != CAP_LEVEL_DEVICE) {
    EXPECT_TRUE(again.connect_gentl_by_card(0));
  }
}

INSTANTIATE_TEST_SUITE_P(levels, close_levels,
                         ::testing::Values(close_case{CAP_LEVEL_DEVICE, true, true},
                                           close_case{CAP_LEVEL_CARD, false, true},
                                           close_case{CAP_LEVEL_SYSTEM, false, false}),
                         close_level_name);

TEST_F(library, CloseByCardClosesTheCardOfTheObject) {
  void* cap = kcap_create_by_card(1);
  ASSERT_NE(cap, nullptr);
  // Read before the close, so that the null found afterwards is a change and not a slot that was
  // never filled.
  void* card = CGentlCap::m_h_if_array[1];
  EXPECT_NE(card, nullptr);
  EXPECT_TRUE(kcap_close_by_card(cap));
  EXPECT_EQ(CGentlCap::m_h_if_array[1], nullptr);
  EXPECT_FALSE(kcap_close_by_card(cap));  // destroyed: no longer an object of the library
  EXPECT_FALSE(kcap_close_by_camera(nullptr));
}

TEST_F(capture, ModuleInformationQueries) {
  char text[128] = {};
  // The size goes in as the capacity and may come back changed, as the count queries below show (0
  // becomes 4), so it is restored before each text query.
  size_t size = sizeof text;
  EXPECT_TRUE(CGentlCap::get_card_info(0, CAP_INFO_ID, text, &size));
  EXPECT_STREQ(text, "Card0");
  size = sizeof text;
  EXPECT_TRUE(CGentlCap::get_card_info(0, CAP_INFO_MODEL, text, &size));
  EXPECT_STREQ(text, "Test Card 0");
  size = sizeof text;
  EXPECT_TRUE(object().get_stream_info(0, CAP_INFO_MODEL, text, &size));
  EXPECT_STREQ(text, "Grabber Device");
  size = sizeof text;
  EXPECT_TRUE(object().get_device_info(0, CAP_INFO_ID, text, &size));
  EXPECT_STREQ(text, "Card0_Device0");

  // Count answers: size query, exact size, short size.
  int32_t count = -1;
  size = 0;
  EXPECT_TRUE(CGentlCap::get_card_info(0, CAP_INFO_NUM_CARDS, nullptr, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(CGentlCap::get_card_info(0, CAP_INFO_NUM_CARDS, reinterpret_cast<char*>(&count), &size));
  EXPECT_EQ(count, 2);
  // One byte too few fails the query, yet the size still comes back as the 4 bytes needed, so a
  // caller can retry with it.
  size = 3;
  EXPECT_FALSE(object().get_device_info(0, CAP_INFO_NUM_DEVICES, reinterpret_cast<char*>(&count), &size));
  EXPECT_EQ(size, 4u);
  size = 8;
  EXPECT_TRUE(object().get_stream_info(0, CAP_INFO_NUM_STREAMS, reinterpret_cast<char*>(&count), &size));
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(object().get_stream_info(0, static_cast<_cap_tl_info_>(77), text, &size));
  kcap_enable_seh_exception(true);
  EXPECT_THROW(CGentlCap::get_card_info(0, static_cast<_cap_tl_info_>(77), text, &size), kcap_gentl_error);
}

TEST_F(capture, SerialNumberMatchesExactly) {
  std::string serial = "SN1000";
  EXPECT_TRUE(object().match_serial_number(serial));
  // "SN100" is a prefix of the camera's "SN1000", so a comparison that stops at the shorter length
  // would wrongly accept it. The 200-character serial tries the other direction, far beyond the
  // real length.
  std::string other = "SN100";
  EXPECT_FALSE(object().match_serial_number(other));
  std::string long_serial(200, 'S');
  EXPECT_FALSE(object().match_serial_number(long_serial));
}
