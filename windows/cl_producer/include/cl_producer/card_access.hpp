// The producer's only road to the Camera Link card: the n-th instance of the
// driver's device interface, one wrapper per control code, the register bus
// with its per-link remap and the serial port (UART) over card registers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include <card_lock/card_lock.hpp>

namespace clwin {

// The device I/O seam; one file per build (SetupAPI and CreateFileW, or the
// driver in user mode of vantix_cl_emu.dll).
HANDLE open_device_interface(std::uint32_t index);
// The index-th card as the card lock of the system names it (card_lock/): the driver's card by its
// serial number, the emulated card by its scenario's store.
cardlock::card card_lock_identity(std::uint32_t index, const std::string& serial, const std::string& label);
BOOL device_io(HANDLE device, DWORD code, const void* in, DWORD in_length, void* out, DWORD out_length);
void close_device(HANDLE device);

struct pcie_cl_device {
  HANDLE device = nullptr;
  std::int32_t link_index = 0;
  std::int32_t dma_channel = 0;
  HANDLE dma_event = nullptr;
};

struct pcie_uart {
  pcie_cl_device* card = nullptr;
  std::int32_t port_index = 0;
  std::uint32_t baud = 0;
  std::uint32_t param = 0;
  HANDLE rx_event = nullptr;
  HANDLE tx_event = nullptr;
};

bool pcie_device_open(pcie_cl_device* card, std::uint32_t index);
void pcie_device_close(pcie_cl_device* card);
BOOL pcie_dma_start(pcie_cl_device* card, const std::uint64_t* addresses, std::uint32_t count,
                    std::uint32_t buffer_size, std::uint32_t ring);
BOOL pcie_dma_stop(pcie_cl_device* card);
BOOL pcie_reg_write(pcie_cl_device* card, std::uint32_t address, std::uint32_t value);
std::uint32_t pcie_reg_read(pcie_cl_device* card, std::uint32_t address);
BOOL pcie_dma_add_buf(pcie_cl_device* card, std::uint32_t index);
BOOL pcie_dma_get_buf(pcie_cl_device* card, std::uint32_t* index, std::uint32_t* status);
BOOL pcie_dma_set_format(pcie_cl_device* card, std::uint32_t xsize, std::uint32_t ysize, std::uint32_t line_size,
                         std::uint32_t stride, std::uint32_t tap_format);
BOOL pcie_mcb_write_block(pcie_cl_device* card, std::uint32_t address, const void* data, std::uint32_t length,
                          std::uint32_t increment, std::uint32_t unit_size);
BOOL pcie_mcb_read_block(pcie_cl_device* card, std::uint32_t address, void* buffer, std::uint32_t length,
                         std::uint32_t unit_size);
BOOL pcie_register_user_event(pcie_cl_device* card, std::uint32_t index, HANDLE* event);
BOOL pcie_unregister_user_event(pcie_cl_device* card, std::uint32_t index, HANDLE event);
BOOL pcie_get_channel_info(pcie_cl_device* card, void* info228);
BOOL pcie_get_device_info(pcie_cl_device* card, void* info40);
BOOL pcie_get_fan_status(pcie_cl_device* card, std::uint32_t* word0, std::uint32_t* word2, float* float3,
                         float* float4);
BOOL pcie_flash_read(pcie_cl_device* card, std::uint32_t offset, std::uint32_t length, void* buffer);

// Register-bus address after the link window (0x1000-0x17FF: + link x 0x800),
// then the channel (0x2000-0x20FF: + channel x 0x100), link (0x2800-0x28FF:
// + link x 0x100) and channel (0x20-0x2F: + channel x 0x10) windows.
std::uint32_t card_remap(std::int32_t link_index, std::int32_t dma_channel, std::uint32_t address);
void card_mcb_write(pcie_cl_device* card, std::uint32_t address, std::uint32_t value);
std::uint32_t card_mcb_read(pcie_cl_device* card, std::uint32_t address);

void pcie_uart_mcb_write_reg(pcie_uart* port, std::uint32_t reg, std::uint32_t value);
int pcie_uart_init(pcie_uart* port, pcie_cl_device* card, std::int32_t port_index, std::uint32_t baud,
                   std::uint32_t param);
// 0, -5 (channel claim refused, or a baud of 0) or -6 (event registration refused).
int pcie_uart_open(pcie_uart* port);
int pcie_uart_close(pcie_uart* port);
// 0, or -1 for a baud of 0 (nothing written).
int pcie_uart_set_buad_rate(pcie_uart* port, std::uint32_t baud);
int pcie_uart_write(pcie_uart* port, const void* data, std::uint32_t length, std::uint32_t timeout_ms,
                    std::uint32_t* done);
int pcie_uart_read(pcie_uart* port, void* buffer, std::uint32_t length, std::uint32_t timeout_ms, std::uint32_t* done);
int pcie_uart_flush_rx(pcie_uart* port);
int pcie_uart_check_rx_num(pcie_uart* port, std::uint32_t* count);
int pcie_uart_link_mode(pcie_uart* port, std::uint32_t word);

}  // namespace clwin
