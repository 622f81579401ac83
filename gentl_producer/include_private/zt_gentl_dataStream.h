// The GenTL data stream module: buffers, queues, acquisition, the delivery
// thread and the stream and buffer information.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include <gentl_common/pixel_formats.h>

#include "backend/card_backend.h"
#include "busmaster/pcie_dma.h"
#include "gentl_device.h"
#include "gentl_notify_event.h"
#include "zt_gentl_api.h"

// A buffer record; its address is the GenTL BUFFER_HANDLE.
struct ds_buf_rec_t {
  void* base = nullptr;
  void* user = nullptr;
  size_t size = 0;
  uint32_t index = 0;
  std::atomic<uint64_t> timestamp_ns{0};  // monotonic clock at delivery
  std::atomic<uint64_t> frame_id{0};
  // How the engine filled it at the last delivery (frame_fill): bytes and
  // lines written, the camera's data, and whether the buffer holds the
  // camera's whole frame in the whole image.
  std::atomic<uint64_t> filled{0};
  std::atomic<uint64_t> lines{0};
  std::atomic<uint64_t> data_size{0};
  std::atomic<bool> incomplete{false};
  std::atomic<bool> larger{false};
  uint32_t kind = 1;  // 0 producer memory, 1 consumer memory
  uint8_t announced = 0;
};

class CGentlDataStream : public stream_host {
 public:
  CGentlDataStream();
  virtual ~CGentlDataStream();
  CGentlDataStream(const CGentlDataStream&) = delete;
  CGentlDataStream& operator=(const CGentlDataStream&) = delete;

  // The device's operations come with the descriptor; the stream keeps
  // `owned` (when given) for its lifetime.
  bool open(const char* id, device_link* link, stream_descriptor* descriptor, ds_device_ops* ops,
            std::unique_ptr<ds_device_ops> owned = nullptr);
  GC_ERROR DSClose();

  GC_ERROR DSAnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
  GC_ERROR DSAllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
  GC_ERROR DSRevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate, bool unused = false);
  GC_ERROR DSQueueBuffer(BUFFER_HANDLE hBuffer);
  GC_ERROR DSFlushQueue(ACQ_QUEUE_TYPE iOperation);

  GC_ERROR DSStartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
  GC_ERROR DSStopAcquisition(ACQ_STOP_FLAGS iStopFlags = ACQ_STOP_FLAGS_DEFAULT);

  GC_ERROR DSGetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  GC_ERROR DSGetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize);
  GC_ERROR DSGetParentDev(DEV_HANDLE* phDevice);

  // Event registration on this stream (the entry layer holds the event lock).
  GC_ERROR register_new_buffer(EVENT_HANDLE* out);
  GC_ERROR unregister_new_buffer(void** listener_out);
  std::shared_ptr<CNewBufListenner> find_listener(void* handle) { return m_notifier.find(handle); }

  bool check_buf_handle(const void* handle) const;
  bool check_buffer(const void* address) const;
  bool is_capturing() const;

  // Payload computation and stream parameters.
  bool calc_payloadsize() override;
  GC_ERROR DSStartSetParam() override;
  void get_buf_fmt(pio_buf_fmt* fmt) const;
  GC_ERROR dma_lock_check() override;
  void take_snapshot() override;
  const stream_geometry& geometry() const override { return m_geo; }

  uint64_t payload_size() const { return m_geo.payload; }
  uint32_t stride() const { return m_geo.stride; }
  uint64_t output_pixel_format() const { return m_geo.output_format; }
  uint32_t buffer_height() const { return m_geo.props[stream_geometry::p_buffer_height]; }
  // Frames the delivery thread handed to the output queue since the last start.
  uint64_t delivered_count() const { return m_delivered.load(); }
  // Buffers announced now; read without the stream's lock (the stream port's register).
  uint64_t announced_count() const { return m_announced.load(std::memory_order_relaxed); }
  GC_ERROR DSGetBufferID(uint32_t index, BUFFER_HANDLE* out);
  // Fewest buffers an acquisition needs.
  static constexpr size_t announce_minimum = 2;
  // Most buffers a stream holds: the card's DMA descriptors of one channel.
  static constexpr size_t announce_maximum = 4096;

 private:
  void release_buffers();
  void play_threader(uint64_t payload, uint32_t stride, std::shared_ptr<buffer_queue> vector);
  // Settles the lost-frame count of the run that just stopped.
  void count_lost_at_stop();
  GC_ERROR queue_locked(ds_buf_rec_t* rec);
  GC_ERROR announce_record(ds_buf_rec_t* rec);
  // GC_ERR_RESOURCE_EXHAUSTED, with its words, when the table is full.
  GC_ERROR room_for_one_more() const;
  void stop_thread();
  GC_ERROR start_on_claimed_channel(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);

  CBufNotifyEvent m_notifier;
  device_link* m_link = nullptr;
  uint8_t m_open = 0;
  void* m_parent = nullptr;
  mutable std::recursive_mutex m_stream_mutex;
  std::mutex m_buffer_mutex;
  std::shared_ptr<buffer_queue> m_vector;
  // The announced buffers by their engine index; none while the stream is closed.
  using buffer_table = std::map<uint32_t, std::unique_ptr<ds_buf_rec_t>>;
  std::unique_ptr<buffer_table> m_buffers;
  std::unordered_set<const void*> m_handles;
  stream_descriptor* m_desc = nullptr;
  ds_device_ops* m_dev = nullptr;
  std::unique_ptr<ds_device_ops> m_owned_dev;
  std::string m_id;
  std::thread m_thread;
  cardlock::lock m_dma_lock;  // the card's DMA channel, held from a start to its stop
  std::atomic<uint64_t> m_delivered{0};
  std::atomic<uint64_t> m_announced{0};
  // Frames the card dropped for lack of a queued buffer: its counter of the
  // running acquisition (it restarts at every start) and the sum of the
  // acquisitions before it since the stream opened.
  std::atomic<uint32_t> m_lost_now{0};
  std::atomic<uint64_t> m_lost_before{0};

  stream_geometry m_geo;
  uint32_t m_snapshot[6] = {};
  uint8_t m_captured = 0;
};
