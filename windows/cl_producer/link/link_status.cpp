// The link status query: one register read under the card lock. The plain
// register read answers 0 when the request fails, which here would read as
// "online", so the request's own result decides.
#include "cl_producer/link_status.hpp"

#include "cl_producer/base.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace clwin {

int cl_get_link_status(cl_link_ctx* ctx) {
  if (!ctx || ctx->card.device == nullptr || ctx->card.device == INVALID_HANDLE_VALUE) return -1;
  const PCIE_PIO_MCB_IN in{card_remap(ctx->card.link_index, ctx->card.dma_channel, kClLinkStatusRegister), 0};
  PCIE_PIO_MCB_OUT out{0};
  std::lock_guard lock(ctx->register_lock);
  if (!device_io(ctx->card.device, IOCTL_PCIE_PIO_MCB_READ, &in, sizeof in, &out, sizeof out)) return -1;
  return static_cast<int>(out.value);
}

}  // namespace clwin
