// Shared between the layer's files.
#pragma once

#include <memory>

#include "wdfplat/host.hpp"

namespace plat {

// MmMapIoSpace finds the card of a physical BAR address here.
void register_bar(std::uint64_t physical, std::shared_ptr<hardware> hw);
// Host ranges the card may reach (locked pages, common buffers); counted.
void dma_register(const void* address, std::size_t length);
void dma_unregister(const void* address);

}  // namespace plat
