// CoaXPress back end of cxp_producer: card enumeration and card settings,
// camera connection of a device, and the device's camera and card register
// ports. Plain functions on two contexts: the interface's card context and
// the device's connection context.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <busmaster/pcie_dma.h>
#include <linkstack/cxp_connect.hpp>

#include "gentl_backend.h"

inline constexpr int max_cxp_cards = 8;

// Card context an interface keeps for its card.
struct backend_if_t {
  pdd_rtd_t rtd{};
  bool open_userset = false;
  std::string userset_path;  // "/" and the card's serial number
  std::string serial;
  std::mutex reg_lock;
};

struct pending_ring;  // the running acquisition's buffer ring (data stream side)

// Connection context of one device (also a temporary one for a probe).
struct backend_dev_t {
  cxp_backend_link link;
  std::string serial;
  std::mutex remote_lock;  // camera transactions
  std::mutex reg_lock;     // card register access
  std::mutex queue_lock;   // buffer refill
  pending_ring* pending = nullptr;
};

// Card tables of the enumeration at GCInitLib (discovery order).
struct cxp_card_tables {
  pdd_channel_info_t channel[max_cxp_cards]{};
  pdd_device_info_t device[max_cxp_cards]{};
  uint8_t flash_info[max_cxp_cards][216]{};
  uint32_t node_index[max_cxp_cards]{};
  int count = 0;
};
cxp_card_tables& cxp_cards();

// Card enumeration (GCInitLib) and interface records (TLOpen): gentl_backend.h.

// Opens card j into the context and applies its configuration section over
// the card defaults. settings: [1] out CXP mode, [2..5] out link
// configuration codes, [6] in card family. 0, -1006 null context, -1017 card
// not opened or its channel information unreadable.
int zt_create_card_info(backend_if_t* ctx, int card, int32_t settings[7]);
void destroy_card_dma(pdd_hdl* handle);
// Card register access of an interface (32-bit word registers, byte address).
int interface_card_read(backend_if_t* ctx, uint32_t address, void* buffer, size_t* size);
int interface_card_write(backend_if_t* ctx, uint32_t address, const void* buffer, size_t* size);
// Node index the card was found at and its serial number text.
uint32_t card_node_index(int card);
std::string card_serial(int card);

// Camera connection.
int zt_create_dma(backend_dev_t* ctx, uint32_t card, cxp_connection_record& conn, cxp_dma_record& dma, int mode);
int zt_destroy_dma(backend_dev_t* ctx);
int zt_reconnect_remote(backend_dev_t* ctx, uint32_t code);
int reconnect_remote_or_default(backend_dev_t* ctx, uint32_t code);
bool zt_remote_online(backend_dev_t* ctx);
uint32_t get_cxp_version_status(backend_dev_t* ctx);

// Camera registers. mode 1: string read; raw 1: bytes as the camera holds
// them. The buffer of a string read must hold max(size, limit) bytes, limit
// 128 for requests up to 128 bytes, else 4096.
int remote_port_read(backend_dev_t* ctx, uint64_t address, void* buffer, uint64_t* size, int mode, int raw,
                     int payload);
int remote_port_write(backend_dev_t* ctx, uint64_t address, const void* data, uint64_t* size, int raw,
                      uint64_t chunk);
int remote_read_words(backend_dev_t* ctx, uint64_t address, uint32_t* words, uint64_t* size);
// Card registers of the device's channel: at most 4 bytes per access.
int local_port_write(backend_dev_t* ctx, uint32_t address, const void* data, uint64_t* size);
int local_port_read(backend_dev_t* ctx, uint32_t address, void* buffer, uint64_t* size);
int dma_stop(backend_dev_t* ctx);
