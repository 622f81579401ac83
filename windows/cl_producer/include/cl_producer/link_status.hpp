// The Camera Link link status of a link context: the link-status word of the
// card's link window (0x1102 + 0x800 x link), read through the device seam.
#pragma once

#include <cstdint>

#include "cl_producer/backend.hpp"

namespace clwin {

constexpr std::uint32_t kClLinkStatusRegister = 0x1102;  // link 0's; the remap adds the link

// 0 while the link is online; the card's non-zero status word while it is
// not (bit 0: no camera on the link); -1 without a card handle or when the
// card does not answer the read (an unknown link never counts as online).
int cl_get_link_status(cl_link_ctx* ctx);

}  // namespace clwin
