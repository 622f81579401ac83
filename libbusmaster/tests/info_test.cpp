// Information reads, fan state, refused requests and the wait results.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_driver.hpp"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Checks how driver answers turn into results for the caller: reordered words, moved fields,
// converted units and error codes. Each test gets a fresh fake and a handle opened on it, scripts
// the answer, calls the library and compares the outputs. The member order matters, since the fake
// must be installed before open_fake runs, and the destructor body returns the handle while the
// fake is still live. Outputs are often filled with a marker first, so that untouched bytes can be
// told from written ones.
struct card_fixture : testing::Test {
  fake_driver drv;
  pdd_hdl h = open_fake();
  ~card_fixture() override { pcie_dma_destroy(h); }
};

using Info = card_fixture;

TEST_F(Info, DeviceWordsAreReordered) {
  drv.answer = [](unsigned long, void* arg) {
    auto* r = static_cast<pdd_device_info_drv_t*>(arg);
    // Each word holds its own position, so an output value names the driver word it came from.
    for (std::uint32_t i = 0; i < 10; ++i) r->word[i] = i;
    return 0;
  };
  pdd_device_info_t out{};
  ASSERT_TRUE(pcie_get_device_info(h, &out));
  // Driver word 3 comes first, words 0 and 2 follow, and word 1 goes to the end; words 4 to 9 move
  // down by one place.
  const std::uint32_t expected[10] = {3, 0, 2, 4, 5, 6, 7, 8, 9, 1};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out.word[i], expected[i]) << i;
}

TEST_F(Info, ChannelFieldsMoveToTheirPlacesAndGapsStay) {
  drv.answer = [](unsigned long, void* arg) {
    auto* r = static_cast<pdd_channel_info_drv_t*>(arg);
    r->first_half = 0x1111;
    r->card_type = 388;
    r->word_a = 0x00020005;
    r->word_b = 0x00010002;
    std::strcpy(r->text1, "one");
    std::strcpy(r->text2, "Elmira");
    std::strcpy(r->text3, "three");
    // Sixteen characters fill the field with no terminator, which is why the check below builds a
    // string with an explicit length.
    std::memcpy(r->serial, "0123456789ABCDEF", 16);
    r->byte220 = 0xA0;
    r->byte221 = 0xA1;
    r->byte222 = 0xA2;
    r->byte223 = 0xA3;
    std::strcpy(r->fw_dir, "elmira");
    std::strcpy(r->fw_prefix, "elm_");
    return 0;
  };
  pdd_channel_info_t out;
  // A nonzero fill shows whether the library writes only the fields or also clears the padding
  // between them.
  std::memset(&out, 0xEE, sizeof out);
  ASSERT_TRUE(pcie_get_channel_info(h, &out));
  EXPECT_EQ(out.first_half, 0x1111);
  EXPECT_EQ(out.card_type, 388);
  EXPECT_EQ(out.word_a, 0x00020005u);
  EXPECT_EQ(out.word_b, 0x00010002u);
  EXPECT_STREQ(out.text1, "one");
  EXPECT_STREQ(out.text2, "Elmira");
  EXPECT_STREQ(out.text3, "three");
  EXPECT_EQ(std::string(out.serial, 16), "0123456789ABCDEF");
  EXPECT_EQ(out.byte220, 0xA0);
  EXPECT_EQ(out.byte221, 0xA1);
  EXPECT_EQ(out.byte222, 0xA2);
  EXPECT_EQ(out.byte223, 0xA3);
  EXPECT_STREQ(out.fw_dir, "elmira");
  EXPECT_STREQ(out.fw_prefix, "elm_");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&out);
  EXPECT_EQ(bytes[151], 0xEE);  // gap before word A
  // This is the byte at offset 221 of the caller's structure, not the field byte221, which was
  // just seen to hold 0xA1.
  EXPECT_EQ(bytes[221], 0xEE);  // gap before word B
}

TEST_F(Info, RefusedRequestsLeaveOutputsUntouched) {
  drv.answer = [](unsigned long, void*) { return EIO; };
  pdd_device_info_t dev;
  std::memset(&dev, 0x5A, sizeof dev);
  pdd_cl_info_t cl;
  std::memset(&cl, 0x5A, sizeof cl);
  bool manual = true;
  std::uint32_t duty = 9;
  float speed = 1.5f, temp = 2.5f;
  CaptureStderr();
  EXPECT_FALSE(pcie_get_device_info(h, &dev));
  EXPECT_FALSE(pcie_get_cl_info(h, &cl));
  EXPECT_FALSE(pcie_get_fan_manage_state(h, &manual, &duty, &speed, &temp));
  // A refused read yields 0, the same value a register may really hold; only the logged line tells
  // them apart.
  EXPECT_EQ(pcie_dma_mcb_read(h, 4), 0u);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("get device info: Input/output error"), std::string::npos);
  EXPECT_NE(err.find("get camera link info"), std::string::npos);
  EXPECT_NE(err.find("get fan state"), std::string::npos);
  EXPECT_NE(err.find("mcb read"), std::string::npos);
  // Four bytes of the 0x5A fill read back as one word, so nothing was copied out of the refused
  // request.
  EXPECT_EQ(dev.word[0], 0x5A5A5A5Au);
  EXPECT_EQ(cl.fw_feature[0], 0x5A5A5A5Au);
  EXPECT_TRUE(manual);
  EXPECT_EQ(duty, 9u);
  EXPECT_EQ(speed, 1.5f);
}

TEST_F(Info, McbReadReturnsTheFieldTheDriverWrote) {
  drv.answer = [](unsigned long, void* arg) {
    // The register value comes back in the record that carried the address, so one request both
    // sends and receives.
    static_cast<pdd_mcb_reg_t*>(arg)->value = 0xCAFE;
    return 0;
  };
  EXPECT_EQ(pcie_dma_mcb_read(h, 0x300), 0xCAFEu);
}

TEST_F(Info, FanStateConversions) {
  struct row {
    std::uint32_t manual, duty, period;
    std::int32_t temp;
    bool manual_out;
    float speed, temperature;
  };
  // Speed is 1e9 divided by the period, so 10000000 gives 100; temperature arrives in tenths, so
  // 455 gives 45.5 and -55 gives -5.5. Any nonzero manual word counts as true, as the 7 shows.
  const row rows[] = {
      {1, 70, 10000000, 455, true, 100.0f, 45.5f},
      {0, 40, 0, -55, false, INFINITY, -5.5f},  // a period of 0 is an infinite speed, not a failure
      {7, 0, 0xFFFFFFFF, 0, true, float(1e9 / 4294967295.0), 0.0f},
  };
  for (const auto& r : rows) {
    drv.answer = [r](unsigned long, void* arg) {
      // The second word, 0xDEAD, belongs to none of the four outputs and would stand out if it
      // were used for one.
      auto* s = static_cast<pdd_fan_state_t*>(arg);
      *s = pdd_fan_state_t{r.manual, 0xDEAD, r.duty, r.period, r.temp};
      return 0;
    };
    bool manual = false;
    std::uint32_t duty = 0;
    float speed = 0, temp = 0;
    ASSERT_TRUE(pcie_get_fan_manage_state(h, &manual, &duty, &speed, &temp));
    EXPECT_EQ(manual, r.manual_out);
    EXPECT_EQ(duty, r.duty);
    EXPECT_FLOAT_EQ(speed, r.speed);
    EXPECT_FLOAT_EQ(temp, r.temperature);
  }
}

using Dma = card_fixture;

TEST_F(Dma, GetBufAfterCancelReturnsMinus4AndKeepsTheIndex) {
  drv.answer = [](unsigned long, void*) { return EINTR; };
  std::uint32_t index = 42;
  // The errno value is returned negated: EINTR is 4 and ETIMEDOUT is 110 on Linux.
  EXPECT_EQ(pcie_dma_get_buf(h, 0, &index, 10000), -4);
  EXPECT_EQ(index, 42u);
  drv.answer = [](unsigned long, void*) { return ETIMEDOUT; };
  EXPECT_EQ(pcie_dma_get_buf(h, 0, &index, 10), -110);
  drv.answer = [](unsigned long, void* arg) {
    static_cast<pdd_buf_wait_t*>(arg)->index = 6;
    return 0;
  };
  EXPECT_EQ(pcie_dma_get_buf(h, 0, &index, 10), 0);
  // The index is replaced only now that the driver answered 0; both failures before it left 42 in
  // place.
  EXPECT_EQ(index, 6u);
}

TEST_F(Dma, AnnounceBuf2ReportsTheDriversIndexOnlyOnSuccess) {
  std::uint8_t buf[16];
  std::uint32_t index = 99;
  drv.answer = [](unsigned long, void* arg) {
    static_cast<pdd_announce_buf_t*>(arg)->index = 3;
    return 0;
  };
  ASSERT_TRUE(pio_announce_buf2(h, 0, nullptr, buf, sizeof buf, &index));
  EXPECT_EQ(index, 3u);
  drv.answer = [](unsigned long, void* arg) {
    // The record is changed and then refused, so a library that copied the index before checking
    // the result would hand out 4 instead of leaving 99.
    static_cast<pdd_announce_buf_t*>(arg)->index = 4;
    return ENOMEM;
  };
  index = 99;
  CaptureStderr();
  EXPECT_FALSE(pio_announce_buf2(h, 0, nullptr, buf, sizeof buf, &index));
  EXPECT_NE(GetCapturedStderr().find("announce buf"), std::string::npos);
  EXPECT_EQ(index, 99u);
}

TEST_F(Dma, ResultConventions) {
  EXPECT_EQ(pcie_dma_enable_extint(h, 1), 0);
  EXPECT_EQ(pcie_dma_disable_extint(h, 1), 0);
  EXPECT_EQ(pcie_wait_stream(h, 0, 5), 0);
  drv.answer = [](unsigned long, void*) { return EIO; };
  CaptureStderr();
  EXPECT_EQ(pcie_dma_enable_extint(h, 1), -1);
  EXPECT_EQ(pcie_dma_disable_extint(h, 1), -1);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("enable intr"), std::string::npos);
  EXPECT_NE(err.find("disable intr"), std::string::npos);
  // Earlier refusals also set EIO, so errno is cleared to make sure the value comes from this
  // wait.
  errno = 0;
  EXPECT_EQ(pcie_wait_extint(h, 0, 5), -1);
  EXPECT_EQ(errno, EIO);
  // Capturing starts again after the wait, so the empty text covers just the stop and the cancel.
  CaptureStderr();
  EXPECT_FALSE(pcie_dma_stop(h, 0));  // refused quietly
  pcie_cancel_stream(h, 0);
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
