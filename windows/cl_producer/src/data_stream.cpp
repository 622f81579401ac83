#include "cl_producer/data_stream.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cl_producer/log_line.hpp"
#include "cl_producer/shared.hpp"

namespace clwin {

namespace {

std::atomic<std::int32_t> g_announce_number{0};

// The types this stream has always answered its 64-bit values with: counters and
// time stamps as INT64 (7), addresses as FLOAT64 (9); both are 8 bytes wide.
constexpr INFO_DATATYPE kUInt64 = INFO_DATATYPE_INT64;
constexpr INFO_DATATYPE kPtr = INFO_DATATYPE_FLOAT64;

GC_ERROR put_u64(INFO_DATATYPE type, std::uint64_t value, INFO_DATATYPE* type_out, void* destination,
                 std::size_t* size) {
  return put_info_value(type, type_out, &value, destination, size);
}
GC_ERROR put_bool(bool value, INFO_DATATYPE* type_out, void* destination, std::size_t* size) {
  const std::uint8_t b = value ? 1 : 0;
  return put_info_value(INFO_DATATYPE_BOOL8, type_out, &b, destination, size);
}
std::uint64_t addr(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// The stream as its acquisition sees it. The delivery and status threads call
// in without the stream lock: they read only what cannot change while
// acquiring (the announced list, the ring, the entry) and the open flag.
class CGentlDataStream::acq_bridge : public acquisition_host {
 public:
  explicit acq_bridge(CGentlDataStream& s) : s_(s) {}
  void* handle() override { return &s_; }
  bool is_open() override { return s_.open_; }
  bool has_ring() override { return s_.ring_ != nullptr; }
  bool has_device_entry() override { return s_.entry_ && s_.entry_->device; }
  std::string stream_id() override { return s_.id_; }
  bool check_format() override { return s_.check_format(); }
  std::uint64_t payload_size() override { return s_.payload_; }
  std::uint64_t image_size() override { return s_.image_size(); }
  std::uint64_t image_height() override { return s_.height_ > 0 ? static_cast<std::uint64_t>(s_.height_) : 0; }
  std::size_t announced_count() override { return s_.announced_.size(); }
  std::vector<announced_buffer> index_announced() override {
    std::vector<announced_buffer> out;
    out.reserve(s_.announced_.size());
    for (std::size_t i = 0; i < s_.announced_.size(); ++i) {
      buffer_entry* e = s_.announced_[i].get();
      e->index = static_cast<std::uint32_t>(i);
      out.push_back({addr(e->base), e->size});
    }
    return out;
  }
  std::vector<std::uint32_t> queued_indexes() override {
    std::vector<std::uint32_t> out;
    if (!s_.ring_) return out;
    for (buffer_entry* e : s_.ring_->pooled_entries()) out.push_back(e->index);
    return out;
  }
  int complete(std::uint32_t index, const frame_stamp& stamp) override {
    if (!s_.ring_ || index >= s_.announced_.size()) return GC_ERR_NO_DATA;
    buffer_entry* e = s_.announced_[index].get();
    // An entry outside the pool may be the consumer's: its stamp is the frame it holds.
    // Only this thread moves entries from the pool to the queue, so the check holds
    // until the move (a flush meanwhile leaves the entry in no list, and nobody's).
    if (!s_.ring_->pooled(e)) return GC_ERR_NO_DATA;
    e->timestamp_us = stamp.us;
    e->timestamp_ns = stamp.ns;
    e->frame_id = stamp.frame_id;
    e->filled = std::min(stamp.filled, e->size);
    e->lines = stamp.lines;
    e->incomplete = stamp.incomplete;
    e->new_data = true;
    // No wait: the entry is in the pool already, and a wait could swallow a stop's wake-up.
    return s_.ring_->complete(e, 0);
  }
  void notify_new_buffer() override { s_.events_.notify(1, s_.ring_.get(), false); }
  void wake_ring() override {
    if (s_.ring_) s_.ring_->clear(255);
  }
  void empty_ring() override {
    if (s_.ring_) s_.ring_->clear(0);
  }
  void set_params_locked(bool locked) override {
    if (!s_.host_) return;
    for (gentl::handle_kind level : {gentl::kind_remote_port, gentl::kind_device, gentl::kind_stream})
      s_.host_->set_integer(level, "TLParamsLocked", locked ? 1 : 0);
  }
  int apply_cl_setup() override { return s_.host_ ? s_.host_->apply_cl_setup() : GC_ERR_NOT_INITIALIZED; }
  void device_pulse_clear() override {
    if (s_.host_) s_.host_->call_command(gentl::kind_device, "DevicePulseClear");
  }
  std::uint64_t time_base_ns() override { return s_.entry_ ? s_.entry_->time_base : 0; }
  std::uint64_t now_ns() override { return clwin::now_ns(); }
  std::uint32_t thread_id() override { return get_current_thread_id(); }
  void health(card_health& out) override {
    if (s_.host_) s_.host_->health(out);
  }
  std::string status_label() override { return s_.host_ ? s_.host_->status_label() : std::string(); }
  std::int64_t frame_abandon() override {
    std::int64_t v = 0;
    if (s_.host_) s_.host_->get_integer(gentl::kind_device, "FrameAbandon", &v);
    return v;
  }
  bool buffer_trace() override { return g_log().buf_trace; }
  void log(unsigned level, const char* file, int line, const char* text) override {
    log_print(level, kLangAll, file, line, "%s", text);
  }
  void error_words(int code, const std::string& words) override { record_error_words(code, words); }

 private:
  CGentlDataStream& s_;
};

// A host without a card side: the acquisition sees no card.
class no_dma final : public acq_dma {
 public:
  bool ready() override { return false; }
  int start(const std::uint64_t*, std::uint32_t, std::uint32_t) override { return -1; }
  int stop() override { return 0; }
  int add(std::uint32_t) override { return -1; }
  int get(std::uint32_t*, std::uint32_t*) override { return -1; }
  bool wait_completion() override { return false; }
  void signal_completion() override {}
  int link_status() override { return -1; }
};

CGentlDataStream::CGentlDataStream() = default;

CGentlDataStream::~CGentlDataStream() {
  DSClose();
  acq_.reset();
}

bool CGentlDataStream::open(const char* id, stream_host* host, stream_entry* entry) {
  std::lock_guard lock(lock_);
  if (!id || !host || !entry || !host->card_ready()) return false;
  if (open_ || lists_made_ || ring_) return false;
  try {
    id_ = id;
    lists_made_ = true;
    ring_ = std::make_unique<CIoVector>();
    if (!ring_->create() || !events_.create()) throw std::bad_alloc();
  } catch (...) {
    ring_.reset();
    lists_made_ = false;
    id_.clear();
    return false;
  }
  host_ = host;
  entry_ = entry;
  try {
    static no_dma idle;
    acq_dma* dma = host->dma();
    bridge_ = std::make_unique<acq_bridge>(*this);
    acq_ = std::make_unique<stream_acquisition>(*bridge_, dma ? *dma : idle, lock_);
  } catch (...) {
    ring_.reset();
    lists_made_ = false;
    id_.clear();
    host_ = nullptr;
    entry_ = nullptr;
    return false;
  }
  check_format();
  open_ = true;
  return true;
}

GC_ERROR CGentlDataStream::DSClose() {
  if (acq_) {
    acq_->stop(0);
    acq_->stop_thread(stream_acquisition::kStatusThread);
    acq_->stop_thread(stream_acquisition::kDeliveryThread);
  }
  {
    std::lock_guard lock(lock_);
    dma_lock_.release();
  }
  if (host_) host_->leave_open_set(this);
  std::lock_guard lock(lock_);
  const bool was_open = open_ || lists_made_;
  open_ = false;
  if (ring_) {
    ring_->clear(0);
    ring_->reset();
    ring_.reset();
  }
  id_.clear();
  free_entries();
  lists_made_ = false;
  stream_host* host = host_;
  host_ = nullptr;
  if (was_open && host && entry_) host->stream_closed(entry_->index);
  return 0;
}

void CGentlDataStream::free_entries() {
  for (const auto& e : announced_)
    if (e->owner == 0) std::free(e->base);
  announced_.clear();
  handles_.clear();
  bases_.clear();
}

buffer_entry* CGentlDataStream::find_entry(const void* handle) {
  return handles_.count(handle) != 0 ? static_cast<buffer_entry*>(const_cast<void*>(handle)) : nullptr;
}

// Lists a new entry; false (nothing listed) when memory runs out.
bool CGentlDataStream::list_entry(std::unique_ptr<buffer_entry>& owned) {
  buffer_entry* e = owned.get();
  try {
    // Room for the push below, made ahead so that it cannot throw after the sets took the entry;
    // grown by doubling, so that many announces stay linear.
    if (announced_.size() == announced_.capacity())
      announced_.reserve(std::min<std::size_t>(kMaxBuffers, std::max<std::size_t>(16, 2 * announced_.capacity())));
    handles_.insert(e);
    try {
      bases_.insert(e->base);
    } catch (...) {
      handles_.erase(e);
      throw;
    }
  } catch (...) {
    return false;
  }
  announced_.push_back(std::move(owned));
  return true;
}

GC_ERROR CGentlDataStream::DSAnnounceBuffer(void* buffer, std::uint64_t size, void* user_pointer, void** handle) {
  std::lock_guard lock(lock_);
  if (!buffer || !handle || size == 0) return GC_ERR_INVALID_PARAMETER;
  if (!lists_made_) return GC_ERR_NOT_INITIALIZED;
  if (announced_.size() >= kMaxBuffers) return GC_ERR_OUT_OF_MEMORY;
  if (bases_.count(buffer) != 0) {
    if (g_log().buf_trace) CLW_LOG(kError, kLangAll, "Queue Buf Again!(0x%p)\n", buffer);
    return GC_ERR_RESOURCE_IN_USE;
  }
  if (acquiring()) return GC_ERR_BUSY;
  std::unique_ptr<buffer_entry> owned(new (std::nothrow) buffer_entry{});
  if (!owned) return GC_ERR_BUSY;
  buffer_entry* e = owned.get();
  e->base = buffer;
  if (!list_entry(owned)) return GC_ERR_BUSY;  // still owned: freed on the way out
  host_->record_buffer_size(size);
  e->size = size;
  e->owner = 1;
  e->user_pointer = user_pointer;
  e->announce_number = g_announce_number++;
  e->thread_id = get_current_thread_id();
  *handle = e;
  CLW_LOG(kDebug, kLangAll, "DSAnnounceBuffer handle: %#llx, size:%lld, threadid:%d\n",
          static_cast<unsigned long long>(addr(e)), static_cast<long long>(size), static_cast<int>(e->thread_id));
  return 0;
}

GC_ERROR CGentlDataStream::DSAllocAndAnnounceBuffer(std::uint64_t size, void* user_pointer, void** handle) {
  std::lock_guard lock(lock_);
  if (size == 0) return GC_ERR_INVALID_PARAMETER;
  if (!lists_made_) return GC_ERR_NOT_INITIALIZED;
  if (acquiring()) return GC_ERR_BUSY;
  if (!handle) return GC_ERR_INVALID_PARAMETER;
  if (announced_.size() >= kMaxBuffers) return GC_ERR_OUT_OF_MEMORY;
  // The total may not pass 90 % of the machine's memory; a product that
  // would wrap counts as past it.
  const auto limit = static_cast<std::uint64_t>(static_cast<double>(total_phys_memory()) * 0.9);
  std::uint64_t total = 0;
  if (limit != 0 &&
      (__builtin_mul_overflow(size, static_cast<std::uint64_t>(announced_.size()), &total) || limit < total))
    return GC_ERR_OUT_OF_MEMORY;
  std::unique_ptr<buffer_entry> owned(new (std::nothrow) buffer_entry{});
  if (!owned) return GC_ERR_BUSY;
  buffer_entry* e = owned.get();
  void* memory = size <= SIZE_MAX ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
  if (!memory) return GC_ERR_BUSY;
  e->base = memory;
  if (!list_entry(owned)) {
    std::free(memory);
    return GC_ERR_BUSY;
  }
  std::memset(memory, 0x80, static_cast<std::size_t>(size));
  host_->record_buffer_size(size);
  e->size = size;
  e->owner = 0;
  e->user_pointer = user_pointer;
  e->thread_id = get_current_thread_id();
  *handle = e;
  CLW_LOG(kDebug, kLangAll, "DSAllocAndAnnounceBuffer handle: %#llx, size:%lld, threadid:%d\n",
          static_cast<unsigned long long>(addr(e)), static_cast<long long>(size), static_cast<int>(e->thread_id));
  return 0;
}

GC_ERROR CGentlDataStream::DSQueueBuffer(void* handle) {
  std::lock_guard lock(lock_);
  if (!handle) return GC_ERR_INVALID_HANDLE;
  buffer_entry* e = find_entry(handle);
  if (!e) {
    if (g_log().buf_trace) CLW_LOG(kError, kLangAll, "Hbuf not in queue! you back a wrong handle!!!(0x%p)\n", handle);
    return GC_ERR_INVALID_HANDLE;
  }
  if (!ring_ || !host_ || !host_->card_ready()) return GC_ERR_NOT_INITIALIZED;
  if (g_log().buf_trace)
    CLW_LOG(kDebug, kLangAll, "DSQueueBuffer (0x%p) Start, index: %d, threadid:%d\n", handle,
            static_cast<int>(e->index), static_cast<int>(e->thread_id));
  // A buffer still waiting in the output queue is the consumer's to fetch: queued
  // again it would sit in both lists, filled by the card while it is handed out.
  if (ring_->in_use(e) != 0) return GC_ERR_RESOURCE_IN_USE;
  e->new_data = false;
  if (ring_->push_back(e) != 0) return GC_ERR_RESOURCE_IN_USE;
  return feed_card(e);
}

GC_ERROR CGentlDataStream::feed_card(buffer_entry* e) {
  if (!acquiring()) return 0;
  const int r = acq_->feed(e->index);
  if (r != 0)
    CLW_LOG(kError, kLangAll, "DSQueueBuffer (0x%08llX): add buffer failed(%d)!\n",
            static_cast<unsigned long long>(addr(e)), r);
  return r;
}

GC_ERROR CGentlDataStream::DSRevokeBuffer(void* handle, void** buffer, void** user_pointer, bool) {
  std::lock_guard lock(lock_);
  if (acquiring()) return GC_ERR_BUSY;
  if (!handle || !lists_made_) return GC_ERR_INVALID_HANDLE;
  if (!find_entry(handle)) return GC_ERR_INVALID_HANDLE;
  if (ring_ && ring_->in_use(static_cast<buffer_entry*>(handle)) != 0) return GC_ERR_BUSY;
  auto it =
      std::find_if(announced_.begin(), announced_.end(), [&](const auto& entry) { return entry.get() == handle; });
  if (it == announced_.end()) return GC_ERR_INVALID_HANDLE;
  buffer_entry* e = it->get();
  handles_.erase(e);
  bases_.erase(e->base);
  void* user = e->user_pointer;
  void* base = e->base;
  if (e->owner == 0) {
    std::free(e->base);
    base = nullptr;
  }
  if (buffer) *buffer = base;
  announced_.erase(it);
  if (user_pointer) *user_pointer = user;
  CLW_LOG(kDebug, kLangAll, "_DSRevokeBuffer handle success\n");
  return 0;
}

GC_ERROR CGentlDataStream::DSFlushQueue(ACQ_QUEUE_TYPE operation) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (!lists_made_) return 0;
  switch (operation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
      return 0;  // nothing moves by itself here
    // Output discard: the filled buffers waiting for the consumer are dropped
    // (announced, in no list); the pool stays with the card, so acquisition goes on.
    case ACQ_QUEUE_OUTPUT_DISCARD: ring_->discard_out(); return 0;
    // All to input: the output queue goes back to the pool first, so a frame
    // filled before a stop is never delivered after the next start.
    case ACQ_QUEUE_ALL_TO_INPUT:
      for (buffer_entry* e : ring_->requeue_out()) feed_card(e);
      queue_unqueued();
      return 0;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT: queue_unqueued(); return 0;
    case ACQ_QUEUE_ALL_DISCARD: return acq_ ? acq_->flush_all_discard() : GC_ERR_NOT_INITIALIZED;
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

void CGentlDataStream::queue_unqueued() {
  // Every announced buffer in neither list, in announce order; the others are refused silently.
  std::vector<buffer_entry*> all;
  all.reserve(announced_.size());
  for (const auto& e : announced_) all.push_back(e.get());
  for (buffer_entry* e : all) DSQueueBuffer(e);
}

GC_ERROR CGentlDataStream::DSGetInfo(STREAM_INFO_CMD command, INFO_DATATYPE* type, void* destination,
                                     std::size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard lock(lock_);
  switch (command) {
    case STREAM_INFO_ID: return put_info_value(INFO_DATATYPE_STRING, type, id_.c_str(), destination, size);
    // Frames the camera sent that no consumer gets (no buffer waiting at the card, or dropped).
    case STREAM_INFO_NUM_UNDERRUN: return put_u64(kUInt64, acq_ ? acq_->total_lost() : 0, type, destination, size);
    case STREAM_INFO_NUM_DELIVERED:
      return put_u64(kUInt64, acq_ ? acq_->total_delivered() : 0, type, destination, size);
    case STREAM_INFO_NUM_ANNOUNCED: return put_u64(INFO_DATATYPE_SIZET, announced_.size(), type, destination, size);
    case STREAM_INFO_NUM_QUEUED:
      return put_u64(INFO_DATATYPE_SIZET, ring_ ? ring_->back_count() : 0, type, destination, size);
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
      return put_u64(INFO_DATATYPE_SIZET, ring_ ? ring_->out_count() : 0, type, destination, size);
    case STREAM_INFO_PAYLOAD_SIZE: {
      if (destination) check_format();
      const int r = put_u64(INFO_DATATYPE_SIZET, payload_, type, destination, size);
      return r == 0 && destination && payload_ == 0 ? GC_ERR_INVALID_VALUE : r;
    }
    case STREAM_INFO_IS_GRABBING: return put_bool(acquiring(), type, destination, size);
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return put_bool(true, type, destination, size);
    case STREAM_INFO_TLTYPE: return put_info_value(INFO_DATATYPE_STRING, type, "CL", destination, size);
    case STREAM_INFO_BUF_ANNOUNCE_MIN: return put_u64(INFO_DATATYPE_SIZET, 2, type, destination, size);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR CGentlDataStream::DSGetBufferInfo(void* handle, BUFFER_INFO_CMD command, INFO_DATATYPE* type,
                                           void* destination, std::size_t* size) {
  if (!handle) return GC_ERR_INVALID_HANDLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard lock(lock_);
  // Only the stream's own entries are read: a stray handle is refused, not followed.
  buffer_entry* e = find_entry(handle);
  if (!e) return GC_ERR_INVALID_HANDLE;
  switch (command) {
    case BUFFER_INFO_BASE: return put_u64(kPtr, addr(e->base), type, destination, size);
    case BUFFER_INFO_SIZE: return put_u64(INFO_DATATYPE_SIZET, e->size, type, destination, size);
    // What the card wrote: lines of the delivered width, packed, for the delivered height.
    case BUFFER_INFO_SIZE_FILLED:
    case BUFFER_INFO_DATA_SIZE: return put_u64(INFO_DATATYPE_SIZET, e->filled, type, destination, size);
    case BUFFER_INFO_USER_PTR: return put_u64(kPtr, addr(e->user_pointer), type, destination, size);
    case BUFFER_INFO_TIMESTAMP: return put_u64(kUInt64, e->timestamp_us, type, destination, size);
    case BUFFER_INFO_NEW_DATA: return put_bool(e->new_data, type, destination, size);
    case BUFFER_INFO_IMAGEPRESENT: return put_bool(e->lines != 0, type, destination, size);
    case BUFFER_INFO_IS_QUEUED: return put_bool(ring_ && ring_->in_use(e) != 0, type, destination, size);
    case BUFFER_INFO_IS_INCOMPLETE: return put_bool(e->incomplete, type, destination, size);
    case BUFFER_INFO_IS_ACQUIRING:
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
    case 31: return put_bool(false, type, destination, size);
    case BUFFER_INFO_TLTYPE: return put_info_value(INFO_DATATYPE_STRING, type, "CL", destination, size);
    case BUFFER_INFO_WIDTH:
      return put_u64(INFO_DATATYPE_SIZET, static_cast<std::uint64_t>(width_), type, destination, size);
    case BUFFER_INFO_HEIGHT: return put_u64(INFO_DATATYPE_SIZET, region_.height, type, destination, size);
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET: {
      std::int64_t& last = command == BUFFER_INFO_XOFFSET ? last_x_ : last_y_;
      std::int64_t v = 0;
      if (destination && host_ &&
          host_->get_integer(gentl::kind_remote_port, command == BUFFER_INFO_XOFFSET ? "OffsetX" : "OffsetY", &v) == 0)
        last = v;
      return put_u64(INFO_DATATYPE_SIZET, static_cast<std::uint64_t>(last), type, destination, size);
    }
    case BUFFER_INFO_XPADDING:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET: return put_u64(INFO_DATATYPE_SIZET, 0, type, destination, size);
    case BUFFER_INFO_FRAMEID: return put_u64(kUInt64, e->frame_id, type, destination, size);
    case BUFFER_INFO_PAYLOADTYPE: return put_u64(INFO_DATATYPE_SIZET, PAYLOAD_TYPE_IMAGE, type, destination, size);
    case BUFFER_INFO_PIXELFORMAT: return put_u64(kUInt64, output_format_, type, destination, size);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
      return put_u64(kUInt64, PIXELFORMAT_NAMESPACE_PFNC_32BIT, type, destination, size);
    // The lines the card wrote: 0 for a buffer it never filled, fewer than the height for a short frame.
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: return put_u64(INFO_DATATYPE_SIZET, e->lines, type, destination, size);
    case BUFFER_INFO_FILENAME: return put_info_value(INFO_DATATYPE_STRING, type, "", destination, size);
    case BUFFER_INFO_TIMESTAMP_NS: return put_u64(kUInt64, e->timestamp_ns, type, destination, size);
    case kBufferInfoThreadId: return put_info_value(INFO_DATATYPE_UINT32, type, &e->thread_id, destination, size);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR CGentlDataStream::DSGetParentDev(void** device) {
  std::lock_guard lock(lock_);
  if (!device) return GC_ERR_INVALID_PARAMETER;
  *device = entry_ ? entry_->device : nullptr;
  return 0;
}

GC_ERROR CGentlDataStream::DSGetBufferID(std::uint32_t index, void** buffer) {
  std::lock_guard lock(lock_);
  if (!buffer) return GC_ERR_INVALID_PARAMETER;
  if (index >= announced_.size()) return GC_ERR_INVALID_INDEX;
  *buffer = announced_[index].get();
  return 0;
}

GC_ERROR CGentlDataStream::DSStartAcquisition(int flags, std::uint64_t count) {
  if (!acq_) return GC_ERR_NOT_INITIALIZED;
  std::lock_guard lock(lock_);
  // Acquiring already, or no device: the acquisition answers as it does.
  if (acq_->acquiring() || !host_) return acq_->start(flags, count);
  // Another program acquiring on the channel keeps it: nothing of this start reaches the card.
  if (const GC_ERROR claimed = host_->claim_dma_channel(dma_lock_); claimed != 0) return claimed;
  const GC_ERROR result = acq_->start(flags, count);
  if (!acq_->acquiring()) dma_lock_.release();  // a start that failed gives the channel back
  return result;
}

GC_ERROR CGentlDataStream::DSStopAcquisition(int flags) {
  if (!acq_) return GC_ERR_NOT_INITIALIZED;
  std::lock_guard lock(lock_);
  const GC_ERROR result = acq_->stop(flags);
  if (!acq_->acquiring()) dma_lock_.release();
  return result;
}
bool CGentlDataStream::start_thread(int kind) { return acq_ && acq_->start_thread(kind); }
bool CGentlDataStream::stop_thread(int kind) { return !acq_ || acq_->stop_thread(kind); }

GC_ERROR CGentlDataStream::vp_fifo_free_start(std::uint32_t thread_id) {
  if (thread_id == 0) return 0;
  std::lock_guard lock(lock_);
  if (!lists_made_) return GC_ERR_NOT_INITIALIZED;
  for (const auto& e : announced_)
    if (e->thread_id == thread_id) e->free_pending = 1;
  return 0;
}

GC_ERROR CGentlDataStream::vp_fifo_free_cancel(std::uint32_t thread_id) {
  if (thread_id == 0) return 0;
  std::lock_guard lock(lock_);
  if (!lists_made_) return GC_ERR_NOT_INITIALIZED;
  for (const auto& e : announced_)
    if (e->thread_id == thread_id) e->free_pending = 0;
  return 0;
}

}  // namespace clwin
