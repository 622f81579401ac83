/* libbusmaster: access to a PCIe frame-grabber card through its driver. */
#ifndef BUSMASTER_PCIE_DMA_H
#define BUSMASTER_PCIE_DMA_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "busmaster/pcie_dma_ioctl.h"

#define PDD_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#define PCIE_DMA_LIB_VERSION 0x01020000u
#define PCIE_DMA_MAX_CARDS 128u

/* One per opened card. */
typedef struct pcie_dma_device {
  int fd;
  uint32_t idx; /* card index, also the slot in the handle table */
  int refs;     /* reference count */
} pcie_dma_device;
typedef pcie_dma_device* pdd_hdl;

/* Run-time device of a link group. */
typedef struct pdd_rtd_t {
  pdd_hdl dev;
  uint32_t channel; /* DMA channel */
  uint32_t rtdev;   /* run-time device index */
} pdd_rtd_t;

/* Channel information as callers see it (the driver's fields, reordered). */
typedef struct pdd_channel_info_t {
  uint16_t first_half;
  char text1[64];
  uint16_t card_type;
  char text2[64]; /* card (model) name */
  uint8_t byte220;
  char serial[16];
  uint8_t byte221;
  uint8_t byte223;
  uint32_t word_a; /* version, "upper.lower" 16 bits */
  char text3[64];
  uint8_t byte222;
  uint32_t word_b; /* driver version word */
  char fw_dir[64];
  char fw_prefix[64];
} pdd_channel_info_t;

/* Device information as callers see it: caller word i is driver word
 * 3, 0, 2, 4, 5, 6, 7, 8, 9, 1 for i = 0..9. Word 0 boot version, word 1 device
 * id, word 2 link count, word 3 link count, word 5 stage-one version, word 6
 * stage-two state (0: not loaded). */
typedef struct pdd_device_info_t {
  uint32_t word[10];
} pdd_device_info_t;

/* Handles. */
PDD_API uint32_t pcie_dma_lib_version(void);
PDD_API bool pcie_dma_create_with_index(pdd_hdl* out, uint32_t index, bool master);
PDD_API bool pcie_dma_create(pdd_hdl* out);
PDD_API void pcie_dma_destroy(pdd_hdl hdl);

/* Register bus, word access (word addresses). */
PDD_API bool pcie_dma_mcb_write(pdd_hdl hdl, uint32_t word_address, uint32_t value);
PDD_API uint32_t pcie_dma_mcb_read(pdd_hdl hdl, uint32_t word_address);

/* Register bus, bursts of `count` units. */
PDD_API bool pcie_mcb_bfixed_wr32(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_bfixed_rd32(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_bfixed_wr16(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_bfixed_rd16(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_bfixed_wr8(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_bfixed_rd8(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_binc_wr32(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_binc_rd32(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_binc_wr16(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_binc_rd16(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_binc_wr8(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
PDD_API bool pcie_mcb_binc_rd8(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);

/* Card information. */
PDD_API bool pcie_get_device_info(pdd_hdl hdl, pdd_device_info_t* out);
PDD_API bool pcie_get_channel_info(pdd_hdl hdl, pdd_channel_info_t* out);
PDD_API bool pcie_get_cl_info(pdd_hdl hdl, pdd_cl_info_t* out);
PDD_API bool pcie_get_pcie_info(pdd_hdl hdl, pdd_pcie_info_t* out);

/* Fan. */
PDD_API bool pcie_set_fan_speed_manual(pdd_hdl hdl, uint32_t duty);
PDD_API bool pcie_set_fan_speed_atuo(pdd_hdl hdl);
PDD_API bool pcie_get_fan_manage_state(pdd_hdl hdl, bool* manual, uint32_t* duty, float* speed, float* temperature);

/* Memory areas. */
PDD_API bool pcie_flash_write(pdd_hdl hdl, uint32_t offset, uint32_t length, const void* data);
PDD_API bool pcie_flash_read(pdd_hdl hdl, uint32_t offset, uint32_t length, void* data);
PDD_API bool pcie_firmware_write(pdd_hdl hdl, uint32_t offset, uint32_t length, const void* data);
PDD_API bool pcie_firmware_read(pdd_hdl hdl, uint32_t offset, uint32_t length, void* data);
PDD_API bool pcie_boot_write(pdd_hdl hdl, uint32_t offset, uint32_t length, const void* data);
PDD_API bool pcie_boot_read(pdd_hdl hdl, uint32_t offset, uint32_t length, void* data);

/* DMA channels and buffers. */
PDD_API bool pcie_dma_start(pdd_hdl hdl, uint32_t channel);
PDD_API bool pcie_dma_stop(pdd_hdl hdl, uint32_t channel);
PDD_API bool pio_announce_buf(pdd_hdl hdl, uint32_t channel, const pio_buf_fmt* fmt, void* address, uint64_t size,
                              uint32_t index);
PDD_API bool pio_announce_buf2(pdd_hdl hdl, uint32_t channel, const pio_buf_fmt* fmt, void* address, uint64_t size,
                               uint32_t* index);
PDD_API bool pio_revoke_buf(pdd_hdl hdl, uint32_t channel, uint32_t index);
PDD_API bool pcie_dma_add_buf(pdd_hdl hdl, uint32_t channel, uint32_t index);
/* 0 and the filled buffer's index, or the negated error number (-4 after a
 * cancel, -110 on time-out). */
PDD_API int pcie_dma_get_buf(pdd_hdl hdl, uint32_t channel, uint32_t* index, uint32_t timeout);

/* Stream waits. */
PDD_API int pcie_wait_stream(pdd_hdl hdl, uint32_t channel, uint32_t timeout);
PDD_API void pcie_cancel_stream(pdd_hdl hdl, uint32_t channel);
PDD_API void pcie_clear_cancel_stream(pdd_hdl hdl, uint32_t channel);

/* External interrupts. */
PDD_API int pcie_dma_enable_extint(pdd_hdl hdl, uint32_t n);
PDD_API int pcie_dma_disable_extint(pdd_hdl hdl, uint32_t n);
PDD_API int pcie_wait_extint(pdd_hdl hdl, uint32_t n, uint32_t timeout);
PDD_API void pcie_cancel_extint(pdd_hdl hdl, uint32_t n);
PDD_API void pcie_clear_cancel_extint(pdd_hdl hdl, uint32_t n);

/* Run-time devices (link groups). */
PDD_API bool pcie_rtdev_create(pdd_hdl hdl, uint32_t link_mask, uint32_t rtdev);
PDD_API bool pcie_rtdev_destroy(pdd_hdl hdl, uint32_t rtdev);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
