/* The 216-byte card information block at offset 0 of a card's flash. */
#ifndef BUSMASTER_CARD_FLASH_INFO_H
#define BUSMASTER_CARD_FLASH_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "busmaster/pcie_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CARD_FLASH_INFO_MAGIC 0xFF000165u
#define CARD_FLASH_INFO_SIZE 216u
#define CARD_FLASH_INFO_REGION 0x100000u

/* Little-endian, as written by the firmware tools. */
typedef struct card_flash_info {
  uint32_t magic;  /* CARD_FLASH_INFO_MAGIC */
  uint32_t offset; /* offset + length + 1 <= CARD_FLASH_INFO_REGION */
  uint32_t length; /* block length in bytes */
  char vendor[64]; /* NUL-terminated */
  char model[64];  /* NUL-terminated */
  uint8_t reserved[68];
  uint64_t checksum; /* sum of the first length/4 - 2 u32 words */
} card_flash_info;

/* Sum of the first `length`/4 - 2 words, counting only words inside the
 * block's first 208 bytes. */
PDD_API uint64_t card_flash_info_sum(const card_flash_info* info);

/* Fills length (216), offset 0, the magic and the checksum of a block whose
 * texts are set. */
PDD_API void card_flash_info_seal(card_flash_info* info);

/* True when the block holds the magic, its bounds hold and its checksum
 * matches. Never reads outside the 216 bytes: a length that would make the sum
 * run past the checksum (above 216) or below the smallest block (12) fails. */
PDD_API bool card_flash_info_valid(const card_flash_info* info);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
