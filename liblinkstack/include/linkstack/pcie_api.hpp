// The card access functions of the DMA library that the link library uses.
#pragma once
#include <cstdint>

#if __has_include(<pcie_dma.h>)
#include <pcie_dma.h>
#else
extern "C" {
struct pcie_dma_device;
typedef pcie_dma_device* pdd_hdl;

struct pdd_rtd_t {
    pdd_hdl dev;
    uint32_t channel;
    uint32_t rtdev;
};

struct pio_buf_fmt {
    uint32_t width;
    uint32_t lines;
    uint32_t stride;
    uint32_t stride2;
    uint32_t tap_geometry;
};

struct pdd_channel_info_t {
    uint16_t first_half_word;
    char text1[64];
    uint16_t card_type;
    char text2[64];
    uint8_t byte220;
    char serial[16];
    uint8_t byte221;
    uint8_t byte223;
    uint32_t word_a;
    char text3[64];
    uint8_t byte222;
    uint32_t word_b;
    uint8_t tail[128];
};

struct pdd_device_info_t {
    uint32_t words[10];
};

bool pcie_dma_create_with_index(pdd_hdl* out, uint32_t index, bool master);
void pcie_dma_destroy(pdd_hdl hdl);
bool pcie_dma_mcb_write(pdd_hdl hdl, uint32_t word_address, uint32_t value);
uint32_t pcie_dma_mcb_read(pdd_hdl hdl, uint32_t word_address);
bool pcie_mcb_bfixed_wr32(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count);
bool pcie_get_channel_info(pdd_hdl hdl, pdd_channel_info_t* out);
bool pcie_get_device_info(pdd_hdl hdl, pdd_device_info_t* out);
bool pcie_dma_stop(pdd_hdl hdl, uint32_t channel);
int pcie_dma_enable_extint(pdd_hdl hdl, uint32_t n);
int pcie_dma_disable_extint(pdd_hdl hdl, uint32_t n);
int pcie_wait_extint(pdd_hdl hdl, uint32_t n, uint32_t timeout);
void pcie_clear_cancel_extint(pdd_hdl hdl, uint32_t n);
bool pcie_rtdev_create(pdd_hdl hdl, uint32_t link_mask, uint32_t rtdev);
bool pcie_rtdev_destroy(pdd_hdl hdl, uint32_t rtdev);
}
#endif
