/* The card driver's request interface: ioctl type 'P' on /dev/pcie_dma<N>.
 * Records are little-endian, naturally aligned, passed by address. */
#ifndef BUSMASTER_PCIE_DMA_IOCTL_H
#define BUSMASTER_PCIE_DMA_IOCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Linux ioctl encoding: dir << 30 | size << 16 | type << 8 | nr. */
#define PDD_IOC(dir, nr, size) \
  ((uint32_t)(((uint32_t)(dir) << 30) | ((uint32_t)(size) << 16) | (0x50u << 8) | (uint32_t)(nr)))
#define PDD_DIR_NONE 0u
#define PDD_DIR_WRITE 1u /* to the driver */
#define PDD_DIR_READ 2u  /* from the driver */
#define PDD_DIR_BOTH 3u

typedef struct pdd_mcb_reg_t {
  uint32_t byte_address; /* register word address * 4 */
  uint32_t value;
} pdd_mcb_reg_t;

typedef struct pdd_buf_ref_t {
  uint32_t channel;
  uint32_t index;
} pdd_buf_ref_t;

typedef struct pdd_buf_wait_t {
  uint32_t channel;
  uint32_t timeout; /* milliseconds */
  uint32_t index;   /* out */
} pdd_buf_wait_t;

typedef struct pdd_mcb_burst_t {
  uint32_t direction;    /* 1 write to the card, 0 read from the card */
  uint32_t address_mode; /* 0 fixed, 1 incrementing */
  uint32_t byte_address;
  uint32_t unit_width; /* 1, 2 or 4 */
  uint32_t count;      /* units */
  uint32_t unset;
  uint64_t data; /* address of the caller's buffer */
} pdd_mcb_burst_t;

/* Channel information as the driver hands it over (request 9). */
typedef struct pdd_channel_info_drv_t {
  uint16_t first_half;
  uint16_t card_type;
  uint32_t word_a;
  uint32_t word_b;
  char text1[64];
  char text2[64]; /* card (model) name */
  char text3[64];
  char serial[16]; /* may fill all 16 bytes without a NUL */
  uint8_t byte220;
  uint8_t byte221;
  uint8_t byte222;
  uint8_t byte223;
  char fw_dir[64];    /* tail block: firmware directory name ... */
  char fw_prefix[64]; /* ... and firmware file prefix */
} pdd_channel_info_drv_t;

typedef struct pdd_device_info_drv_t {
  uint32_t word[10];
} pdd_device_info_drv_t;

typedef struct pdd_fan_state_t {
  uint32_t manual;
  uint32_t reserved; /* not read */
  uint32_t duty;
  uint32_t period;     /* fan period in nanoseconds */
  int32_t temperature; /* tenths of a degree Celsius */
} pdd_fan_state_t;

typedef struct pdd_rtdev_req_t {
  uint32_t rtdev;
  uint32_t link_mask;
} pdd_rtdev_req_t;

typedef struct pdd_mem_xfer_t {
  uint32_t offset;
  uint32_t length;
  uint64_t data;
} pdd_mem_xfer_t;

typedef struct pdd_wait_t {
  uint64_t mask; /* bit n: stream channel n; bit 32+n: external interrupt n */
  uint32_t timeout;
  uint32_t unset;
} pdd_wait_t;

typedef struct pdd_cl_info_t {
  uint8_t reserved[24];
  uint32_t hw_feature[2];
  uint32_t fw_feature[4]; /* fw_feature[0]: the card's link count */
} pdd_cl_info_t;

typedef struct pdd_pcie_info_t {
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t link_speed; /* PCIe generation */
  uint32_t link_width; /* lanes */
  uint32_t max_payload;
  uint32_t max_read_request;
} pdd_pcie_info_t;

/* Stream format block that travels with every buffer announcement. */
typedef struct pio_buf_fmt {
  uint32_t width;        /* pixels */
  uint32_t lines;        /* payload size / line stride */
  uint32_t stride;       /* line stride in bytes */
  uint32_t stride2;      /* the same value */
  uint32_t tap_geometry; /* 0, 9 or 10 */
} pio_buf_fmt;

typedef struct pdd_announce_buf_t {
  uint32_t channel;
  pio_buf_fmt fmt;
  uint64_t address;
  uint64_t size;
  uint32_t index; /* in: chosen index or 0xFFFFFFFF; out: the index in force */
  uint32_t unset;
} pdd_announce_buf_t;

#define PDD_INDEX_ANY 0xFFFFFFFFu

/* Request values as passed to ioctl. */
#define PDD_REQ_DMA_START PDD_IOC(PDD_DIR_WRITE, 0, 4)
#define PDD_REQ_DMA_STOP PDD_IOC(PDD_DIR_WRITE, 1, 4)
#define PDD_REQ_MCB_WRITE PDD_IOC(PDD_DIR_WRITE, 3, sizeof(pdd_mcb_reg_t))
#define PDD_REQ_MCB_READ PDD_IOC(PDD_DIR_BOTH, 4, sizeof(pdd_mcb_reg_t))
#define PDD_REQ_ADD_BUF PDD_IOC(PDD_DIR_WRITE, 5, sizeof(pdd_buf_ref_t))
#define PDD_REQ_GET_BUF PDD_IOC(PDD_DIR_BOTH, 6, sizeof(pdd_buf_wait_t))
#define PDD_REQ_MCB_BURST PDD_IOC(PDD_DIR_WRITE, 8, sizeof(pdd_mcb_burst_t))
#define PDD_REQ_CHANNEL_INFO PDD_IOC(PDD_DIR_READ, 9, sizeof(pdd_channel_info_drv_t))
#define PDD_REQ_DEVICE_INFO PDD_IOC(PDD_DIR_READ, 10, sizeof(pdd_device_info_drv_t))
#define PDD_REQ_FAN_MANUAL PDD_IOC(PDD_DIR_WRITE, 11, 4)
#define PDD_REQ_FAN_AUTO PDD_IOC(PDD_DIR_NONE, 12, 0)
#define PDD_REQ_FAN_STATE PDD_IOC(PDD_DIR_READ, 13, sizeof(pdd_fan_state_t))
#define PDD_REQ_ENABLE_EXTINT PDD_IOC(PDD_DIR_WRITE, 14, 4)
#define PDD_REQ_DISABLE_EXTINT PDD_IOC(PDD_DIR_WRITE, 15, 4)
#define PDD_REQ_RTDEV_CREATE PDD_IOC(PDD_DIR_BOTH, 17, sizeof(pdd_rtdev_req_t))
#define PDD_REQ_RTDEV_DESTROY PDD_IOC(PDD_DIR_WRITE, 18, 4)
#define PDD_REQ_FLASH_WRITE PDD_IOC(PDD_DIR_WRITE, 19, sizeof(pdd_mem_xfer_t))
#define PDD_REQ_FLASH_READ PDD_IOC(PDD_DIR_BOTH, 20, sizeof(pdd_mem_xfer_t))
#define PDD_REQ_FIRMWARE_WRITE PDD_IOC(PDD_DIR_WRITE, 21, sizeof(pdd_mem_xfer_t))
#define PDD_REQ_FIRMWARE_READ PDD_IOC(PDD_DIR_BOTH, 22, sizeof(pdd_mem_xfer_t))
#define PDD_REQ_BOOT_WRITE PDD_IOC(PDD_DIR_WRITE, 23, sizeof(pdd_mem_xfer_t))
#define PDD_REQ_BOOT_READ PDD_IOC(PDD_DIR_BOTH, 24, sizeof(pdd_mem_xfer_t))
#define PDD_REQ_WAIT PDD_IOC(PDD_DIR_WRITE, 30, sizeof(pdd_wait_t))
#define PDD_REQ_CANCEL PDD_IOC(PDD_DIR_WRITE, 31, 8)
#define PDD_REQ_CLEAR_CANCEL PDD_IOC(PDD_DIR_WRITE, 32, 8)
#define PDD_REQ_CL_INFO PDD_IOC(PDD_DIR_READ, 33, sizeof(pdd_cl_info_t))
#define PDD_REQ_PCIE_INFO PDD_IOC(PDD_DIR_READ, 34, sizeof(pdd_pcie_info_t))
#define PDD_REQ_ANNOUNCE_BUF PDD_IOC(PDD_DIR_BOTH, 35, sizeof(pdd_announce_buf_t))
#define PDD_REQ_REVOKE_BUF PDD_IOC(PDD_DIR_WRITE, 36, sizeof(pdd_buf_ref_t))

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
