// The handle table: reference counts, the master request and bad handles.
#include <gtest/gtest.h>

#include <ztlog/log.hpp>

#include "busmaster/bm_log.hpp"
#include "fake_driver.hpp"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Exercises creating and destroying handles against the fake driver, then the refusal of null
// arguments. Tests preset the output handle to 0x1 where a failed create must overwrite it with
// null, and read the fake's counters to see whether the driver was reached. Handles for one index
// share a single open file, so each successful create needs its own destroy before the file is
// closed. Index 128 is the first one past the limit.
TEST(Handles, IndexAbove127IsRefusedWithoutOpening) {
  fake_driver drv;
  pdd_hdl h = reinterpret_cast<pdd_hdl>(0x1);
  CaptureStderr();
  EXPECT_FALSE(pcie_dma_create_with_index(&h, 128, true));
  EXPECT_NE(GetCapturedStderr(), "");
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(drv.opened.empty());
}

// The second create says so in the loader's log; a library prints nothing on standard output.
TEST(Handles, SecondCreateSharesTheFileUntilTheLastDestroy) {
  ztlog::start_backend();
  auto lines = ztlog::memory_sink(0, "busmaster_handles");
  // Installed before the first create, so the single line expected below also shows that the first
  // create logged nothing to this sink.
  busmaster::set_logger(ztlog::create_or_get_logger("busmaster_handles", {lines}));
  fake_driver drv;
  pdd_hdl a = nullptr, b = nullptr;
  ASSERT_TRUE(pcie_dma_create_with_index(&a, 7, true));
  EXPECT_EQ(drv.opened, std::vector<std::string>{"/dev/pcie_dma7"});
  EXPECT_EQ(drv.writes, 1);
  CaptureStdout();
  ASSERT_TRUE(pcie_dma_create_with_index(&b, 7, true));
  EXPECT_EQ(GetCapturedStdout(), "");
  // Lines pass through the logging backend, so they are flushed before being read.
  ztlog::flush();
  const std::vector<std::string> logged = lines->lines();
  busmaster::set_logger(nullptr);
  ztlog::stop_backend();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("[BML]device 7 created already!"), std::string::npos) << logged[0];
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refs, 2);
  EXPECT_EQ(drv.opened.size(), 1u);
  EXPECT_EQ(drv.writes, 1);  // master mode only on the first open

  pcie_dma_destroy(a);
  // Two creates gave a count of 2; the first destroy only lowers it to 1 and the file stays open.
  EXPECT_EQ(drv.closes, 0);
  pcie_dma_destroy(b);
  EXPECT_EQ(drv.closes, 1);

  pdd_hdl c = nullptr;  // the slot is empty again: a new open
  ASSERT_TRUE(pcie_dma_create_with_index(&c, 7, false));
  EXPECT_EQ(drv.opened.size(), 2u);
  pcie_dma_destroy(c);
}

TEST(Handles, MasterWriteAnsweredWithOneFailsAndCloses) {
  // Success for this write is a result of 0, so a positive 1 is refused just like -1.
  for (ssize_t answer : {ssize_t(1), ssize_t(-1)}) {
    fake_driver drv;
    drv.write_result = answer;
    pdd_hdl h = reinterpret_cast<pdd_hdl>(0x1);
    CaptureStderr();
    EXPECT_FALSE(pcie_dma_create_with_index(&h, 0, true));
    EXPECT_NE(GetCapturedStderr().find("set as master failed!"), std::string::npos);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(drv.closes, 1);
    pdd_hdl again = nullptr;  // nothing was kept in the table
    // The same fake is still live, so without this reset the second create would be refused as
    // well.
    drv.write_result = 0;
    ASSERT_TRUE(pcie_dma_create_with_index(&again, 0, true));
    EXPECT_EQ(again->refs, 1);
    pcie_dma_destroy(again);
  }
}

TEST(Handles, FailedOpenLeavesNullAndNoSlot) {
  fake_driver drv;
  drv.open_fails = true;
  pdd_hdl h = reinterpret_cast<pdd_hdl>(0x1);
  EXPECT_FALSE(pcie_dma_create(&h));
  EXPECT_EQ(h, nullptr);
  // The fake lists the path before it fails, which shows that the plain create uses index 0.
  EXPECT_EQ(drv.opened, std::vector<std::string>{"/dev/pcie_dma0"});
  EXPECT_EQ(drv.writes, 0);
}

TEST(Handles, DestroyOfNullOrForeignHandleDoesNothing) {
  fake_driver drv;
  pcie_dma_destroy(nullptr);
  pcie_dma_device foreign{5, 3, 1};
  CaptureStderr();
  pcie_dma_destroy(&foreign);
  EXPECT_NE(GetCapturedStderr(), "");
  // The count would have dropped to 0 had the object been treated as a real handle.
  EXPECT_EQ(foreign.refs, 1);
  EXPECT_EQ(drv.closes, 0);
}

TEST(Handles, NullHandleGivesTheFailureResultAndALine) {
  fake_driver drv;
  // The starting values differ from what a read would plausibly give, so a stray write to idx or
  // manual shows up at the end.
  std::uint32_t idx = 77;
  bool manual = true;
  std::uint32_t duty = 5;
  float speed = 1, temp = 2;
  pdd_device_info_t dev{};
  CaptureStderr();
  EXPECT_FALSE(pcie_dma_mcb_write(nullptr, 1, 2));
  EXPECT_EQ(pcie_dma_mcb_read(nullptr, 1), 0u);
  EXPECT_FALSE(pcie_mcb_binc_rd32(nullptr, 1, &idx, 1));
  EXPECT_FALSE(pcie_get_device_info(nullptr, &dev));
  EXPECT_FALSE(pcie_get_fan_manage_state(nullptr, &manual, &duty, &speed, &temp));
  // This call reports a negative errno value, whereas the others around it answer false, 0 or -1.
  EXPECT_EQ(pcie_dma_get_buf(nullptr, 0, &idx, 10), -EBADF);
  EXPECT_EQ(pcie_dma_enable_extint(nullptr, 0), -1);
  EXPECT_LT(pcie_wait_stream(nullptr, 0, 10), 0);
  pcie_cancel_stream(nullptr, 0);
  EXPECT_FALSE(pcie_dma_stop(nullptr, 0));
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("pcie_dma_mcb_read: null handle"), std::string::npos);
  EXPECT_NE(err.find("pcie_cancel_stream: null handle"), std::string::npos);
  EXPECT_EQ(idx, 77u);
  EXPECT_TRUE(manual);
  EXPECT_TRUE(drv.calls.empty());
}

TEST(Handles, NullOutputsAreRefusedBeforeTheDriver) {
  fake_driver drv;
  pdd_hdl h = open_fake();
  CaptureStderr();
  EXPECT_FALSE(pcie_get_channel_info(h, nullptr));
  // The handle itself serves as a non-null buffer address; a null format is accepted elsewhere, so
  // the null index pointer is what gets refused.
  EXPECT_FALSE(pio_announce_buf2(h, 0, nullptr, h, 16, nullptr));
  EXPECT_EQ(pcie_dma_get_buf(h, 0, nullptr, 1), -EINVAL);
  EXPECT_FALSE(pcie_dma_create_with_index(nullptr, 0, false));
  EXPECT_NE(GetCapturedStderr(), "");
  EXPECT_TRUE(drv.calls.empty());
  pcie_dma_destroy(h);
}

TEST(Handles, LibraryVersion) { EXPECT_EQ(pcie_dma_lib_version(), 0x01020000u); }
