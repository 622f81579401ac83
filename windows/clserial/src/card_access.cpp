/*
 * Reaches the card through control requests to its driver: opening and closing the device,
 * fetching its information blocks and running its UART channels. Register and FIFO accesses go out
 * as the same transfer request, with the register moved to the channel's own range. pcie_uart_init
 * only stores the settings; pcie_uart_open claims the channel and programs it, and pcie_uart_close
 * takes that back. Reads and writes share one polling loop. A pcie_uart keeps a pointer to its
 * card, so the card must be open first and stay open until the channel is closed.
 */
#include "card_access.hpp"

#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tapwire/cl_uart.h"
#include "vantix_cl/pcie_ioctl.h"

namespace clser {

bool pcie_device_open(pcie_cl_device* card, uint32_t n) {
  card->dev = open_device_interface(n);
  if (card->dev == INVALID_HANDLE_VALUE) return false;
  card->dma_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return true;
}

// Both handles are reset after closing, so a second call finds nothing to close.
void pcie_device_close(pcie_cl_device* card) {
  if (card->dev != INVALID_HANDLE_VALUE) close_device(card->dev);
  if (card->dma_event) CloseHandle(card->dma_event);
  card->dev = INVALID_HANDLE_VALUE;
  card->dma_event = nullptr;
}

bool pcie_get_channel_info(pcie_cl_device* card, void* out228) {
  uint8_t buf[sizeof(pcie_channel_info)] = {};
  const bool ok = device_request(card->dev, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, buf, sizeof buf);
  // Copied even when the request failed, so the caller's block is overwritten either way and the
  // return value tells whether it counts. It must have room for a whole pcie_channel_info.
  std::memcpy(out228, buf, sizeof buf);
  return ok;
}

bool pcie_get_device_info(pcie_cl_device* card, void* out40) {
  uint8_t buf[sizeof(pcie_device_info)] = {};
  const bool ok = device_request(card->dev, IOCTL_PCIE_GET_DEVICE_INFO, nullptr, 0, buf, sizeof buf);
  std::memcpy(out40, buf, sizeof buf);
  return ok;
}

bool pcie_read_flash_info(pcie_cl_device* card, void* out, uint32_t length) {
  const PCIE_FLASH_REQ req{0, length};
  return device_request(card->dev, IOCTL_PCIE_FLASH_READ, &req, sizeof req, out, length);
}

namespace {

// Port 0 uses the register numbers as they are; port 1 adds one stride, port 2 two.
uint32_t channel_reg(const pcie_uart* u, uint32_t reg) { return reg + u->port * UART_PORT_STRIDE; }

bool fifo_burst(pcie_uart* u, uint32_t reg, bool write, uint8_t* data, uint32_t count) {
  pcie_mcb_xfer_header h{};
  h.direction = write ? 1 : 0;
  h.increment = 0;
  h.unit_size = 1;
  h.reg = channel_reg(u, reg);
  h.byte_count = count;
  // A read sends only the header and receives straight into the caller's buffer. A write needs
  // header and data in one continuous input, hence the copy below.
  if (!write) return device_request(u->card->dev, IOCTL_PCIE_MCB_XFER, &h, sizeof h, data, count);
  std::vector<uint8_t> in(sizeof h + count);
  std::memcpy(in.data(), &h, sizeof h);
  std::memcpy(in.data() + sizeof h, data, count);
  return device_request(u->card->dev, IOCTL_PCIE_MCB_XFER, in.data(), uint32_t(in.size()), nullptr, 0);
}

void sleep_1ms() {
  // With the usual timer resolution Sleep(1) can last some 15 ms, which would slow the polling.
  // Each begin needs an end with the same value.
  timeBeginPeriod(1);
  Sleep(1);
  timeEndPeriod(1);
}

// The polling loop shared by both directions: `level` reads how many bytes the
// FIFO can take or give, `burst` moves them. A request the driver refuses ends
// the loop with kCardGone: the card no longer answers (a FIFO level of all ones
// is no level either), and nothing it answered counts as moved.
template <class Level, class Burst>
int pump(uint32_t m, uint32_t t, uint32_t* total, Level level, Burst burst) {
  const ULONGLONG start = GetTickCount64();
  *total = 0;
  uint32_t remaining = m;
  for (;;) {
    uint32_t ready = 0;
    if (!level(&ready) || ready == 0xFFFFFFFFu) return kCardGone;
    // With 1300 bytes to move and 600 ready on each pass, the bursts are 512, 512 and 276. A level
    // of 0 gives k = 0, so no burst is sent and the loop goes on waiting.
    const uint32_t k = std::min({remaining, ready, kBurstMax});
    if (k > 0 && !burst(*total, k)) return kCardGone;
    *total += k;
    remaining -= k;
    // Checked after the transfer, so t = 0 still makes one pass. Running out of time also returns
    // 0; the caller sees it by comparing *total with m.
    if (remaining == 0 || GetTickCount64() - start >= t) return 0;
    sleep_1ms();
  }
}

bool add_event(pcie_uart* u, uint32_t index, HANDLE ev) {
  PCIE_USER_EVENT e{};
  e.index = index;
  e.event_handle = uint64_t(reinterpret_cast<uintptr_t>(ev));
  return device_request(u->card->dev, IOCTL_PCIE_ADD_USER_EVENT, &e, sizeof e, nullptr, 0);
}

void remove_event(pcie_uart* u, uint32_t index, HANDLE* ev) {
  if (*ev) CloseHandle(*ev);
  *ev = nullptr;
  const uint32_t idx = index;
  device_request(u->card->dev, IOCTL_PCIE_REMOVE_USER_EVENT, &idx, sizeof idx, nullptr, 0);
}

}  // namespace

bool pcie_uart_write_reg(pcie_uart* u, uint32_t reg, uint32_t value) {
  struct {
    pcie_mcb_xfer_header h;
    // Packed, so the value follows the header without a gap, the same layout fifo_burst builds for
    // its writes.
    uint32_t v;
  } __attribute__((packed)) in{{1, 0, 4, 0, channel_reg(u, reg), 4}, value};
  return device_request(u->card->dev, IOCTL_PCIE_MCB_XFER, &in, sizeof in, nullptr, 0);
}

bool pcie_uart_read_reg(pcie_uart* u, uint32_t reg, uint32_t* value) {
  const pcie_mcb_xfer_header h{0, 0, 4, 0, channel_reg(u, reg), 4};
  *value = 0;
  return device_request(u->card->dev, IOCTL_PCIE_MCB_XFER, &h, sizeof h, value, 4);
}

int pcie_uart_init(pcie_uart* u, pcie_cl_device* card, uint32_t port, uint32_t baud, uint32_t param) {
  u->card = card;
  u->port = port;
  u->baud = baud;
  u->param = param;
  return 0;
}

int pcie_uart_open(pcie_uart* u) {
  // The claim is a bit mask of channels: port 0 is 1, port 1 is 2.
  const PCIE_RTDEV claim{u->card->link_index, 1u << u->port};
  if (!device_request(u->card->dev, IOCTL_PCIE_RTDEV_CREATE, &claim, sizeof claim, nullptr, 0)) return -5;
  // The first register write also shows whether the card answers; if not, the claim just made is
  // given back. The baud rate must not be 0, as it is the divisor here.
  if (!pcie_uart_write_reg(u, UART_REG_DIVISOR, UART_CLOCK_HZ / u->baud - 1)) {  // the card is gone
    device_request(u->card->dev, IOCTL_PCIE_RTDEV_DESTROY, nullptr, 0, nullptr, 0);
    return kCardGone;
  }
  pcie_uart_write_reg(u, UART_REG_PARAM, u->param);
  pcie_uart_write_reg(u, UART_REG_TIMING, UART_TIMING_AT_OPEN);
  pcie_uart_write_reg(u, UART_REG_LINK_MODE, UART_LINK_MODE_OPEN);
  pcie_uart_write_reg(u, UART_REG_CONTROL, UART_CONTROL_OPEN);
  pcie_uart_write_reg(u, UART_REG_CLOSE, UART_OPENED);
  u->rx_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  u->tx_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Each port has two event numbers, even for transmit and odd for receive: port 1 uses 2 and 3.
  if (!add_event(u, 2 * u->port + 1, u->rx_event) || !add_event(u, 2 * u->port, u->tx_event)) {
    pcie_uart_close(u);
    return -6;
  }
  return 0;
}

int pcie_uart_close(pcie_uart* u) {
  remove_event(u, 2 * u->port + 1, &u->rx_event);
  remove_event(u, 2 * u->port, &u->tx_event);
  pcie_uart_write_reg(u, UART_REG_LINK_MODE, UART_LINK_MODE_CLOSED);
  pcie_uart_write_reg(u, UART_REG_CLOSE, UART_CLOSED);
  device_request(u->card->dev, IOCTL_PCIE_RTDEV_DESTROY, nullptr, 0, nullptr, 0);
  return 0;
}

int pcie_uart_set_buad_rate(pcie_uart* u, uint32_t baud) {
  if (!pcie_uart_write_reg(u, UART_REG_DIVISOR, UART_CLOCK_HZ / baud - 1)) return kCardGone;
  // Stored only after the card took the divisor, so a refused change leaves the old rate on
  // record.
  u->baud = baud;
  return 0;
}

int pcie_uart_flush_rx(pcie_uart* u) {
  return pcie_uart_write_reg(u, UART_REG_CONTROL, UART_CONTROL_FLUSH_RX) ? 0 : kCardGone;
}

int pcie_uart_link_mode(pcie_uart* u, uint32_t mode) {
  pcie_uart_write_reg(u, UART_REG_LINK_MODE, mode);
  return 0;
}

int pcie_uart_write(pcie_uart* u, const uint8_t* data, uint32_t m, uint32_t t, uint32_t* total) {
  return pump(
      m, t, total, [&](uint32_t* free_space) { return pcie_uart_read_reg(u, UART_REG_TX_FREE, free_space); },
      [&](uint32_t at, uint32_t k) {
        // The cast only fits the parameter that both directions share; for a write, fifo_burst
        // copies from the data and does not change it.
        return fifo_burst(u, UART_REG_TX_FIFO, true, const_cast<uint8_t*>(data) + at, k);
      });
}

int pcie_uart_read(pcie_uart* u, uint8_t* buffer, uint32_t m, uint32_t t, uint32_t* total) {
  return pump(
      m, t, total, [&](uint32_t* waiting) { return pcie_uart_read_reg(u, UART_REG_RX_COUNT, waiting); },
      [&](uint32_t at, uint32_t k) { return fifo_burst(u, UART_REG_RX_FIFO, false, buffer + at, k); });
}

uint32_t baud_code_to_rate(uint32_t code) {
  // Codes are compared whole, so a combination such as 3 gives 0 and not one of its two rates.
  switch (code) {
    case 1: return 9600;
    case 2: return 19200;
    case 4: return 38400;
    case 8: return 57600;
    case 16: return 115200;
    case 32: return 230400;
    case 64: return 460800;
    case 128: return 921600;
    default: return 0;
  }
}

}  // namespace clser
