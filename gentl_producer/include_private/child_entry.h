// Element of a module's child list (system -> interfaces, interface ->
// devices, device -> streams) and the list of the children's ids.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <gentl_common/id_ring.h>

// The modules' child id lists; a short buffer learns the size it needs.
using CRingAutoMem = gentl::id_ring<std::mutex, gentl::short_id_buffer::needed_size>;

// The child's ID, its position in the parent's ID ring when listed (-1:
// cannot be opened) and the open child, owned by the entry: removing or
// clearing the entry frees the child.
template <class Module, class Free = std::default_delete<Module>>
struct child_entry {
  using owner = std::unique_ptr<Module, Free>;
  std::string id;
  int32_t index = -1;
  owner module;
};
