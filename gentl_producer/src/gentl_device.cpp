// Device module: one camera connection, its stream list, its three ports and
// node maps, and its user sets.
#include "gentl_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <fileout/fileout.hpp>
#include <fmt/format.h>

#include "gentl_base.h"
#include "gentl_modules.h"
#include "gentl_state.h"
#include "tl_config.h"
#include "zt_extension.h"
#include "zt_log.h"

void zt_sim_forget(void* module);

// One table for the whole process, created at the first call. The function takes no lock itself:
// open and get_device_info_by_index hold the device lock while they use a slot.
device_info_slot* device_info_table() {
  static device_info_slot table[device_info_slot_count];
  return table;
}

namespace {

// One lock shared by all devices. It has to be recursive because locked methods call each other,
// as camera_node_map does with DevGetPort.
std::recursive_mutex& device_lock() { return gentl::state().device_lock; }

// A fixed-size text field: always handed out terminated, at its full field size.
GC_ERROR put_field(const char* field, size_t width, INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (!buffer) {
    *size = width;
    return GC_ERR_SUCCESS;
  }
  // The caller's capacity is saved before *size is overwritten, since the needed size is reported
  // even when the buffer turns out too small.
  const size_t capacity = *size;
  *size = width;
  if (capacity < width) return GC_ERR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, field, width);
  // A field filled to its last byte has no terminator of its own, so that byte is given up for
  // one.
  static_cast<char*>(buffer)[width - 1] = '\0';
  if (type) *type = INFO_DATATYPE_STRING;
  return GC_ERR_SUCCESS;
}

// strnlen keeps the read inside the field when it carries no terminator.
std::string field_string(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace

// Nothing is loaded on demand here: a kind without a map and a map that is not loaded yet both
// give GC_ERR_ERROR.
GC_ERROR device_features::get_integer(int32_t kind, const char* name, int64_t* value) {
  module_node_map* map = m_device.node_map_of(static_cast<gentl::handle_kind>(kind));
  if (!map || !map->has_node_map()) return GC_ERR_ERROR;
  return map->zt_genapi_get_integer(name, value);
}

GC_ERROR device_features::set_integer(int32_t kind, const char* name, int64_t value) {
  module_node_map* map = m_device.node_map_of(static_cast<gentl::handle_kind>(kind));
  if (!map || !map->has_node_map()) return GC_ERR_ERROR;
  return map->zt_genapi_set_integer(name, value);
}

// The link gets the feature access before anything is opened, so the back end can reach the
// device's node maps by kind. All three maps point to the same lock. Code that replaces a map with
// a fresh module_node_map has to set owner_lock again, as open and zero_handle_by_index do.
CGentlDevice::CGentlDevice() : m_link(producer_backend().new_device_link()) {
  m_link->use_features(m_features);
  device_map.owner_lock = &device_lock();
  remote_map.owner_lock = &device_lock();
  stream_map.owner_lock = &device_lock();
}

// Deleter of the owning pointer in a stream entry. zt_sim_forget comes first, while the address
// still names a live stream.
void stream_free::operator()(CGentlDataStream* stream) const {
  zt_sim_forget(stream);
  delete_data_stream(stream);
}

CGentlDevice::~CGentlDevice() {
  DevClose();
  // Streams of a device that never opened (or whose open failed), freed
  // while the device's members are still there for their close.
  free_streams();
  zt_sim_forget(this);
}

// The entries are moved to a local list first, so stream_list is already empty while the streams
// are destroyed. A call back into this device then finds no entry that it could release or free a
// second time.
void CGentlDevice::free_streams() {
  std::vector<stream_entry> streams = std::move(stream_list);
  stream_list.clear();
  streams.clear();
}

// Opens the link, takes over the names of its descriptions, connects the camera, fills the stream
// list, loads the device's node map and last copies the record's settings and the probed
// identification. While id_ring exists, a further call returns true without touching the link. A
// null text or record is refused before that.
bool CGentlDevice::open(const char* text, device_record* record, const link_address& address) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!text || !record) return false;
  if (id_ring) return true;
  // Covers only the state set before the link is opened. A failure after that point also has to
  // close the link and clear backend_open.
  auto undo = [&] {
    stream_list.clear();
    id_ring.reset();
    id.clear();
  };
  id = text;
  iface_record = record;
  card_index = address.card;
  id_ring.reset(new (std::nothrow) CRingAutoMem(8));
  if (!id_ring) {
    undo();
    return false;
  }
  if (const int r = m_link->open(address); r != 0) {
    // The link's own words are preferred; the general text for the code is used only when it has
    // none.
    open_failure = m_link->open_failure();
    if (open_failure.empty()) open_failure = answer_text(r);
    open_failure_code = to_gentl(r);
    ZT_LOG_ERROR("Create Device{} Error{}{}", address.link, open_failure.empty() ? "" : ": ", open_failure);
    undo();
    return false;
  }
  // From here DevClose has a link to stop and close. The failure paths below that close it
  // themselves clear the flag, so it is not closed a second time.
  backend_open = true;
  camera_present = static_cast<int32_t>(record->camera_present);
  const device_descriptions described = m_link->descriptions();
  if (!described.device_xml || !described.stream_xml || !described.factory_set) {
    // Without its descriptions the device would have no features.
    open_failure = "the card family names no description of the device, its stream or its factory set";
    open_failure_code = GC_ERR_NOT_AVAILABLE;
    ZT_LOG_ERROR("Create Device{} Error: {}", address.link, open_failure);
    m_link->close();
    backend_open = false;
    undo();
    return false;
  }
  device_xml = described.device_xml;
  stream_xml = described.stream_xml;
  factory_set = described.factory_set;
  userset_selector = 0;
  // One saved set is stored (set 1); a second set would have no place in
  // the configuration, so it is not offered.
  userset1_available = 1;
  userset2_available = 0;
  ZT_LOG_INFO("device url:{}, card_version={:x}, handle={}", device_xml, record->family,
              static_cast<const void*>(this));
  // The link works on a copy of the URL, failure text and model name. keep_camera brings back what
  // connect_camera changed in it, also when the connection fails.
  camera_description camera = this->camera();
  bool ok = m_link->connect_camera(static_cast<uint32_t>(camera_present), camera);
  keep_camera(camera);
  if (ok) {
    // The names live in stream_desc, and the ring is given each one with its terminator, so
    // "stream0" is pushed with 8 bytes. The entries start without a stream; DevOpenDataStream
    // creates it.
    for (int i = 0; i < stream_count; ++i) {
      stream_descriptor& d = stream_desc[i];
      d.name = fmt::format("stream{}", i);
      d.index = i;
      d.owner = this;
      id_ring->push({d.name.c_str(), d.name.size() + 1});
      stream_list.push_back(stream_entry{d.name, i, nullptr});
    }
    // Comes after the stream list is filled, because the port methods answer
    // GC_ERR_NOT_INITIALIZED while that list is empty and the node map reads through the device's
    // port.
    ok = get_device_node_map() == 0;
    if (!ok) {
      // The device's own description: its file and what is wrong with it.
      open_failure = zt_ext::description_problem(device_xml.c_str(), device_map.failure);
      open_failure_code = GC_ERR_NOT_AVAILABLE;
      std::fprintf(stderr, "GenTL producer: %s\n", open_failure.c_str());
    }
  }
  if (!ok) {
    m_link->stop();
    m_link->close();
    backend_open = false;
    // The fresh map drops a partly loaded one, and with it the lock pointer, which is set again at
    // once.
    device_map = module_node_map{};
    device_map.owner_lock = &device_lock();
    ZT_LOG_ERROR("event init error");
    return false;
  }
  // The record carries settings from one opening to the next: GCWritePort stores a changed scan
  // type, line count or frame count in it as well as in info, and a later open starts from those
  // values.
  info.scan_type = static_cast<int32_t>(record->scan_type);
  info.line_scan_lines = info.line_scan_buffer_lines = static_cast<int32_t>(record->line_scan_lines);
  info.frames_per_buffer = static_cast<int32_t>(record->frames_per_buffer);
  info.buffer_height = static_cast<int32_t>(record->buffer_height);
  info.trigger_delay_mode = record->trigger_delay_mode;
  info.reg_fffd0040 = static_cast<int32_t>(record->reg_fffd0040);
  // Scan type 2 is the one that turns line scan on, as in the write to CameraScanTypeReg.
  info.line_scan_flag = info.line_scan_enable = info.scan_type == 2 ? 1 : 0;
  // The identification the interface's probe read for this link, until the
  // camera port is opened.
  const uint32_t slot = address.link + 4 * address.card;
  // Each card has four slots: link 1 of card 2 uses slot 1 + 4 * 2 = 9. A slot beyond the table
  // leaves the identification fields as they were.
  if (slot < static_cast<uint32_t>(device_info_slot_count)) {
    const device_info_slot& probed = device_info_table()[slot];
    std::memcpy(info.vendor, probed.vendor, sizeof info.vendor);
    std::memcpy(info.model, probed.model, sizeof info.model);
    std::memcpy(info.version, probed.version, sizeof info.version);
    std::memcpy(info.serial, probed.serial, sizeof info.serial);
    std::memcpy(info.user_name, probed.user_name, sizeof info.user_name);
  }
  // A record without an interface gives a null parent, and userset_path is then left alone. With
  // one, the record with index 2 gets the interface's path followed by "/devices/2".
  parent = record->interface;
  if (parent) userset_path = parent->get_userset_path() + fmt::format("/devices/{}", record->index);
  return true;
}

// Without id_ring there is nothing to close and the answer is success, so the destructor can call
// this after an explicit close. The streams are freed before the link is stopped and closed, so
// that their own close still finds it open.
GC_ERROR CGentlDevice::DevClose() {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!id_ring) return GC_ERR_SUCCESS;
  id_ring->clear();
  id_ring.reset();
  id.clear();
  free_streams();
  remote_port_handle = 0;
  if (backend_open) {
    m_link->stop();
    m_link->close();
    backend_open = false;
  }
  zt_sim_forget(this);
  link_locks.clear();  // the links are free for other programs from here
  // The interface's list entry, which owns this device, is taken out by the
  // closing export after this (interface lock, never under the device lock).
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDevice::DevGetNumDataStreams(uint32_t* count) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = static_cast<uint32_t>(id_ring->get_count());
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDevice::DevGetDataStreamID(uint32_t index, char* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  return id_ring->get_item_id(index, buffer, size);
}

// An entry holds at most one stream: opening it again before it is closed gives
// GC_ERR_RESOURCE_IN_USE, and a name that is not in the list gives GC_ERR_INVALID_ID.
GC_ERROR CGentlDevice::DevOpenDataStream(const char* name, DS_HANDLE* out) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (!name || !out) return GC_ERR_INVALID_PARAMETER;
  for (stream_entry& e : stream_list) {
    if (e.id != name) continue;
    if (e.module) return GC_ERR_RESOURCE_IN_USE;
    if (e.index < 0 || e.index >= 32) return GC_ERR_INVALID_ID;
    // Checked before a stream is created. The recorded text tells this case from an unknown name,
    // which gives the same code.
    if (!m_link->dma().device()) {
      gentl::record_error_text(GC_ERR_INVALID_ID, fmt::format("stream {}: the device's link has no DMA channel", name));
      return GC_ERR_INVALID_ID;
    }
    CGentlDataStream* stream = open_data_stream(name, this, &stream_desc[e.index]);
    if (!stream) return GC_ERR_INVALID_ID;
    // The entry has to own the stream before the node map is created, because
    // create_stream_node_map takes the stream from the list. The stream counts as open even if its
    // description does not load.
    e.module.reset(stream);
    *out = stream;
    create_stream_node_map();
    return GC_ERR_SUCCESS;
  }
  return GC_ERR_INVALID_ID;
}

// Detaches a closing stream from its entry, so that the entry can be opened again by name. An
// index outside the list detaches nothing.
void CGentlDevice::zero_handle_by_index(int32_t index) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (index >= 0 && static_cast<size_t>(index) < stream_list.size()) {
    // The closing stream is freed by its caller (DSClose), not by the entry.
    stream_entry::owner& module = stream_list[static_cast<size_t>(index)].module;
    if (module) zt_sim_forget(module.get());
    (void)module.release();
  }
  // The node map was created on the closing stream's pointer, so it has to go with the stream; the
  // next DevOpenDataStream builds a new one.
  stream_map = module_node_map{};
  stream_map.owner_lock = &device_lock();
}

GC_ERROR CGentlDevice::DevGetParentIF(IF_HANDLE* out) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!out) return GC_ERR_INVALID_PARAMETER;
  *out = parent;
  return GC_ERR_SUCCESS;
}

// The access status and the id are refreshed at each query, since the link can go offline while
// the device stays open. An offline link gives no access, even for a device opened read-only.
GC_ERROR CGentlDevice::DevGetInfo(DEVICE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  info.access_status = !m_link->online() ? DEVICE_ACCESS_STATUS_NOACCESS
                       : read_only       ? DEVICE_ACCESS_STATUS_OPEN_READONLY
                                         : DEVICE_ACCESS_STATUS_OPEN_READWRITE;
  // The field is zeroed and its last byte is never copied to, so the id stays terminated; a longer
  // id is cut.
  std::memset(info.id, 0, sizeof info.id);
  std::strncpy(info.id, id.c_str(), sizeof info.id - 1);
  return get_device_info_item(info, command, type, buffer, size);
}

// Serves two sources: an open device passes its own info, and get_device_info_by_index passes a
// slot of the probe table. With a null buffer the text fields report their full width, not the
// length of the text.
GC_ERROR CGentlDevice::get_device_info_item(const device_info_slot& s, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                                            void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  switch (command) {
    case DEVICE_INFO_ID: return put_field(s.id, sizeof s.id, type, buffer, size);
    case DEVICE_INFO_VENDOR: return put_field(s.vendor, sizeof s.vendor, type, buffer, size);
    case DEVICE_INFO_MODEL: return put_field(s.model, sizeof s.model, type, buffer, size);
    case DEVICE_INFO_TLTYPE: return put_text(tl_type_name(), type, buffer, size);
    case DEVICE_INFO_DISPLAYNAME: {
      // A camera that tells no name (a Camera Link camera without GenCP, no camera) leaves the id.
      const std::string vendor = field_string(s.vendor, sizeof s.vendor), model = field_string(s.model, sizeof s.model);
      const std::string id = field_string(s.id, sizeof s.id);
      // Vendor "A", model "B" and id "C" give "A B(C)".
      return put_text(vendor.empty() && model.empty() ? id : fmt::format("{} {}({})", vendor, model, id), type, buffer,
                      size);
    }
    case DEVICE_INFO_ACCESS_STATUS: return put_info_value(INFO_DATATYPE_INT32, type, &s.access_status, buffer, size);
    case DEVICE_INFO_USER_DEFINED_NAME: return put_field(s.user_name, sizeof s.user_name, type, buffer, size);
    case DEVICE_INFO_SERIAL_NUMBER: return put_field(s.serial, sizeof s.serial, type, buffer, size);
    case DEVICE_INFO_VERSION: return put_field(s.version, sizeof s.version, type, buffer, size);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: {
      // One million ticks per second, so a timestamp tick is one microsecond.
      const uint64_t hz = 1000000;
      return put_info_value(INFO_DATATYPE_UINT64, type, &hz, buffer, size);
    }
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Answers from the probe table, without an open device. The access status cannot be worked out
// from a link here, so the caller supplies it and it is stored in the slot before the query.
GC_ERROR CGentlDevice::get_device_info_by_index(int32_t slot, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                                                void* buffer, size_t* size, int32_t access_status) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (slot < 0 || slot >= device_info_slot_count) return GC_ERR_INVALID_INDEX;
  device_info_slot& s = device_info_table()[slot];
  s.access_status = access_status;
  return get_device_info_item(s, command, type, buffer, size);
}

// Loads the camera's map on first use by running the whole of DevGetPort, which also applies a
// pending user set and refreshes the buffer geometry. A failure shows only as a null result.
module_node_map* CGentlDevice::camera_node_map() {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!remote_map.has_node_map()) {
    PORT_HANDLE port = nullptr;
    DevGetPort(&port);
  }
  return remote_map.has_node_map() ? &remote_map : nullptr;
}

// The pointer leads to a member of this device and can name a map that is not loaded, so callers
// test has_node_map before using it.
module_node_map* CGentlDevice::node_map_of(gentl::handle_kind kind) {
  switch (kind) {
    case gentl::kind_device: return &device_map;
    case gentl::kind_remote_port: return &remote_map;
    case gentl::kind_stream: return &stream_map;
    default: return nullptr;
  }
}

namespace {
node_map_options port_options(gentl::handle_kind kind) {
  node_map_options o;
  // These are the names port_text gives for PORT_INFO_PORTNAME; the two places have to agree.
  o.port_name = kind == gentl::kind_device ? "DevicePort" : kind == gentl::kind_remote_port ? "Device" : "StreamPort";
  o.ignore_case = true;
  return o;
}
}  // namespace

GC_ERROR CGentlDevice::get_device_node_map() {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (device_map.has_node_map()) return GC_ERR_SUCCESS;
  return device_map.create_node_map(this, gentl::kind_device, port_ops(gentl::kind_device),
                                    port_options(gentl::kind_device));
}

// The map is bound to the stream in the first entry, so that stream has to be open. A map that is
// already loaded is kept.
GC_ERROR CGentlDevice::create_stream_node_map() {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (stream_map.has_node_map()) return GC_ERR_SUCCESS;
  if (!stream_open()) return GC_ERR_ERROR;
  return stream_map.create_node_map(stream_list[0].module.get(), gentl::kind_stream, port_ops(gentl::kind_stream),
                                    port_options(gentl::kind_stream));
}

// Counterpart of keep_camera. A link call that may change the copy has to be followed by
// keep_camera, or its changes are lost. One copies by the size of c.model and the other by the
// size of info.model, so both fields need the same size.
camera_description CGentlDevice::camera() const {
  camera_description c;
  c.url = remote_url;
  c.failure = remote_map.failure;
  std::memcpy(c.model, info.model, sizeof c.model);
  return c;
}

void CGentlDevice::keep_camera(const camera_description& camera) {
  remote_url = camera.url;
  remote_map.failure = camera.failure;
  std::memcpy(info.model, camera.model, sizeof info.model);
}

// The copy is kept on failure as well, so a reason the link puts into it reaches
// remote_map.failure.
GC_ERROR CGentlDevice::prepare_camera_port() {
  camera_description camera = this->camera();
  const GC_ERROR rc = m_link->prepare_camera_port(static_cast<uint32_t>(camera_present), camera);
  keep_camera(camera);
  return rc;
}

// Prepares the camera port, finds the URL of the description, loads the node map, lets the link
// finish, then applies the stored set and refreshes the geometry. A later call keeps a loaded map
// but runs the other steps again. When a step before the stored set fails, remote_port_handle
// returns to 0 and the caller gets a null handle.
GC_ERROR CGentlDevice::DevGetPort(PORT_HANDLE* out) {
  std::lock_guard<std::recursive_mutex> g(device_lock());
  if (!out) return GC_ERR_INVALID_PARAMETER;
  if (!id_ring || !iface_record) return GC_ERR_NOT_INITIALIZED;
  // The handle is a number and must never be dereferenced: index 2 on card 1 gives 17 + 2 + 100 =
  // 119. Since 0 stands for no port, the 17 also keeps index 0 on card 0 distinct from it.
  if (iface_record->interface && remote_port_handle == 0)
    remote_port_handle =
        static_cast<uintptr_t>(static_cast<int64_t>(static_cast<int32_t>(17 + iface_record->index + 100 * card_index)));
  // Taken from the record again, as the value copied by open may be out of date.
  camera_present = static_cast<int32_t>(iface_record->camera_present);
  if (camera_present == 0) {
    // Without the camera protocol there is no port: success with a null
    // handle would hide that.
    remote_port_handle = 0;
    *out = nullptr;
    gentl::record_normal_refusal(GC_ERR_NOT_AVAILABLE, m_link->no_camera_port());
    return GC_ERR_NOT_AVAILABLE;
  }
  GC_ERROR rc = prepare_camera_port();
  if (rc != GC_ERR_SUCCESS) {
    remote_port_handle = 0;
    *out = nullptr;
    return rc;
  }
  ZT_LOG_INFO("Start Load Xml... {}", 0);
  {
    camera_description camera = this->camera();
    const int answer = m_link->init_remote_url(camera);
    rc = answer == 0 ? GC_ERR_SUCCESS : gentl::backend_answer(answer);
    // Kept before the node map is created, because GCGetPortURLInfo answers for the camera from
    // remote_url.
    keep_camera(camera);
  }
  if (rc == 0 && !remote_map.has_node_map()) {
    rc = remote_map.create_node_map(reinterpret_cast<void*>(remote_port_handle), gentl::kind_remote_port,
                                    port_ops(gentl::kind_remote_port), port_options(gentl::kind_remote_port));
    if (rc == 0 && m_link->keeps_camera_xml_copy()) keep_camera_xml_copy();
  }
  if (rc == 0) rc = m_link->camera_port_ready(info);
  if (rc != 0) {
    remote_port_handle = 0;
    *out = nullptr;
    m_link->release_camera_port();
    // A description that does not load is no port; a failed read keeps its
    // code and words.
    if (!remote_map.failure.empty()) {
      gentl::record_error_text(GC_ERR_NOT_AVAILABLE, "camera description cannot be loaded: " + remote_map.failure);
      return GC_ERR_NOT_AVAILABLE;
    }
    ZT_LOG_ERROR("Can't Open Camera's Xml: {}", rc);
    return rc;
  }
  // A camera that takes only some of its stored values is still usable: the
  // failure is logged.
  apply_pending_camera_set();
  // Follows the stored set, whose values may change the camera's Width and Height.
  refresh_buffer_geometry();
  *out = reinterpret_cast<PORT_HANDLE>(remote_port_handle);
  return GC_ERR_SUCCESS;
}

// Derives the line length and line count of a buffer from the camera's size, the unit count and
// the device feature IspZKFuncMode. In mode 0 with width 4096, height 3000 and 2 units, a line is
// 4096 long and the count is the smaller of 524287 and 6000. In mode 1 the same camera gives a
// line of 3000 * 8 = 24000 and 2 lines. Other modes than 0, 1 and 2 leave the earlier line values.
GC_ERROR CGentlDevice::refresh_buffer_geometry() {
  if (!m_link->camera_gives_geometry()) return GC_ERR_SUCCESS;
  if (!remote_map.has_node_map()) {
    stored_width = 0;
    return GC_ERR_ERROR;
  }
  int64_t width = 0, height = 0;
  GC_ERROR rc = remote_map.zt_genapi_get_integer("Width", &width);
  if (rc == GC_ERR_SUCCESS) rc = remote_map.zt_genapi_get_integer("Height", &height);
  if (rc != GC_ERR_SUCCESS) return rc;
  stored_width = static_cast<int32_t>(width);
  stored_height = static_cast<int32_t>(height);
  int64_t mode = 0;
  // A mode that cannot be read counts as mode 0, so a device description without this feature
  // still gets a geometry.
  if (device_map.has_node_map() && device_map.zt_genapi_get_integer("IspZKFuncMode", &mode) != GC_ERR_SUCCESS) mode = 0;
  // Keeps line length times line count within the largest int32_t value. The divisors below are
  // raised to at least 1, so a zero size cannot divide by zero.
  const uint64_t cap = 0x7FFFFFFF;
  auto smaller = [](uint64_t a, uint64_t b) { return static_cast<int32_t>(std::min(a, b)); };
  const int64_t units = std::max(info.buffer_unit_count, 1);
  if (mode == 0) {
    info.buffer_line_length = stored_width;
    info.buffer_line_count =
        smaller(cap / static_cast<uint64_t>(std::max<int64_t>(width, 1)), static_cast<uint64_t>(units * height));
  } else if (mode == 1 || mode == 2) {
    const int64_t length = (mode == 1 ? height : width) * 8;
    info.buffer_line_length = static_cast<int32_t>(length);
    info.buffer_line_count =
        smaller(cap / static_cast<uint64_t>(std::max<int64_t>(length, 1)), static_cast<uint64_t>(units));
  }
  return GC_ERR_SUCCESS;
}

// A copy of the camera's description for support: kept in a folder only this
// user can enter, written under a fresh name with exclusive creation and moved
// into place, so no planted link or other process can redirect or race it.
void CGentlDevice::keep_camera_xml_copy() {
  // The name becomes part of a path, so only a plain file name is taken: one with a slash, or "."
  // or "..", would lead out of the folder.
  const std::string name = remote_map.xml_file;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
  size_t size = 0;
  // The first call asks only for the length, which sizes the buffer for the second.
  if (get_xml(3, 0, nullptr, &size) != GC_ERR_SUCCESS || size == 0) return;
  std::vector<char> data(size);
  if (get_xml(3, 0, data.data(), &size) != GC_ERR_SUCCESS) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = fmt::format("{}/zt_camera_xml-{}", tmp && *tmp ? tmp : "/tmp", geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st {};
  // mkdir accepts a folder that exists already, so its state is checked here. lstat does not
  // follow a symbolic link, and the folder has to be a real directory of this user with no
  // permission bits for group or others.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return;
  fileout::options o;
  o.noun = "camera description copy";
  o.later_writer_may_replace = true;  // another program loading the same description
  o.new_permissions = 0600;
  fileout::failure why;
  if (!fileout::replace(dir + "/camera_xml_" + name, std::string_view(data.data(), size), why, o))
    ZT_LOG_WARNING("{}", why.words);
}

// Looks at the first entry only, the one the stream port and the stream node map work with.
bool CGentlDevice::stream_open() const { return !stream_list.empty() && stream_list[0].module; }
