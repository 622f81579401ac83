// The device and data stream modules as a stand-in: a device opens its link's
// DMA context, names one stream "stream0", answers device information and
// event registration, and closes in order; its ports answer -1015 and its
// listeners deliver nothing (a wait ends by its time-out or a kill).
#include <chrono>
#include <cstring>
#include <new>

#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/modules.hpp"

namespace clwin {
namespace {

constexpr const char* kVersion = "1.1.4.23";

std::size_t record_size_of(std::int32_t type) {
  switch (type) {
    case 1: return 16;
    case 4003: return 84;
    case 4004: return 121;
    default: return 81;
  }
}

// Serves opened and unopened devices alike: the open flag changes nothing but the access status. A
// missing record gives -1002 and an unknown command -1003.
int device_info_value(const std::string& id, const interface_info* record, bool open, DEVICE_INFO_CMD cmd,
                      INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (!record) return -1002;
  switch (cmd) {
    case DEVICE_INFO_ID: return put_info_text(id, type, buffer, size);
    case DEVICE_INFO_VENDOR: return put_info_text(record->vendor_name, type, buffer, size);
    case DEVICE_INFO_MODEL: return put_info_text(record->model_name, type, buffer, size);
    case DEVICE_INFO_TLTYPE: return put_info_text("CL", type, buffer, size);
    // An id of "cam0" with serial "123" displays as "cam0(123)".
    case DEVICE_INFO_DISPLAYNAME: return put_info_text(id + "(" + record->serial + ")", type, buffer, size);
    case DEVICE_INFO_ACCESS_STATUS: {
      const std::int32_t status = open ? DEVICE_ACCESS_STATUS_OPEN_READWRITE : DEVICE_ACCESS_STATUS_READWRITE;
      return put_info_data(INFO_DATATYPE_INT32, type, &status, buffer, size);
    }
    case DEVICE_INFO_USER_DEFINED_NAME: return put_info_text("", type, buffer, size);
    case DEVICE_INFO_SERIAL_NUMBER: return put_info_text(record->serial, type, buffer, size);
    case DEVICE_INFO_VERSION: return put_info_text(record->version, type, buffer, size);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: {
      const std::uint64_t hz = 1000000000;
      return put_info_data(INFO_DATATYPE_UINT64, type, &hz, buffer, size);
    }
    default: return -1003;
  }
}

}  // namespace

// --- listeners -----------------------------------------------------------------------

int CListener::get_data(void*, std::uint64_t timeout_ms) {
  std::unique_lock lock(m_);
  // An unbound or killed listener answers at once, without sleeping for the time-out.
  if (!bound_) return -1002;
  if (killed_) return -1012;
  auto stop = [this] { return killed_; };
  // From a year upwards the wait has no deadline. Adding a huge count, such as an all-ones
  // "infinite" value, to the clock's current time would overflow and could end the wait
  // immediately.
  if (timeout_ms >= 1000ull * 3600 * 24 * 365) cv_.wait(lock, stop);
  else cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), stop);
  // killed_ is read again under the lock, so a kill that arrives together with the time-out is
  // reported as -1012.
  return killed_ ? -1012 : -1011;
}

// Claims the single waiter place. A caller that gets true must call end_wait afterwards, because
// idle blocks on waiting_ for up to five seconds.
bool CListener::begin_wait() {
  std::lock_guard lock(m_);
  if (killed_ || waiting_) return false;
  waiting_ = true;
  return true;
}

void CListener::end_wait() {
  std::lock_guard lock(m_);
  waiting_ = false;
  // idle sleeps on the same condition variable as get_data, so everyone is woken and tests its own
  // condition.
  cv_.notify_all();
}

// Clearing killed_ is what makes a listener usable again after an earlier unregister.
void CListener::enable() {
  std::lock_guard lock(m_);
  bound_ = true;
  killed_ = false;
}

// The flag stays set until enable, so a wait that starts after the kill fails as well.
void CListener::kill() {
  std::lock_guard lock(m_);
  killed_ = true;
  cv_.notify_all();
}

// A listener that is killed but not yet released already counts as inactive.
bool CListener::active() {
  std::lock_guard lock(m_);
  return bound_ && !killed_;
}

bool CListener::idle() {
  std::unique_lock lock(m_);
  // The waiter ends its wait after the kill; a listener is reused only once it has.
  return cv_.wait_for(lock, std::chrono::milliseconds(5000), [this] { return !waiting_; });
}

void CListener::release() {
  std::lock_guard lock(m_);
  bound_ = false;
}

CEventSubject::CEventSubject(std::int32_t first_type, std::int32_t last_type) : first_(first_type), last_(last_type) {
  // Listeners are stored in type order without gaps, which lets the type be turned into an index:
  // with first_ at 4001, type 4003 sits at index 2.
  for (std::int32_t t = first_; t <= last_; ++t) listeners_.push_back(std::make_unique<CListener>(t, record_size_of(t)));
}

// Hands out a pointer to a listener the subject keeps owning. A type outside the range gives
// -1003, one that is already registered -1004, and an exception is turned into -1021.
int CEventSubject::register_listener(std::int32_t type, EVENT_HANDLE* out) {
  try {
    std::lock_guard lock(lock_);
    if (type < first_ || type > last_) return -1003;
    CListener* l = listeners_[static_cast<std::size_t>(type - first_)].get();
    if (l->active()) return -1004;
    l->enable();
    *out = l;
    return 0;
  } catch (...) {
    return -1021;
  }
}

int CEventSubject::unregister_listener(std::int32_t type, EVENT_HANDLE* out) {
  try {
    std::lock_guard lock(lock_);
    if (type < first_ || type > last_) return -1003;
    CListener* l = listeners_[static_cast<std::size_t>(type - first_)].get();
    // Unregistering something that is not registered is an error (-1001) for the subject whose
    // types start at 1, and a success for the others.
    if (!l->active()) return first_ == 1 ? -1001 : 0;
    *out = l;
    // The kill has to precede idle: it wakes the waiter that idle waits for. lock_ stays held
    // meanwhile, so other registrations on this subject can be delayed by up to five seconds.
    // After a time-out the listener is released all the same.
    l->kill();
    if (!l->idle()) CLW_LOG(kError, kLangAll, "_GCUnregisterEvent remove iEventID timeout!\n");
    l->release();
    return 0;
  } catch (...) {
    return -1021;
  }
}

void CEventSubject::kill_all() {
  std::lock_guard lock(lock_);
  for (auto& l : listeners_) {
    l->kill();
    // Returns at once for a listener nobody waits on, so unregistered ones cost no time here.
    l->idle();
    l->release();
  }
}

// --- data stream -----------------------------------------------------------------------

int CGentlDataStream::DSClose() {
  // Takes the stream out of everything that can lead to it, but does not delete it;
  // CGentlDevice::close does that after this call.
  forget_events_of(this);
  {
    // The global lock ends with this block, so it is not held while kill_all waits for waiters to
    // leave.
    global_lock lock(glock::stream);
    if (g_lib().ds_set) g_lib().ds_set->erase(this);
  }
  events_.kill_all();
  // When the device itself is closing it has already cleared this entry and the loop finds
  // nothing. Entries are changed but never removed, which keeps the device's own loop over the
  // same list valid.
  for (auto& s : device_->streams())
    if (s.stream == this) s.stream = nullptr;
  return 0;
}

int CGentlDataStream::DSGetParentDev(DEV_HANDLE* out) {
  *out = device_;
  return 0;
}

// --- device --------------------------------------------------------------------------

CGentlDevice::CGentlDevice() { userset_table_init(&ctx_); }

CGentlDevice::~CGentlDevice() {
  // Must come before the table is freed, since close still works on ctx_. On a device that is
  // already closed it just logs.
  close();
  userset_table_free(&ctx_);
}

// Opening an open device succeeds and changes nothing, whatever the arguments. open_ is set last,
// so a failed open leaves the device closed.
bool CGentlDevice::open(const char* id, device_slot* slot, int card_index, const std::int32_t* slot_index,
                        const device_open_params&) {
  std::lock_guard lock(lock_);
  if (open_) return true;
  if (!id || !slot) return false;
  // The link and channel numbers go into ctx_ first because zt_create_cl_dma works from that
  // context.
  ctx_.card.link_index = slot->index;
  ctx_.card.dma_channel = slot->index;
  if (zt_create_cl_dma(&ctx_, card_index) != 0) {
    CLW_LOG(kError, kLangAll, "zt_create_cl_dma Error\n");
    return false;
  }
  id_ = id;
  slot_ = slot;
  card_index_ = card_index;
  slot_index_ = slot_index ? *slot_index : slot->index;
  parent_ = slot->owner;
  // A null handle marks the stream as listed but not opened; DevOpenDataStream fills it in.
  streams_ = {{"stream0", nullptr}};
  open_ = true;
  return true;
}

// Tears down in the reverse direction of use: streams, serial port, DMA context, the interface's
// table entry, then event waiters. A repeated close returns 0.
int CGentlDevice::close() {
  std::lock_guard lock(lock_);
  if (!open_) {
    CLW_LOG(kInfo, kLangAll, "hDevice(%p) already close\n", static_cast<void*>(this));
    return 0;
  }
  CLW_LOG(kInfo, kLangAll, "hDevice(%p) begin close\n", static_cast<void*>(this));
  for (auto& s : streams_) {
    CGentlDataStream* stream = s.stream;
    // Cleared before DSClose and the delete, so the table never holds a pointer to a stream that
    // is gone.
    s.stream = nullptr;
    if (stream) {
      stream->DSClose();
      delete stream;
    }
  }
  streams_.clear();
  remote_port_ = nullptr;
  // cl_destory_port closes the UART only while the card handle is open, so it has to run before
  // the DMA context is destroyed.
  if (ctx_.port.card) cl_destory_port(&ctx_);
  zt_destroy_cl_dma(&ctx_);
  if (parent_ && parent_->devices()) {
    auto& table = *parent_->devices();
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].device == this) parent_->detach_device(static_cast<int>(i));
  }
  for (bool& w : watches_) w = false;
  forget_events_of(this);
  events_.kill_all();
  open_ = false;
  CLW_LOG(kInfo, kLangAll, "hDevice(%p) close ok\n", static_cast<void*>(this));
  return 0;
}

int CGentlDevice::DevGetInfo(DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard lock(lock_);
  if (!open_ || !parent_) return -1002;
  return device_info_value(id_, parent_->record(), true, cmd, type, buffer, size);
}

// The handle is built on first use and kept until close clears it. Card index 1 with slot index 2
// gives 0xC000 | 0x10 | 2 = 0xC012.
int CGentlDevice::DevGetPort(PORT_HANDLE* out) {
  std::lock_guard lock(lock_);
  if (!open_) return -1002;
  // A number, not an address: below 64 KiB, where Windows maps nothing.
  if (!remote_port_)
    remote_port_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xC000 | (card_index_ << 4) | slot_index_));
  *out = remote_port_;
  return 0;
}

int CGentlDevice::DevGetNumDataStreams(uint32_t* count) {
  std::lock_guard lock(lock_);
  if (!open_) return -1002;
  *count = static_cast<uint32_t>(streams_.size());
  return 0;
}

int CGentlDevice::DevGetDataStreamID(uint32_t index, char* id, size_t* size) {
  std::lock_guard lock(lock_);
  if (!open_) return -1002;
  if (!size) return -1009;
  if (index >= streams_.size()) return -1017;
  const std::string& s = streams_[index].id;
  // A null id asks for the size, terminator included: "stream0" needs 8. A buffer of 7 is refused
  // with -1016 and size stays at 7.
  if (!id) {
    *size = s.size() + 1;
    return 0;
  }
  if (*size < s.size() + 1) return -1016;
  std::memcpy(id, s.c_str(), s.size() + 1);
  *size = s.size() + 1;
  return 0;
}

// A stream can be open once at a time: a second open gives -1004 until the first is closed. An
// unknown id and a failed allocation both give -1007. The device keeps ownership of the stream it
// hands out.
int CGentlDevice::DevOpenDataStream(const char* id, DS_HANDLE* out) {
  std::lock_guard lock(lock_);
  if (!open_) return -1002;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    if (streams_[i].id != id) continue;
    if (streams_[i].stream) return -1004;
    auto* stream = new (std::nothrow) CGentlDataStream(this, id);
    if (!stream) return -1007;
    streams_[i].stream = stream;
    *out = stream;
    CLW_LOG(kInfo, kLangAll, "DS open OK, index:%d, hport:0x%p\n", static_cast<int>(i), static_cast<void*>(stream));
    return 0;
  }
  return -1007;
}

int CGentlDevice::DevGetParentIF(IF_HANDLE* out) {
  std::lock_guard lock(lock_);
  *out = parent_;
  return 0;
}

// The state and argument checks still run first, so a closed device answers -1002 and a null
// pointer -1009 before the fixed -1015.
int CGentlDevice::port_read(int, uint64_t, void* buffer, size_t* size) {
  if (!open_ || streams_.empty()) return -1002;
  if (!buffer || !size) return -1009;
  return -1015;
}

int CGentlDevice::port_write(int, uint64_t, const void* buffer, size_t* size) {
  if (!open_ || streams_.empty()) return -1002;
  if (!buffer || !size) return -1009;
  return -1015;
}

int CGentlDevice::get_num_port_urls(int level, uint32_t* count) {
  if (!open_) return -1002;
  if (!count) return -1009;
  // Levels 2, 3 and 4 have one URL each; for another level the count is also written, as 0.
  if (level < 2 || level > 4) {
    *count = 0;
    return -1014;
  }
  *count = 1;
  return 0;
}

int CGentlDevice::get_port_url_info(int, uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return open_ ? -1014 : -1002;  // no device descriptions yet
}

int CGentlDevice::get_port_info(int level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard lock(lock_);
  if (!open_ || !parent_) return -1002;
  const interface_info* r = parent_->record();
  // The level selects the texts: 2 is the transport layer's view of the device, 3 the remote
  // device, 4 the stream. Level 3, for example, reports module "Device", version "1.0.0" and port
  // "Device".
  const bool stream = level == 4;
  return port_info_value(cmd,
                         {stream ? "stream0" : id_, r->vendor_name, r->model_name,
                          level == 2 ? "TLDevice" : level == 3 ? "Device" : "TLDataStream",
                          level == 3 ? "1.0.0" : kVersion,
                          level == 2 ? "DevicePort" : level == 3 ? "Device" : "StreamPort"},
                         -1014, type, buffer, size);
}

int CGentlDevice::register_event(int kind, std::int32_t type, int, int) {
  std::lock_guard lock(lock_);
  if (kind != 2) return -1003;
  switch (type) {
    case 4001: watches_[0] = true; return 0;
    case 4003:
      // This type refuses a second registration, whereas repeating 4001 or 4004 simply succeeds
      // again.
      if (watches_[1]) return -1004;
      watches_[1] = true;
      return 0;
    case 4004: watches_[2] = true; return 0;
    default: return -1003;
  }
}

// Clearing a watch that was not set also returns 0.
int CGentlDevice::unregister_event(int kind, std::int32_t type) {
  std::lock_guard lock(lock_);
  if (kind != 2) return -1003;
  switch (type) {
    case 4001: watches_[0] = false; return 0;
    case 4003: watches_[1] = false; return 0;
    case 4004: watches_[2] = false; return 0;
    default: return -1003;
  }
}

// Before open has stored a slot, the kind is reported as 1.
int CGentlDevice::get_card_kind() const { return slot_ ? slot_->card_kind : 1; }

int get_device_info_of(int, const std::string& id, const interface_info* record, DEVICE_INFO_CMD cmd,
                       INFO_DATATYPE* type, void* buffer, size_t* size) {
  return device_info_value(id, record, false, cmd, type, buffer, size);
}

}  // namespace clwin
