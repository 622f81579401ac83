// Camera connection of the producer back end, kept in the link library so the producer, the
// tools and the tests share it: open a link group, discover with retries, log the topology,
// reconnect at another configuration, check that the camera is online, and scan a card.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "linkstack/cxp_discovery.hpp"

// The part of the producer's per-device back-end context that the connection owns.
struct cxp_backend_link {
  pdd_hdl dev = nullptr;
  uint32_t channel = 0;
  uint32_t rtdev = 0;
  cxp_device* device = nullptr;
  uint32_t frame_rate = 0;
  std::string failure;  // why the last connect failed, in words; empty after a success
};

// Connection record built by the interface module.
struct cxp_connection_record {
  uint32_t link = 0;        // link index of the device: channel and run-time device
  uint32_t link_count = 0;  // written here from the card's device information
  uint32_t link_mask = 0;
  uint32_t card_family = 0;
  uint8_t probe_flag = 0;  // family 3 (fibre): high-speed upconnection enable
  uint8_t aux_flag = 0;    // family 3 (fibre): FEC enable
};

// DMA record: speed mode (0 default, 1 automatic, else a bit-rate code), connections wanted
// (0 camera default), and the link configuration code in use, written on success.
struct cxp_dma_record {
  uint32_t speed_mode = 0;
  uint32_t connections = 0;
  uint32_t link_config = 0;
};

enum : int {
  CXP_CONNECT_PROBE = 1,
  CXP_CONNECT_OPEN = 0
};

// Opens card node `node_index`, creates the group's controller and runs discovery (up to three
// attempts). `serial` names the card in the logs. 0 = connected; otherwise everything is released.
int cxp_connect_camera(cxp_backend_link* ctx, uint32_t node_index, const std::string& serial,
                       cxp_connection_record& conn, cxp_dma_record& dma, int mode);
// Releases the controller and the card handle; 0, or -1 without context or card.
int cxp_disconnect_camera(cxp_backend_link* ctx);
void cxp_print_connect_info(const std::string& serial, const cxp_connection_record& conn,
                            const _connection_status& status);
// Moves a connected camera to link configuration `code` ((connections << 16) | bit-rate code).
int cxp_reconnect_camera(cxp_backend_link* ctx, uint32_t code);
// As above; on failure falls back to one link at CXP3 and still reports the first failure.
int cxp_reconnect_camera_or_default(cxp_backend_link* ctx, uint32_t code);
bool cxp_camera_online(cxp_backend_link* ctx);
uint32_t cxp_camera_revision(cxp_backend_link* ctx);

// One camera found by scanning a card.
struct cxp_found_camera {
  int result = 0;  // discovery result (0, or WARNING_CXP_DOWNGRADE)
  uint32_t master_link = 0;
  uint32_t link_config = 0;  // (connections << 16) | bit-rate code
  _cxp_version_status version{};
  std::string vendor, model, serial;
};

// Finds every camera on the links of an opened CoaXPress card, one link group after the other.
std::vector<cxp_found_camera> cxp_scan_card(pdd_hdl dev, uint32_t link_count);
