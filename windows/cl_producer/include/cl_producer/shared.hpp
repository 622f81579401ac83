// Small routines the producer's modules share: the id lists, the
// writers of GenTL info values, the user-set tables of a link context and the
// user-set status record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cl_producer/sync.hpp"
#include "gentl_common/id_ring.h"
#include "gentl_common/info_answer.h"
#include "gentl_common/port_answer.h"

namespace clwin {

// The interface, device and stream id lists (gentl_common/id_ring.h). A short
// buffer keeps its size. Not std::recursive_mutex: in the producer file that
// one's lock record is never freed, and a list is made and dropped at every
// device-list update.
using CRingAutoMem = gentl::id_ring<recursive_lock, gentl::short_id_buffer::size_unchanged>;

// A module list rebuilt from its id ring: an entry whose id is still listed
// keeps its position data and module, a new id gets its ring index and no
// module, and entries no longer listed (maybe still open) follow in order.
template <typename Entry>
void rebuild_table(CRingAutoMem& ring, std::vector<Entry>& table) {
  std::vector<Entry> fresh;
  const int n = ring.get_count();
  for (int j = 0; j < n; ++j) {
    const std::string id = ring.text_at(static_cast<std::uint32_t>(j));
    if (id.empty()) continue;
    Entry entry{id, j, nullptr};
    for (auto it = table.begin(); it != table.end(); ++it)
      if (it->id == id) {
        entry = std::move(*it);
        table.erase(it);
        break;
      }
    fresh.push_back(std::move(entry));
  }
  for (auto& left : table) fresh.push_back(std::move(left));
  table = std::move(fresh);
}

// The texts of a module port's information; the flags are the same for every port.
struct port_texts {
  std::string id, vendor, model, module, version, port_name;
};
// PORT_INFO_CMD values; `other` for a command past them.
int port_info_value(std::int32_t cmd, const port_texts& texts, int other, std::int32_t* type, void* buffer,
                    std::size_t* size);

// A text as a GenTL info value (gentl_common/info_answer.h).
inline GC_ERROR put_info_text(const std::string& text, INFO_DATATYPE* type_out, void* buffer, std::size_t* size) {
  return put_info_value(INFO_DATATYPE_STRING, type_out, text.c_str(), buffer, size);
}
// Raw bytes: null buffer gives the length; GC_ERR_BUFFER_TOO_SMALL and the length when short.
int copy_to_caller(const void* source, std::size_t length, void* buffer, std::size_t* size);

// A value a consumer writes into a register of at most 4 bytes (zero-extended);
// false for a null buffer or a null or zero size.
bool take_value(const void* buffer, const std::size_t* size, std::int32_t* out);

// The user-set part of a card or link context. The switch stays clear in this
// producer: the settings-file path and user-set folder are never given.
struct userset_tables {
  recursive_lock locks[3];
  std::string if_names[8];    // "userset_if_0" .. "userset_if_7"
  std::string dev_names[32];  // "userset_dev_0" .. "userset_dev_31"
  std::uint8_t enabled = 0;
  std::string settings_path;
  std::string folder;
};

struct cl_link_ctx;
void userset_table_init(cl_link_ctx* ctx);
void userset_table_free(cl_link_ctx* ctx);

// The five user-set status words of an interface.
void clear_link_status(std::int32_t* status);

}  // namespace clwin
