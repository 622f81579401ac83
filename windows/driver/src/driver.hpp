// vantix_cl: the Camera Link card driver. Shared declarations of its parts.
#pragma once

#include "vantix_cl/pcie_ioctl.h"
#include "wdfplat/wdf.hpp"

constexpr ULONG kPoolTag = 0x6C43565A;  // 'ZVCl'

// Status polls that a card which never answers must not turn into a hang.
constexpr ULONG kStopPollLimit = 1000;     // 1 ms each
constexpr ULONG kFlashPollLimitMs = 3000;  // erase, program, write enable

struct pcie_buffer_record {
  ULONG channel;
  PMDL mdl;
  PVOID user_address;
  PVOID system_address;
  ULONG length;
  PVOID sg_storage;
  PSCATTER_GATHER_LIST sg_list;
  ULONG sg_elements;
  WDFCOMMONBUFFER list_buffer;
  PHYSICAL_ADDRESS list_bus;
  PVOID list_virtual;
  ULONG descriptors_used;
  ULONG descriptors_capacity;
  KEVENT build_event;
  pcie_buffer_record* next;
};

struct pcie_dma_channel {
  WDFDEVICE device;
  volatile ULONG* regs;  // the channel's registers, word 0x20 + 0x10 × channel
  ULONG index;
  WDFDMAENABLER enabler;
  PDMA_ADAPTER adapter;
  PVOID volatile owner;
  PCIE_DMA_FORMAT format;
  ULONG buffer_count;
  pcie_buffer_record* buffers;
  ULONG status;
  volatile LONG completion_flag;
  KEVENT completion_event;
  PKEVENT user_event;
};

struct pcie_serial_slot {
  PVOID volatile owner;
  ULONG mask;
};

struct pcie_board_chip {
  volatile ULONG* window;  // the 1-Wire master, words 0x910 onwards
};

struct DEVICE_EXTENSION {
  WDFDEVICE device;
  WDFQUEUE queue;
  ULONG vendor_id;
  ULONG device_id;
  char name[16];
  volatile ULONG* bar0;
  ULONG bar0_length;
  WDFINTERRUPT interrupt;
  ULONG latched_status;
  ULONG user_event_mask;
  PVOID volatile user_event_owners[32];
  PKEVENT user_events[32];
  ULONG serial_count;
  ULONG serial_valid_mask;
  ULONG serial_claimed_mask;
  pcie_serial_slot serial_slots[2];
  WDFTIMER timer;
  pcie_fan_state fan;
  pcie_board_chip* board_chip;
  pcie_dma_channel dma[2];
  // Buffer tables change at start and stop; queueing and fetching by any
  // handle, and the close of the owner, take this lock around them.
  WDFWAITLOCK dma_lock;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_EXTENSION, pcie_get_extension)

struct TIMER_CONTEXT {
  DEVICE_EXTENSION* extension;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(TIMER_CONTEXT, pcie_get_timer_context)

// Completes a request with 0 bytes of information, as every handler but a wait does.
inline void complete(WDFREQUEST request, NTSTATUS status) { WdfRequestCompleteWithInformation(request, status, 0); }

// Register access by word address.
inline ULONG pcie_rd(DEVICE_EXTENSION* x, ULONG word) { return READ_REGISTER_ULONG(x->bar0 + word); }
inline void pcie_wr(DEVICE_EXTENSION* x, ULONG word, ULONG value) { WRITE_REGISTER_ULONG(x->bar0 + word, value); }
// A card that lost its power or left the bus answers every read with all ones and takes no write.
// The SPI controller's chip-select word reads 0 or 1 on a card that is there: all ones there is
// no register's value. Requests that touch registers complete with STATUS_NO_SUCH_DEVICE then,
// so no caller takes the all ones for data.
inline bool pcie_card_gone(DEVICE_EXTENSION* x) { return pcie_rd(x, 0xF0C) == 0xFFFFFFFFu; }

// The driver's entry (the loader calls it once per driver object).
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
extern const GUID GUID_DEVINTERFACE_PCIE_DMA;

void pcie_dma_ioctl(WDFQUEUE queue, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length, ULONG code);
// The caller's file object; without one the request is completed (invalid
// parameter, with the message) and null comes back.
WDFFILEOBJECT pcie_caller(DEVICE_EXTENSION* x, WDFREQUEST request);
// The request's input buffer, of at least `size` bytes. A request without one,
// whose buffer cannot be had or is shorter is completed with the debug text of
// `who` for its `verb` ("send", "list") naming `record`, and false comes back.
bool pcie_input(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T input_length, const char* who, const char* verb,
                const char* record, SIZE_T size, PVOID* in, SIZE_T* in_length);

// DMA channels, interrupts and user events.
void pcie_start_dma(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T input_length);
void pcie_stop_dma(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T input_length);
void pcie_wait_dma(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
void pcie_add_buf(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
void pcie_get_buf(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
void pcie_set_dma_format(DEVICE_EXTENSION* x, WDFREQUEST request);
void pcie_add_user_event(DEVICE_EXTENSION* x, WDFREQUEST request);
void pcie_remove_user_event(DEVICE_EXTENSION* x, WDFREQUEST request);
NTSTATUS pcie_stop_channel(pcie_dma_channel* c);
void pcie_release_user_events(DEVICE_EXTENSION* x, WDFFILEOBJECT file);
void pcie_reset_user_events(DEVICE_EXTENSION* x);
BOOLEAN pcie_dma_isr(WDFINTERRUPT interrupt, ULONG message_id);
void pcie_dma_dpc(WDFINTERRUPT interrupt, WDFOBJECT device);

// Register, burst and serial-channel access.
void pcie_pio(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length, bool write);
void pcie_mcb_burst(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
void pcie_claim_channel(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
void pcie_release_channel(DEVICE_EXTENSION* x, WDFREQUEST request);
void pcie_rtdev_init(DEVICE_EXTENSION* x);
void pcie_rtdev_release(DEVICE_EXTENSION* x, WDFFILEOBJECT file);

// Flash.
void pcie_flash_region_read(DEVICE_EXTENSION* x, WDFREQUEST request, ULONG base, ULONG size);
void pcie_flash_region_write(DEVICE_EXTENSION* x, WDFREQUEST request, ULONG base, ULONG size);

// Card information, fan and temperature.
void pcie_query_channel_info(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
void pcie_query_device_info(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
void pcie_query_link_info(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length);
pcie_board_chip* pcie_chip_create(DEVICE_EXTENSION* x);
void pcie_chip_free(pcie_board_chip* chip);
void pcie_chip_read_serial(pcie_board_chip* chip, char out[16]);
void pcie_chip_read_memory(pcie_board_chip* chip, UCHAR* out, ULONG address, ULONG length);
void pcie_fan_init(DEVICE_EXTENSION* x);
// One pass of the fan timer: temperature, duty and PWM, fan speed.
void pcie_fan_sample(DEVICE_EXTENSION* x);
void pcie_fan_timer(WDFTIMER timer);
void pcie_set_fan_manual(WDFREQUEST request, pcie_fan_state* fan);
void pcie_set_fan_auto(WDFREQUEST request, pcie_fan_state* fan);
void pcie_query_fan_state(WDFREQUEST request, pcie_fan_state* fan);
