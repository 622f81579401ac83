// The GenTL data stream module.
#include "zt_gentl_dataStream.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include <gentl_common/pixel_formats.h>

#include "gentl_base.h"
#include "gentl_modules.h"
#include "gentl_state.h"
#include "zt_log.h"

namespace {

constexpr uint64_t no_timeout = GENTL_INFINITE;
constexpr uint32_t wait_round_ms = 10000;

// Info answer: the size always, the type and value only with a buffer; a
// buffer shorter than the value is refused with the needed size.
GC_ERROR put_info(INFO_DATATYPE data_type, const void* value, size_t needed, INFO_DATATYPE* type, void* buffer,
                  size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!buffer) {
    *size = needed;
    if (type) *type = data_type;
    return GC_ERR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  *size = needed;
  if (type) *type = data_type;
  std::memcpy(buffer, value, needed);
  return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR put_value(INFO_DATATYPE data_type, T value, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return put_info(data_type, &value, sizeof(T), type, buffer, size);
}

GC_ERROR put_text(const char* text, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return put_info(INFO_DATATYPE_STRING, text, std::strlen(text) + 1, type, buffer, size);
}

uint64_t monotonic_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void* record_user_pointer(void* buffer) { return buffer ? static_cast<ds_buf_rec_t*>(buffer)->user : nullptr; }

// Stream calls that reach the device (its features, its stream slot) take the
// port lock and the device lock before the stream's own lock: opening and
// closing a stream come from the device holding both, so every path nests
// port, device, stream in that order.
struct device_first_lock {
  explicit device_first_lock(std::recursive_mutex& stream)
      : port(gentl::state().port_lock), device(gentl::state().device_lock), own(stream) {}
  std::lock_guard<std::recursive_mutex> port;
  std::lock_guard<std::recursive_mutex> device;
  std::lock_guard<std::recursive_mutex> own;
};

}  // namespace

CGentlDataStream::CGentlDataStream() = default;

CGentlDataStream::~CGentlDataStream() {
  DSClose();
  m_notifier.shutdown();
}

bool CGentlDataStream::open(const char* id, device_link* link, stream_descriptor* descriptor, ds_device_ops* ops,
                            std::unique_ptr<ds_device_ops> owned) {
  if (!id || !link || !descriptor || !ops || !link->dma().device()) return false;
  const device_first_lock l(m_stream_mutex);
  try {
    m_id = id;
    m_buffers = std::make_unique<buffer_table>();
    m_vector = std::make_shared<buffer_queue>();
    m_vector->open = true;
    if (!m_notifier.activate(&record_user_pointer)) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    m_buffers.reset();
    m_vector.reset();
    return false;
  }
  m_link = link;
  m_desc = descriptor;
  m_dev = ops;
  m_owned_dev = std::move(owned);
  calc_payloadsize();
  m_open = 1;
  m_parent = ops->device_handle();
  return true;
}

GC_ERROR CGentlDataStream::DSClose() {
  DSStopAcquisition();
  const device_first_lock l(m_stream_mutex);
  if (!m_open && !m_buffers) return GC_ERR_SUCCESS;
  m_open = 0;
  // Waiters of the new-buffer event return -1012; the one that holds the
  // listener keeps it (and the queues) alive until it returns.
  m_notifier.notify(nullptr, true);
  if (m_vector) {
    m_vector->flush();
    m_vector->open = false;
    m_vector.reset();
  }
  release_buffers();
  m_buffers.reset();
  stream_descriptor* desc = m_desc;
  m_link = nullptr;
  m_desc = nullptr;
  if (desc && m_dev) m_dev->zero_handle_by_index(desc->index);
  return GC_ERR_SUCCESS;
}

bool CGentlDataStream::is_capturing() const { return m_thread.joinable(); }

bool CGentlDataStream::check_buf_handle(const void* handle) const { return handle && m_handles.count(handle) != 0; }

bool CGentlDataStream::check_buffer(const void* address) const {
  if (!m_buffers) return false;
  for (const auto& [index, rec] : *m_buffers)
    if (rec->base == address) return true;
  return false;
}

GC_ERROR CGentlDataStream::announce_record(ds_buf_rec_t* rec) {
  pio_buf_fmt fmt{};
  get_buf_fmt(&fmt);
  uint32_t index = 0xFFFFFFFFu;
  const int rc = m_link->dma().announce(&fmt, rec->base, m_geo.payload, &index);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> b(m_buffer_mutex);
  rec->announced = 1;
  rec->index = index;
  return 0;
}

GC_ERROR CGentlDataStream::room_for_one_more() const {
  if (m_buffers->size() < announce_maximum) return GC_ERR_SUCCESS;
  gentl::record_error_text(
      GC_ERR_RESOURCE_EXHAUSTED,
      fmt::format("a data stream holds at most {} buffers; revoke one before announcing another", announce_maximum));
  return GC_ERR_RESOURCE_EXHAUSTED;
}

GC_ERROR CGentlDataStream::DSAnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  if (!pBuffer || iSize == 0 || !phBuffer) return GC_ERR_INVALID_PARAMETER;
  const device_first_lock l(m_stream_mutex);  // the first announce reads the stream settings
  if (!m_buffers) return GC_ERR_NOT_INITIALIZED;
  if (check_buffer(pBuffer)) return GC_ERR_RESOURCE_IN_USE;
  if (is_capturing()) return GC_ERR_BUSY;
  if (const GC_ERROR full = room_for_one_more(); full != GC_ERR_SUCCESS) return full;
  if (!m_captured || m_buffers->empty()) {  // a refused first announce takes the snapshot again
    DSStartSetParam();
    take_snapshot();
    m_captured = 1;
  }
  // A payload of 0 would let the engine fill without knowing the frame size.
  if (m_geo.payload == 0) return GC_ERR_NOT_AVAILABLE;
  if (iSize < m_geo.payload) return GC_ERR_BUFFER_TOO_SMALL;
  std::unique_ptr<ds_buf_rec_t> owned(new (std::nothrow) ds_buf_rec_t());
  ds_buf_rec_t* rec = owned.get();
  if (!rec) return GC_ERR_BUSY;
  rec->base = pBuffer;
  const int rc = announce_record(rec);
  if (rc != 0) {
    ZT_LOG_ERROR("dma_announce p_buffer({:#X}) size({}) error({})", reinterpret_cast<uintptr_t>(pBuffer), m_geo.payload,
                 answer_text(rc));
    return GC_ERR_INVALID_BUFFER;
  }
  if (m_buffers->count(rec->index) != 0) {
    // The driver reused an index the table still holds: never let two records share it.
    m_link->dma().revoke(rec->index);
    return GC_ERR_INVALID_BUFFER;
  }
  rec->user = pPrivate;
  rec->size = iSize;
  rec->kind = 1;
  m_buffers->emplace(rec->index, std::move(owned));
  m_handles.insert(rec);
  m_announced.store(m_buffers->size(), std::memory_order_relaxed);
  *phBuffer = rec;
  ZT_LOG_DEBUG("DSAnnounceBuffer handle: {:#X}, {}", reinterpret_cast<uintptr_t>(rec), iSize);
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDataStream::DSAllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  if (iSize == 0) return GC_ERR_INVALID_PARAMETER;
  const device_first_lock l(m_stream_mutex);  // the first announce reads the stream settings
  if (!m_buffers) return GC_ERR_NOT_INITIALIZED;
  if (is_capturing()) return GC_ERR_BUSY;
  if (!phBuffer) return GC_ERR_INVALID_PARAMETER;
  if (const GC_ERROR full = room_for_one_more(); full != GC_ERR_SUCCESS) return full;
  const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
  const double page_size = static_cast<double>(sysconf(_SC_PAGESIZE));
  const auto limit = static_cast<uint64_t>(0.9 * pages * page_size);
  if (limit != 0 &&
      static_cast<double>(limit) < static_cast<double>(iSize) * static_cast<double>(m_buffers->size() + 1)) {
    gentl::record_error_text(GC_ERR_OUT_OF_MEMORY,
                             fmt::format("{} buffers of {} bytes would take more than 90 % of the machine's memory",
                                         m_buffers->size() + 1, iSize));
    return GC_ERR_OUT_OF_MEMORY;
  }
  if (!m_captured || m_buffers->empty()) {  // a refused first announce takes the snapshot again
    DSStartSetParam();
    take_snapshot();
    m_captured = 1;
  }
  if (m_geo.payload == 0) return GC_ERR_NOT_AVAILABLE;
  if (iSize < m_geo.payload) return GC_ERR_BUFFER_TOO_SMALL;
  std::unique_ptr<ds_buf_rec_t> owned(new (std::nothrow) ds_buf_rec_t());
  ds_buf_rec_t* rec = owned.get();
  void* memory = rec ? std::malloc(iSize) : nullptr;
  if (!rec || !memory) {
    std::free(memory);
    const std::string why = fmt::format("no memory for a buffer of {} bytes", iSize);
    ZT_LOG_ERROR("DSAllocAndAnnounceBuffer: {}", why);
    gentl::record_error_text(GC_ERR_OUT_OF_MEMORY, why);
    return GC_ERR_OUT_OF_MEMORY;
  }
  rec->base = memory;
  const int rc = announce_record(rec);
  if (rc != 0 || m_buffers->count(rec->index) != 0) {
    if (rc == 0) m_link->dma().revoke(rec->index);
    ZT_LOG_ERROR("DSAllocAndAnnounceBuffer size({}) error({})", iSize, answer_text(rc));
    std::free(memory);
    return GC_ERR_INVALID_BUFFER;
  }
  std::memset(memory, 0x80, iSize);
  rec->size = iSize;
  rec->user = pPrivate;
  rec->kind = 0;
  m_buffers->emplace(rec->index, std::move(owned));
  m_handles.insert(rec);
  m_announced.store(m_buffers->size(), std::memory_order_relaxed);
  *phBuffer = rec;
  ZT_LOG_DEBUG("Alloc buf: {:#X}, size({})", reinterpret_cast<uintptr_t>(rec), iSize);
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDataStream::DSRevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate, bool) {
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (is_capturing()) return GC_ERR_BUSY;
  if (!hBuffer || !m_buffers) return GC_ERR_INVALID_HANDLE;
  if (!check_buf_handle(hBuffer)) return GC_ERR_INVALID_HANDLE;
  auto* rec = static_cast<ds_buf_rec_t*>(hBuffer);
  if (m_vector && m_vector->queued(rec)) return GC_ERR_BUSY;
  auto it = m_buffers->find(rec->index);
  if (it == m_buffers->end() || it->second.get() != rec) return GC_ERR_INVALID_HANDLE;
  if (rec->announced && m_link->dma().revoke(rec->index) == 0) rec->announced = 0;
  ZT_LOG_DEBUG("dma_revoke idx: {}", rec->index);
  if (ppPrivate) *ppPrivate = rec->user;
  if (rec->kind == 0) {
    std::free(rec->base);
    if (ppBuffer) *ppBuffer = nullptr;
  } else if (ppBuffer) {
    *ppBuffer = rec->base;
  }
  m_handles.erase(rec);
  m_buffers->erase(it);  // the record goes with its entry
  m_announced.store(m_buffers->size(), std::memory_order_relaxed);
  ZT_LOG_DEBUG("_DSRevokeBuffer handle success");
  if (m_buffers->empty()) m_captured = 0;
  return GC_ERR_SUCCESS;
}

// Appends a buffer to the input list and, while acquiring, hands it to the
// engine; a refusal takes it out again and is reported.
GC_ERROR CGentlDataStream::queue_locked(ds_buf_rec_t* rec) {
  // One buffer sits in one queue at a time.
  if (!m_vector->queue(rec)) return GC_ERR_RESOURCE_IN_USE;
  if (!is_capturing()) return GC_ERR_SUCCESS;
  const int rc = m_link->dma().queue(rec->index);
  if (rc == 0) return GC_ERR_SUCCESS;
  m_vector->unqueue(rec);
  ZT_LOG_ERROR("hdl {:#X}: capture_add_buf index {} refused ({})", reinterpret_cast<uintptr_t>(rec), rec->index,
               answer_text(rc));
  return gentl::backend_answer(rc);
}

GC_ERROR CGentlDataStream::DSQueueBuffer(BUFFER_HANDLE hBuffer) {
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!check_buf_handle(hBuffer)) {
    ZT_LOG_ERROR("hdl {:#X}: QueueBuffer bad handle", reinterpret_cast<uintptr_t>(hBuffer));
    return GC_ERR_INVALID_HANDLE;
  }
  if (!m_vector || !m_link || !m_link->dma().device()) return GC_ERR_NOT_INITIALIZED;
  auto* rec = static_cast<ds_buf_rec_t*>(hBuffer);
  ZT_LOG_DEBUG("hdl {:#X}: Queue h_buf index is {}", reinterpret_cast<uintptr_t>(hBuffer), rec->index);
  return queue_locked(rec);
}

GC_ERROR CGentlDataStream::DSFlushQueue(ACQ_QUEUE_TYPE iOperation) {
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!m_vector || !m_buffers) return GC_ERR_NOT_INITIALIZED;
  switch (iOperation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT: {
      // While acquiring the engine owns the queued buffers' memory.
      if (is_capturing()) return GC_ERR_BUSY;
      m_vector->input_to_output([](void* b) {
        auto* rec = static_cast<ds_buf_rec_t*>(b);
        rec->filled.store(0);
        rec->lines.store(0);
        rec->data_size.store(0);
        rec->incomplete.store(false);
        rec->larger.store(false);
      });
      m_notifier.notify(m_vector, false);
      return GC_ERR_SUCCESS;
    }
    case ACQ_QUEUE_OUTPUT_DISCARD: m_vector->discard_output(); return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_TO_INPUT:
    case ACQ_QUEUE_UNQUEUED_TO_INPUT: {
      if (iOperation == ACQ_QUEUE_ALL_TO_INPUT) m_vector->discard_output();
      GC_ERROR result = GC_ERR_SUCCESS;
      for (const auto& [index, rec] : *m_buffers) {
        if (m_vector->queued(rec.get())) continue;
        const GC_ERROR rc = queue_locked(rec.get());
        if (rc != GC_ERR_SUCCESS && result == GC_ERR_SUCCESS) result = rc;
      }
      return result;
    }
    case ACQ_QUEUE_ALL_DISCARD: {
      if (is_capturing()) return GC_ERR_BUSY;
      m_vector->flush();
      return GC_ERR_SUCCESS;
    }
    default: return GC_ERR_INVALID_PARAMETER;
  }
}

void CGentlDataStream::release_buffers() {
  if (!m_buffers) return;
  for (auto& [index, rec] : *m_buffers) {
    if (rec->announced && m_link && m_link->dma().revoke(rec->index) == 0) rec->announced = 0;
    if (rec->kind == 0) std::free(rec->base);
  }
  m_buffers->clear();
  m_handles.clear();
  m_announced.store(0, std::memory_order_relaxed);
  m_captured = 0;
}

// --- payload and stream parameters -------------------------------------------------

bool CGentlDataStream::calc_payloadsize() {
  if (!m_link || !m_desc || !m_dev) return false;
  stream_words words{m_desc->width, m_desc->stream_buffer_height, m_desc->output_pixel_format};
  const bool computed = m_link->compute_geometry(*m_dev, words, m_geo);
  m_desc->width = words.width;
  m_desc->stream_buffer_height = words.buffer_height;
  m_desc->output_pixel_format = words.output_format;
  return computed;
}

GC_ERROR CGentlDataStream::DSStartSetParam() {
  if (!m_link || !m_desc || !m_dev) return GC_ERR_NOT_INITIALIZED;
  return gentl::backend_answer(m_link->set_stream_param(*m_dev, *this));
}

void CGentlDataStream::get_buf_fmt(pio_buf_fmt* fmt) const {
  fmt->width = static_cast<uint32_t>(m_geo.width);
  fmt->lines = m_geo.stride ? static_cast<uint32_t>(m_geo.payload / m_geo.stride) : 0;
  fmt->stride = m_geo.stride;
  fmt->stride2 = m_geo.stride;
  switch (m_geo.tap) {
    case 0: fmt->tap_geometry = 0; break;
    case 4: fmt->tap_geometry = 9; break;
    case 65: fmt->tap_geometry = 10; break;
    default: ZT_LOG_ERROR("Unknown SFNC_DeviceTapGeometry({})", m_geo.tap); fmt->tap_geometry = 0;
  }
}

GC_ERROR CGentlDataStream::dma_lock_check() {
  if (std::memcmp(m_geo.props, m_snapshot, sizeof m_geo.props) != 0) {
    ZT_LOG_ERROR("stream properties changed, need reannounce buffer");
    return GC_ERR_BUSY;
  }
  return GC_ERR_SUCCESS;
}

void CGentlDataStream::take_snapshot() { std::memcpy(m_snapshot, m_geo.props, sizeof m_geo.props); }

GC_ERROR CGentlDataStream::DSStartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  const device_first_lock l(m_stream_mutex);
  if (!m_open) {
    ZT_LOG_ERROR("can't start scquisition stream: not initialized.");
    return GC_ERR_ERROR;
  }
  if (is_capturing()) return GC_ERR_BUSY;
  if (!m_buffers || m_buffers->empty()) {
    // Nothing to fill: the answer GenTL has for it, not a buffer said to be too small.
    gentl::record_error_text(GC_ERR_INVALID_BUFFER,
                             "no buffer is announced: announce and queue buffers before starting the acquisition");
    return GC_ERR_INVALID_BUFFER;
  }
  if (!m_link || !m_link->dma().device() || !m_desc || !m_dev) return GC_ERR_NOT_INITIALIZED;
  // Another program acquiring on the channel keeps it: nothing of this start reaches the card
  // (stream registers, engine), so its frames go on untouched.
  if (const GC_ERROR claimed = m_dev->claim_dma_channel(m_link->dma().channel(), m_dma_lock); claimed != GC_ERR_SUCCESS)
    return claimed;
  const GC_ERROR result = start_on_claimed_channel(iStartFlags, iNumToAcquire);
  // A start that left no delivery thread gives the channel back.
  if (!is_capturing()) m_dma_lock.release();
  return result;
}

GC_ERROR CGentlDataStream::start_on_claimed_channel(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  ZT_LOG_DEBUG("start flags={}, acq={}", iStartFlags, iNumToAcquire);
  const GC_ERROR prepared = m_link->prepare_start(*m_dev, *this);
  // The engine must never write past a buffer: every buffer holds the payload. A geometry that
  // grew since the announce is first of all buffers too small for it.
  if (prepared == GC_ERR_SUCCESS || prepared == GC_ERR_BUSY) {
    for (const auto& [index, rec] : *m_buffers) {
      if (rec->size < m_geo.payload) {
        const std::string why = fmt::format("buffer {} holds {} bytes, the payload is {}: announce larger buffers",
                                            index, rec->size, m_geo.payload);
        ZT_LOG_ERROR("{}", why);
        gentl::record_error_text(GC_ERR_BUFFER_TOO_SMALL, why);
        return GC_ERR_BUFFER_TOO_SMALL;
      }
    }
  }
  if (prepared == GC_ERR_BUSY)
    gentl::record_error_text(GC_ERR_BUSY,
                             "the image geometry changed since the buffers were announced: revoke and "
                             "announce them again");
  if (prepared != GC_ERR_SUCCESS) return prepared;
  GC_ERROR result = GC_ERR_SUCCESS;
  if (const int configured = m_link->configure_stream(*m_dev, m_geo); configured != 0)
    result = gentl::backend_answer(configured, m_link->start_failure());
  if (result == 0) {
    dma_channel& dma = m_link->dma();
    // The ring is set before the delivery thread can look at it.
    dma.prepare(static_cast<int32_t>(m_buffers->size()));
    ZT_LOG_INFO("dma_start num={}, size={}", m_buffers->size(), m_geo.payload);
    const int s = m_link->start_dma();
    if (s != 0) {
      ZT_LOG_ERROR("dma_start: {}", answer_text(s));
      result = gentl::backend_answer(s);
    } else {
      ZT_LOG_INFO("dma_start OK");
      m_vector->rearm();
      m_delivered.store(0);
      m_lost_now.store(0);
      dma.clear_cancel();
      m_thread = std::thread([this, payload = m_geo.payload, stride = m_geo.stride, vector = m_vector] {
        set_thread_name("playOfCtiDS");
        play_threader(payload, stride, vector);
      });
      for (void* b : m_vector->input()) {
        if (dma.queue(static_cast<ds_buf_rec_t*>(b)->index) != 0) {
          result = GC_ERR_NOT_INITIALIZED;
          break;
        }
      }
    }
  }
  m_link->log_started(m_geo);
  return result;
}

void CGentlDataStream::stop_thread() {
  m_link->stop();
  if (m_thread.joinable()) {
    m_link->dma().cancel();
    // A thread waiting inside complete() for the input list is not reached
    // by the channel cancel.
    m_vector->release_waiters();
    m_thread.join();
  }
}

GC_ERROR CGentlDataStream::DSStopAcquisition(ACQ_STOP_FLAGS) {
  const device_first_lock l(m_stream_mutex);
  if (!is_capturing()) return GC_ERR_BUSY;
  if (!m_vector) return GC_ERR_NOT_IMPLEMENTED;
  stop_thread();
  m_dma_lock.release();
  count_lost_at_stop();
  m_vector->wake();
  if (m_desc && m_dev) m_dev->genapi_call_command(gentl::kind_device, "DevicePulseClear");
  return GC_ERR_SUCCESS;
}

void CGentlDataStream::count_lost_at_stop() {
  // The deliveries counted the frames lost before each delivered frame; the card's counter also
  // holds those lost after the last one.
  uint32_t total = 0;
  if (m_link && m_link->lost_frames(total) == GC_ERR_SUCCESS && total > m_lost_now.load()) m_lost_now.store(total);
  m_lost_before.fetch_add(m_lost_now.exchange(0));
}

// --- delivery thread ----------------------------------------------------------------

void CGentlDataStream::play_threader(uint64_t payload, uint32_t stride, std::shared_ptr<buffer_queue> vector) {
  uint64_t n = 0;
  uint32_t lost = 0;
  // A card that does not answer a count it keeps is logged once per acquisition; a family that
  // keeps none says so with GC_ERR_NOT_AVAILABLE.
  bool unanswered = false;
  auto answered = [&](GC_ERROR rc, const char* what) {
    if (rc != GC_ERR_SUCCESS && rc != GC_ERR_NOT_AVAILABLE && !unanswered) {
      ZT_LOG_ERROR("the card did not answer {} ({})", what, rc);
      unanswered = true;
    }
    return rc == GC_ERR_SUCCESS;
  };
  for (;;) {
    uint32_t index = 0xFFFFFFFFu;
    const int rc = m_link->dma().take(&index, wait_round_ms);
    if (rc == GC_ERR_TIMEOUT) continue;
    if (rc == GC_ERR_ABORT) {
      ZT_LOG_INFO("capture get buf abort");
      return;
    }
    if (rc != 0) {
      ZT_LOG_ERROR("capture get buf error");
      return;
    }
    auto it = m_buffers->find(index);
    if (it == m_buffers->end()) {
      ZT_LOG_ERROR("capture get buf: index {} names no buffer", index);
      continue;
    }
    ds_buf_rec_t* rec = it->second.get();
    rec->timestamp_ns.store(monotonic_ns(), std::memory_order_relaxed);
    // The frame's ID counts the camera's frames up to it: those delivered and those the card lost
    // before it (not after it, while this buffer waited to be taken).
    if (answered(m_link->lost_before_taken(lost), "its lost-frame count")) m_lost_now.store(lost);
    ++n;
    rec->frame_id.store(lost + n, std::memory_order_relaxed);
    frame_fill fill;
    fill.bytes = std::min<uint64_t>(payload, rec->size);
    if (answered(m_link->last_frame(fill), "how it filled the buffer")) {
      // Whole lines at the buffer's line step (the card's colour conversion widens the lines the
      // camera sent).
      if (stride != 0 && fill.lines != 0) fill.bytes = fill.lines * stride;
      fill.bytes = std::min<uint64_t>(fill.bytes, std::min<uint64_t>(payload, rec->size));
      fill.incomplete = fill.incomplete || fill.bytes < payload;
      // Larger than the buffer only when the frame's data is: a frame cut by the card's window
      // but smaller than the buffer is incomplete, not larger.
      fill.larger = fill.larger && fill.data_size > rec->size;
    } else {
      fill.data_size = fill.bytes;
    }
    if (stride != 0) fill.lines = std::min<uint64_t>(fill.lines ? fill.lines : fill.bytes / stride, payload / stride);
    rec->filled.store(fill.bytes, std::memory_order_relaxed);
    rec->lines.store(fill.lines, std::memory_order_relaxed);
    rec->data_size.store(fill.data_size, std::memory_order_relaxed);
    rec->incomplete.store(fill.incomplete, std::memory_order_relaxed);
    rec->larger.store(fill.larger, std::memory_order_relaxed);
    if (vector->complete(rec, no_timeout) != GC_ERR_SUCCESS) {
      // Stopping: the buffer stays in the input list and goes to the engine
      // with the next start; handing it back now would queue it twice.
      if (!vector->released()) m_link->dma().queue(index);
      return;
    }
    m_delivered.fetch_add(1);
    m_notifier.notify(vector, false);
  }
}

// --- events -------------------------------------------------------------------------

GC_ERROR CGentlDataStream::register_new_buffer(EVENT_HANDLE* out) {
  CNewBufListenner* listener = nullptr;
  const GC_ERROR rc = m_notifier.register_listener(1, &listener);
  if (rc == GC_ERR_SUCCESS) {
    *out = listener;
    std::shared_ptr<buffer_queue> vector;
    {
      std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
      vector = m_vector;
    }
    // Bound at once, so buffers already waiting are handed out.
    if (vector) listener->bind(vector);
  }
  return rc;
}

GC_ERROR CGentlDataStream::unregister_new_buffer(void** listener_out) {
  CNewBufListenner* listener = nullptr;
  const GC_ERROR rc = m_notifier.unregister_listener(1, &listener);
  if (listener_out) *listener_out = listener;
  return rc;
}

// --- information --------------------------------------------------------------------

GC_ERROR CGentlDataStream::DSGetInfo(STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  auto count = [&](int which) -> size_t {
    std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
    if (which == 0) return m_buffers ? m_buffers->size() : 0;
    if (!m_vector) return 0;
    return which == 1 ? m_vector->input_count() : m_vector->output_count();
  };
  switch (cmd) {
    case STREAM_INFO_ID: {
      std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
      return put_text(m_id.c_str(), type, buffer, size);
    }
    case STREAM_INFO_NUM_DELIVERED:
      return put_value<uint64_t>(INFO_DATATYPE_UINT64, m_delivered.load(), type, buffer, size);
    case STREAM_INFO_NUM_UNDERRUN: {
      uint32_t counted = 0;
      GC_ERROR kept = GC_ERR_NOT_AVAILABLE;
      {
        std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
        if (m_link) kept = m_link->lost_frames(counted);
      }
      if (kept == GC_ERR_NOT_AVAILABLE) {
        gentl::record_error_text(GC_ERR_NOT_AVAILABLE, "the card of this device counts no lost frames");
        return GC_ERR_NOT_AVAILABLE;
      }
      return put_value<uint64_t>(INFO_DATATYPE_UINT64, m_lost_before.load() + m_lost_now.load(), type, buffer, size);
    }
    case STREAM_INFO_NUM_ANNOUNCED: return put_value<size_t>(INFO_DATATYPE_SIZET, count(0), type, buffer, size);
    case STREAM_INFO_NUM_QUEUED: return put_value<size_t>(INFO_DATATYPE_SIZET, count(1), type, buffer, size);
    case STREAM_INFO_NUM_AWAIT_DELIVERY: return put_value<size_t>(INFO_DATATYPE_SIZET, count(2), type, buffer, size);
    case STREAM_INFO_PAYLOAD_SIZE: {
      if (!buffer) return put_value<size_t>(INFO_DATATYPE_SIZET, 0, type, buffer, size);
      const device_first_lock l(m_stream_mutex);
      // While acquiring, the card fills buffers of the geometry it was started
      // with: a camera Width or PixelFormat written since must not change what
      // the payload and the delivered buffers report until the next start.
      if (!is_capturing()) calc_payloadsize();
      const GC_ERROR rc = put_value<size_t>(INFO_DATATYPE_SIZET, m_geo.payload, type, buffer, size);
      if (rc != GC_ERR_SUCCESS) return rc;
      if (m_geo.payload != 0) return GC_ERR_SUCCESS;
      gentl::record_error_text(GC_ERR_INVALID_VALUE,
                               "no payload size: the image geometry (Width, Height, PixelFormat) cannot be read or "
                               "is not one the card takes; the producer's log says which");
      return GC_ERR_INVALID_VALUE;
    }
    case STREAM_INFO_IS_GRABBING: {
      std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
      return put_value<bool8_t>(INFO_DATATYPE_BOOL8, is_capturing() ? 1 : 0, type, buffer, size);
    }
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return put_value<bool8_t>(INFO_DATATYPE_BOOL8, 1, type, buffer, size);
    case STREAM_INFO_TLTYPE: return put_text(tl_type_name(), type, buffer, size);
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
      return put_value<size_t>(INFO_DATATYPE_SIZET, announce_minimum, type, buffer, size);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR CGentlDataStream::DSGetBufferID(uint32_t index, BUFFER_HANDLE* out) {
  if (!out) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!m_buffers) return GC_ERR_NOT_INITIALIZED;
  if (index >= m_buffers->size()) return GC_ERR_INVALID_INDEX;
  // Announcement order: the card's buffer indexes grow as buffers are announced.
  *out = std::next(m_buffers->begin(), static_cast<std::ptrdiff_t>(index))->second.get();
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDataStream::DSGetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type,
                                           void* buffer, size_t* size) {
  if (!hBuffer) return GC_ERR_INVALID_HANDLE;
  // The offsets are camera features: read before the stream's lock, which
  // comes after the port and device locks the read takes.
  int64_t offset = 0;
  bool offset_read = false;
  if ((cmd == BUFFER_INFO_XOFFSET || cmd == BUFFER_INFO_YOFFSET) && m_dev)
    offset_read = m_dev->genapi_get_integer(gentl::kind_remote_port, cmd == BUFFER_INFO_XOFFSET ? "OffsetX" : "OffsetY",
                                            &offset) == 0;
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!check_buf_handle(hBuffer)) return GC_ERR_INVALID_HANDLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  const auto* rec = static_cast<const ds_buf_rec_t*>(hBuffer);
  auto sizet = [&](uint64_t v) {
    return put_value<size_t>(INFO_DATATYPE_SIZET, static_cast<size_t>(v), type, buffer, size);
  };
  auto u64 = [&](uint64_t v) { return put_value<uint64_t>(INFO_DATATYPE_UINT64, v, type, buffer, size); };
  auto b8 = [&](bool v) { return put_value<bool8_t>(INFO_DATATYPE_BOOL8, v ? 1 : 0, type, buffer, size); };
  auto ptr = [&](void* v) { return put_value<void*>(INFO_DATATYPE_PTR, v, type, buffer, size); };
  switch (cmd) {
    case BUFFER_INFO_BASE: return ptr(rec->base);
    case BUFFER_INFO_SIZE: return sizet(rec->size);
    case BUFFER_INFO_SIZE_FILLED: return sizet(rec->filled.load(std::memory_order_relaxed));
    // The camera's data of the frame: larger than the filled bytes when the card lost a part.
    case BUFFER_INFO_DATA_SIZE: return sizet(rec->data_size.load(std::memory_order_relaxed));
    case BUFFER_INFO_USER_PTR: return ptr(rec->user);
    // Microseconds: the device states a time stamp frequency of 1 MHz.
    case BUFFER_INFO_TIMESTAMP: return u64(rec->timestamp_ns.load(std::memory_order_relaxed) / 1000);
    case BUFFER_INFO_TIMESTAMP_NS: return u64(rec->timestamp_ns.load(std::memory_order_relaxed));
    case BUFFER_INFO_NEW_DATA: return b8(rec->filled.load(std::memory_order_relaxed) != 0);
    case BUFFER_INFO_IMAGEPRESENT: return b8(true);
    case BUFFER_INFO_IS_QUEUED: {
      return b8(m_vector && m_vector->in_input(const_cast<ds_buf_rec_t*>(rec)));
    }
    case BUFFER_INFO_IS_INCOMPLETE: return b8(rec->incomplete.load(std::memory_order_relaxed));
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: return b8(rec->larger.load(std::memory_order_relaxed));
    case BUFFER_INFO_IS_ACQUIRING:
    case BUFFER_INFO_CONTAINS_CHUNKDATA: return b8(false);
    case BUFFER_INFO_TLTYPE: return put_text(tl_type_name(), type, buffer, size);
    case BUFFER_INFO_WIDTH: return sizet(m_geo.width);
    case BUFFER_INFO_HEIGHT: return sizet(m_geo.props[stream_geometry::p_buffer_height]);
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET: {
      const bool x = cmd == BUFFER_INFO_XOFFSET;
      if (m_desc && offset_read) (x ? m_geo.offset_x : m_geo.offset_y) = static_cast<uint64_t>(offset);
      return sizet(x ? m_geo.offset_x : m_geo.offset_y);
    }
    case BUFFER_INFO_XPADDING:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET: return sizet(0);
    case BUFFER_INFO_FRAMEID: return u64(rec->frame_id.load(std::memory_order_relaxed));
    case BUFFER_INFO_PAYLOADTYPE: return sizet(1);
    case BUFFER_INFO_PIXELFORMAT: return u64(m_geo.output_format);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE: return u64(4);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: return sizet(rec->lines.load(std::memory_order_relaxed));
    case BUFFER_INFO_FILENAME: return put_text("", type, buffer, size);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR CGentlDataStream::DSGetParentDev(DEV_HANDLE* phDevice) {
  if (!phDevice) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  *phDevice = m_parent;
  return GC_ERR_SUCCESS;
}
