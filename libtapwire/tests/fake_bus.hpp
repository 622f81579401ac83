// A scripted register bus standing in for libbusmaster in the unit tests: plain
// registers, a log of word writes, the UART FIFOs of each port and the DRP port
// of each link's clock generator.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "busmaster/pcie_dma.h"

namespace fake {

struct uart_port {
  std::deque<std::uint8_t> rx;               // bytes the host can read
  std::vector<std::uint8_t> tx;              // everything the host sent
  std::deque<std::uint32_t> tx_free_script;  // free counts reported pass by pass
  std::uint32_t tx_free = 4096;              // after the script runs out
  std::uint32_t rx_limit = 0xFFFFFFFF;       // bytes visible per count read
  std::uint32_t count_reads = 0;
  std::function<void(uart_port&)> on_tx;  // called after each transmit burst
};

struct bus {
  std::map<std::uint32_t, std::uint32_t> regs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // word writes in order
  std::vector<std::uint32_t> reads;                             // word reads in order
  uart_port uart[4];
  bool rtdev_ok = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rtdevs;  // (rtdev, mask) created
  std::vector<std::uint32_t> rtdevs_destroyed;
  // DRP of each link: address register latch and the 16-bit registers.
  std::uint32_t drp_addr[4] = {};
  std::map<std::uint32_t, std::uint16_t> drp[4];
  std::vector<std::pair<std::uint32_t, std::uint16_t>> drp_writes[4];

  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes_to(std::uint32_t addr) const;
  std::uint32_t last_write(std::uint32_t addr) const;  // 0xDEADBEEF when never written
};

// The bus the fake functions act on; reset() gives a fresh one.
bus& current();
void reset();

// A card handle to pass around (never dereferenced by the fake).
pdd_hdl handle();

}  // namespace fake
