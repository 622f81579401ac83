/*
 * Turns card operations into driver requests sent with device_io, and runs a card's serial ports
 * on top of them. Register access goes through card_mcb_write and card_mcb_read, which remap the
 * address for the card's link and channel before the plain register request; serial traffic uses
 * the block transfers with addresses offset by port. A port is set up by pcie_uart_init, claimed
 * by pcie_uart_open and given back by pcie_uart_close, and its card must stay open throughout. The
 * handles and port settings live in structures owned by the caller, and there is no locking here.
 */
#include "cl_producer/card_access.hpp"

#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tapwire/cl_uart.h"
#include "vantix_cl/pcie_ioctl.h"

namespace clwin {

namespace {

// Windows reports a missing handle in two ways: CreateEventW gives null, opening a device gives
// INVALID_HANDLE_VALUE.
bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
bool usable(const pcie_cl_device* card) { return card && card->device != INVALID_HANDLE_VALUE; }

// clock() in milliseconds.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(std::clock()) * 1000 / CLOCKS_PER_SEC; }

// Sleep(1) can last a whole system timer tick, often around 15 ms, so the finer resolution is
// requested for this wait. Both period calls must stay paired.
void sleep_1ms() {
  timeBeginPeriod(1);
  Sleep(1);
  timeEndPeriod(1);
}

// The ports have equal register blocks, UART_PORT_STRIDE apart: port 0 uses `reg` itself, port 2
// lies two strides higher.
std::uint32_t port_reg(const pcie_uart* port, std::uint32_t reg) {
  return reg + static_cast<std::uint32_t>(port->port_index) * UART_PORT_STRIDE;
}

std::uint32_t uart_read_count(pcie_uart* port, std::uint32_t reg) {
  // Starts at 0 so that a failed read looks like "nothing to move now", and the polling loop goes
  // on until its time limit.
  std::uint32_t n = 0;
  pcie_mcb_read_block(port->card, port_reg(port, reg), &n, 4, 4);
  return n;
}

// The polling loop of both directions: `count_reg` says how many bytes move
// now, `move` moves them in one burst.
template <class Move>
int uart_transfer(pcie_uart* port, std::uint32_t count_reg, std::uint32_t length, std::uint32_t timeout_ms,
                  std::uint32_t* done, Move move) {
  const std::uint64_t start = now_ms();
  std::uint32_t moved = 0;
  // Set before the port is checked, so the caller sees 0 bytes moved even when there is no port to
  // use.
  if (done) *done = 0;
  if (!port || !port->card) return 0;
  for (;;) {
    // Limited by what is still wanted, which keeps the burst inside the caller's buffer. For 10
    // bytes with counts of 4 and then 8, the bursts are 4 and 6.
    const std::uint32_t k = std::min(uart_read_count(port, count_reg), length - moved);
    if (k > 0) move(moved, k);
    moved += k;
    if (done) *done = moved;
    // A timeout also returns 0, so callers must compare `done` with the length they asked for. The
    // test follows the transfer, so a limit of 0 still makes one attempt.
    if (moved == length || now_ms() - start >= timeout_ms) return 0;
    sleep_1ms();
  }
}

}  // namespace

// On success the caller owns both handles and gives them back with pcie_device_close. After a
// failure `device` is INVALID_HANDLE_VALUE and no event has been created.
bool pcie_device_open(pcie_cl_device* card, std::uint32_t index) {
  if (!card) return false;
  card->device = open_device_interface(index);
  if (card->device == INVALID_HANDLE_VALUE) return false;
  // Auto-reset and initially unsignalled; pcie_dma_start hands it to the driver.
  card->dma_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return true;
}

void pcie_device_close(pcie_cl_device* card) {
  if (!card) return;
  if (valid(card->device)) close_device(card->device);
  if (valid(card->dma_event)) CloseHandle(card->dma_event);
  // Cleared so that closing the same card twice does not close a handle twice.
  card->device = nullptr;
  card->dma_event = nullptr;
}

// `addresses` must hold `count` 64-bit entries. The request is built in one block and freed as
// soon as the driver call returns.
BOOL pcie_dma_start(pcie_cl_device* card, const std::uint64_t* addresses, std::uint32_t count,
                    std::uint32_t buffer_size, std::uint32_t ring) {
  // Bytes 0 to 15 hold four words, 16 to 23 the event handle, and the addresses follow from 24:
  // four buffers make 24 + 32 = 56 bytes. Computing in size_t avoids a 32-bit overflow for large
  // counts.
  const std::size_t size = 24 + 8 * std::size_t{count};
  auto* request = static_cast<std::uint8_t*>(std::calloc(1, size));
  if (!request) {
    std::printf("PCIe DMA start IRP buffer malloc failed!\n");
    return FALSE;
  }
  const std::uint32_t words[4] = {static_cast<std::uint32_t>(card->dma_channel), buffer_size, count, ring};
  std::memcpy(request, words, sizeof words);
  // Widened to 64 bits because the handle has a fixed eight-byte place in the request.
  const std::uint64_t event = reinterpret_cast<std::uintptr_t>(card->dma_event);
  std::memcpy(request + 16, &event, 8);
  if (count) std::memcpy(request + 24, addresses, 8 * std::size_t{count});
  const BOOL ok = device_io(card->device, IOCTL_PCIE_DMA_START, request, static_cast<DWORD>(size), nullptr, 0);
  std::free(request);
  if (!ok) std::printf("PCIe DMA start failed, Error: %d\n", static_cast<int>(GetLastError()));
  return ok;
}

BOOL pcie_dma_stop(pcie_cl_device* card) {
  const std::uint32_t channel = static_cast<std::uint32_t>(card->dma_channel);
  return device_io(card->device, IOCTL_PCIE_DMA_STOP, &channel, 4, nullptr, 0);
}

BOOL pcie_reg_write(pcie_cl_device* card, std::uint32_t address, std::uint32_t value) {
  const PCIE_PIO_MCB_IN in{address, value};
  return device_io(card->device, IOCTL_PCIE_PIO_MCB_WRITE, &in, sizeof in, nullptr, 0);
}

std::uint32_t pcie_reg_read(pcie_cl_device* card, std::uint32_t address) {
  const PCIE_PIO_MCB_IN in{address, 0};
  PCIE_PIO_MCB_OUT out{0};
  // A failed read gives 0, which a caller cannot tell from a register that holds 0.
  if (!device_io(card->device, IOCTL_PCIE_PIO_MCB_READ, &in, sizeof in, &out, sizeof out)) return 0;
  return out.value;
}

// The driver's answer is received but not passed on; callers learn only whether the request was
// accepted.
BOOL pcie_dma_add_buf(pcie_cl_device* card, std::uint32_t index) {
  const PCIE_DMA_BUF_REF in{static_cast<std::uint32_t>(card->dma_channel), index};
  PCIE_DMA_ADD_BUF out{};
  return device_io(card->device, IOCTL_PCIE_DMA_ADD_BUF, &in, sizeof in, &out, sizeof out);
}

// The outputs are filled from a zeroed record whether or not the request succeeds, so an index of
// 0 means something only when the return is TRUE. `status` receives the queue count, and either
// pointer may be null.
BOOL pcie_dma_get_buf(pcie_cl_device* card, std::uint32_t* index, std::uint32_t* status) {
  const std::uint32_t channel = static_cast<std::uint32_t>(card->dma_channel);
  PCIE_DMA_GET_BUF out{};
  const BOOL ok = device_io(card->device, IOCTL_PCIE_DMA_GET_BUF, &channel, 4, &out, sizeof out);
  if (index) *index = out.index;
  if (status) *status = out.queue_count;
  return ok;
}

BOOL pcie_dma_set_format(pcie_cl_device* card, std::uint32_t xsize, std::uint32_t ysize, std::uint32_t line_size,
                         std::uint32_t stride, std::uint32_t tap_format) {
  const PCIE_DMA_FORMAT in{static_cast<std::uint32_t>(card->dma_channel), xsize, ysize, line_size, stride, tap_format};
  return device_io(card->device, IOCTL_PCIE_DMA_FORMAT, &in, sizeof in, nullptr, 0);
}

// Sends header and data as one request, so the data is copied behind the header first. `increment`
// and `unit_size` are cut to one byte each; the serial code passes an increment of 0 to keep
// writing to the same register.
BOOL pcie_mcb_write_block(pcie_cl_device* card, std::uint32_t address, const void* data, std::uint32_t length,
                          std::uint32_t increment, std::uint32_t unit_size) {
  const std::size_t size = sizeof(pcie_mcb_xfer_header) + length;
  auto* request = static_cast<std::uint8_t*>(std::malloc(size));
  if (!request) return FALSE;
  // The leading 1 marks a write; pcie_mcb_read_block sends 0 there with the same request code.
  const pcie_mcb_xfer_header h{
      1, static_cast<std::uint8_t>(increment), static_cast<std::uint8_t>(unit_size), 0, address, length};
  std::memcpy(request, &h, sizeof h);
  if (length) std::memcpy(request + sizeof h, data, length);
  const BOOL ok = device_io(card->device, IOCTL_PCIE_MCB_XFER, request, static_cast<DWORD>(size), nullptr, 0);
  std::free(request);
  return ok;
}

BOOL pcie_mcb_read_block(pcie_cl_device* card, std::uint32_t address, void* buffer, std::uint32_t length,
                         std::uint32_t unit_size) {
  // Only the header goes in. The data comes back straight into `buffer`, which must hold `length`
  // bytes.
  const pcie_mcb_xfer_header h{0, 0, static_cast<std::uint8_t>(unit_size), 0, address, length};
  return device_io(card->device, IOCTL_PCIE_MCB_XFER, &h, sizeof h, buffer, length);
}

// Creates an event and registers it with the driver under a number from 0 to 31. On success the
// caller owns the event and ends it with pcie_unregister_user_event; on failure `*event` is
// INVALID_HANDLE_VALUE.
BOOL pcie_register_user_event(pcie_cl_device* card, std::uint32_t index, HANDLE* event) {
  if (event) *event = INVALID_HANDLE_VALUE;
  if (!card || !valid(card->device) || index >= 32 || !event) return FALSE;
  *event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PCIE_USER_EVENT in{index, 0, reinterpret_cast<std::uintptr_t>(*event)};
  const BOOL ok = device_io(card->device, IOCTL_PCIE_ADD_USER_EVENT, &in, sizeof in, nullptr, 0);
  if (!ok) {
    // The driver did not take the event, so it is closed here instead of being left to the caller.
    if (valid(*event)) CloseHandle(*event);
    *event = INVALID_HANDLE_VALUE;
  }
  return ok;
}

// Takes over the caller's handle and closes it, so the caller must drop its copy, as
// pcie_uart_close does.
BOOL pcie_unregister_user_event(pcie_cl_device* card, std::uint32_t index, HANDLE event) {
  if (!card || !valid(card->device) || index >= 32) return FALSE;
  if (valid(event)) CloseHandle(event);
  return device_io(card->device, IOCTL_PCIE_REMOVE_USER_EVENT, &index, 4, nullptr, 0);
}

// `info228` must have room for a whole pcie_channel_info. It is overwritten even when the request
// fails, normally with zeros, so old contents do not survive.
BOOL pcie_get_channel_info(pcie_cl_device* card, void* info228) {
  pcie_channel_info info{};
  const BOOL ok = device_io(card->device, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, &info, sizeof info);
  std::memcpy(info228, &info, sizeof info);
  return ok;
}

BOOL pcie_get_device_info(pcie_cl_device* card, void* info40) {
  pcie_device_info info{};
  const BOOL ok = device_io(card->device, IOCTL_PCIE_GET_DEVICE_INFO, nullptr, 0, &info, sizeof info);
  std::memcpy(info40, &info, sizeof info);
  return ok;
}

// Each output may be null if it is not wanted. The values are copied out on failure too, so the
// return value decides whether they count.
BOOL pcie_get_fan_status(pcie_cl_device* card, std::uint32_t* word0, std::uint32_t* word2, float* float3,
                         float* float4) {
  pcie_fan_state state{};
  const BOOL ok = device_io(card->device, IOCTL_PCIE_GET_FAN_STATE, nullptr, 0, &state, sizeof state);
  if (word0) *word0 = state.mode;
  if (word2) *word2 = state.current_duty;
  if (float3) *float3 = state.fan_speed;
  if (float4) *float4 = state.temperature;
  return ok;
}

BOOL pcie_flash_read(pcie_cl_device* card, std::uint32_t offset, std::uint32_t length, void* buffer) {
  const PCIE_FLASH_REQ in{offset, length};
  return device_io(card->device, IOCTL_PCIE_FLASH_READ, &in, sizeof in, buffer, length);
}

std::uint32_t card_remap(std::int32_t link_index, std::int32_t dma_channel, std::uint32_t address) {
  // No bus is given, because only the link and channel numbers are supplied for working out the
  // address.
  const cl_mcb_ref ref{nullptr, static_cast<std::uint32_t>(link_index), static_cast<std::uint32_t>(dma_channel)};
  return card_mcb_address(&ref, address);
}

// Does nothing for a null card or a failed open, and a refused request is not reported either;
// callers that must know need pcie_reg_write.
void card_mcb_write(pcie_cl_device* card, std::uint32_t address, std::uint32_t value) {
  if (!usable(card)) return;
  pcie_reg_write(card, card_remap(card->link_index, card->dma_channel, address), value);
}

std::uint32_t card_mcb_read(pcie_cl_device* card, std::uint32_t address) {
  if (!usable(card)) return 0;
  return pcie_reg_read(card, card_remap(card->link_index, card->dma_channel, address));
}

void pcie_uart_mcb_write_reg(pcie_uart* port, std::uint32_t reg, std::uint32_t value) {
  // A single 32-bit word: four bytes in one unit of four.
  pcie_mcb_write_block(port->card, port_reg(port, reg), &value, 4, 0, 4);
}

// Only stores the settings; the hardware is first touched by pcie_uart_open. The port keeps the
// card pointer, so the card must outlive it.
int pcie_uart_init(pcie_uart* port, pcie_cl_device* card, std::int32_t port_index, std::uint32_t baud,
                   std::uint32_t param) {
  port->card = card;
  port->port_index = port_index;
  port->baud = baud;
  port->param = param;
  return 0;
}

// Returns -5 when nothing was claimed and -6 when the events could not be registered. The claim
// comes first, so the registers are not touched if the driver refuses the port.
int pcie_uart_open(pcie_uart* port) {
  // A rate of 0 would divide by zero for the divisor: refused before the claim.
  if (!port || !port->card || port->baud == 0) return -5;
  // The claim names the port as a bit: port 2 gives 1 << 2 = 4. The mask keeps the shift below 32,
  // where it is defined.
  const PCIE_RTDEV claim{static_cast<std::uint32_t>(port->card->link_index), 1u << (port->port_index & 31)};
  if (!device_io(port->card->device, IOCTL_PCIE_RTDEV_CREATE, &claim, sizeof claim, nullptr, 0)) return -5;
  // The register takes the clock ratio less one: a clock of 16 times the baud rate gives 15.
  pcie_uart_mcb_write_reg(port, UART_REG_DIVISOR, UART_CLOCK_HZ / port->baud - 1);
  pcie_uart_mcb_write_reg(port, UART_REG_PARAM, port->param);
  pcie_uart_mcb_write_reg(port, UART_REG_TIMING, UART_TIMING_AT_OPEN);
  pcie_uart_mcb_write_reg(port, UART_REG_LINK_MODE, UART_LINK_MODE_OPEN);
  pcie_uart_mcb_write_reg(port, UART_REG_CONTROL, UART_CONTROL_OPEN);
  pcie_uart_mcb_write_reg(port, UART_REG_CLOSE, UART_OPENED);
  // Two event numbers belong to a port, the even one for sending and the odd one for receiving:
  // port 3 uses 6 and 7. With numbers limited to 31, ports 0 to 15 can be opened.
  const std::uint32_t tx = 2 * static_cast<std::uint32_t>(port->port_index);
  if (!pcie_register_user_event(port->card, tx + 1, &port->rx_event) ||
      !pcie_register_user_event(port->card, tx, &port->tx_event)) {
    // Closing also marks the port closed in hardware and gives up the claim taken above.
    pcie_uart_close(port);
    return -6;
  }
  return 0;
}

int pcie_uart_close(pcie_uart* port) {
  const std::uint32_t tx = 2 * static_cast<std::uint32_t>(port->port_index);
  pcie_unregister_user_event(port->card, tx + 1, port->rx_event);
  port->rx_event = nullptr;
  pcie_unregister_user_event(port->card, tx, port->tx_event);
  port->tx_event = nullptr;
  // The register write comes before the driver's claim is released, while the port still belongs
  // to this program.
  pcie_uart_mcb_write_reg(port, UART_REG_CLOSE, UART_CLOSED);
  device_io(port->card->device, IOCTL_PCIE_RTDEV_DESTROY, nullptr, 0, nullptr, 0);
  return 0;
}

// Changes the rate of an open port at once, using the same divisor formula as pcie_uart_open. A
// rate of 0 is refused before anything is stored.
int pcie_uart_set_buad_rate(pcie_uart* port, std::uint32_t baud) {
  if (baud == 0) return -1;
  port->baud = baud;
  pcie_uart_mcb_write_reg(port, UART_REG_DIVISOR, UART_CLOCK_HZ / baud - 1);
  return 0;
}

// Returns 0 on a timeout as well, so `done` is the only sign of a short write.
int pcie_uart_write(pcie_uart* port, const void* data, std::uint32_t length, std::uint32_t timeout_ms,
                    std::uint32_t* done) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return uart_transfer(port, UART_REG_TX_FREE, length, timeout_ms, done, [&](std::uint32_t at, std::uint32_t k) {
    // The FIFO sits behind one address, so the increment is 0 and the units are single bytes; only
    // the source pointer advances.
    pcie_mcb_write_block(port->card, port_reg(port, UART_REG_TX_FIFO), bytes + at, k, 0, 1);
  });
}

// Mirrors pcie_uart_write with the receive count and FIFO. `buffer` must hold `length` bytes, and
// those beyond `done` are not filled.
int pcie_uart_read(pcie_uart* port, void* buffer, std::uint32_t length, std::uint32_t timeout_ms, std::uint32_t* done) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  return uart_transfer(port, UART_REG_RX_COUNT, length, timeout_ms, done, [&](std::uint32_t at, std::uint32_t k) {
    pcie_mcb_read_block(port->card, port_reg(port, UART_REG_RX_FIFO), bytes + at, k, 1);
  });
}

int pcie_uart_flush_rx(pcie_uart* port) {
  pcie_uart_mcb_write_reg(port, UART_REG_CONTROL, UART_CONTROL_FLUSH_RX);
  return 0;
}

// A single look at the receive counter, without waiting or taking bytes out. The return is 0 even
// if the read fails, so set `*count` beforehand.
int pcie_uart_check_rx_num(pcie_uart* port, std::uint32_t* count) {
  pcie_mcb_read_block(port->card, port_reg(port, UART_REG_RX_COUNT), count, 4, 4);
  return 0;
}

// Replaces the mode word that pcie_uart_open wrote; reopening the port sets it back to
// UART_LINK_MODE_OPEN.
int pcie_uart_link_mode(pcie_uart* port, std::uint32_t word) {
  pcie_uart_mcb_write_reg(port, UART_REG_LINK_MODE, word);
  return 0;
}

}  // namespace clwin
