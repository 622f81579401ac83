// The serial channel of a link: the card's UART opened over the card access
// (channel claim and interrupt events), GenCP through libtapwire's engine.
#include <mutex>

#include "cl_producer/backend.hpp"
#include "cl_producer/base.hpp"

namespace clwin {

namespace {

using lock_t = std::lock_guard<std::recursive_mutex>;

// Null and INVALID_HANDLE_VALUE, the failure result of CreateFile, both count as not open, and a
// null ctx is accepted too.
bool card_open(const cl_link_ctx* ctx) {
  return ctx && ctx->card.device != nullptr && ctx->card.device != INVALID_HANDLE_VALUE;
}

void reset_request_id(cl_link_ctx* ctx) {
  lock_t lk(ctx->gencp.serial_lock);
  ctx->gencp.req_id = 0;
}

}  // namespace

// port.card doubles as the open flag: while it is set, a second open is refused with
// GENCP_ERR_PORT_OPEN.
int cl_create_port(cl_link_ctx* ctx) {
  if (!ctx) return -1;
  if (ctx->port.card) return GENCP_ERR_PORT_OPEN;
  // A zero baud_mask means no rate has been picked yet and falls back to 9600.
  const std::uint32_t rate = ctx->gencp.baud_mask ? baud_code_to_rate(ctx->gencp.baud_mask) : 9600;
  int r = -1;
  if (card_open(ctx)) {
    pcie_uart_init(&ctx->port, &ctx->card, ctx->card.link_index, rate, 0);
    r = pcie_uart_open(&ctx->port);
    if (r == 0) r = pcie_uart_link_mode(&ctx->port, 0);
  }
  if (r != 0) {
    if (r != -1) ctx->port.card = nullptr;  // a refused open leaves nothing claimed
    // With port.card cleared this call just warns and resets the request id. After r == -1 the
    // pointer is kept as it is, so a port that was set up on an open card still gets closed.
    cl_destory_port(ctx);
    CLW_LOG(kError, kLangAll, "[CL] cl_create_port error(%d)\n", r);
    return r;
  }
  // The engine moves its bytes through the same UART registers.
  const pdd_hdl bus = tw_bind(&ctx->bus, &ctx->card);
  ctx->gencp.card = bus;
  ctx->gencp.link = static_cast<std::uint32_t>(ctx->card.link_index);
  // From here two UART descriptors address one port, so a change of rate or a close has to update
  // both.
  pcie_uart_init(&ctx->gencp.uart, bus, static_cast<std::uint32_t>(ctx->card.link_index), rate, 0);
  reset_request_id(ctx);
  std::uint32_t avail = 0;
  // Bytes left from an earlier session would be taken for the start of the first reply. A failed
  // count does not fail the open.
  if (cl_port_rx_count(&ctx->gencp, &avail) == 0 && avail > 0) {
    CLW_LOG(kInfo, kLangAll, "byte_avail: %u\n", avail);
    cl_port_flush(&ctx->gencp);
  }
  return 0;
}

int cl_destory_port(cl_link_ctx* ctx) {
  if (!ctx) return -1;
  int r = 0;
  if (!ctx->port.card) {
    r = GENCP_ERR_PORT_OPEN;
    CLW_LOG(kWarn, kLangAll, "[CL] uart is null\n");
  } else if (!card_open(ctx)) {
    r = -1;
    CLW_LOG(kWarn, kLangAll, "[CL] uart destroy error\n");
  } else {
    lock_t lk(ctx->gencp.serial_lock);
    pcie_uart_close(&ctx->port);
    ctx->port.card = nullptr;
    ctx->gencp.uart.card = nullptr;
  }
  // Runs even when there was no port to close, so the next session numbers its requests from 0.
  reset_request_id(ctx);
  return r;
}

// Tries the codes in probe order until a device answers. On success the port stays open at that
// rate; on failure it is closed and baud_mask is left at 1.
int cl_probe_baud(cl_link_ctx* ctx) {
  if (!card_open(ctx)) return -1;
  if (ctx->port.card) return GENCP_ERR_PORT_OPEN;
  std::uint32_t order[8];
  cl_baud_probe_order(order);
  const cl_probing_scope trying(&ctx->gencp);
  for (std::uint32_t code : order) {
    // Has to be set first, because cl_create_port takes its rate from baud_mask.
    ctx->gencp.baud_mask = code;
    if (cl_create_port(ctx) != 0) continue;
    if (cl_init_port_info(&ctx->gencp, false) == 0) {
      ctx->gencp.probed_baud_mask = code;
      return 0;
    }
    // Left open, the port would make the next cl_create_port fail with GENCP_ERR_PORT_OPEN.
    cl_destory_port(ctx);
  }
  ctx->gencp.probed_baud_mask = 0;
  ctx->gencp.baud_mask = 1;
  return -1;
}

int cl_init_port_info(cl_link_ctx* ctx, bool skip_details) {
  return ctx ? cl_init_port_info(&ctx->gencp, skip_details) : -1;
}

int check_online(cl_link_ctx* ctx, std::uint32_t baud_code) { return ctx ? check_online(&ctx->gencp, baud_code) : -1; }

int cl_get_support_bauds(cl_link_ctx* ctx, std::uint32_t* best, std::uint64_t* sbrm) {
  return ctx ? cl_get_support_bauds(&ctx->gencp, best, sbrm) : -1;
}

int cl_set_baud(cl_link_ctx* ctx, std::uint32_t baud_code) {
  if (!card_open(ctx) || !ctx->port.card) return -1;
  const std::uint32_t rate = baud_code_to_rate(baud_code);
  lock_t lk(ctx->gencp.serial_lock);
  // The hardware goes first: if it refuses, the stored rate and code keep their old values.
  if (pcie_uart_set_buad_rate(&ctx->port, rate) != 0) return -1;
  ctx->gencp.uart.baud = rate;
  ctx->gencp.baud_mask = baud_code;
  return 0;
}

int cl_get_byte_avail(cl_link_ctx* ctx, std::uint32_t* count) {
  if (!card_open(ctx) || !ctx->port.card || !count) return GENCP_ERR_NO_PORT;
  lock_t lk(ctx->gencp.serial_lock);
  return pcie_uart_check_rx_num(&ctx->port, count);
}

int cl_updata_port_info(cl_link_ctx* ctx) { return ctx ? cl_updata_port_info(&ctx->gencp) : -1; }

int cl_remote_port_read(cl_link_ctx* ctx, std::uint64_t address, void* buffer, const std::uint64_t* length,
                        int attempts) {
  if (!card_open(ctx) || !ctx->port.card) return -1;
  return cl_remote_port_read(&ctx->gencp, address, buffer, length, attempts);
}

int cl_remote_port_write(cl_link_ctx* ctx, std::uint64_t address, const void* data, const std::uint64_t* length,
                         int attempts) {
  if (!card_open(ctx) || !ctx->port.card) return -1;
  return cl_remote_port_write(&ctx->gencp, address, data, length, attempts);
}

int cl_get_genapi_url(cl_link_ctx* ctx, xml_location* url) {
  if (!ctx || !url) return -1;
  return cl_get_genapi_url(&ctx->gencp, url);
}

}  // namespace clwin
