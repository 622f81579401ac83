// Camera Link back end of cl_producer: card enumeration, the per-device DMA
// context with its serial (GenCP) state, link set-up and stream control
// objects, the device's card register port and the DMA calls. It offers the
// same entry points the framework's interface and device modules call in the
// CoaXPress build, plus the Camera Link set-up calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <busmaster/pcie_dma.h>
#include <linkstack/cxp_connect.hpp>
#include <tapwire/cl_ds_control.hpp>
#include <tapwire/cl_ds_link.hpp>
#include <tapwire/cl_gencp.hpp>

#include "gentl_backend.h"

inline constexpr int max_cl_cards = 8;

// Card context an interface keeps for its card.
struct backend_if_t {
  pdd_rtd_t rtd{};
  bool open_userset = false;
  std::string userset_path;  // "/" and the card's serial number
  std::string serial;
  std::mutex reg_lock;
};

// Frame grabber side Camera Link configuration of one device: the camera
// cannot tell the grabber how its pixels arrive.
struct cl_config_block {
  uint32_t link_clock_auto = 1;
  uint32_t link_clock_mhz = 65;
  _cl_ds_ctrl_config cl_ctrl{0, 0x01010801, 0, 8, 1920, 1080};
  uint32_t word_0070 = 0;
  uint32_t word_0000 = 0;
  uint32_t area_tap_geom = 0x01110110;
  uint32_t line_tap_geom = 0x01110000;
  uint32_t pixel_format = 0x01080001;
  uint32_t bits_per_pixel = 8;
  uint32_t rgb_output_mode = 0;
  uint32_t output_format = 0x01080001;
};

struct pending_ring;  // the running acquisition's buffer ring (data stream side)

// DMA context of one opened device.
struct backend_dev_t {
  pdd_rtd_t link{};  // card, DMA channel, camera link (in the place of the run-time device)
  uint32_t stream_word = 0;
  uint32_t acquiring = 0;
  std::recursive_mutex reg_lock;
  cl_gencp_ctx gencp;  // serial state of the camera link (its own serial_lock)
  cl_ds_link* ds_link = nullptr;
  cl_ds_control* ds_control = nullptr;
  cl_config_block cl;  // grabber configuration of this device
  std::mutex queue_lock;
  pending_ring* pending = nullptr;
};

// Card tables of the enumeration at GCInitLib (discovery order).
struct cl_card_tables {
  uint32_t card_slots[max_cl_cards]{};
  pdd_channel_info_t card_channel_info[max_cl_cards]{};
  pdd_cl_info_t card_cl_info[max_cl_cards]{};
  uint8_t card_flash_infos[max_cl_cards][216]{};
  uint32_t card_count = 0;
};
cl_card_tables& cl_cards();

// Role name of an interface record's role word.
const char* cl_role_name(uint32_t role_word);

// --- interface side -------------------------------------------------------------
// Opens card j for an interface. settings[1] out: link mode (0); [6] in: card family.
int zt_create_card_info(backend_if_t* ctx, int card, int32_t settings[7]);
// Opens card j into a device context and reads the default serial speed.
int zt_create_card_info(backend_dev_t* ctx, int card, int* baud_default);
void destroy_card_dma(pdd_hdl* handle);
int interface_card_read(backend_if_t* ctx, uint32_t address, void* buffer, size_t* size);
int interface_card_write(backend_if_t* ctx, uint32_t address, const void* buffer, size_t* size);
uint32_t card_node_index(int card);
std::string card_serial(int card);

// --- device DMA context ---------------------------------------------------------------
int zt_create_cl_dma(backend_dev_t* ctx, uint32_t card, uint32_t link, uint32_t channel);
int zt_destroy_cl_dma(backend_dev_t* ctx);
int dma_stop(backend_dev_t* ctx);
// dma_start and the buffer calls: cl/cl_capture.h.

// Card registers of the device's link and channel: at most 4 bytes per access.
int local_port_write(backend_dev_t* ctx, uint32_t address, const void* data, const uint64_t* length);
int local_port_read(backend_dev_t* ctx, uint32_t address, void* data, const uint64_t* length);

// Link and stream set-up: cfg = {measure the clock, clock in MHz}.
int cl_link_set(backend_dev_t* ctx, const uint32_t cfg[2]);
int cl_data_stream_set(backend_dev_t* ctx, _cl_ds_ctrl_config* config, pio_buf_fmt* format);

// A camera description kept for (key1, key2) in the configuration directory
// under xml/camera_xml/key1/key2/name.
bool cl_check_preload_xml(const std::string& key1, const std::string& key2, const std::string& name);
std::string cl_preload_path(const std::string& key1, const std::string& key2, const std::string& name);

// Width rounded down to a multiple of the X tap factor of a geometry code;
// a factor of 0 leaves the width as it is.
uint32_t cl_round_width(uint32_t width, uint32_t tap_geom);

// Entry points the framework's device module shares with the CoaXPress build.
int zt_create_dma(backend_dev_t* ctx, uint32_t card, cxp_connection_record& conn, cxp_dma_record& dma, int mode);
int zt_destroy_dma(backend_dev_t* ctx);
bool zt_remote_online(backend_dev_t* ctx);
