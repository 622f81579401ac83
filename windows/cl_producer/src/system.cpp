// The system module: interface records and table, TL information, the system
// port's register map and its node map; the module node-map builder.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cl_features/genapi_features.hpp"
#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/system.hpp"
#include "gentl_common/module_registers.h"

namespace clwin {
namespace {

// Shared by the whole process and rewritten by read_tl_info at each open. The scratch word below
// is shared in the same way, so a value written through one system object is read back through
// another.
tl_info g_info{};
std::uint64_t g_scratch = 0;

constexpr const char* kSystemXml = "CL_TLSystem_1_0_1.zip";
constexpr const char* kVersion = "1.1.4.23";

// Text longer than the field is cut and still terminated. The fixed "%s" keeps percent signs in a
// path from being read as formatting.
void copy_field(char* field, std::size_t capacity, const char* text) { std::snprintf(field, capacity, "%s", text); }

}  // namespace

tl_info& g_tl_info() { return g_info; }

// Reads a file from the producer's xml folder. A null buffer asks for the length alone. Once the
// length is known, size receives it even if the buffer was too small or the read failed; if the
// file cannot be opened, size is unchanged.
int read_module_file(const char* name, bool cxp, void* buffer, std::size_t* size, bool log_errors) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  const std::string file = std::string(module_folder()) + (cxp ? "xml\\cxp\\" : "xml\\cl\\") + name;
  FILE* f = open_file(file, L"rb");
  if (!f) {
    if (log_errors) CLW_LOG(kError, kLangAll, "open %s error\n", file.c_str());
    return -1;
  }
  // The length is taken by seeking to the end; the position must return to the start before
  // anything is read.
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  int result = 0;
  // ftell answers -1 on failure, which must not reach the casts to an unsigned size below.
  if (length < 0) {
    result = -1;
  } else if (buffer) {
    // A 5000-byte file against a 4096-byte buffer gives GC_ERR_BUFFER_TOO_SMALL, and size then
    // tells the caller to come back with 5000.
    if (*size >= static_cast<std::size_t>(length)) {
      if (std::fread(buffer, 1, static_cast<std::size_t>(length), f) != static_cast<std::size_t>(length)) result = -1;
    } else {
      if (log_errors)
        func_trace_printf("open %s error need %lld(%lld)\n", file.c_str(), static_cast<long long>(length),
                          static_cast<long long>(*size));
      result = GC_ERR_BUFFER_TOO_SMALL;
    }
  }
  std::fclose(f);
  if (length >= 0) *size = static_cast<std::size_t>(length);
  return result;
}

// The order matters: the features let go of the node map before it is freed, and the map goes
// before the port it was connected to by raw pointer.
CTLSystem::~CTLSystem() {
  close();
  features_.attach(nullptr, this);
  nodes_.map.reset();
  nodes_.port.reset();
}

// Prepares the system in dependent steps: the folder, the texts that use it, the ring, the card
// records, then the node map. A failed node map is logged and does not fail the open.
bool CTLSystem::open(int capacity) {
  std::lock_guard lock(lock_);
  char folder[1024] = {};
  if (search_producer_folder(folder, nullptr) != 0) {
    func_trace_printf("init url error\n");
    return false;
  }
  std::memcpy(module_folder(), folder, sizeof folder);
  if (read_tl_info() != 0) {
    func_trace_printf("static_read_tl_info error\n");
    return false;
  }
  // ring_ is also the open flag the other methods test. It must exist before create_node_map,
  // because the description is read through port_read, which refuses without it.
  if (!ring_) ring_.reset(new (std::nothrow) CRingAutoMem(capacity));
  if (!ring_) {
    func_trace_printf("new SysRing error\n");
    return false;
  }
  count_ = init_interface_info(this, records_);
  capacity_ = capacity;
  if (create_node_map() != 0) CLW_LOG(kError, kLangAll, "system xml map error!\n");
  return true;
}

void CTLSystem::close() {
  std::lock_guard lock(lock_);
  // Without a ring there is nothing open, so a second close, such as the one from the destructor,
  // does nothing.
  if (!ring_) return;
  ring_->clear();
  ring_.reset();
  capacity_ = 0;
  CLW_LOG(kInfo, kLangAll, "_TLClose: clear_handle\n");
  // Each interface closes while still listed (its streams' last status lines read
  // the card through it), then goes.
  for (auto& e : table_) {
    if (!e.iface) continue;
    e.iface->close();
    e.iface.reset();
  }
  CLW_LOG(kInfo, kLangAll, "_TLClose: if_handles\n");
  table_.clear();
  // The records go after the interfaces, since each interface was opened on a pointer to its
  // record.
  for (int i = 0; i < count_; ++i) close_interface_info(&records_[i]);
}

// Compares the current cards with the known list and rebuilds table_ when they differ. The timeout
// is tested against zero and nothing else: zero skips the comparison and reports no change, and
// another value does not limit the duration.
GC_ERROR CTLSystem::update_interface_list(bool8_t* changed, uint64_t timeout) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  bool now_changed = false;
  if (timeout != 0) {
    // The names are gathered in a temporary ring of the same capacity, and sync_from then brings
    // ring_ up to date and says whether it changed.
    CRingAutoMem fresh(capacity_);
    for (int i = 0; i < count_; ++i) {
      const std::string& id = records_[i].display_name;
      CLW_LOG(kDebug, kLangAll, "if_name_%d(%s), size(%lld)\n", i, id.c_str(), static_cast<long long>(id.size() + 1));
      fresh.push(id.c_str());
    }
    now_changed = ring_->sync_from(fresh);
  }
  if (changed) *changed = now_changed;
  if (now_changed) rebuild_table(*ring_, table_);
  return 0;
}

// Counts the entries of ring_, which update_interface_list fills from the records.
GC_ERROR CTLSystem::get_num_interfaces(uint32_t* count) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = static_cast<uint32_t>(ring_->get_count());
  return 0;
}

GC_ERROR CTLSystem::get_interface_id(uint32_t index, char* buffer, size_t* size) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  // A caller that never asked for an update gets one here. The 5000 just has to be nonzero for the
  // comparison to run.
  if (table_.empty()) update_interface_list(nullptr, 5000);
  const int r = ring_->get_item_id(index, buffer, size);
  if (r != 0)
    CLW_LOG(kError, kLangAll, "TLGetInterfaceID, index(%d), ID(0x%p), piSize(0x%X), res(%d)\n", static_cast<int>(index),
            static_cast<void*>(buffer), size ? static_cast<unsigned>(*size) : 0u, r);
  return r;
}

GC_ERROR CTLSystem::get_interface_info(const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                                       size_t* size) {
  std::lock_guard lock(lock_);
  // Unlike get_interface_id and open_interface, this does not start an update itself: an empty
  // table is reported as not initialized.
  if (!ring_ || table_.empty()) return GC_ERR_NOT_INITIALIZED;
  std::size_t position = 0;
  for (; position < table_.size(); ++position)
    if (table_[position].id == id) break;
  if (position == table_.size()) return GC_ERR_INVALID_ID;
  std::string text;
  switch (cmd) {
    case INTERFACE_INFO_ID: text = id; break;
    // The table's position and the record's index are separate numberings, so the record is
    // reached through card_index.
    case INTERFACE_INFO_DISPLAYNAME: text = records_[table_[position].card_index].interface_name; break;
    case INTERFACE_INFO_TLTYPE: text = "CL"; break;
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
  return put_info_text(text, type, buffer, size);
}

// Opens a listed interface and keeps ownership in the table; the caller gets a plain pointer as
// handle. An interface that is already open gives GC_ERR_RESOURCE_IN_USE. On the failure paths
// after the allocation, the unique_ptr destroys the new object.
GC_ERROR CTLSystem::open_interface(const char* id, IF_HANDLE* out) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (table_.empty()) update_interface_list(nullptr, 5000);
  interface_entry* entry = nullptr;
  for (auto& e : table_)
    if (e.id == id) entry = &e;
  if (!entry) return GC_ERR_INVALID_ID;
  if (entry->iface) return GC_ERR_RESOURCE_IN_USE;
  std::unique_ptr<CGentlInterface> iface(new (std::nothrow) CGentlInterface);
  if (!iface) return GC_ERR_NOT_INITIALIZED;
  // Checked before use, since card_index selects an element of records_.
  if (entry->card_index < 0 || entry->card_index >= count_) return GC_ERR_INVALID_ID;
  interface_info& record = records_[entry->card_index];
  // Set before the open, which receives the record and can follow it back to this system.
  record.owner = this;
  if (!iface->open(id, &record)) return GC_ERR_INVALID_ID;
  *out = iface.get();
  // The move leaves iface null, so the handle had to be taken before it and the next call goes
  // through the entry.
  entry->iface = std::move(iface);
  entry->iface->load_userset(true, 0);
  return 0;
}

// Passes ownership to the caller, so the interface is destroyed when the returned pointer goes.
// The entry stays in the table with an empty iface and can be opened again.
std::unique_ptr<CGentlInterface> CTLSystem::release_interface(const CGentlInterface* iface) {
  std::lock_guard lock(lock_);
  for (auto& e : table_)
    if (iface && e.iface.get() == iface) return std::move(e.iface);
  return nullptr;
}

GC_ERROR CTLSystem::get_info(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  return tl_info_value(cmd, type, buffer, size);
}

// Fills the shared texts from the file's location. It has to run after module_folder() is set,
// because that is the fallback when the loaded path is empty.
GC_ERROR CTLSystem::read_tl_info() {
  // The file actually loaded (the emulated build is its own file, and a consumer
  // may load it from outside the GenTL path); else the folder search's.
  std::string path = loaded_module_path();
  if (path.empty()) path = std::string(module_folder()) + producer_file_name();
  // Refuses a path that would not fit with some room to spare, so the copy below cannot cut it
  // short.
  if (path.size() + 3 > sizeof g_info.path) return GC_ERR_NOT_AVAILABLE;
  const std::size_t slash = path.find_last_of("\\/");
  // A path ending in "\tl\cl.cti" gives "cl.cti". Without any separator the whole path is the
  // name.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  copy_field(g_info.id, sizeof g_info.id, "Zentrova VantixCL");
  copy_field(g_info.vendor, sizeof g_info.vendor, "Zentrova");
  copy_field(g_info.model, sizeof g_info.model, "VantixCL");
  copy_field(g_info.version, sizeof g_info.version, kVersion);
  copy_field(g_info.tl_type, sizeof g_info.tl_type, "CL");
  copy_field(g_info.name, sizeof g_info.name, name.c_str());
  copy_field(g_info.path, sizeof g_info.path, path.c_str());
  // Keeps at most 32 characters and the terminator.
  std::snprintf(g_info.display_name, 33, "%s", "Zentrova VantixCL");
  g_info.encoding = 0;
  g_info.major = 1;
  g_info.minor = 5;
  return 0;
}

GC_ERROR CTLSystem::tl_info_value(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (!type || !size) return GC_ERR_INVALID_PARAMETER;
  // cmd indexes this array directly, so the order must follow command values 0 to 7: 1 gives the
  // vendor and 6 the path. Reordering it would answer with the wrong text.
  const char* texts[] = {g_info.id,      g_info.vendor, g_info.model, g_info.version,
                         g_info.tl_type, g_info.name,   g_info.path,  g_info.display_name};
  if (cmd >= 0 && cmd <= 7) return put_info_value(INFO_DATATYPE_STRING, type, texts[cmd], buffer, size);
  if (cmd == TL_INFO_CHAR_ENCODING) return put_info_value(INFO_DATATYPE_INT32, type, &g_info.encoding, buffer, size);
  if (cmd == TL_INFO_GENTL_VER_MAJOR) return put_info_value(INFO_DATATYPE_UINT32, type, &g_info.major, buffer, size);
  if (cmd == TL_INFO_GENTL_VER_MINOR) return put_info_value(INFO_DATATYPE_UINT32, type, &g_info.minor, buffer, size);
  return GC_ERR_NOT_AVAILABLE;
}

// Only the system level has a description of its own here; another level gets a count of 0 and
// success.
GC_ERROR CTLSystem::get_num_port_urls(gentl::handle_kind level, uint32_t* count) {
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = level == gentl::kind_system ? 1 : 0;
  return 0;
}

GC_ERROR CTLSystem::get_port_info(gentl::handle_kind level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                                  size_t* size) {
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (level != gentl::kind_system) return 0;
  // Commands past the last answer GC_ERR_NOT_IMPLEMENTED: success with nothing written would leave the caller's buffer
  // unset.
  return port_info_value(cmd, {g_info.id, g_info.vendor, g_info.model, "TLSystem", kVersion, "TLPort"},
                         GC_ERR_NOT_IMPLEMENTED, type, buffer, size);
}

GC_ERROR CTLSystem::get_port_url_info(gentl::handle_kind level, uint32_t, URL_INFO_CMD cmd, INFO_DATATYPE* type,
                                      void* buffer, size_t* size) {
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (level != gentl::kind_system) return GC_ERR_NOT_IMPLEMENTED;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (cmd == URL_INFO_URL) {
    std::size_t length = 0;
    // The null buffer makes this a pure length query; the length becomes part of the URL.
    const int r = read_module_file(kSystemXml, false, nullptr, &length, true);
    func_trace_printf("Get file(%s) status(%d)\n", kSystemXml, r);
    if (r != 0) return GC_ERR_NOT_AVAILABLE;
    char url[256];
    // The form is file name, register address, length, the last two in hex without a prefix: an
    // archive of 4096 bytes ends in ";1000". port_read serves the same file at that address, so
    // the length matches what a reader gets.
    std::snprintf(url, sizeof url, "local:%s;%llx;%zx", kSystemXml,
                  static_cast<unsigned long long>(system_reg::Description), length);
    return put_info_value(INFO_DATATYPE_STRING, type, url, buffer, size);
  }
  // The remaining numeric URL commands all answer 1.
  if (cmd >= 1 && cmd <= 5) {
    const std::int32_t one = 1;
    return put_info_value(INFO_DATATYPE_INT32, type, &one, buffer, size);
  }
  return GC_ERR_NOT_IMPLEMENTED;
}

// Maps register addresses to values. Most are fixed addresses handled in the switch; the interface
// ID registers move with the selector and are tested after it, as case labels must be constants.
GC_ERROR CTLSystem::port_read(gentl::handle_kind level, uint64_t address, void* buffer, size_t* size) {
  if (level != gentl::kind_system) return 0;
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  // Selector 2, for example, shifts the ID registers by two strides.
  const uint64_t s = static_cast<uint64_t>(selector_) * system_reg::interface_stride;
  switch (address) {
    case system_reg::ScratchWord: return put_register(&g_scratch, 8, buffer, size);
    case system_reg::Description: return read_module_file(kSystemXml, false, buffer, size, true);
    case system_reg::GenTLVersionMajor: {
      const std::uint16_t v = 1;
      return put_register(&v, 2, buffer, size);
    }
    case system_reg::GenTLVersionMinor: {
      const std::uint16_t v = 5;
      return put_register(&v, 2, buffer, size);
    }
    case system_reg::TLPath: return put_register_text_filled(g_info.path, buffer, size);
    case system_reg::TLPathLength: return put_register_length(g_info.path, buffer, size);
    // The update register is a command: a write runs the update, and a read is refused.
    case system_reg::InterfaceUpdateListReg: return GC_ERR_NOT_AVAILABLE;
    case system_reg::InterfaceCount: {
      uint32_t n = 0;
      get_num_interfaces(&n);
      const std::uint16_t v = n > 1024 ? 1 : static_cast<std::uint16_t>(n);
      return put_register(&v, 2, buffer, size);
    }
    case system_reg::InterfaceSelectorReg: return put_register(&selector_, 4, buffer, size);
    case system_reg::TLVersion: return put_register_text_filled(kVersion, buffer, size);
    case system_reg::TLVersionLength: return put_register_length(kVersion, buffer, size);
    case system_reg::TLVendorName: return put_register_text_filled(g_info.vendor, buffer, size);
    case system_reg::TLVendorNameLength: return put_register_length(g_info.vendor, buffer, size);
    case system_reg::TLModelName: return put_register_text_filled(g_info.model, buffer, size);
    case system_reg::TLModelNameLength: return put_register_length(g_info.model, buffer, size);
    case system_reg::TLID: return put_register_text_filled(g_info.id, buffer, size);
    case system_reg::TLIDLength: return put_register_length(g_info.id, buffer, size);
    default: break;
  }
  if (address == system_reg::InterfaceID + s || address == system_reg::InterfaceIDLength + s) {
    char id[128] = {};
    std::size_t n = sizeof id;
    // On an empty table this starts an update of the interface list, so a plain read of the
    // register can fill the table.
    const int r = get_interface_id(static_cast<uint32_t>(selector_), id, &n);
    if (r != 0) return r;
    return address == system_reg::InterfaceID + s ? put_register_text_filled(id, buffer, size)
                                                  : put_register_length(id, buffer, size);
  }
  return GC_ERR_INVALID_ADDRESS;
}

// Accepts the scratch word, the update command and the interface selector. For the two value
// registers size must cover the register and is then set to the bytes consumed, 8 or 4.
GC_ERROR CTLSystem::port_write(gentl::handle_kind level, uint64_t address, const void* buffer, size_t* size) {
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (level != gentl::kind_system) return 0;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  switch (address) {
    case system_reg::ScratchWord:
      if (*size < 8) return GC_ERR_BUFFER_TOO_SMALL;  // the register is 8 bytes: never read past the caller's data
      std::memcpy(&g_scratch, buffer, 8);
      *size = 8;
      return 0;
    // The written value is ignored; the write itself is the trigger, and 2000 just has to be
    // nonzero.
    case system_reg::InterfaceUpdateListReg: return update_interface_list(nullptr, 2000);
    case system_reg::InterfaceSelectorReg: {
      if (*size < 4) return GC_ERR_BUFFER_TOO_SMALL;
      std::int32_t v = 0;
      // Copied byte by byte, because the caller's buffer need not be aligned for a 32-bit value.
      std::memcpy(&v, buffer, 4);
      uint32_t n = 0;
      get_num_interfaces(&n);
      // With three interfaces the selector may be 0 to 2; with none, every value is refused. A
      // refused write keeps the old selection.
      if (v < 0 || v >= static_cast<std::int32_t>(n)) return GC_ERR_INVALID_PARAMETER;
      selector_ = v;
      *size = 4;
      return 0;
    }
    default: return GC_ERR_INVALID_ADDRESS;
  }
}

GC_ERROR CTLSystem::create_node_map() {
  std::lock_guard lock(lock_);
  // Built once and kept across close and a later open, until the destructor frees it. open calls
  // this with lock_ held, so the mutex must be recursive.
  if (nodes_.map) return 0;
  try {
    nodes_ = build_node_map(this, gentl::kind_system, "TLPort", true);
    // Without a map the features are attached to null, so they do not keep a stale pointer.
    features_.attach(nodes_.map ? nodes_.map->_Ptr() : nullptr, this);
    return nodes_.map ? 0 : GC_ERR_ERROR;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

GC_ERROR CTLSystem::get_xml(uint32_t url_index, void* buffer, size_t* size) {
  return read_module_xml(this, gentl::kind_system, url_index, buffer, size);
}

// --- node maps of the modules -------------------------------------------------------

namespace {

// The module's own description URL: a "local:" URL with a file name and a length a
// description can have.
bool module_xml_url(const std::string& url, std::string& file, uint64_t& address, uint64_t& length) {
  // The upper bound of 1 GiB keeps a damaged length from turning into a huge allocation in
  // build_node_map, and makes the length + 1 there unable to overflow.
  return parse_local_url(url, file, address, length) && !file.empty() && length > 0 && length < (1u << 30);
}

// The module's port read straight (the module may not be in the tree yet).
int module_port_read(void* module, gentl::handle_kind level, uint64_t address, void* buffer, std::size_t* size) {
  // The level alone decides the cast from void*, so it has to match the real type: a level other
  // than kind_system is treated as a CGentlInterface.
  return level == gentl::kind_system
             ? static_cast<CTLSystem*>(module)->port_read(gentl::kind_system, address, buffer, size)
             : static_cast<CGentlInterface*>(module)->port_read(gentl::kind_interface, address, buffer, size);
}

// Returns the module's URL, or an empty string after logging when the module cannot give one; the
// callers test for empty.
std::string url_of(void* module, gentl::handle_kind level) {
  char url[4096] = {};
  std::size_t size = sizeof url;
  INFO_DATATYPE type = 0;
  const GC_ERROR r = level == gentl::kind_system ? static_cast<CTLSystem*>(module)->get_port_url_info(
                                                       gentl::kind_system, 0, URL_INFO_URL, &type, url, &size)
                                                 : static_cast<CGentlInterface*>(module)->get_port_url_info(
                                                       gentl::kind_interface, 0, URL_INFO_URL, &type, url, &size);
  if (r != 0) {
    CLW_LOG(kError, kLangAll, "GetPortURLInfo error(size=%lld, res=%d)\n", static_cast<long long>(size), r);
    return {};
  }
  return url;
}

}  // namespace

// Loads the module's own XML and connects the node map to its port. The result is filled in after
// the connection succeeds, so a failure at an earlier step returns an empty result instead of a
// half-built one.
module_node_map build_node_map(void* module, gentl::handle_kind level, const char* port_name, bool trace) {
  module_node_map result;
  try {
    auto map = std::make_shared<genapi::CNodeMapRef>("Device");
    if (trace) func_trace_printf("in node map\n");
    if (trace) func_trace_printf("GCGetUrlNum=%d\n", 1);
    const std::string url = url_of(module, level);
    if (url.empty()) return {};
    if (trace) func_trace_printf("GCGetUrl=%s\n", url.c_str());
    std::string file;
    uint64_t address = 0, length = 0;
    if (!module_xml_url(url, file, address, length)) {
      if (trace) func_trace_printf("[ERROR] load xml style failed\n");
      return {};
    }
    // The extra zero byte terminates the text for _LoadXMLFromString, which is given no length.
    std::vector<char> data(length + 1, 0);
    std::size_t size = length;
    // A short read counts as failure, since a truncated description could not be parsed reliably.
    if (module_port_read(module, level, address, data.data(), &size) != 0 || size != length) {
      if (!trace) CLW_LOG(kError, kLangAll, "nodemap %s failed\n", url.c_str());
      return {};
    }
    if (trace) func_trace_printf("load xml:%s\n", file.c_str());
    // At least one character must precede the extension, and the match is case-sensitive: "a.zip"
    // is unpacked, while ".zip" and "A.ZIP" are loaded as plain text.
    if (file.size() >= 5 && file.compare(file.size() - 4, 4, ".zip") == 0)
      map->_LoadXMLFromZIPData(data.data(), length);
    else
      map->_LoadXMLFromString(data.data());
    auto port = std::make_shared<CZtIport>(module, level);
    if (trace) func_trace_printf("get port:%s\n", port_name);
    // The map receives a raw pointer, so the port has to live as long as the map; the result
    // carries both for that reason.
    if (!map->_Connect(port.get(), port_name)) {
      if (trace) func_trace_printf("[ERROR]connect %s error\n", port_name);
      return {};
    }
    if (trace) func_trace_printf("connect %s ok\n", port_name);
    result.port = std::move(port);
    result.map = std::move(map);
    result.file_name = file;
  } catch (...) {
    // Parsing and allocation can throw; the exception ends here and the caller sees an empty
    // result.
    if (trace)
      func_trace_printf("Exception:alloc node map error\n");
    else
      gentl_printf("Exception:alloc node map error\n");
    return {};
  }
  return result;
}

// Copies the module's raw description, still zipped if the file is. The URL index is ignored, as
// each module has one description. A null buffer asks for the length, which comes from the URL
// without reading the file.
int read_module_xml(void* module, gentl::handle_kind level, uint32_t, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  std::string file;
  uint64_t address = 0, length = 0;
  const std::string url = url_of(module, level);
  if (url.empty() || !module_xml_url(url, file, address, length)) return GC_ERR_NOT_AVAILABLE;
  if (!buffer) {
    *size = length;
    return 0;
  }
  if (*size < length) {
    *size = length;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  // The read works on a copy of the length, so a failed read leaves the caller's size as it was.
  std::size_t n = length;
  const int r = module_port_read(module, level, address, buffer, &n);
  if (r == 0) *size = n;
  return r;
}

}  // namespace clwin
