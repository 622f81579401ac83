// The Camera Link back end: the card scan and its tables, interface records,
// the per-link context, DMA, register access of the module ports, link clock
// and tap geometry (libtapwire's objects over the card access), the cached
// camera description check, and the serial channel with GenCP (libtapwire's
// engine over the card's UART).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "busmaster/card_flash_info.h"
#include "busmaster/pcie_dma.h"
#include "cl_producer/card_access.hpp"
#include "cl_producer/shared.hpp"
#include "gentl_common/card_types.h"
#include "tapwire/cl_ds_control.hpp"
#include "tapwire/cl_ds_link.hpp"
#include "tapwire/cl_gencp.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace clwin {

constexpr int kMaxCards = 8;
constexpr int kMaxInterfaces = 32;

// Filled once by init_gentl_driver, read-only afterwards.
struct card_tables {
  pcie_channel_info channel[kMaxCards];
  std::uint8_t device[kMaxCards][40];
  card_flash_info flash[kMaxCards];  // a card whose block fails its check: zeros
  int count;
};
card_tables& g_cards();

struct interface_info {
  std::string display_name;  // "<model>(<serial>)": the interface ID
  std::string vendor_name;
  std::string model_name;
  std::string product;
  std::int32_t card_index = 0;
  void* owner = nullptr;
  std::string card_type_text;
  std::string serial;
  std::string version;
  std::string interface_name;  // display name + topology suffix
  std::int32_t card_type = 0;
  const char* description_file = nullptr;
  std::uint8_t channel_byte = 0;
  std::int32_t link_count = 0;
  std::int32_t link_mode = 0;
  std::string user_set_key;
};

// libtapwire reaches the card through libbusmaster's register functions; in this
// producer a libbusmaster handle is one of these, bound to a card record.
struct tw_card {
  pcie_dma_device base{};
  pcie_cl_device* card = nullptr;
};
pdd_hdl tw_bind(tw_card* binding, pcie_cl_device* card);

// One link: its card record, locks, UART and GenCP state, link and stream objects.
struct cl_link_ctx {
  cl_link_ctx();
  cl_link_ctx(const cl_link_ctx&) = delete;
  cl_link_ctx& operator=(const cl_link_ctx&) = delete;

  pcie_cl_device card;
  std::int32_t capture_state = 0;
  std::int32_t capture_running = 0;
  std::uint32_t dma_buffer_size = 0;  // the first announced buffer size; 0 until then
  recursive_lock register_lock;
  pcie_uart port;      // open while port.card is set
  cl_gencp_ctx gencp;  // serial lock, request id, camera facts, baud codes (libtapwire's engine)
  tw_card bus;
  std::unique_ptr<cl_ds_link> link;  // from zt_create_cl_dma to zt_destroy_cl_dma
  std::unique_ptr<cl_ds_control> control;
  userset_tables userset;  // user-set names, switch, settings path and folder
};

bool init_gentl_driver();
int init_interface_info(void* owner, interface_info* records);
int close_interface_info(interface_info* record);
int zt_create_card_info(cl_link_ctx* ctx, int card_index, std::uint32_t* baud_default);
void close_pcie_device(cl_link_ctx* ctx);
int zt_create_cl_dma(cl_link_ctx* ctx, int card_index);
int zt_destroy_cl_dma(cl_link_ctx* ctx);
int dma_start(cl_link_ctx* ctx, const std::uint64_t* addresses, std::uint32_t count, std::uint32_t buffer_size);
int dma_stop(cl_link_ctx* ctx);
int capture_add_buf(cl_link_ctx* ctx, std::uint32_t index);
int capture_get_buf(cl_link_ctx* ctx, std::uint32_t* index, std::uint32_t* status);
int cl_port_reg_write(cl_link_ctx* ctx, std::uint64_t address, const void* data, const std::size_t* length);
int cl_port_reg_read(cl_link_ctx* ctx, std::uint64_t address, void* buffer, const std::size_t* length);
// setting: {measure flag, link clock in MHz}.
int cl_set_link_clock(cl_link_ctx* ctx, const std::uint32_t* setting);
int cl_set_tap_geometry(cl_link_ctx* ctx, _cl_ds_ctrl_config* config);
// manufacturer and model: at most 64 bytes each, as read from the camera.
bool cl_get_camera_xml_path(const char* manufacturer, const char* model, const char* file_name);

// Serial channel and GenCP.
int cl_create_port(cl_link_ctx* ctx);
int cl_destory_port(cl_link_ctx* ctx);
int cl_probe_baud(cl_link_ctx* ctx);
int cl_init_port_info(cl_link_ctx* ctx, bool skip_details);
int check_online(cl_link_ctx* ctx, std::uint32_t baud_code);
int cl_get_support_bauds(cl_link_ctx* ctx, std::uint32_t* best, std::uint64_t* sbrm);
int cl_set_baud(cl_link_ctx* ctx, std::uint32_t baud_code);
int cl_get_byte_avail(cl_link_ctx* ctx, std::uint32_t* count);
int cl_updata_port_info(cl_link_ctx* ctx);
int cl_remote_port_read(cl_link_ctx* ctx, std::uint64_t address, void* buffer, const std::uint64_t* length,
                        int attempts);
int cl_remote_port_write(cl_link_ctx* ctx, std::uint64_t address, const void* data, const std::uint64_t* length,
                         int attempts);
int cl_get_genapi_url(cl_link_ctx* ctx, xml_location* url);

}  // namespace clwin
