// What a GenTL handle or a module port stands for.
#pragma once

#include <cstdint>

namespace gentl {

enum handle_kind : int32_t {
  kind_none = -1,
  kind_system = 0,
  kind_interface = 1,
  kind_device = 2,
  kind_remote_port = 3,
  kind_stream = 4,
};

}  // namespace gentl
