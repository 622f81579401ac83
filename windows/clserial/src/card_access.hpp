// The serial library's own card access and UART routines: the card's driver
// reached through its device interface and control requests. ClSerVnx.dll
// opens the interface with SetupAPI; ClSerVnx_emu.dll reaches the emulated
// card through vantix_cl_emu.dll (card_access_emu.cpp).
#pragma once

#include <windows.h>

#include <cstdint>

namespace clser {

// The device interface and its requests (one file per variant).
HANDLE open_device_interface(uint32_t n);
bool device_request(HANDLE dev, uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len);
void close_device(HANDLE dev);

struct pcie_cl_device {
  HANDLE dev = INVALID_HANDLE_VALUE;
  uint32_t link_index = 0;
  uint32_t dma_channel = 0;
  HANDLE dma_event = nullptr;
};

bool pcie_device_open(pcie_cl_device* card, uint32_t n);
void pcie_device_close(pcie_cl_device* card);
bool pcie_get_channel_info(pcie_cl_device* card, void* out228);
bool pcie_get_device_info(pcie_cl_device* card, void* out40);
bool pcie_read_flash_info(pcie_cl_device* card, void* out, uint32_t length);

struct pcie_uart {
  pcie_cl_device* card = nullptr;
  uint32_t port = 0;
  uint32_t baud = 0;
  uint32_t param = 0;
  HANDLE rx_event = nullptr;
  HANDLE tx_event = nullptr;
};

// At most this many bytes move in one FIFO burst request.
constexpr uint32_t kBurstMax = 512;

// What the UART routines answer when the driver refuses a register request: the card lost its
// power or left the bus.
constexpr int kCardGone = -7;

int pcie_uart_init(pcie_uart* u, pcie_cl_device* card, uint32_t port, uint32_t baud, uint32_t param);
int pcie_uart_open(pcie_uart* u);
int pcie_uart_close(pcie_uart* u);
int pcie_uart_set_buad_rate(pcie_uart* u, uint32_t baud);
int pcie_uart_flush_rx(pcie_uart* u);
int pcie_uart_link_mode(pcie_uart* u, uint32_t mode);
bool pcie_uart_write_reg(pcie_uart* u, uint32_t reg, uint32_t value);
bool pcie_uart_read_reg(pcie_uart* u, uint32_t reg, uint32_t* value);
// Move m bytes in bursts until all moved or t ms passed (one pass for t = 0);
// *total holds the bytes moved after every pass. 0, or kCardGone.
int pcie_uart_write(pcie_uart* u, const uint8_t* data, uint32_t m, uint32_t t, uint32_t* total);
int pcie_uart_read(pcie_uart* u, uint8_t* buffer, uint32_t m, uint32_t t, uint32_t* total);

// The rate of one of the standard's baud codes (a single bit, 1 = 9600 to 128 = 921600); 0 for
// anything else.
uint32_t baud_code_to_rate(uint32_t code);

}  // namespace clser
