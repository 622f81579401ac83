/*
 * Implements the system level of a GenTL producer: its information record, the list of interfaces
 * and the system's register port. CTLSystem::open fills the interface records and creates the ID
 * ring; TLUpdateInterfaceList then copies the record IDs into the ring and builds interface_list,
 * in which TLOpenInterface keeps the interface modules it creates. An existing id_ring marks the
 * system as open, and methods that need it answer GC_ERR_NOT_INITIALIZED without it. A recursive
 * mutex guards this state, while the information record has its own lock. The port methods offer
 * much of the same data as registers.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <fmt/format.h>

#include <gentl_common/module_registers.h>
#include <gentl_common/port_answer.h>

#include "gentl_base.h"
#include "gentl_modules.h"
#include <gentl_common/handle_kind.h>
#include "tl_config.h"
#include "zt_extension.h"
#include "zt_log.h"

namespace {

constexpr const char* tl_version_text = "1.1.4.9";

// Cuts src to what fits: of a text of 130 characters the first 127 are kept. strncpy writes no
// terminator when src fills the space, so the last byte is set by hand.
void copy_text(char (&dst)[128], const char* src) {
  std::strncpy(dst, src, sizeof dst - 1);
  dst[sizeof dst - 1] = '\0';
}

// Two cards with the same serial number (or none) would share one ID and
// the second could never be opened: a later one gets its card index added.
void make_interface_ids_unique(interface_info* records, int32_t count) {
  auto taken = [&](const std::string& id, int32_t before) {
    for (int32_t j = 0; j < before; ++j)
      if (records[j].id == id) return true;
    return false;
  };
  for (int32_t i = 1; i < count; ++i) {
    if (!taken(records[i].id, i)) continue;
    // The suffix is built on this copy each time, so suffixes do not pile up. With three records
    // named A and card indexes 0, 1 and 1, the second becomes A#1; the third finds A#1 taken and
    // becomes A#1.2.
    const std::string base = records[i].id;
    std::string id = fmt::format("{}#{}", base, records[i].card_index);
    for (int n = 2; taken(id, i); ++n) id = fmt::format("{}#{}.{}", base, records[i].card_index, n);
    ZT_LOG_WARNING("card {} has the ID {} of an earlier card: it is listed as {}", records[i].card_index, base, id);
    records[i].id = id;
  }
}

}  // namespace

// --- producer information ---------------------------------------------------

namespace {
// GCGetInfo refreshes the record under the API lock while port calls read it
// under the port lock: the record has a lock of its own.
std::mutex& tl_info_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

tl_info_record& tl_info() {
  static tl_info_record record;
  return record;
}

// The copy is complete before g releases the lock, so a reader cannot see a record that
// init_tl_info has half rewritten.
tl_info_record tl_info_snapshot() {
  std::lock_guard<std::mutex> g(tl_info_mutex());
  return tl_info();
}

// Name and path are fetched before the lock is taken, which keeps those two calls out of the
// locked part. The mutex is not recursive: calling tl_info_snapshot while it is held here would
// hang.
void init_tl_info() {
  const std::string name = get_module_file_name();
  const std::string path = get_module_path();
  std::lock_guard<std::mutex> g(tl_info_mutex());
  tl_info_record& r = tl_info();
  const producer_names& names = producer_backend().names();
  copy_text(r.id, names.tl_id);
  copy_text(r.model, names.tl_id);
  copy_text(r.vendor, "Frame Grabber");
  copy_text(r.version, tl_version_text);
  copy_text(r.tl_type, names.tl_type);
  r.name = name;
  r.path_name = path;
  copy_text(r.display_name, names.display_name);
  r.char_encoding = TL_CHAR_ENCODING_ASCII;
  r.gentl_version_major = 1;
  r.gentl_version_minor = 5;
}

GC_ERROR get_tl_info(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (!type || !size) return GC_ERR_INVALID_PARAMETER;
  const tl_info_record r = tl_info_snapshot();
  switch (command) {
    case TL_INFO_ID: return put_info_value(INFO_DATATYPE_STRING, type, r.id, buffer, size);
    case TL_INFO_VENDOR: return put_info_value(INFO_DATATYPE_STRING, type, r.vendor, buffer, size);
    case TL_INFO_MODEL: return put_info_value(INFO_DATATYPE_STRING, type, r.model, buffer, size);
    case TL_INFO_VERSION: return put_info_value(INFO_DATATYPE_STRING, type, r.version, buffer, size);
    case TL_INFO_TLTYPE: return put_info_value(INFO_DATATYPE_STRING, type, r.tl_type, buffer, size);
    case TL_INFO_NAME: {
      // The file's name: the record keeps it with the '/' before it, which is no part of the name.
      const char* file = r.name.c_str();
      // Drops one leading slash: /producer.cti gives producer.cti, and an empty name stays empty
      // because its first character is the terminator.
      if (*file == '/') ++file;
      return put_info_value(INFO_DATATYPE_STRING, type, file, buffer, size);
    }
    case TL_INFO_PATHNAME: return put_info_value(INFO_DATATYPE_STRING, type, r.path_name.c_str(), buffer, size);
    case TL_INFO_DISPLAYNAME: return put_info_value(INFO_DATATYPE_STRING, type, r.display_name, buffer, size);
    case TL_INFO_CHAR_ENCODING: return put_info_value(INFO_DATATYPE_INT32, type, &r.char_encoding, buffer, size);
    case TL_INFO_GENTL_VER_MAJOR:
      return put_info_value(INFO_DATATYPE_UINT32, type, &r.gentl_version_major, buffer, size);
    case TL_INFO_GENTL_VER_MINOR:
      return put_info_value(INFO_DATATYPE_UINT32, type, &r.gentl_version_minor, buffer, size);
    default: return GC_ERR_NOT_AVAILABLE;
  }
}

// --- system module -------------------------------------------------------------

CTLSystem::CTLSystem() { features.owner_lock = &mutex; }

CTLSystem::~CTLSystem() { close(); }

// Returns false only when the ring object cannot be allocated. A second call on an open system
// keeps the ring but fills the interface records again. No ID is pushed here:
// TLUpdateInterfaceList fills the ring and interface_list.
bool CTLSystem::open(int32_t capacity) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  init_tl_info();
  if (!id_ring) {
    id_ring.reset(new (std::nothrow) CRingAutoMem(capacity));
    if (!id_ring) {
      ZT_LOG_DEBUG("new SysRing error");
      interface_list.clear();
      return false;
    }
  }
  // The count is forced into the range 0 to max_interface_records, because it later bounds indexes
  // into the interfaces array: a backend answer of -1 becomes 0, and one above the limit is cut to
  // it.
  interface_count = producer_backend().fill_interfaces(interfaces);
  if (interface_count < 0) interface_count = 0;
  if (interface_count > max_interface_records) interface_count = max_interface_records;
  // Has to run before TLUpdateInterfaceList copies the IDs, since later lookups find an interface
  // by its ID alone.
  make_interface_ids_unique(interfaces, interface_count);
  ring_capacity = capacity;
  // The system stays usable without its description (its lists and
  // information need none), but says which file is wrong and why.
  if (create_node_map() != GC_ERR_SUCCESS) {
    zt_ext::description_failure(producer_backend().names().system_xml, features.failure);
    description_broken = true;
  }
  return true;
}

void CTLSystem::close() {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return;
  id_ring->clear();
  id_ring.reset();
  ring_capacity = 0;
  // Each open interface was given a pointer to its record, so the modules are destroyed here
  // before print_interface_info_close receives the records.
  interface_list.clear();
  print_interface_info_close(interfaces);
}

GC_ERROR CTLSystem::TLGetInfo(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  return get_tl_info(command, type, buffer, size);
}

// The count comes from the ring, not from interface_count: after the first open it stays 0 until
// TLUpdateInterfaceList has run with a nonzero timeout.
GC_ERROR CTLSystem::TLGetNumInterfaces(uint32_t* count) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = static_cast<uint32_t>(id_ring->get_count());
  return GC_ERR_SUCCESS;
}

GC_ERROR CTLSystem::TLGetInterfaceID(uint32_t index, char* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  const int rc = id_ring->get_item_id(index, buffer, size);
  if (rc != GC_ERR_SUCCESS)
    ZT_LOG_ERROR("TLGetInterfaceID, index({}), ID({:#X}), size({}), res({})\n", index,
                 reinterpret_cast<uintptr_t>(buffer), size ? *size : 0, rc);
  return rc;
}

GC_ERROR CTLSystem::TLGetInterfaceInfo(const char* id, INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                       size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring || interface_list.empty()) return GC_ERR_NOT_INITIALIZED;
  if (!id || !size) return GC_ERR_INVALID_PARAMETER;
  for (const interface_entry& e : interface_list) {
    if (e.id != id) continue;
    switch (command) {
      case INTERFACE_INFO_ID: return put_text(e.id, type, buffer, size);
      case INTERFACE_INFO_DISPLAYNAME: {
        // The link count stands twice in the name: ID A with 4 links reads A[4d4s]. An index
        // outside the records gives A[0d0s] instead of a read past the array.
        const uint32_t links = e.index >= 0 && e.index < interface_count ? interfaces[e.index].link_count : 0;
        return put_text(fmt::format("{}[{}d{}s]", e.id, links, links), type, buffer, size);
      }
      case INTERFACE_INFO_TLTYPE: return put_text(tl_type_name(), type, buffer, size);
      default: return GC_ERR_NOT_IMPLEMENTED;
    }
  }
  return GC_ERR_INVALID_ID;
}

// Compares the record IDs with the ring and rebuilds interface_list only when they differ. It
// works from the records that open filled and does not ask the backend again. timeout is tested
// for zero and otherwise unused: zero skips the update and reports no change.
GC_ERROR CTLSystem::TLUpdateInterfaceList(bool8_t* changed, uint64_t timeout) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (timeout == 0) {
    if (changed) *changed = 0;
    return GC_ERR_SUCCESS;
  }
  CRingAutoMem fresh(ring_capacity);
  for (int32_t i = 0; i < interface_count; ++i) {
    const std::string& id = interfaces[i].id;
    fresh.push({id.c_str(), id.size() + 1});
  }
  const bool differs = id_ring->sync_from(fresh);
  if (id_ring->get_count() < fresh.get_count()) ZT_LOG_WARNING("ring is busy...");
  if (changed) *changed = differs ? 1 : 0;
  if (!differs) return GC_ERR_SUCCESS;

  std::vector<interface_entry> rebuilt;
  const int n = id_ring->get_count();
  for (int pos = 0; pos < n; ++pos) {
    char id[1024] = {};
    size_t size = sizeof id;
    const int rc = id_ring->get_item_id(static_cast<uint32_t>(pos), id, &size);
    if (rc != GC_ERR_SUCCESS) {
      // Abandon the new list; entries moved so far go back to the old one.
      for (auto& e : rebuilt) interface_list.push_back(std::move(e));
      return rc;
    }
    id[sizeof id - 1] = '\0';
    // Matching by ID lets an open interface keep its module through an update: the owning pointer
    // moves to the new list while the module object stays where it is, so handles to it stay
    // valid.
    auto old = std::find_if(interface_list.begin(), interface_list.end(),
                            [&](const interface_entry& e) { return e.id == id; });
    if (old != interface_list.end()) {
      rebuilt.push_back(std::move(*old));
      interface_list.erase(old);
    } else {
      // A new entry starts closed, with a null module. Its ring position is kept as the index with
      // which TLOpenInterface picks the record from interfaces.
      rebuilt.push_back(interface_entry{id, pos, nullptr});
    }
  }
  // Entries that the ring no longer lists are kept at the end; dropping them would destroy
  // interfaces that are still open.
  for (auto& e : interface_list) rebuilt.push_back(std::move(e));
  interface_list = std::move(rebuilt);
  return GC_ERR_SUCCESS;
}

GC_ERROR CTLSystem::TLOpenInterface(const char* id, IF_HANDLE* out) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (!id || !out) return GC_ERR_INVALID_PARAMETER;
  // Lets a caller open an interface without updating the list first. The timeout must not be 0,
  // which would leave the list empty.
  if (interface_list.empty()) TLUpdateInterfaceList(nullptr, 5000);
  for (interface_entry& e : interface_list) {
    if (e.id != id) continue;
    if (e.module) return GC_ERR_RESOURCE_IN_USE;
    if (e.index < 0 || e.index >= interface_count) return GC_ERR_INVALID_ID;
    std::unique_ptr<CGentlInterface> opened(new (std::nothrow) CGentlInterface());
    if (!opened) return GC_ERR_OUT_OF_MEMORY;
    // Until the move below, opened owns the module, so a failed open destroys it on return and the
    // entry stays closed. open_failure is copied first because it lives in that module.
    if (!opened->open(id, &interfaces[e.index], this)) {
      const GC_ERROR failure = opened->open_failure;
      return failure != GC_ERR_SUCCESS ? failure : GC_ERR_INVALID_ID;
    }
    CGentlInterface* iface = opened.get();
    e.module = std::move(opened);
    *out = iface;
    // The default user set goes through the interface's own handle, which
    // answers only once the interface is in the list.
    iface->zt_get_userset(-1);
    return GC_ERR_SUCCESS;
  }
  return GC_ERR_INVALID_ID;
}

// Moves the module out to the caller, who decides when it is destroyed; the entry stays in the
// list with a null module and can be opened again. The test of iface for null matters: a closed
// entry's module is also null and would match.
std::unique_ptr<CGentlInterface> CTLSystem::release_interface(const CGentlInterface* iface) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  for (interface_entry& e : interface_list)
    if (iface && e.module.get() == iface) return std::move(e.module);
  return nullptr;
}

// --- system port ----------------------------------------------------------------

GC_ERROR CTLSystem::GCGetNumPortURLs(int32_t kind, uint32_t* count) {
  if (kind != gentl::kind_system) return GC_ERR_SUCCESS;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = 1;
  return GC_ERR_SUCCESS;
}

// The URL index is ignored, as GCGetNumPortURLs reports one URL. The address given to
// answer_url_info is the one at which GCReadPort serves the same file, so the two have to change
// together.
GC_ERROR CTLSystem::GCGetPortURLInfo(int32_t kind, uint32_t, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                     size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (kind != gentl::kind_system) return GC_ERR_NOT_IMPLEMENTED;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  // A description that did not load is no use to a consumer either.
  if (command == URL_INFO_URL && description_broken)
    return zt_ext::description_failure(producer_backend().names().system_xml, features.failure, false);
  return answer_url_info(command, producer_backend().names().system_xml, system_reg::Description, type, buffer, size,
                         true);
}

GC_ERROR CTLSystem::GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                  size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  // Another port kind or an unknown command has no answer: never a silent success.
  if (kind != gentl::kind_system) return GC_ERR_INVALID_HANDLE;
  if (command < 0 || command > PORT_INFO_PORTNAME) return GC_ERR_NOT_AVAILABLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  return answer_port_info(kind, command, type, buffer, size);
}

std::string CTLSystem::port_text(int32_t, PORT_INFO_CMD command) {
  const tl_info_record r = tl_info_snapshot();
  switch (command) {
    case PORT_INFO_ID: return r.id;
    case PORT_INFO_VENDOR: return r.vendor;
    case PORT_INFO_MODEL: return r.model;
    case PORT_INFO_TLTYPE: return r.tl_type;
    case PORT_INFO_MODULE: return "TLSystem";
    case PORT_INFO_VERSION: return tl_version_text;
    case PORT_INFO_PORTNAME: return "TLPort";
    default: return "";
  }
}

GC_ERROR CTLSystem::GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (kind != gentl::kind_system) return GC_ERR_SUCCESS;
  const tl_info_record r = tl_info_snapshot();
  // The ID registers lie in one block per interface, and only the selected block is answered: with
  // interface 2 selected, its base is InterfaceID + 2 * interface_stride.
  const uint64_t selected_base =
      system_reg::InterfaceID + system_reg::interface_stride * static_cast<uint64_t>(selected_interface);
  switch (address) {
    case system_reg::Description: return read_description(producer_backend().names().system_xml, buffer, size);
    case system_reg::GenTLVersionMajor: {
      const uint16_t v = static_cast<uint16_t>(r.gentl_version_major);
      return put_register(&v, sizeof v, buffer, size);
    }
    case system_reg::GenTLVersionMinor: {
      const uint16_t v = static_cast<uint16_t>(r.gentl_version_minor);
      return put_register(&v, sizeof v, buffer, size);
    }
    case system_reg::TLPath: return put_register_text(r.path_name, buffer, size);
    case system_reg::TLPathLength: return put_register_length(r.path_name, buffer, size);
    case system_reg::InterfaceUpdateListReg: return GC_ERR_NOT_AVAILABLE;
    // Counts the records that open found, so it can be above 0 while TLGetNumInterfaces still
    // answers 0.
    case system_reg::InterfaceCount: {
      const uint16_t v = static_cast<uint16_t>(interface_count);
      return put_register(&v, sizeof v, buffer, size);
    }
    case system_reg::InterfaceSelectorReg:
      return put_register(&selected_interface, sizeof selected_interface, buffer, size);
    case system_reg::TLVersion: return put_register_text(tl_version_text, buffer, size);
    case system_reg::TLVersionLength: return put_register_length(tl_version_text, buffer, size);
    case system_reg::TLVendorName: return put_register_text(r.vendor, buffer, size);
    case system_reg::TLModelName: return put_register_text(r.model, buffer, size);
    case system_reg::TLID: return put_register_text(r.id, buffer, size);
    case system_reg::TLVendorNameLength: return put_register_length(r.vendor, buffer, size);
    case system_reg::TLModelNameLength: return put_register_length(r.model, buffer, size);
    case system_reg::TLIDLength: return put_register_length(r.id, buffer, size);
    default: break;
  }
  // Tested outside the switch because these addresses depend on the selection and are no
  // constants. The second address gives the length of the text at the first.
  if (address == selected_base || address == selected_base + 0x200) {
    char id[128] = {};
    size_t id_size = sizeof id;
    const int rc = id_ring->get_item_id(static_cast<uint32_t>(selected_interface), id, &id_size);
    if (rc != GC_ERR_SUCCESS) return rc;
    id[sizeof id - 1] = '\0';
    const std::string text(id);
    return address == selected_base ? put_register_text(text, buffer, size) : put_register_length(text, buffer, size);
  }
  return GC_ERR_INVALID_ADDRESS;
}

GC_ERROR CTLSystem::GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (kind != gentl::kind_system) return GC_ERR_SUCCESS;
  // Any write starts an update: the buffer's content is not looked at and the update's result is
  // not passed on. The timeout is nonzero because 0 would skip the update.
  if (address == system_reg::InterfaceUpdateListReg) {
    TLUpdateInterfaceList(nullptr, 2000);
    return GC_ERR_SUCCESS;
  }
  if (address == system_reg::InterfaceSelectorReg) {
    if (*size < sizeof(int32_t)) return GC_ERR_BUFFER_TOO_SMALL;
    int32_t v = 0;
    std::memcpy(&v, buffer, sizeof v);
    // A refused value leaves the old selection in place. With 3 interfaces, 0 to 2 are accepted,
    // which keeps the addresses computed in GCReadPort within the known interfaces.
    if (v < 0 || v >= interface_count) return GC_ERR_INVALID_PARAMETER;
    selected_interface = v;
    *size = sizeof v;
    return GC_ERR_SUCCESS;
  }
  return GC_ERR_INVALID_ADDRESS;
}

GC_ERROR CTLSystem::create_node_map() {
  // The node map code takes the port lock, then the system lock.
  node_map_options options;
  options.port_name = "TLPort";
  options.system_trace = true;
  return features.create_node_map(this, gentl::kind_system, port_ops(gentl::kind_system), options);
}
