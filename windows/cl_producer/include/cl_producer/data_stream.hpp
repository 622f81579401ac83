// The data stream module: announced buffers, the buffer ring, the new-buffer
// event, the stream's info queries, and the geometry and payload the card's
// stream features give. Portable: what it needs of its device and card goes
// through stream_host, so its bookkeeping also runs natively.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "card_lock/card_lock.hpp"
#include "cl_producer/acquisition.hpp"
#include "gentl_common/handle_kind.h"
#include "cl_producer/listeners.hpp"
#include "cl_producer/rings.hpp"
#include "zt_gentl_api.h"

namespace clwin {

// The device's record of one of its streams.
struct stream_entry {
  std::string id;
  std::int32_t index = 0;
  void* device = nullptr;
  void* iface = nullptr;
  std::uint64_t time_base = 0;  // the device's open time (ns)
  std::uint32_t output_width = 0, output_height = 0, output_format = 0;
  std::uint32_t reserved[4] = {};
  std::uint32_t last[2] = {0xFFFF, 0xFFFF};
};

// What a stream needs of its device and the device's link.
class stream_host {
 public:
  virtual ~stream_host() = default;
  // The link's card handle is open.
  virtual bool card_ready() = 0;
  // The first announced size goes to the link context (the DMA block size).
  virtual void record_buffer_size(std::uint64_t size) = 0;
  // Feature reads on the device's node maps (device, remote device and data stream levels).
  virtual GC_ERROR get_integer(gentl::handle_kind level, const char* name, std::int64_t* value) = 0;
  virtual GC_ERROR get_string(gentl::handle_kind level, const char* name, char* text, std::size_t size) = 0;
  // The stream closed: its device forgets its handle and stream node map.
  virtual void stream_closed(std::int32_t index) = 0;
  // The stream leaves the producer's set of open streams.
  virtual void leave_open_set(void* stream) = 0;
  // What acquisition needs of the device; a host without a card side answers
  // a start with GC_ERR_NOT_INITIALIZED (no DMA engine) and reports nothing.
  virtual acq_dma* dma() { return nullptr; }
  virtual GC_ERROR apply_cl_setup() { return 0; }
  virtual GC_ERROR set_integer(gentl::handle_kind, const char*, std::int64_t) { return GC_ERR_ERROR; }
  virtual GC_ERROR call_command(gentl::handle_kind, const char*) { return GC_ERR_ERROR; }
  virtual void health(card_health&) {}
  virtual std::string status_label() { return {}; }
  // Takes the device's DMA channel of the card for an acquisition into `held` (the card lock's
  // rule, the Linux producer's too): 0, or the GenTL answer with its words recorded while another
  // program acquires on the channel or no lock can be had.
  virtual GC_ERROR claim_dma_channel(cardlock::lock& held) = 0;
};

// The payload word set of the format check.
struct stream_region {
  std::uint32_t height = 0, width = 0;
  std::uint8_t enabled = 0;
  std::uint32_t roi_width = 0, roi_height = 0, full_width = 0, full_height = 0;
};

// DSGetBufferInfo's own command: the thread that announced the buffer (INFO_DATATYPE_UINT32),
// the one vp_fifo_free_start and vp_fifo_free_cancel match.
constexpr BUFFER_INFO_CMD kBufferInfoThreadId = BUFFER_INFO_CUSTOM_ID + 1;

class CGentlDataStream {
 public:
  // At most this many buffers are announced.
  static constexpr std::size_t kMaxBuffers = 200000;

  CGentlDataStream();
  virtual ~CGentlDataStream();
  CGentlDataStream(const CGentlDataStream&) = delete;
  CGentlDataStream& operator=(const CGentlDataStream&) = delete;

  // False when an argument is missing, the card is not open or the stream is already open.
  bool open(const char* id, stream_host* host, stream_entry* entry);
  GC_ERROR DSClose();
  GC_ERROR DSAnnounceBuffer(void* buffer, std::uint64_t size, void* user_pointer, void** handle);
  GC_ERROR DSAllocAndAnnounceBuffer(std::uint64_t size, void* user_pointer, void** handle);
  GC_ERROR DSQueueBuffer(void* handle);
  GC_ERROR DSRevokeBuffer(void* handle, void** buffer, void** user_pointer, bool unused);
  GC_ERROR DSFlushQueue(ACQ_QUEUE_TYPE operation);
  GC_ERROR DSGetInfo(STREAM_INFO_CMD command, INFO_DATATYPE* type, void* destination, std::size_t* size);
  GC_ERROR DSGetBufferInfo(void* handle, BUFFER_INFO_CMD command, INFO_DATATYPE* type, void* destination,
                           std::size_t* size);
  GC_ERROR DSGetParentDev(void** device);
  // The announced buffer at `index`, in announce order.
  GC_ERROR DSGetBufferID(std::uint32_t index, void** buffer);
  GC_ERROR DSStartAcquisition(int flags, std::uint64_t count);
  GC_ERROR DSStopAcquisition(int flags);
  // The delivery (0) and status (999) threads on their own; false when one could not start.
  bool start_thread(int kind);
  bool stop_thread(int kind);
  GC_ERROR vp_fifo_free_start(std::uint32_t thread_id);
  GC_ERROR vp_fifo_free_cancel(std::uint32_t thread_id);

  // Geometry, format and payload from the stream's features; false when no
  // payload could be computed.
  bool check_format();
  std::uint64_t calc_payload(std::uint64_t pixel_format);

  // What acquisition works on: the announced list (announce order; fixed
  // while acquiring), the ring, the new-buffer subject, the locks and flags.
  std::vector<std::unique_ptr<buffer_entry>>& buffer_entries() { return announced_; }
  CIoVector* ring() { return ring_.get(); }
  CBufNotifyEvent& buffer_events() { return events_; }
  recursive_lock& stream_lock() { return lock_; }
  stream_host* host() { return host_; }
  stream_entry* entry() { return entry_; }
  bool is_open() const { return open_; }
  bool acquiring() const { return acq_ && acq_->acquiring(); }
  stream_acquisition* acquisition() { return acq_.get(); }
  std::uint64_t payload_size() const { return payload_; }
  std::uint32_t stride() const { return stride_; }
  // One frame as the card writes it: its lines packed, for the stream's height.
  std::uint64_t image_size() const { return line_bytes_ * static_cast<std::uint64_t>(height_ > 0 ? height_ : 0); }
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::uint64_t pixel_format() const { return pixel_format_; }
  std::uint64_t output_format() const { return output_format_; }
  const stream_region& region() const { return region_; }
  const std::string& id() const { return id_; }

 private:
  buffer_entry* find_entry(const void* handle);
  bool list_entry(std::unique_ptr<buffer_entry>& owned);
  // While acquiring, a buffer that joined the pool goes to the card: 0, or the card's answer.
  GC_ERROR feed_card(buffer_entry* e);
  void queue_unqueued();
  void free_entries();
  class acq_bridge;

  CBufNotifyEvent events_;
  stream_host* host_ = nullptr;
  std::uint32_t stride_ = 0, stride_copy_ = 0;
  std::int64_t width_ = 0, height_ = 0;
  std::atomic<bool> open_{false};
  recursive_lock lock_;
  std::unique_ptr<CIoVector> ring_;
  // The announced buffers, owned here; the rings hold the same entries without owning them.
  std::vector<std::unique_ptr<buffer_entry>> announced_;
  // The same entries and their memory as sets: a handle or a second announce of one memory is
  // found at once, however many buffers are announced.
  std::unordered_set<const void*> handles_, bases_;
  bool lists_made_ = false;
  stream_entry* entry_ = nullptr;
  std::string id_;
  std::int64_t last_x_ = 0, last_y_ = 0;
  std::uint64_t pixel_format_ = 0, output_format_ = 0;
  int byte_rounding_ = 1, line_align_ = 4, isp_mode_ = 0, isp_height_ = 0;
  std::uint64_t payload_ = 0;
  std::uint64_t line_bytes_ = 0;  // one line as the card writes it (the stride rounds it up)
  stream_region region_;
  // After the ring and the lock: the acquisition stops before either goes.
  std::unique_ptr<acq_bridge> bridge_;
  std::unique_ptr<stream_acquisition> acq_;
  cardlock::lock dma_lock_;  // the card's DMA channel, held from a start to its stop (or the close)
};

}  // namespace clwin
