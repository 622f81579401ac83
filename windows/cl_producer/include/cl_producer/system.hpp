// The system module: the interface records and table, the TL information and
// the system port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cl_features/zt_ext.hpp"
#include "cl_producer/backend.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/module_port.hpp"
#include "cl_producer/node_map.hpp"
#include "cl_producer/shared.hpp"
#include "zt_gentl_api.h"

namespace clwin {

// The producer's transport-layer information record.
struct tl_info {
  char id[128], vendor[128], model[128], version[128], tl_type[128], name[128];
  char path[4096];
  char display_name[128];
  std::int32_t encoding;
  std::uint32_t major, minor;
};

class CTLSystem {
 public:
  // A listed interface and, once opened, the interface itself, owned here.
  struct interface_entry {
    std::string id;
    std::int32_t card_index = 0;
    std::unique_ptr<CGentlInterface> iface;
  };
  CTLSystem() = default;
  virtual ~CTLSystem();
  bool open(int capacity);
  void close();
  bool is_open() const { return ring_ != nullptr; }
  GC_ERROR update_interface_list(bool8_t* changed, uint64_t timeout);
  GC_ERROR get_num_interfaces(uint32_t* count);
  GC_ERROR get_interface_id(uint32_t index, char* buffer, size_t* size);
  GC_ERROR get_interface_info(const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR open_interface(const char* id, IF_HANDLE* out);
  // Takes a closed interface out of the table (IFClose frees it); empty when not listed.
  std::unique_ptr<CGentlInterface> release_interface(const CGentlInterface* iface);
  GC_ERROR get_info(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  static GC_ERROR read_tl_info();
  static GC_ERROR tl_info_value(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  CLWIN_MODULE_PORT_CALLS;

  std::vector<interface_entry>& interfaces() { return table_; }
  genapi::CNodeMapRef* node_map() { return nodes_.map.get(); }
  module_features& features() { return features_; }
  // Simulator handles of zt_sim_register_handle (under the port lock).
  sim_handle_map& sim_handles() { return sims_; }

 private:
  std::vector<interface_entry> table_;
  std::int32_t selector_ = 0;
  recursive_lock lock_;
  std::unique_ptr<CRingAutoMem> ring_;
  std::int32_t capacity_ = 0;
  interface_info records_[kMaxInterfaces];
  std::int32_t count_ = 0;
  module_node_map nodes_;
  module_features features_{"Zentrova", false};
  sim_handle_map sims_;
};
tl_info& g_tl_info();

}  // namespace clwin
