// The Camera Link card's UART per camera link and the windowed register access
// to the link and channel registers. The register map is the card's one: the
// Windows producer and serial library address the UART with it too.
#pragma once

#include <cstdint>

#include "busmaster/pcie_dma.h"

// UART registers of port 0; port p adds p x UART_PORT_STRIDE.
enum : std::uint32_t {
  UART_REG_CONTROL = 0x1010,    // UART_CONTROL_OPEN, UART_CONTROL_FLUSH_RX
  UART_REG_DIVISOR = 0x1011,    // 50 MHz / baud - 1
  UART_REG_PARAM = 0x1012,      // frame parameter word
  UART_REG_TX_FIFO = 0x1013,    // byte burst write
  UART_REG_RX_FIFO = 0x1014,    // byte burst read
  UART_REG_TX_FREE = 0x1015,    // bytes the transmit FIFO takes now
  UART_REG_RX_COUNT = 0x1016,   // received bytes waiting
  UART_REG_CLOSE = 0x1017,      // UART_OPENED, UART_CLOSED
  UART_REG_TIMING = 0x1018,     // UART_TIMING_AT_OPEN
  UART_REG_LINK_MODE = 0x1130,  // UART_LINK_MODE_OPEN, UART_LINK_MODE_CLOSED
  UART_REG_PORT_NUM = 0x117,
};

constexpr std::uint32_t UART_PORT_STRIDE = 0x800;
constexpr std::uint32_t UART_CLOCK_HZ = 50000000;

// The values the open, close and flush sequences write.
enum : std::uint32_t {
  UART_CONTROL_OPEN = 3,      // UART_REG_CONTROL at open
  UART_CONTROL_FLUSH_RX = 2,  // UART_REG_CONTROL: empty the receive FIFO
  UART_OPENED = 0,            // UART_REG_CLOSE
  UART_CLOSED = 1,
  UART_LINK_MODE_OPEN = 0,  // UART_REG_LINK_MODE
  UART_LINK_MODE_CLOSED = 3,
  UART_TIMING_AT_OPEN = 50000,  // UART_REG_TIMING
};

struct pcie_uart {
  pdd_hdl card;         // null: the port is not open
  std::uint32_t port;   // camera link index
  std::uint32_t baud;   // bits per second
  std::uint32_t param;  // frame parameter word
};

// Target of the windowed register access.
struct cl_mcb_ref {
  pdd_hdl card;
  std::uint32_t link;
  std::uint32_t channel;
};

extern "C" {
// Divisor register value for a baud rate (0 for a rate of 0).
std::uint32_t pcie_uart_divisor(std::uint32_t baud);

bool pcie_uart_mcb_write_reg(pcie_uart* u, std::uint32_t reg, std::uint32_t value);
bool pcie_uart_mcb_read_reg(pcie_uart* u, std::uint32_t reg, std::uint32_t* out);
bool pcie_uart_mcb_write_data(pcie_uart* u, std::uint32_t reg, const void* data, std::uint32_t n);
bool pcie_uart_mcb_read_data(pcie_uart* u, std::uint32_t reg, void* data, std::uint32_t n);

int pcie_uart_init(pcie_uart* u, pdd_hdl card, std::uint32_t port, std::uint32_t baud, std::uint32_t param);
int pcie_uart_open(pcie_uart* u);
int pcie_uart_close(pcie_uart* u);
int pcie_uart_set_buad_rate(pcie_uart* u, std::uint32_t baud);
int pcie_uart_get_port_num(pcie_uart* u, std::uint32_t* out);
int pcie_uart_write(pcie_uart* u, const void* data, std::uint32_t n, std::uint32_t timeout_ms, std::uint32_t* done);
int pcie_uart_read(pcie_uart* u, void* data, std::uint32_t n, std::uint32_t timeout_ms, std::uint32_t* done);
int pcie_uart_flush_rx(pcie_uart* u);
int pcie_uart_check_rx_num(pcie_uart* u, std::uint32_t* out);
int pcie_uart_link_mode(pcie_uart* u, std::uint32_t mode);

// Word address after the link (0x1000..0x17FF) or channel (0x20..0x2F) window;
// the Windows build adds the channel (0x2000..0x20FF, + channel x 0x100) and
// link (0x2800..0x28FF, + link x 0x100) windows of its driver.
std::uint32_t card_mcb_address(const cl_mcb_ref* ref, std::uint32_t address);
bool card_mcb_write(cl_mcb_ref* ref, std::uint32_t address, std::uint32_t value);
std::uint32_t card_mcb_read(cl_mcb_ref* ref, std::uint32_t address);
}
