/* The Camera Link card driver's device interface, control codes and records.
 * All integers little-endian; records without padding. */
#ifndef VANTIX_CL_PCIE_IOCTL_H
#define VANTIX_CL_PCIE_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {62FDFF02-4579-4FE6-A85C-B94A89BD2843} */
#define PCIE_DMA_INTERFACE_GUID_INIT                                               \
  {                                                                                \
    0x62FDFF02, 0x4579, 0x4FE6, { 0xA8, 0x5C, 0xB9, 0x4A, 0x89, 0xBD, 0x28, 0x43 } \
  }

/* Each code is laid out as CTL_CODE does it: device type in bits 16-31, required access in bits
   14-15, function in bits 2-13 and buffer method in bits 0-1. 0x222006 splits into type 0x22,
   access 0, function 0x801 and method 2. All codes in this list end in method 2,
   METHOD_OUT_DIRECT, so the input record travels through a system buffer and the output buffer
   arrives as an MDL. */
#define IOCTL_PCIE_GET_CHANNEL_INFO 0x222006u
#define IOCTL_PCIE_GET_DEVICE_INFO 0x22200Au
#define IOCTL_PCIE_GET_LINK_INFO 0x22200Eu
#define IOCTL_PCIE_DMA_START 0x222402u
#define IOCTL_PCIE_DMA_STOP 0x222406u
#define IOCTL_PCIE_DMA_WAIT 0x22240Au
#define IOCTL_PCIE_PIO_MCB_WRITE 0x22240Eu
#define IOCTL_PCIE_PIO_MCB_READ 0x222412u
#define IOCTL_PCIE_DMA_ADD_BUF 0x222416u
#define IOCTL_PCIE_DMA_GET_BUF 0x22241Au
#define IOCTL_PCIE_DMA_FORMAT 0x22241Eu
#define IOCTL_PCIE_MCB_XFER 0x222442u
/* Bit 14 is set from this code down to IOCTL_PCIE_RTDEV_DESTROY. That is FILE_READ_ACCESS, so the
   I/O manager refuses these codes on a handle opened without read access. */
#define IOCTL_PCIE_FAN_MANUAL 0x224002u
#define IOCTL_PCIE_FAN_AUTO 0x224006u
#define IOCTL_PCIE_GET_FAN_STATE 0x22400Au
#define IOCTL_PCIE_ADD_USER_EVENT 0x224402u
#define IOCTL_PCIE_REMOVE_USER_EVENT 0x224406u
#define IOCTL_PCIE_RTDEV_CREATE 0x224802u
#define IOCTL_PCIE_RTDEV_DESTROY 0x224806u
/* The device type changes to 0x8022 here. The function numbers start again at 0, and the different
   upper half keeps 0x80220002 distinct from 0x224002, whose function is also 0. */
#define IOCTL_PCIE_FLASH_WRITE 0x80220002u
#define IOCTL_PCIE_FLASH_READ 0x80220006u
#define IOCTL_PCIE_FIRMWARE_WRITE 0x8022000Au
#define IOCTL_PCIE_FIRMWARE_READ 0x8022000Eu
#define IOCTL_PCIE_FLASH_ID_WRITE 0x80220012u /* not served */

/* The region covers 0x700000 up to, but not including, 0x800000. Its base equals
   PCIE_FIRMWARE_REGION_SIZE, so the two values have to change together if the boundary moves. */
#define PCIE_INFO_REGION_BASE 0x700000u
#define PCIE_INFO_REGION_SIZE 0x100000u
#define PCIE_FIRMWARE_REGION_SIZE 0x700000u

#pragma pack(push, 1)

/* The channel record every program reads from a card (228 bytes). Text fields are NUL-padded;
 * a serial of 16 characters fills its field without a NUL. */
typedef struct pcie_channel_info {
  uint16_t reserved;
  uint16_t card_type;
  uint8_t reg_byte0;
  uint8_t reg_byte1;
  /* Fills bytes 6 and 7, so that firmware_version starts at offset 8. */
  uint8_t unused6[2];
  uint32_t firmware_version;
  uint32_t fixed_word; /* 0x01000005 */
  char product[64];
  char model[64];
  char tap_config[64];
  char serial[16];
  uint8_t nibble_hi;
  uint8_t nibble_lo;
  /* Brings the record from 226 to its full 228 bytes, which the size assertion below depends on. */
  uint8_t unused226[2];
} pcie_channel_info;

typedef struct pcie_device_info {
  uint32_t device_id;
  uint16_t status_bit0;
  uint16_t status_bit1;
  uint32_t device_words[8]; /* word 4 (offset 24): serial channel count */
} pcie_device_info;

typedef struct pcie_link_info {
  uint8_t b0, b1, b2, b3;
  uint16_t w4, w6;
} pcie_link_info;

typedef struct PCIE_DMA_START {
  uint32_t channel;
  uint32_t buffer_size;
  uint32_t count;
  uint32_t ring;
  /* A handle is carried as 64 bits whatever the caller's pointer size, so 32-bit and 64-bit
     programs build the same record. */
  uint64_t event_handle;
  uint64_t buffers[1]; /* count addresses; the record is 24 + 8 * count bytes */
} PCIE_DMA_START;
/* sizeof(PCIE_DMA_START) already includes one address, so it fits only count 1, at 32 bytes. Three
   buffers need 24 + 24 = 48. The sum is taken in 32 bits and wraps to 0 at a count of 0x1FFFFFFD. */
#define PCIE_DMA_START_SIZE(count) (24u + 8u * (uint32_t)(count))

typedef struct PCIE_DMA_WAIT {
  uint32_t channel;
  uint32_t timeout_ms; /* 0xFFFFFFFF: no limit */
} PCIE_DMA_WAIT;

typedef struct PCIE_DMA_FPGA_INFO {
  uint32_t status;
} PCIE_DMA_FPGA_INFO;

typedef struct PCIE_PIO_MCB_IN {
  uint32_t reg;
  uint32_t value;
} PCIE_PIO_MCB_IN;

typedef struct PCIE_PIO_MCB_OUT {
  uint32_t value;
} PCIE_PIO_MCB_OUT;

typedef struct PCIE_DMA_BUF_REF {
  uint32_t channel;
  uint32_t index;
} PCIE_DMA_BUF_REF;

typedef struct PCIE_DMA_ADD_BUF {
  uint32_t index;
  uint32_t status_8_19;
  uint32_t status_20_31;
} PCIE_DMA_ADD_BUF;

typedef struct PCIE_DMA_GET_BUF {
  /* The empty marker is all ones because 0 is a usable index. */
  uint32_t index; /* 0xFFFFFFFF: none waiting */
  uint32_t queue_low;
  uint32_t queue_count;
} PCIE_DMA_GET_BUF;

typedef struct PCIE_DMA_FORMAT {
  uint32_t channel;
  uint32_t pixel_width;
  uint32_t lines;
  uint32_t line_length;
  uint32_t stride;
  uint32_t tap_geometry; /* 65: 1X-2YE */
} PCIE_DMA_FORMAT;

typedef struct pcie_mcb_xfer_header {
  uint8_t direction; /* 1 write */
  uint8_t increment; /* 1: address advances per unit */
  uint8_t unit_size; /* 1..4 */
  uint8_t unused;
  uint32_t reg;
  /* Counts bytes and not units: 12 bytes with a unit_size of 4 make three units. */
  uint32_t byte_count;
} pcie_mcb_xfer_header;

typedef struct pcie_fan_state {
  uint32_t mode; /* 1 automatic, 0 manual */
  uint32_t manual_duty;
  uint32_t current_duty;
  float fan_speed;
  float temperature;
  /* Pads the five 4-byte values before it to a record of 32 bytes. */
  uint8_t zero[12];
} pcie_fan_state;

typedef struct PCIE_USER_EVENT {
  uint32_t index;
  /* Keeps event_handle at offset 8 although the record is packed. */
  uint32_t unused;
  uint64_t event_handle;
} PCIE_USER_EVENT;

typedef struct PCIE_RTDEV {
  uint32_t slot;
  uint32_t channel_mask;
} PCIE_RTDEV;

typedef struct PCIE_FLASH_REQ {
  uint32_t offset;
  uint32_t length;
} PCIE_FLASH_REQ;

#pragma pack(pop)

#ifdef __cplusplus
#define PCIE_IOCTL_LAYOUT(cond, what) static_assert(cond, what)
#else
/* C spells the compile-time check _Static_assert, while C++ has static_assert as a keyword. The
   wrapper lets both languages check the same layout, and it is undefined again after the last use. */
#define PCIE_IOCTL_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
/* The channel record is read and written by offset in programs built apart from this header. */
PCIE_IOCTL_LAYOUT(sizeof(pcie_channel_info) == 228, "channel record size");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, card_type) == 2, "card type at 2");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, reg_byte0) == 4, "register byte at 4");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, reg_byte1) == 5, "register byte at 5");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, firmware_version) == 8, "firmware version at 8");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, fixed_word) == 12, "fixed word at 12");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, product) == 16, "product text at 16");
/* Each text offset is the previous one plus the field size: 16 + 64 = 80, then 144, then 208, and
   the 16-byte serial ends at 224. Resizing one field moves all that follow. */
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, model) == 80, "model text at 80");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, tap_config) == 144, "tap configuration at 144");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, serial) == 208, "serial at 208");
/* sizeof does not evaluate its operand, so the null pointer is never dereferenced. */
PCIE_IOCTL_LAYOUT(sizeof(((pcie_channel_info*)0)->serial) == 16, "serial of 16 bytes");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, nibble_hi) == 224, "version nibbles at 224");
PCIE_IOCTL_LAYOUT(offsetof(pcie_channel_info, nibble_lo) == 225, "version nibbles at 225");
#undef PCIE_IOCTL_LAYOUT

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
