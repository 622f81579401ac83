// The device module: open and close, its streams, information, node maps and
// the feature family at its three port levels.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "cl_features/genapi_features.hpp"
#include "cl_producer/base.hpp"
#include "cl_producer/card_access.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/device.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/link_status.hpp"
#include "gentl_common/card_types.h"

extern "C" GC_ERROR ZT_GC_CALLTYPE zt_genapi_load_ini(void* handle, const wchar_t* path, clwin::userset_entry** entries,
                                                      uint32_t* count);

namespace clwin {

namespace {

// One record for each link of each card, four links to a card, so an index is card * 4 + link.
// get_device_info_of rewrites the record on each query under device_lock(); an open device answers
// from its own info_ instead.
device_info_record g_slot_info[kMaxInterfaces * 4];

// Text longer than the field is cut and still ends in a zero. It goes through "%s" so that a
// percent sign in a vendor or model name is not read as a format.
void copy_text(char* field, std::size_t capacity, const std::string& text) {
  std::snprintf(field, capacity, "%s", text.c_str());
}

// Serves both an open device and a slot record. It only reads the record, so both callers set the
// id and the access status before they call it.
int info_value(const device_info_record& r, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  switch (cmd) {
    case DEVICE_INFO_ID: return put_info_text(r.id, type, buffer, size);
    case DEVICE_INFO_VENDOR: return put_info_text(r.vendor, type, buffer, size);
    case DEVICE_INFO_MODEL: return put_info_text(r.model, type, buffer, size);
    case DEVICE_INFO_TLTYPE: return put_info_text("CL", type, buffer, size);
    case DEVICE_INFO_DISPLAYNAME:
      return put_info_text(std::string(r.vendor) + " " + r.model + "(" + r.id + ")", type, buffer, size);
    case DEVICE_INFO_ACCESS_STATUS: return put_info_value(INFO_DATATYPE_INT32, type, &r.access_status, buffer, size);
    case DEVICE_INFO_USER_DEFINED_NAME: return put_info_text(r.user_name, type, buffer, size);
    case DEVICE_INFO_SERIAL_NUMBER: return put_info_text(r.serial, type, buffer, size);
    case DEVICE_INFO_VERSION: return put_info_text(r.version, type, buffer, size);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: {
      const std::uint64_t hz = 1000000;  // time stamps are in microseconds
      return put_info_value(INFO_DATATYPE_UINT64, type, &hz, buffer, size);
    }
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

// The card's texts a device shows before the camera is read.
void fill_card_texts(device_info_record& r, const interface_info* card) {
  // Without a card record the fields keep what they held before.
  if (!card) return;
  copy_text(r.vendor, sizeof r.vendor, card->vendor_name);
  copy_text(r.model, sizeof r.model, card->model_name);
  copy_text(r.serial, sizeof r.serial, card->serial);
  copy_text(r.version, sizeof r.version, card->version);
}

}  // namespace

// The claim is the existence of a named mutex, which is never locked. The name holds the process
// id, card and link, so it stops a second claim on the same link inside this process; other
// processes are kept out by the lock from take_link. Whatever this object held before, the link
// lock included, is given up first, even if the new claim then fails.
bool device_claim::take(int card_index, int link) {
  release();
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\vantix_cl_device_%lu_%d_%d",
                static_cast<unsigned long>(GetCurrentProcessId()), card_index, link);
  HANDLE h = CreateMutexW(nullptr, FALSE, name);
  if (!h) return false;
  // CreateMutexW also succeeds when the name exists and then returns a handle to the existing
  // mutex. Only the last error tells the two cases apart, so it must be read before any other
  // call. The extra handle is closed because an open one would keep the name taken after its real
  // holder lets go.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  handle_ = h;
  return true;
}

// Card and device name are stored only once the link lock is held, since take_dma_channel builds
// its own lock from them later. On failure the reason is left in why and false is returned.
bool device_claim::take_link(const cardlock::card& card, int link, bool exclusive, const std::string& device,
                             std::string& why) {
  link_ = cardlock::take_device_link(card, static_cast<std::uint32_t>(link), exclusive, device, why);
  if (!link_.held()) return false;
  card_ = card;
  device_ = device;
  return true;
}

// Needs a take_link that succeeded before it. The returned lock belongs to the caller, and
// release() here does not give it back.
cardlock::lock device_claim::take_dma_channel(std::uint32_t channel, std::string& why) const {
  return cardlock::take_dma_channel(card_, channel, device_, why);
}

// May be called again at no cost, because the handle is cleared after it is closed. The stored
// card and device name stay.
void device_claim::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  link_.release();
}

// Gives up its own claim before taking the other's. The source's handle is cleared so that the
// mutex is not closed twice, and the self test keeps an assignment to itself from dropping the
// claim.
device_claim& device_claim::operator=(device_claim&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = o.handle_;
    o.handle_ = nullptr;
    link_ = std::move(o.link_);
    card_ = std::move(o.card_);
    device_ = std::move(o.device_);
  }
  return *this;
}

// One lock shared by all devices. It has to be recursive: open and DevOpenDataStream hold it while
// build_map takes it again, and close holds it while the destructors of its streams come back
// through stream_closed.
std::recursive_mutex& device_lock() {
  static std::recursive_mutex m;
  return m;
}

CGentlDevice::CGentlDevice() { userset_table_init(&ctx_); }

// close returns at once if the device is not open. The table goes last, because close still works
// on ctx_.
CGentlDevice::~CGentlDevice() {
  close();
  userset_table_free(&ctx_);
}

// Builds in order the stream name table, the DMA side, the serial link, the device node map and
// the event record rings. From the serial link on, a failure is carried in status, which skips the
// remaining steps and ends in one common undo block. A device that is already open answers true
// without a look at the other arguments.
bool CGentlDevice::open(const char* id, device_slot* slot, int card_index, const std::int32_t* slot_index,
                        const device_open_params& params) {
  std::lock_guard lock(device_lock());
  if (!id || !slot) return false;
  if (is_open()) return true;
  slot_ = slot;
  if (!tables_made_) {
    stream_ids_ = std::make_unique<CRingAutoMem>(8);
    tables_made_ = true;
  }
  card_index_ = card_index;
  // A slot index given by the caller wins over the slot's own. The DMA channel always takes the
  // same number as the link, so link 2 uses channel 2, and claim_dma_channel locks that channel.
  ctx_.card.link_index = slot_index ? *slot_index : slot->index;
  ctx_.card.dma_channel = ctx_.card.link_index;
  // Only the name table exists at this point, so this exit undoes just that and does not go
  // through the common undo block.
  if (zt_create_cl_dma(&ctx_, card_index) != 0) {
    CLW_LOG(kError, kLangAll, "zt_create_cl_dma Error\n");
    streams_.clear();
    stream_ids_.reset();
    tables_made_ = false;
    return false;
  }
  default_baud_ = params.baud;
  protocol_ = slot->protocol;
  const bool camera_link = slot->card_kind == camera_link_family;
  device_zip_ = camera_link ? "Vantix_CL_TLDevice_1_0_0.zip" : "Zarevar_TLDevice_2_1_0.zip";
  stream_zip_ = camera_link ? "Vantix_TLDataStream_1_0_1.zip" : "Zarevar_TLDataStream_1_0_1.zip";
  link_status_[0] = 0;
  link_status_[1] = link_status_[2] = 1;
  CLW_LOG(kInfo, kLangAll, "device url:%s, card_version=0x%x\n", device_zip_.c_str(), slot->card_type);
  id_ = id;
  parent_ = slot->owner;
  fill_card_texts(info_, parent_ ? parent_->record() : nullptr);
  copy_text(info_.id, sizeof info_.id, id_);
  int status = init_connection_url_name();
  if (status == 0 && protocol_ != 0) status = init_remote_url();
  // A camera that does not answer still leaves a usable device (no remote port).
  if (status != 0) {
    CLW_LOG(kWarn, kLangAll, "device %s: no camera on the serial channel(%d)\n", id, status);
    // The steps below run only while status is 0, so the camera's failure is cleared once it is
    // logged.
    status = 0;
  }
  stream_entry& e = stream_entries_[0];
  e.id = "stream0";
  e.index = 0;
  e.device = this;
  e.iface = parent_;
  streams_.clear();
  stream_ids_->clear();
  if (stream_ids_->push(e.id.c_str()) != 0) status = GC_ERR_NOT_INITIALIZED;
  // The slot has a name and an entry number but no stream yet; DevOpenDataStream fills in the
  // pointer.
  if (status == 0) streams_.push_back({e.id, 0, nullptr});
  if (status == 0 && (status = build_map(gentl::kind_device)) != 0)
    CLW_LOG(kError, kLangAll, "device xml notemap failed\n");
  if (status == 0) {
    // The position in these two tables is the ring's number: 0 for 4001, 1 for 4003, 2 for 4004.
    // event_ring and event_bridge use the same numbers, so the order must not change in one place
    // alone. Each ring is given four buffers that stay in the device's own members.
    const std::uint64_t sizes[3] = {81, 84, 121};
    std::uint8_t* slots[3][4] = {{slots_4001_[0], slots_4001_[1], slots_4001_[2], slots_4001_[3]},
                                 {slots_4003_[0], slots_4003_[1], slots_4003_[2], slots_4003_[3]},
                                 {slots_4004_[0], slots_4004_[1], slots_4004_[2], slots_4004_[3]}};
    for (int i = 0; i < 3 && status == 0; ++i) {
      rings_[i] = std::make_unique<CEventVector>();
      if (!rings_[i]->create(sizes[i])) status = GC_ERR_OUT_OF_MEMORY;
      for (auto* s : slots[i]) rings_[i]->recycle(s);
    }
  }
  // Reached when the stream name, the device node map or a ring failed. The order is the reverse
  // of the build: rings, serial link, DMA side, tables. The rings not yet made are null, and
  // resetting them does nothing.
  if (status != 0) {
    for (auto& r : rings_) r.reset();
    close_serial();
    zt_destroy_cl_dma(&ctx_);
    streams_.clear();
    stream_ids_.reset();
    tables_made_ = false;
    for (auto& m : maps_) m = {};
    id_.clear();
    CLW_LOG(kError, kLangAll, "event init error\n");
    return false;
  }
  info_.link = static_cast<std::uint32_t>(slot->params[0]);
  info_.word_b = static_cast<std::uint32_t>(slot->params[2]);
  info_.word_d = static_cast<std::uint32_t>(slot->params[3]);
  info_.line = static_cast<std::uint32_t>(slot->params[4]);
  info_.word_e = static_cast<std::uint32_t>(slot->params[5]);
  info_.word_f = static_cast<std::uint32_t>(slot->params[7]);
  info_.frame_size = slot->frame_size;
  // Both words become 1 when link is 2 and 0 for any other value; a link of 1 or 4 gives 0.
  info_.word_c = info_.word_c2 = info_.link == 2 ? 1 : 0;
  // DevOpenDataStream copies this into the entry of the stream it opens, as that stream's time
  // base.
  open_time_ = now_ns();
  subject_.init();
  return true;
}

// Returns 0, the same as success, when user sets are disabled or the device has no parent or slot.
// With read_ini set, the value passed in is ignored and replaced by the flag from the settings
// file, which is also kept in userset_flag_.
GC_ERROR CGentlDevice::load_userset(bool read_ini, int value) {
  if (!parent_ || !slot_ || !parent_->card().userset.enabled) return 0;
  // Numbers devices across all cards, four to a card: slot 2 on card 1 gives 2 + 4 * 1 = 6, so the
  // key is open_userset_dev_6 and the file userset_dev_6. A missing card record counts as card 0.
  const int n = slot_->index + 4 * (parent_->record() ? parent_->record()->card_index : 0);
  const std::string key = "open_userset_dev_" + std::to_string(n);
  const userset_tables& u = parent_->card().userset;
  if (read_ini) {
    value = profile_int("SystemInfo", key.c_str(), 0, u.settings_path) != 0;
    userset_flag_ = value;
  }
  // The folder is joined as it stands, so it must end in its own separator.
  const std::string file = u.folder + (value ? "userset_dev_" + std::to_string(n) : std::string("default_dev.json"));
  const std::wstring path = to_wide(file);
  const int r = ::zt_genapi_load_ini(this, path.c_str(), nullptr, nullptr);
  if (value)
    CLW_LOG(kInfo, kLangAll, "UserSet load userset_dev_%d(%d)\n", n, r);
  else
    CLW_LOG(kInfo, kLangAll, "UserSet load default_dev(%d)\n", r);
  return r;
}

void CGentlDevice::close_serial() {
  // The test lets open's undo block call this even when no serial port was made.
  if (ctx_.port.card) cl_destory_port(&ctx_);
}

GC_ERROR CGentlDevice::close() {
  std::lock_guard lock(device_lock());
  if (!is_open()) {
    CLW_LOG(kInfo, kLangAll, "hDevice(%p) already close\n", static_cast<void*>(this));
    return 0;
  }
  CLW_LOG(kInfo, kLangAll, "hDevice(%p) begin close\n", static_cast<void*>(this));
  if (stream_ids_) {
    stream_ids_->clear();
    stream_ids_.reset();
  }
  // Streams go while the card side is still up: each destructor stops its acquisition, and that
  // reaches back into this device. Only afterwards are the serial link and the DMA side taken
  // down.
  free_streams();
  tables_made_ = false;
  remote_port_ = 0;
  close_serial();
  dma_stop(&ctx_);
  zt_destroy_cl_dma(&ctx_);
  open_time_ = 0;
  events_.close();  // joins both watches before the record rings go
  forget_events_of(this);
  for (std::int32_t kind : {4001, 4003, 4004, 4005}) subject_.notify(kind, nullptr, true);
  // The features hold a plain pointer into their map, so they are detached before the maps are
  // dropped.
  for (auto& f : features_) f.attach(nullptr, nullptr);
  for (auto& m : maps_) m = {};
  for (auto& r : rings_) r.reset();
  set_camera_online(false);
  id_.clear();
  claim_.release();  // the card is let go: another copy may open it now
  CLW_LOG(kInfo, kLangAll, "hDevice(%p) close ok\n", static_cast<void*>(this));
  return 0;
}

void CGentlDevice::free_streams() {
  std::vector<stream_slot> table;
  // With streams_ emptied first, stream_closed(0) fails its range check and returns. The stream's
  // features and map are then dropped by close together with those of the other levels.
  table.swap(streams_);
  table.clear();  // each stream's destructor closes it; its close finds nothing here any more
}

// Called at the end of DSClose with the number from the stream's entry. Position 2 is the stream
// level in both features_ and maps_, whatever the index, and dropping the map here lets the next
// DevOpenDataStream build a new one for its own stream.
void CGentlDevice::stream_closed(std::int32_t index) {
  std::lock_guard lock(device_lock());
  if (index < 0 || index >= static_cast<int>(streams_.size())) return;
  func_trace_printf("Device: zero_handle_by_index:%d\n", index);
  features_[2].attach(nullptr, nullptr);
  maps_[2] = {};
}

GC_ERROR CGentlDevice::DevGetInfo(DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard lock(device_lock());
  if (!is_open()) return GC_ERR_NOT_INITIALIZED;
  // Set on each query, since a device that reaches this line is open in this process.
  info_.access_status = DEVICE_ACCESS_STATUS_OPEN_READWRITE;
  copy_text(info_.id, sizeof info_.id, id_);
  return info_value(info_, cmd, type, buffer, size);
}

GC_ERROR get_device_info_of(int slot, const std::string& id, const interface_info* record, DEVICE_INFO_CMD cmd,
                            INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard lock(device_lock());
  // The slot counts links across cards, so slot % 4 is the link on its card: slot 6 is link 2 of
  // the second card.
  if (slot < 0 || slot >= static_cast<int>(std::size(g_slot_info))) return GC_ERR_NOT_INITIALIZED;
  device_info_record& r = g_slot_info[slot];
  fill_card_texts(r, record);
  copy_text(r.id, sizeof r.id, id);
  // Busy while another process has the device open for exclusive access.
  const bool busy = cmd == DEVICE_INFO_ACCESS_STATUS && record &&
                    cardlock::held_alone_elsewhere(card_lock_identity(static_cast<std::uint32_t>(record->card_index),
                                                                      record->serial, "card " + record->display_name),
                                                   cardlock::link_slot(static_cast<std::uint32_t>(slot % 4)));
  // The lock is looked up only when the access status is asked for and a card record is given.
  // Other commands store READWRITE here, but info_value does not read it for them.
  r.access_status = busy ? DEVICE_ACCESS_STATUS_BUSY : DEVICE_ACCESS_STATUS_READWRITE;
  return info_value(r, cmd, type, buffer, size);
}

GC_ERROR CGentlDevice::DevGetNumDataStreams(uint32_t* count) {
  std::lock_guard lock(device_lock());
  if (!is_open() || !stream_ids_) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = static_cast<uint32_t>(stream_ids_->get_count());
  return 0;
}

GC_ERROR CGentlDevice::DevGetDataStreamID(uint32_t index, char* id, size_t* size) {
  std::lock_guard lock(device_lock());
  if (!is_open() || !stream_ids_) return GC_ERR_NOT_INITIALIZED;
  return stream_ids_->get_item_id(index, id, size);
}

GC_ERROR CGentlDevice::DevOpenDataStream(const char* id, DS_HANDLE* out) {
  std::lock_guard lock(device_lock());
  if (!is_open()) return GC_ERR_NOT_INITIALIZED;
  if (!id || !out) return GC_ERR_INVALID_PARAMETER;
  if (streams_.empty()) func_trace_printf("[Error] Hd_array num = 0\n");
  // A position equal to the table size means the id was not found. An id that is known but already
  // has a stream is refused as in use.
  std::size_t position = streams_.size();
  for (std::size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].id == id) {
      if (streams_[i].stream) return GC_ERR_RESOURCE_IN_USE;
      position = i;
      break;
    }
  if (position == streams_.size()) return GC_ERR_INVALID_ID;
  std::unique_ptr<CGentlDataStream> stream(new (std::nothrow) CGentlDataStream);
  if (!stream) return GC_ERR_NOT_INITIALIZED;
  stream_entry& entry = stream_entries_[streams_[position].number];
  entry.time_base = open_time_;
  // On failure the local pointer destroys the stream, and both the slot and the caller's handle
  // stay untouched.
  if (!stream->open(id, this, &entry)) return GC_ERR_INVALID_ID;
  *out = stream.get();
  streams_[position].stream = std::move(stream);
  CLW_LOG(kInfo, kLangAll, "DS open OK, index:%d, hport:0x%p\n", static_cast<int>(position), *out);
  // Must follow the move into the table, because build_map takes the stream's handle from
  // streams_[0]. Its result is not passed on: a stream whose map cannot be built is open all the
  // same, and its feature calls return GC_ERR_ERROR.
  build_map(gentl::kind_stream);
  return 0;
}

// Hands ownership to the caller, who decides when the stream is destroyed and thereby closed. The
// slot stays in the table with an empty pointer, so the same id can be opened again. An unknown
// stream gives null.
std::unique_ptr<CGentlDataStream> CGentlDevice::release_stream(const CGentlDataStream* stream) {
  std::lock_guard lock(device_lock());
  for (auto& s : streams_)
    if (stream && s.stream.get() == stream) return std::move(s.stream);
  return nullptr;
}

GC_ERROR CGentlDevice::DevGetParentIF(IF_HANDLE* out) {
  std::lock_guard lock(device_lock());
  if (!out) return GC_ERR_INVALID_PARAMETER;
  *out = parent_;
  return 0;
}

int CGentlDevice::get_card_kind() const { return slot_ ? slot_->card_kind : 1; }

// Null for other types, and also for these three once close has reset the rings, so the result has
// to be tested before use.
CEventVector* CGentlDevice::event_ring(std::int32_t type) {
  switch (type) {
    case device_link_events::kOnline: return rings_[0].get();
    case device_link_events::kLostCamera: return rings_[1].get();
    case device_link_events::kEvent4004: return rings_[2].get();
    default: return nullptr;
  }
}

// Link events plug in here: the watches of 4001 and 4003 and the switch of 4004.
GC_ERROR CGentlDevice::register_event(gentl::handle_kind kind, std::int32_t type, int, int) {
  return events_.register_event(kind, type);
}

GC_ERROR CGentlDevice::unregister_event(gentl::handle_kind kind, std::int32_t type) {
  return events_.unregister_event(kind, type);
}

int CGentlDevice::event_bridge::link_status() { return cl_get_link_status(&d_.ctx_); }
std::uint64_t CGentlDevice::event_bridge::now_ns() { return clwin::now_ns(); }
int CGentlDevice::event_bridge::put_lost_record(const lost_camera_record& record, unsigned timeout_ms) {
  CEventVector* q = d_.rings_[1].get();
  return q ? q->put(&record, timeout_ms) : GC_ERR_NOT_INITIALIZED;
}
void CGentlDevice::event_bridge::notify_lost() { d_.subject_.notify(4003, d_.rings_[1].get(), false); }
void CGentlDevice::event_bridge::recycle_online_records() {
  if (CEventVector* q = d_.rings_[0].get()) q->clear(1);
}
void CGentlDevice::event_bridge::log(unsigned level, const char* file, int line, const char* text) {
  log_print(level, kLangAll, file, line, "%s", text);
}

// With no buffer it only reports the length. A buffer that is too small also gets the length,
// together with GC_ERR_BUFFER_TOO_SMALL: for a file of 5000 bytes and a size of 4096, size becomes
// 5000 and nothing is read. No terminating zero is added. A name without a full path is looked up
// in the folder of the card's family below the module's own folder.
GC_ERROR CGentlDevice::load_xml_file(const char* name, void* buffer, std::size_t* size, bool full_path) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!name) return -1;
  const std::string path = full_path ? std::string(name)
                                     : std::string(module_folder()) +
                                           (get_card_kind() == camera_link_family ? "xml\\cl\\" : "xml\\cxp\\") + name;
  FILE* f = open_file(path, L"rb");
  if (!f) {
    CLW_LOG(kError, kLangAll, "Device Load %s Error\n", path.c_str());
    return -1;
  }
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  int r = 0;
  // Must come before the comparisons below, where a length of -1 cast to size_t would turn into a
  // huge number.
  if (length < 0) {
    r = -1;
  } else if (!buffer) {
    *size = static_cast<std::size_t>(length);
  } else if (*size < static_cast<std::size_t>(length)) {
    *size = static_cast<std::size_t>(length);
    r = GC_ERR_BUFFER_TOO_SMALL;
  } else if (std::fread(buffer, 1, static_cast<std::size_t>(length), f) != static_cast<std::size_t>(length)) {
    r = -1;
  } else {
    *size = static_cast<std::size_t>(length);
  }
  std::fclose(f);
  return r;
}

// --- node maps ---------------------------------------------------------------------------

module_node_map CGentlDevice::alloc_node_map(gentl::handle_kind level, void* port_handle) {
  // Filled only after the port is connected, so a failure on the way returns an empty result,
  // which build_map recognises by its null map.
  module_node_map result;
  try {
    auto map = std::make_shared<genapi::CNodeMapRef>("Device");
    if (level < gentl::kind_device || level > gentl::kind_stream) return {};
    int status = 0;
    const std::string url = port_url(level, &status);
    if (status != 0) {
      CLW_LOG(kError, kLangAll, "Get url info error\n");
      return {};
    }
    // The lower-case copy serves only to test the scheme; names and paths are cut from the
    // original url and keep their case.
    const std::string lower = str_to_lower(url, 0, url.size());
    std::string file;
    if (lower.rfind("local:", 0) == 0) {
      std::uint64_t address = 0, length = 0;
      if (!parse_local_url(url, file, address, length)) {
        CLW_LOG(kError, kLangAll, "Bad url\n");
        return {};
      }
      std::vector<char> data;
      try {
        // A size of 0 or one whose terminator would wrap cannot be a description.
        if (length == 0 || length >= SIZE_MAX) throw std::bad_alloc();
        // The extra zero byte ends the text for _LoadXMLFromString. The zip loader is given the
        // true length without it.
        data.assign(static_cast<std::size_t>(length) + 1, 0);
      } catch (...) {
        CLW_LOG(kError, kLangAll, "New buffer error\n");
        return {};
      }
      CAutoPrintTime timed("read xml from port");
      std::size_t size = static_cast<std::size_t>(length);
      const int r = port_read(level, address, data.data(), &size);
      // size comes back as the number of bytes read, so a short read is refused as well as a
      // failed one.
      if (r != 0 || size != length) {
        CLW_LOG(kError, kLangAll, "Read xml error:%d\n", r);
        return {};
      }
      if (file.size() >= 5 && str_to_lower(file, file.size() - 4, 4) == ".zip") {
        CLW_LOG(kInfo, kLangChinese, "read buffer OK,  url: %s, address:0x%X, len=0x%X\n", url.c_str(),
                static_cast<unsigned>(address), static_cast<unsigned>(length));
        map->_LoadXMLFromZIPData(data.data(), static_cast<std::size_t>(length));
      } else {
        map->_LoadXMLFromString(data.data());
      }
    } else if (lower.rfind("file:", 0) == 0) {
      file = url.substr(5);
      if (file.rfind("///", 0) == 0) file = file.substr(3);
      if (file.size() >= 4 && str_to_lower(file, file.size() - 4, 4) == ".zip")
        map->_LoadXMLFromZIPFile(file.c_str());
      else
        map->_LoadXMLFromFile(file.c_str());
    } else {
      CLW_LOG(kError, kLangAll, "Bad url\n");
      return {};
    }
    char name[128] = {};
    std::size_t n = sizeof name;
    INFO_DATATYPE type = 0;
    if (get_port_info(level, PORT_INFO_PORTNAME, &type, name, &n) != 0) {
      CLW_LOG(kError, kLangAll, "Get PortName Error\n");
      return {};
    }
    auto port = std::make_shared<CZtIport>(port_handle, level);
    CAutoPrintTime timed("Connect port");
    // The map is connected through a plain pointer to the port, under the name the port reports
    // for itself. The result therefore keeps the port next to the map, and the two must be kept
    // and dropped together.
    if (!map->_Connect(port.get(), name)) {
      CLW_LOG(kError, kLangAll, "Connect Port Error\n");
      return {};
    }
    result.port = std::move(port);
    result.map = std::move(map);
    result.file_name = file;
  } catch (const std::exception& e) {
    CLW_LOG(kError, kLangChinese, "alloc_node_map exception:%s \n", e.what());
    std::printf("[GenICam Error]%s", e.what());
    return {};
  }
  return result;
}

// Does nothing and returns 0 when the level already has its map, so it can be called repeatedly.
// To get a new map, the old one has to be cleared first, as close and stream_closed do.
GC_ERROR CGentlDevice::build_map(gentl::handle_kind level) {
  std::lock_guard lock(device_lock());
  // maps_ and features_ share one index, the level's distance from kind_device: 0 for the device
  // itself, 2 for the stream.
  module_node_map& m = maps_[level - gentl::kind_device];
  if (m.map) return 0;
  void* handle = level == gentl::kind_device ? static_cast<void*>(this)
                 : level == gentl::kind_remote_port
                     ? remote_port()
                     : static_cast<void*>(streams_.empty() ? nullptr : streams_[0].stream.get());
  if (!handle) {
    if (level == gentl::kind_remote_port)
      CLW_LOG(kDebug, kLangAll, "RemoteDevice=%d, remote_nodemap=%d\n", 0, m.map ? 1 : 0);
    // No handle means there is no camera port or no open stream yet; the maps stay as they were,
    // and a later call can try again.
    return GC_ERR_ERROR;
  }
  try {
    CAutoPrintTime timed(level == gentl::kind_remote_port ? "camera alloc_node_map " : "alloc_node_map ");
    m = alloc_node_map(level, handle);
  } catch (...) {
    if (level == gentl::kind_device) CLW_LOG(kError, kLangAll, "Get_device_note_map ERROR\n");
    // Reached only by exceptions not derived from std::exception. alloc_node_map catches the
    // others itself and returns an empty result, which ends in GC_ERR_ERROR below.
    return ZT_ERR_EXCEPTION;
  }
  if (!m.map) return GC_ERR_ERROR;
  // zt_get_xml_info: the level's file name, and the vendor beside the remote and stream maps.
  features_[level - gentl::kind_device] = module_features(level == gentl::kind_device ? "" : info_.vendor, true);
  features_[level - gentl::kind_device].attach(m.map->_Ptr(), handle);
  return 0;
}

// --- what the data stream asks of its device ---------------------------------------------

bool CGentlDevice::card_ready() { return ctx_.card.device != nullptr && ctx_.card.device != INVALID_HANDLE_VALUE; }

void CGentlDevice::record_buffer_size(std::uint64_t size) {
  // The first size recorded stays; buffers announced later with another size do not change it.
  if (ctx_.dma_buffer_size == 0) ctx_.dma_buffer_size = static_cast<std::uint32_t>(size);
}

// Fails without touching value while the level has no map. The stream relies on the non-zero
// result to go on answering its last known image offset.
GC_ERROR CGentlDevice::get_integer(gentl::handle_kind level, const char* name, std::int64_t* value) {
  module_features* f = features(level);
  if (!f || !f->map()) return GC_ERR_ERROR;
  return f->get_integer(name, value);
}

// The size is passed by value, so the length that get_string writes back does not reach the
// caller.
GC_ERROR CGentlDevice::get_string(gentl::handle_kind level, const char* name, char* text, std::size_t size) {
  module_features* f = features(level);
  if (!f || !f->map()) return GC_ERR_ERROR;
  return f->get_string(name, text, &size);
}

GC_ERROR CGentlDevice::set_integer(gentl::handle_kind level, const char* name, std::int64_t value) {
  module_features* f = features(level);
  if (!f || !f->map()) return GC_ERR_ERROR;
  return f->set_integer(name, value);
}

GC_ERROR CGentlDevice::call_command(gentl::handle_kind level, const char* name) {
  module_features* f = features(level);
  if (!f || !f->map()) return GC_ERR_ERROR;
  return f->call_command(name);
}

// The card's health from the interface's features; the temperature read brings the fan speed.
// The node map serialises its own calls; the interface's state they reach takes the
// interface's lock inside them (node map, then interface), the order every caller keeps.
void CGentlDevice::health(card_health& out) {
  // Without the interface's node map, out keeps what the caller put in it. The same holds below
  // for each value that cannot be read.
  if (!parent_ || !parent_->node_map()) return;
  module_features& f = parent_->features();
  // Runs before the counters are read, which are then fetched from the same node map.
  f.call_command("CxpInfo_Update");
  std::int64_t crc = 0;
  // One counter is read and copied to each entry of out.crc, so the entries do not tell links
  // apart.
  if (f.get_integer("CxpStreamDataPacketCrcError_A", &crc) == 0)
    for (auto& c : out.crc) c = crc;
  double t = 0;
  if (f.get_float("CardTemperature", &t) == 0) {
    out.temperature = t;
    out.fan_speed = parent_->fan_speed();
  }
}

// On success the lock stays in held, which belongs to the stream; DSStopAcquisition and DSClose
// release it. On failure held comes back empty and the reason is recorded as the error text.
GC_ERROR CGentlDevice::claim_dma_channel(cardlock::lock& held) {
  std::string why;
  held = claim_.take_dma_channel(static_cast<std::uint32_t>(ctx_.card.dma_channel), why);
  if (held.held()) return 0;
  CLW_LOG(kError, kLangAll, "DSStartAcquisition: %s\n", why.c_str());
  // The state has to be read before held is released below. A channel held by someone else gives
  // RESOURCE_IN_USE, any other failure ACCESS_DENIED.
  const GC_ERROR code = held.state() == cardlock::outcome::busy ? GC_ERR_RESOURCE_IN_USE : GC_ERR_ACCESS_DENIED;
  record_error_words(code, why);
  held.release();
  return code;
}

// Card serial, "#", then the serial in info_, for example "A1#B2". If the card's serial cannot be
// read, the label normally starts with "#". strnlen keeps the read inside the field.
std::string CGentlDevice::status_label() {
  char card[64] = {};
  std::size_t n = sizeof card;
  if (parent_ && parent_->node_map()) parent_->features().get_string("CardSerialNumber", card, &n);
  return std::string(card) + "#" + std::string(info_.serial, strnlen(info_.serial, sizeof info_.serial));
}

// DSClose calls this between its two locked sections, so the global stream lock is not requested
// inside either of them.
void CGentlDevice::leave_open_set(void* stream) {
  global_lock lock(glock::stream);
  if (g_lib().ds_set) g_lib().ds_set->erase(stream);
}

// Copies the description just as the port holds it, so a zipped one stays zipped. It works only
// for a "local:" url, which carries address and length; that is why a size query is answered
// without reading the port. If the read fails, size keeps the caller's value.
GC_ERROR CGentlDevice::get_xml(gentl::handle_kind level, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  int status = 0;
  const std::string url = port_url(level, &status);
  if (status != 0) return status;
  std::string file;
  std::uint64_t address = 0, length = 0;
  if (!parse_local_url(url, file, address, length)) return GC_ERR_NOT_AVAILABLE;
  if (!buffer) {
    *size = static_cast<size_t>(length);
    return 0;
  }
  if (*size < length) {
    *size = static_cast<size_t>(length);
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  size_t n = static_cast<size_t>(length);
  const int r = port_read(level, address, buffer, &n);
  if (r == 0) *size = n;
  return r;
}

}  // namespace clwin
