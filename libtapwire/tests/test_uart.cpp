// Card UART driver and windowed register access on a scripted bus.
#include <chrono>
#include <gtest/gtest.h>

#include "fake_bus.hpp"
#include "tapwire/cl_time.h"
#include "tapwire/cl_uart.h"

// Drives the UART and register-window calls against a scripted bus that logs register writes and
// supplies FIFO contents, so addresses, values and their order can be compared without a card. The
// fixture resets the shared fake bus before each test; a test scripts it through bus(), makes the
// call and reads the log back. The time test at the end stands outside the fixture and needs
// sleeps that really take time.
class Uart : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  fake::bus& bus() { return fake::current(); }
};

TEST_F(Uart, Divisors) {
  // The values equal 50,000,000 / baud, truncated, less 1: 115200 gives 434 - 1 = 433. A rate of 0
  // yields 0 instead of a division by zero.
  EXPECT_EQ(pcie_uart_divisor(9600), 5207u);
  EXPECT_EQ(pcie_uart_divisor(115200), 433u);
  EXPECT_EQ(pcie_uart_divisor(921600), 53u);
  EXPECT_EQ(pcie_uart_divisor(0), 0u);
}

TEST_F(Uart, OpenProgramsThePortInOrderAndCloseReleasesIt) {
  pcie_uart u;
  pcie_uart_init(&u, fake::handle(), 2, 115200, 0);
  ASSERT_EQ(pcie_uart_open(&u), 0);
  ASSERT_EQ(bus().rtdevs.size(), 1u);
  EXPECT_EQ(bus().rtdevs[0], std::make_pair(2u, 4u));
  // Address and value pairs in the exact order written, so reordering the set-up in the driver
  // fails here; 433 is the divisor for 115200.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expect = {{0x2011, 433}, {0x2012, 0}, {0x2018, 50000},
                                                                       {0x2130, 0},   {0x2010, 3}, {0x2017, 0}};
  EXPECT_EQ(bus().writes, expect);
  // Drops the log of the open, so that the next comparison sees the closing writes alone.
  bus().writes.clear();
  EXPECT_EQ(pcie_uart_close(&u), 0);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> closing = {{0x2130, 3}, {0x2017, 1}};
  EXPECT_EQ(bus().writes, closing);
  EXPECT_EQ(bus().rtdevs_destroyed, std::vector<std::uint32_t>{2});
}

TEST_F(Uart, RefusedClaimTouchesNothing) {
  bus().rtdev_ok = false;
  pcie_uart u;
  pcie_uart_init(&u, fake::handle(), 0, 9600, 0);
  EXPECT_EQ(pcie_uart_open(&u), -5);
  EXPECT_TRUE(bus().writes.empty());
}

TEST_F(Uart, WriteTakesWhatTheFifoReportsPassByPass) {
  pcie_uart u;
  pcie_uart_init(&u, fake::handle(), 0, 115200, 0);
  // Two passes are needed: 4 bytes fit in the first, the other 6 in the second.
  bus().uart[0].tx_free_script = {4, 6};
  const std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::uint32_t done = 99;
  EXPECT_EQ(pcie_uart_write(&u, data, 10, 1000, &done), 0);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(bus().uart[0].tx, std::vector<std::uint8_t>(data, data + 10));
}

TEST_F(Uart, ReadTimesOutShortAndTimeoutZeroMakesOnePass) {
  pcie_uart u;
  pcie_uart_init(&u, fake::handle(), 1, 115200, 0);
  std::uint8_t buf[8];
  std::uint32_t done = 99;
  // A short read still returns 0, so callers have to compare the done count with the length they
  // asked for.
  EXPECT_EQ(pcie_uart_read(&u, buf, 8, 0, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(bus().uart[1].count_reads, 1u);
  bus().uart[1].rx = {7, 8, 9};
  EXPECT_EQ(pcie_uart_read(&u, buf, 8, 5, &done), 0);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[2], 9);
}

TEST_F(Uart, SmallOperationsUseThePortWindow) {
  pcie_uart u;
  pcie_uart_init(&u, fake::handle(), 2, 9600, 0);
  pcie_uart_flush_rx(&u);
  EXPECT_EQ(bus().last_write(0x2010), 2u);
  pcie_uart_set_buad_rate(&u, 921600);
  EXPECT_EQ(u.baud, 921600u);
  EXPECT_EQ(bus().last_write(0x2011), 53u);
  pcie_uart_link_mode(&u, 5);
  EXPECT_EQ(bus().last_write(0x2130), 5u);
  // Ports lie 0x800 apart, so port 2 finds this register at 0x117 + 0x1000 = 0x1117.
  bus().regs[0x117 + 2 * 0x800] = 42;
  std::uint32_t n = 0;
  pcie_uart_get_port_num(&u, &n);
  EXPECT_EQ(n, 42u);
  bus().uart[2].rx = {1, 2, 3};
  pcie_uart_check_rx_num(&u, &n);
  EXPECT_EQ(n, 3u);
}

TEST_F(Uart, LinkAndChannelWindows) {
  cl_mcb_ref ref{fake::handle(), 1, 1};
  struct c {
    std::uint32_t in, out;
  } cases[] = {{0x1200, 0x1A00}, {0x1000, 0x1800}, {0x17FF, 0x1FFF}, {0x21, 0x31}, {0x20, 0x30},
               {0x2F, 0x3F},     {0x300, 0x300},   {0x1800, 0x1800}, {0x1F, 0x1F}};
  for (const auto& t : cases) {
    EXPECT_EQ(card_mcb_address(&ref, t.in), t.out) << std::hex << t.in;
    card_mcb_write(&ref, t.in, 7);
    EXPECT_EQ(bus().writes.back().first, t.out);
  }
  bus().regs[0x1A00] = 0x55;
  EXPECT_EQ(card_mcb_read(&ref, 0x1200), 0x55u);
  // A null ref reads as 0 and refuses writes; the unchanged count shows that the read never
  // reached the bus.
  const std::size_t reads = bus().reads.size();
  EXPECT_EQ(card_mcb_read(nullptr, 0x1200), 0u);
  EXPECT_FALSE(card_mcb_write(nullptr, 0x1200, 1));
  EXPECT_EQ(bus().reads.size(), reads);
}

TEST(Time, MonotonicAndSleeps) {
  // The millisecond count may be a coarse tick (Windows), so it is checked to move, and the sleep is
  // timed with the steady clock.
  const std::uint64_t a = ts_ms();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(msleep(2), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
  std::uint64_t b = ts_ms();
  // Bounded to 100 sleeps, so a stuck clock fails the test instead of hanging it.
  for (int i = 0; i < 100 && b == a; ++i) {
    msleep(1);
    b = ts_ms();
  }
  EXPECT_GT(b, a);
  EXPECT_EQ(msleep(0), 0);
}
