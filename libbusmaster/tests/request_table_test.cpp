// The driver's request list: every request value, and the record every
// exported function sends with it.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_driver.hpp"

namespace {

// Pins down the binary interface to the driver in two tables. The first lists request numbers as
// literals and compares them with the library's constants; the second pairs each library call with
// the request and record it must produce. The second test runs its rows through one handle on one
// fake, which stores a copy of the record, and the row's check unpacks that copy. A change to a
// structure, constant or argument order therefore shows up under the name or number of its row.
struct request_row {
  unsigned nr;
  std::uint32_t value;  // as the driver's request list gives it
  unsigned dir;         // 0 none, 1 write, 2 read, 3 both
  unsigned size;
  unsigned long defined;  // the library's constant
};

// The values are written out instead of being built from the constants, so an altered constant
// cannot agree with itself. In 0xC00C5006 the top two bits give direction 3, the next fourteen
// give 12 bytes, then come 0x50 and number 6. The numbers have gaps, for example at 2, 7 and 16,
// so a row's position is not its number.
const request_row kRequests[] = {
    {0, 0x40045000, 1, 4, PDD_REQ_DMA_START},        {1, 0x40045001, 1, 4, PDD_REQ_DMA_STOP},
    {3, 0x40085003, 1, 8, PDD_REQ_MCB_WRITE},        {4, 0xC0085004, 3, 8, PDD_REQ_MCB_READ},
    {5, 0x40085005, 1, 8, PDD_REQ_ADD_BUF},          {6, 0xC00C5006, 3, 12, PDD_REQ_GET_BUF},
    {8, 0x40205008, 1, 32, PDD_REQ_MCB_BURST},       {9, 0x81605009, 2, 352, PDD_REQ_CHANNEL_INFO},
    {10, 0x8028500A, 2, 40, PDD_REQ_DEVICE_INFO},    {11, 0x4004500B, 1, 4, PDD_REQ_FAN_MANUAL},
    {12, 0x0000500C, 0, 0, PDD_REQ_FAN_AUTO},        {13, 0x8014500D, 2, 20, PDD_REQ_FAN_STATE},
    {14, 0x4004500E, 1, 4, PDD_REQ_ENABLE_EXTINT},   {15, 0x4004500F, 1, 4, PDD_REQ_DISABLE_EXTINT},
    {17, 0xC0085011, 3, 8, PDD_REQ_RTDEV_CREATE},    {18, 0x40045012, 1, 4, PDD_REQ_RTDEV_DESTROY},
    {19, 0x40105013, 1, 16, PDD_REQ_FLASH_WRITE},    {20, 0xC0105014, 3, 16, PDD_REQ_FLASH_READ},
    {21, 0x40105015, 1, 16, PDD_REQ_FIRMWARE_WRITE}, {22, 0xC0105016, 3, 16, PDD_REQ_FIRMWARE_READ},
    {23, 0x40105017, 1, 16, PDD_REQ_BOOT_WRITE},     {24, 0xC0105018, 3, 16, PDD_REQ_BOOT_READ},
    {30, 0x4010501E, 1, 16, PDD_REQ_WAIT},           {31, 0x4008501F, 1, 8, PDD_REQ_CANCEL},
    {32, 0x40085020, 1, 8, PDD_REQ_CLEAR_CANCEL},    {33, 0x80305021, 2, 48, PDD_REQ_CL_INFO},
    {34, 0x80185022, 2, 24, PDD_REQ_PCIE_INFO},      {35, 0xC0305023, 3, 48, PDD_REQ_ANNOUNCE_BUF},
    {36, 0x40085024, 1, 8, PDD_REQ_REVOKE_BUF},
};

TEST(RequestTable, ValuesMatchTheDriverList) {
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.nr);
    EXPECT_EQ(r.defined, r.value);
    // From here on the row is checked against itself: the literal is taken apart and must agree
    // with the number, size and direction typed beside it.
    EXPECT_EQ(r.value & 0xFF, r.nr);
    EXPECT_EQ((r.value >> 8) & 0xFF, 0x50u);
    EXPECT_EQ((r.value >> 16) & 0x3FFF, r.size);
    // The value is 32 bits wide, so the shift leaves just the two direction bits: 0x81605009 gives
    // 2.
    EXPECT_EQ(r.value >> 30, r.dir);
  }
}

using call = fake_driver::call;

// One library call and what it must send. The check runs on the fake's stored copy after invoke
// has returned, so locals used as outputs inside invoke may already be gone.
struct function_row {
  const char* name;
  std::function<void(pdd_hdl)> invoke;
  unsigned long request;
  std::function<void(const call&)> check;
};

// Unlike the fake's own record(), this also requires the exact size. The mismatch is reported
// without stopping, so the copy is still limited to the shorter length and the rest of the result
// stays zero.
template <class T>
T as(const call& c) {
  T t{};
  EXPECT_EQ(c.record.size(), sizeof t);
  std::memcpy(&t, c.record.data(), std::min(sizeof t, c.record.size()));
  return t;
}

std::uint32_t u32(const call& c) { return as<std::uint32_t>(c); }
std::uint64_t u64(const call& c) { return as<std::uint64_t>(c); }

// The fake copies the record but does not follow the pointer inside it, so the contents do not
// matter, only the address. The longest length passed with it is 64, its full size.
std::uint8_t g_data[64];
// Records carry the buffer address as a 64-bit integer, so the pointer is converted once for the
// comparisons.
const std::uint64_t kData = reinterpret_cast<std::uintptr_t>(g_data);

// Builds the row for one burst function. The width, mode and direction are not arguments of the
// call; each function fixes them itself, and the row states which ones are expected. The lambdas
// copy their values because they run long after this function has returned.
function_row burst_row(const char* name, bool (*fn)(pdd_hdl, uint32_t, void*, uint32_t), std::uint32_t dir,
                       std::uint32_t mode, std::uint32_t width) {
  return {name, [fn](pdd_hdl h) { fn(h, 0x1234, g_data, 7); }, PDD_REQ_MCB_BURST,
          [=](const call& c) {
            const auto r = as<pdd_mcb_burst_t>(c);
            EXPECT_EQ(r.direction, dir);
            EXPECT_EQ(r.address_mode, mode);
            // The caller's address counts 32-bit registers whatever the unit width, so 0x1234
            // becomes byte address 0x48D0 for the 8-bit and 16-bit calls too.
            EXPECT_EQ(r.byte_address, 0x1234u * 4);
            EXPECT_EQ(r.unit_width, width);
            // The count stays in units and is not turned into bytes: 7 is sent for a width of 4 as
            // well as for a width of 1.
            EXPECT_EQ(r.count, 7u);
            EXPECT_EQ(r.data, kData);
          }};
}

// Handles the functions that take a writable buffer, which here are the reads. The overload is
// picked by the exact function type, as a pointer to a function taking void* does not convert to
// one taking const void*.
function_row mem_row(const char* name, bool (*fn)(pdd_hdl, uint32_t, uint32_t, void*), unsigned long req) {
  return {name, [fn](pdd_hdl h) { fn(h, 0x100, 32, g_data); }, req,
          [](const call& c) {
            const auto r = as<pdd_mem_xfer_t>(c);
            // The offset goes out unchanged, without the factor of 4 that register addresses get.
            EXPECT_EQ(r.offset, 0x100u);
            EXPECT_EQ(r.length, 32u);
            EXPECT_EQ(r.data, kData);
          }};
}

// The same row for functions that take a const buffer. Passing a function with the wrong constness
// for its direction would still compile, as the request given beside it decides what is expected.
function_row mem_row(const char* name, bool (*fn)(pdd_hdl, uint32_t, uint32_t, const void*), unsigned long req) {
  return {name, [fn](pdd_hdl h) { fn(h, 0x100, 32, g_data); }, req,
          [](const call& c) {
            const auto r = as<pdd_mem_xfer_t>(c);
            EXPECT_EQ(r.offset, 0x100u);
            EXPECT_EQ(r.length, 32u);
            EXPECT_EQ(r.data, kData);
          }};
}

TEST(RequestTable, EveryFunctionSendsItsRequestAndRecord) {
  // Two rows capture this by reference, so it has to stay in scope while the rows are invoked.
  const pio_buf_fmt fmt{640, 480, 640, 640, 9};
  const std::vector<function_row> rows = {
      {"pcie_dma_start", [](pdd_hdl h) { pcie_dma_start(h, 3); }, PDD_REQ_DMA_START,
       [](const call& c) { EXPECT_EQ(u32(c), 3u); }},
      {"pcie_dma_stop", [](pdd_hdl h) { pcie_dma_stop(h, 2); }, PDD_REQ_DMA_STOP,
       [](const call& c) { EXPECT_EQ(u32(c), 2u); }},
      {"pcie_dma_mcb_write", [](pdd_hdl h) { pcie_dma_mcb_write(h, 0x300, 170); }, PDD_REQ_MCB_WRITE,
       [](const call& c) {
         const auto r = as<pdd_mcb_reg_t>(c);
         // Register 0x300 times 4 gives 0xC00.
         EXPECT_EQ(r.byte_address, 0xC00u);
         EXPECT_EQ(r.value, 170u);
       }},
      {"pcie_dma_mcb_read", [](pdd_hdl h) { pcie_dma_mcb_read(h, 0x1001); }, PDD_REQ_MCB_READ,
       [](const call& c) {
         const auto r = as<pdd_mcb_reg_t>(c);
         EXPECT_EQ(r.byte_address, 0x4004u);
         // The value field is sent as zero and is filled by the driver's answer; the default
         // answer leaves it alone.
         EXPECT_EQ(r.value, 0u);
       }},
      {"pcie_dma_add_buf", [](pdd_hdl h) { pcie_dma_add_buf(h, 1, 9); }, PDD_REQ_ADD_BUF,
       [](const call& c) {
         const auto r = as<pdd_buf_ref_t>(c);
         EXPECT_EQ(r.channel, 1u);
         EXPECT_EQ(r.index, 9u);
       }},
      {"pcie_dma_get_buf",
       [](pdd_hdl h) {
         // A real variable is needed, since a null index is refused before any request is made.
         std::uint32_t i = 0;
         pcie_dma_get_buf(h, 2, &i, 10000);
       },
       PDD_REQ_GET_BUF,
       [](const call& c) {
         const auto r = as<pdd_buf_wait_t>(c);
         EXPECT_EQ(r.channel, 2u);
         // The timeout is passed on without scaling.
         EXPECT_EQ(r.timeout, 10000u);
       }},
      burst_row("pcie_mcb_bfixed_wr32", pcie_mcb_bfixed_wr32, 1, 0, 4),
      burst_row("pcie_mcb_bfixed_rd32", pcie_mcb_bfixed_rd32, 0, 0, 4),
      burst_row("pcie_mcb_bfixed_wr16", pcie_mcb_bfixed_wr16, 1, 0, 2),
      burst_row("pcie_mcb_bfixed_rd16", pcie_mcb_bfixed_rd16, 0, 0, 2),
      burst_row("pcie_mcb_bfixed_wr8", pcie_mcb_bfixed_wr8, 1, 0, 1),
      burst_row("pcie_mcb_bfixed_rd8", pcie_mcb_bfixed_rd8, 0, 0, 1),
      burst_row("pcie_mcb_binc_wr32", pcie_mcb_binc_wr32, 1, 1, 4),
      burst_row("pcie_mcb_binc_rd32", pcie_mcb_binc_rd32, 0, 1, 4),
      burst_row("pcie_mcb_binc_wr16", pcie_mcb_binc_wr16, 1, 1, 2),
      burst_row("pcie_mcb_binc_rd16", pcie_mcb_binc_rd16, 0, 1, 2),
      burst_row("pcie_mcb_binc_wr8", pcie_mcb_binc_wr8, 1, 1, 1),
      burst_row("pcie_mcb_binc_rd8", pcie_mcb_binc_rd8, 0, 1, 1),
      {"pcie_get_channel_info",
       [](pdd_hdl h) {
         // The driver fills this record, so the row checks its size and not its contents.
         pdd_channel_info_t o{};
         pcie_get_channel_info(h, &o);
       },
       PDD_REQ_CHANNEL_INFO, [](const call& c) { EXPECT_EQ(c.record.size(), 352u); }},
      {"pcie_get_device_info",
       [](pdd_hdl h) {
         pdd_device_info_t o{};
         pcie_get_device_info(h, &o);
       },
       PDD_REQ_DEVICE_INFO, [](const call& c) { EXPECT_EQ(c.record.size(), 40u); }},
      {"pcie_set_fan_speed_manual", [](pdd_hdl h) { pcie_set_fan_speed_manual(h, 65); }, PDD_REQ_FAN_MANUAL,
       [](const call& c) { EXPECT_EQ(u32(c), 65u); }},
      {"pcie_set_fan_speed_atuo", [](pdd_hdl h) { pcie_set_fan_speed_atuo(h); }, PDD_REQ_FAN_AUTO,
       [](const call& c) { EXPECT_TRUE(c.record.empty()); }},
      {"pcie_get_fan_manage_state",
       [](pdd_hdl h) {
         bool m;
         std::uint32_t d;
         float s, t;
         pcie_get_fan_manage_state(h, &m, &d, &s, &t);
       },
       PDD_REQ_FAN_STATE, [](const call& c) { EXPECT_EQ(c.record.size(), 20u); }},
      {"pcie_dma_enable_extint", [](pdd_hdl h) { pcie_dma_enable_extint(h, 5); }, PDD_REQ_ENABLE_EXTINT,
       [](const call& c) { EXPECT_EQ(u32(c), 5u); }},
      {"pcie_dma_disable_extint", [](pdd_hdl h) { pcie_dma_disable_extint(h, 6); }, PDD_REQ_DISABLE_EXTINT,
       [](const call& c) { EXPECT_EQ(u32(c), 6u); }},
      {"pcie_rtdev_create", [](pdd_hdl h) { pcie_rtdev_create(h, 0xF, 2); }, PDD_REQ_RTDEV_CREATE,
       [](const call& c) {
         const auto r = as<pdd_rtdev_req_t>(c);
         // The call takes the link mask first and the device second, so the distinct values 0xF
         // and 2 reveal a swap.
         EXPECT_EQ(r.rtdev, 2u);
         EXPECT_EQ(r.link_mask, 0xFu);
       }},
      {"pcie_rtdev_destroy", [](pdd_hdl h) { pcie_rtdev_destroy(h, 2); }, PDD_REQ_RTDEV_DESTROY,
       [](const call& c) { EXPECT_EQ(u32(c), 2u); }},
      mem_row("pcie_flash_write", pcie_flash_write, PDD_REQ_FLASH_WRITE),
      mem_row("pcie_flash_read", pcie_flash_read, PDD_REQ_FLASH_READ),
      mem_row("pcie_firmware_write", pcie_firmware_write, PDD_REQ_FIRMWARE_WRITE),
      mem_row("pcie_firmware_read", pcie_firmware_read, PDD_REQ_FIRMWARE_READ),
      mem_row("pcie_boot_write", pcie_boot_write, PDD_REQ_BOOT_WRITE),
      mem_row("pcie_boot_read", pcie_boot_read, PDD_REQ_BOOT_READ),
      {"pcie_wait_stream", [](pdd_hdl h) { pcie_wait_stream(h, 3, 500); }, PDD_REQ_WAIT,
       [](const call& c) {
         const auto r = as<pdd_wait_t>(c);
         // Streams use the low half of the 64-bit mask, so stream 3 is bit 3.
         EXPECT_EQ(r.mask, 1ull << 3);
         EXPECT_EQ(r.timeout, 500u);
       }},
      {"pcie_wait_extint", [](pdd_hdl h) { pcie_wait_extint(h, 2, 7); }, PDD_REQ_WAIT,
       [](const call& c) {
         const auto r = as<pdd_wait_t>(c);
         // External interrupts share the wait request with streams but start at bit 32, so number
         // 2 becomes bit 34.
         EXPECT_EQ(r.mask, 1ull << 34);
         EXPECT_EQ(r.timeout, 7u);
       }},
      {"pcie_cancel_stream", [](pdd_hdl h) { pcie_cancel_stream(h, 1); }, PDD_REQ_CANCEL,
       [](const call& c) { EXPECT_EQ(u64(c), 1ull << 1); }},
      {"pcie_clear_cancel_stream", [](pdd_hdl h) { pcie_clear_cancel_stream(h, 1); }, PDD_REQ_CLEAR_CANCEL,
       [](const call& c) { EXPECT_EQ(u64(c), 1ull << 1); }},
      {"pcie_cancel_extint", [](pdd_hdl h) { pcie_cancel_extint(h, 0); }, PDD_REQ_CANCEL,
       [](const call& c) { EXPECT_EQ(u64(c), 1ull << 32); }},
      {"pcie_clear_cancel_extint", [](pdd_hdl h) { pcie_clear_cancel_extint(h, 4); }, PDD_REQ_CLEAR_CANCEL,
       [](const call& c) { EXPECT_EQ(u64(c), 1ull << 36); }},
      {"pcie_get_cl_info",
       [](pdd_hdl h) {
         pdd_cl_info_t o{};
         pcie_get_cl_info(h, &o);
       },
       PDD_REQ_CL_INFO, [](const call& c) { EXPECT_EQ(c.record.size(), 48u); }},
      {"pcie_get_pcie_info",
       [](pdd_hdl h) {
         pdd_pcie_info_t o{};
         pcie_get_pcie_info(h, &o);
       },
       PDD_REQ_PCIE_INFO, [](const call& c) { EXPECT_EQ(c.record.size(), 24u); }},
      {"pio_announce_buf", [&](pdd_hdl h) { pio_announce_buf(h, 1, &fmt, g_data, 64, 5); }, PDD_REQ_ANNOUNCE_BUF,
       [](const call& c) {
         const auto r = as<pdd_announce_buf_t>(c);
         EXPECT_EQ(r.channel, 1u);
         EXPECT_EQ(r.fmt.width, 640u);
         EXPECT_EQ(r.fmt.tap_geometry, 9u);
         EXPECT_EQ(r.address, kData);
         EXPECT_EQ(r.size, 64u);
         EXPECT_EQ(r.index, 5u);
       }},
      {"pio_announce_buf2",
       [&](pdd_hdl h) {
         // The 0 must not reach the driver: the record carries 0xFFFFFFFF, and the index the
         // driver writes there is what the caller receives.
         std::uint32_t i = 0;
         pio_announce_buf2(h, 1, &fmt, g_data, 64, &i);
       },
       PDD_REQ_ANNOUNCE_BUF, [](const call& c) { EXPECT_EQ(as<pdd_announce_buf_t>(c).index, 0xFFFFFFFFu); }},
      {"pio_revoke_buf", [](pdd_hdl h) { pio_revoke_buf(h, 1, 5); }, PDD_REQ_REVOKE_BUF,
       [](const call& c) {
         const auto r = as<pdd_buf_ref_t>(c);
         EXPECT_EQ(r.channel, 1u);
         EXPECT_EQ(r.index, 5u);
       }},
  };
  fake_driver drv;
  pdd_hdl h = open_fake(0);
  ASSERT_NE(h, nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake keeps adding to its list, so clearing it makes entry 0 belong to this row.
    drv.calls.clear();
    row.invoke(h);
    // Exactly one request is required, so a call that sends none or makes an extra one stops the
    // test before entry 0 is read.
    ASSERT_EQ(drv.calls.size(), 1u);
    EXPECT_EQ(drv.calls[0].request, row.request);
    row.check(drv.calls[0]);
  }
  pcie_dma_destroy(h);
}

// An empty burst is neither dropped nor refused by the library: one request goes out with count 0,
// and the result is the driver's.
TEST(RequestTable, BurstOfCountZeroIsSentAsItIs) {
  fake_driver drv;
  pdd_hdl h = open_fake(0);
  EXPECT_TRUE(pcie_mcb_binc_wr8(h, 0x10, g_data, 0));
  // Opening the handle adds to the list of paths and not to the calls, so the burst is the first
  // entry.
  ASSERT_EQ(drv.calls.size(), 1u);
  EXPECT_EQ(as<pdd_mcb_burst_t>(drv.calls[0]).count, 0u);
  pcie_dma_destroy(h);
}

}  // namespace
