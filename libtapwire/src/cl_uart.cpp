// Card UART driver and windowed link/channel register access.
#include "tapwire/cl_uart.h"

#include <algorithm>
#include <cstring>

#include "tapwire/cl_time.h"

namespace {

// Each port has its own register block. The register and data helpers below add this offset
// themselves, so callers pass the plain register number.
std::uint32_t port_reg(const pcie_uart* u, std::uint32_t reg) { return reg + u->port * UART_PORT_STRIDE; }

// One pass-polling transfer loop shared by write and read.
template <typename Move>
int uart_transfer(pcie_uart* u, std::uint32_t count_reg, std::uint32_t n, std::uint32_t timeout_ms, std::uint32_t* done,
                  Move move) {
  std::uint32_t sent = 0;
  if (done) *done = 0;
  // A zero return does not mean that everything was moved, since a missing card and a timeout
  // return it too. Callers must compare *done with the requested size.
  if (!u || !u->card) return 0;
  const std::uint64_t start = ts_ms();
  std::uint32_t remaining = n;
  for (;;) {
    std::uint32_t count = 0;
    pcie_uart_mcb_read_reg(u, count_reg, &count);
    // Moves no more than the device reports, which is free space when sending and waiting bytes
    // when receiving. With 10 bytes left and a count of 4, this pass moves 4 and leaves 6.
    std::uint32_t k = std::min(count, remaining);
    if (k > 0) move(sent, k);
    sent += k;
    remaining -= k;
    if (done) *done = sent;
    if (remaining == 0) return 0;
    // Tested after the move, so even a timeout of 0 makes one attempt.
    if (ts_ms() - start >= timeout_ms) return 0;
    msleep(1);
  }
}

}  // namespace

extern "C" {

// The register takes the clock ratio minus one; a baud of 0 gives divisor 0 instead of a division
// by zero.
std::uint32_t pcie_uart_divisor(std::uint32_t baud) { return baud ? UART_CLOCK_HZ / baud - 1 : 0; }

bool pcie_uart_mcb_write_reg(pcie_uart* u, std::uint32_t reg, std::uint32_t value) {
  if (!u) return false;
  return pcie_mcb_bfixed_wr32(u->card, port_reg(u, reg), &value, 1);
}

bool pcie_uart_mcb_read_reg(pcie_uart* u, std::uint32_t reg, std::uint32_t* out) {
  if (!u || !out) return false;
  return pcie_mcb_bfixed_rd32(u->card, port_reg(u, reg), out, 1);
}

bool pcie_uart_mcb_write_data(pcie_uart* u, std::uint32_t reg, const void* data, std::uint32_t n) {
  if (!u) return false;
  return pcie_mcb_bfixed_wr8(u->card, port_reg(u, reg), const_cast<void*>(data), n);
}

bool pcie_uart_mcb_read_data(pcie_uart* u, std::uint32_t reg, void* data, std::uint32_t n) {
  if (!u) return false;
  return pcie_mcb_bfixed_rd8(u->card, port_reg(u, reg), data, n);
}

// Only records the settings. The hardware sees them when pcie_uart_open writes the divisor and
// parameter registers.
int pcie_uart_init(pcie_uart* u, pdd_hdl card, std::uint32_t port, std::uint32_t baud, std::uint32_t param) {
  if (!u) return -1;
  std::memset(u, 0, sizeof *u);
  u->card = card;
  u->port = port;
  u->baud = baud;
  u->param = param;
  return 0;
}

int pcie_uart_open(pcie_uart* u) {
  if (!u || !u->card) return -5;
  // The device must exist before the port is set up, and a failure here leaves the registers
  // unwritten. Masking the port with 31 keeps the shift within 32 bits.
  if (!pcie_rtdev_create(u->card, 1u << (u->port & 31), u->port)) return -5;
  pcie_uart_mcb_write_reg(u, UART_REG_DIVISOR, pcie_uart_divisor(u->baud));
  pcie_uart_mcb_write_reg(u, UART_REG_PARAM, u->param);
  pcie_uart_mcb_write_reg(u, UART_REG_TIMING, UART_TIMING_AT_OPEN);
  pcie_uart_mcb_write_reg(u, UART_REG_LINK_MODE, UART_LINK_MODE_OPEN);
  pcie_uart_mcb_write_reg(u, UART_REG_CONTROL, UART_CONTROL_OPEN);
  // Marked open last, once rate, parameters, timing and modes have been written.
  pcie_uart_mcb_write_reg(u, UART_REG_CLOSE, UART_OPENED);
  return 0;
}

// Undoes the open: link mode and open mark are reset before the device is destroyed. Closing a
// null or cardless UART counts as success.
int pcie_uart_close(pcie_uart* u) {
  if (!u || !u->card) return 0;
  pcie_uart_mcb_write_reg(u, UART_REG_LINK_MODE, UART_LINK_MODE_CLOSED);
  pcie_uart_mcb_write_reg(u, UART_REG_CLOSE, UART_CLOSED);
  pcie_rtdev_destroy(u->card, u->port);
  return 0;
}

int pcie_uart_set_buad_rate(pcie_uart* u, std::uint32_t baud) {
  if (!u) return -1;
  // Remembered as well as written, so a later open programs the same rate.
  u->baud = baud;
  pcie_uart_mcb_write_reg(u, UART_REG_DIVISOR, pcie_uart_divisor(baud));
  return 0;
}

int pcie_uart_get_port_num(pcie_uart* u, std::uint32_t* out) {
  if (!u || !out) return -1;
  pcie_uart_mcb_read_reg(u, UART_REG_PORT_NUM, out);
  return 0;
}

int pcie_uart_write(pcie_uart* u, const void* data, std::uint32_t n, std::uint32_t timeout_ms, std::uint32_t* done) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The offset grows with each pass, so a send split over several passes continues where the last
  // one stopped.
  return uart_transfer(u, UART_REG_TX_FREE, n, timeout_ms, done, [&](std::uint32_t off, std::uint32_t k) {
    pcie_uart_mcb_write_data(u, UART_REG_TX_FIFO, bytes + off, k);
  });
}

int pcie_uart_read(pcie_uart* u, void* data, std::uint32_t n, std::uint32_t timeout_ms, std::uint32_t* done) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  // The caller's buffer must hold n bytes; on a timeout only the first *done of them are filled.
  return uart_transfer(u, UART_REG_RX_COUNT, n, timeout_ms, done, [&](std::uint32_t off, std::uint32_t k) {
    pcie_uart_mcb_read_data(u, UART_REG_RX_FIFO, bytes + off, k);
  });
}

int pcie_uart_flush_rx(pcie_uart* u) {
  if (!u) return -1;
  pcie_uart_mcb_write_reg(u, UART_REG_CONTROL, UART_CONTROL_FLUSH_RX);
  return 0;
}

int pcie_uart_check_rx_num(pcie_uart* u, std::uint32_t* out) {
  if (!u || !out) return -1;
  *out = 0;
  pcie_uart_mcb_read_reg(u, UART_REG_RX_COUNT, out);
  return 0;
}

int pcie_uart_link_mode(pcie_uart* u, std::uint32_t mode) {
  if (!u) return -1;
  pcie_uart_mcb_write_reg(u, UART_REG_LINK_MODE, mode);
  return 0;
}

// Turns a plain register address into the one for this link and channel; addresses outside the
// windows pass through unchanged. For link 1, 0x1004 becomes 0x1804.
std::uint32_t card_mcb_address(const cl_mcb_ref* ref, std::uint32_t a) {
  if (!ref) return a;
  if (a >= 0x1000 && a <= 0x17FF) return a + ref->link * 0x800;
#ifdef _WIN32
  // The Windows driver's register bus also moves the channel block and the
  // link block of the 0x2000 range.
  if (a >= 0x2000 && a <= 0x20FF) return a + ref->channel * 0x100;
  if (a >= 0x2800 && a <= 0x28FF) return a + ref->link * 0x100;
#endif
  // Sixteen registers per channel: for channel 2, 0x24 becomes 0x44.
  if (a >= 0x20 && a <= 0x2F) return a + ref->channel * 16;
  return a;
}

bool card_mcb_write(cl_mcb_ref* ref, std::uint32_t address, std::uint32_t value) {
  if (!ref) return false;
  return pcie_dma_mcb_write(ref->card, card_mcb_address(ref, address), value);
}

// A null reference reads as 0, which a caller cannot tell from a register that holds 0.
std::uint32_t card_mcb_read(cl_mcb_ref* ref, std::uint32_t address) {
  if (!ref) return 0;
  return pcie_dma_mcb_read(ref->card, card_mcb_address(ref, address));
}

}  // extern "C"
