// The GenTL data stream module.
#include "zt_gentl_dataStream.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gentl_base.h"
#ifdef ZT_CAMERALINK
#include "cl/cl_capture.h"
#include "gentl_device.h"
#else
#include "linkstack/cxp_data_stream.hpp"
#include "cxp_capture.h"
#endif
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

struct pfnc_range {
  uint32_t first, last, bits, bits_standard;
};

// Bits per pixel by PFNC code; the last column applies with the card's
// standard-format flag set.
constexpr pfnc_range bpp_table[] = {
    {0x01010037, 0x01010037, 1, 8},   {0x01020038, 0x01020038, 2, 8},   {0x01040039, 0x01040039, 4, 8},
    {0x0104010D, 0x01040110, 4, 8},   {0x01080001, 0x01080002, 8, 8},   {0x01080008, 0x0108000B, 8, 8},
    {0x010800C9, 0x010800C9, 8, 8},   {0x010800CD, 0x010800CD, 8, 8},   {0x010800D1, 0x010800D1, 8, 8},
    {0x01100003, 0x01100003, 10, 16}, {0x0110000C, 0x0110000F, 10, 16}, {0x010C0004, 0x010C0004, 10, 16},
    {0x010C0026, 0x010C0029, 10, 16}, {0x010A0046, 0x010A0046, 10, 16}, {0x010A0052, 0x010A0052, 10, 16},
    {0x010A0054, 0x010A0054, 10, 16}, {0x010A0056, 0x010A0056, 10, 16}, {0x010A0058, 0x010A0058, 10, 16},
    {0x01100005, 0x01100005, 12, 16}, {0x01100010, 0x01100013, 12, 16}, {0x010C0006, 0x010C0006, 12, 16},
    {0x010C002A, 0x010C002D, 12, 16}, {0x010C0047, 0x010C0047, 12, 16}, {0x010C0053, 0x010C0053, 12, 16},
    {0x010C0055, 0x010C0055, 12, 16}, {0x010C0057, 0x010C0057, 12, 16}, {0x010C0059, 0x010C0059, 12, 16},
    {0x020C001E, 0x020C001E, 12, 16}, {0x020C003C, 0x020C003C, 12, 16}, {0x020C003F, 0x020C003F, 12, 16},
    {0x020C0042, 0x020C0042, 12, 16}, {0x020C005A, 0x020C005A, 12, 16}, {0x020C00F9, 0x020C00F9, 12, 16},
    {0x020C0112, 0x020C0112, 12, 16}, {0x020C0114, 0x020C0114, 12, 16}, {0x01100025, 0x01100025, 14, 16},
    {0x010E0104, 0x010E0108, 14, 16}, {0x01100109, 0x0110010C, 14, 16}, {0x01100007, 0x01100007, 16, 16},
    {0x0110002E, 0x01100031, 16, 16}, {0x0210001F, 0x0210001F, 16, 16}, {0x02100032, 0x02100032, 16, 16},
    {0x0210003B, 0x0210003B, 16, 16}, {0x0210003E, 0x0210003E, 16, 16}, {0x02100041, 0x02100041, 16, 16},
    {0x02100043, 0x02100045, 16, 16}, {0x021000FA, 0x021000FB, 16, 16}, {0x02100113, 0x02100113, 16, 16},
    {0x02100115, 0x02100115, 16, 16}, {0x02180014, 0x02180015, 24, 24}, {0x021800F4, 0x021800F4, 24, 24},
    {0x02180020, 0x02180020, 24, 24}, {0x0218003A, 0x0218003A, 24, 24}, {0x0218003D, 0x0218003D, 24, 24},
    {0x02180040, 0x02180040, 24, 24}, {0x0218005B, 0x0218005B, 24, 24}, {0x0220001C, 0x0220001C, 30, 32},
    {0x01200111, 0x01200111, 32, 32}, {0x02200016, 0x02200017, 32, 32}, {0x02240034, 0x02240034, 36, 40},
    {0x02300018, 0x0230001B, 48, 48}, {0x02300022, 0x02300024, 48, 48}, {0x02300033, 0x02300033, 48, 48},
    {0x0230004A, 0x0230004B, 48, 48}, {0x0230005E, 0x0230005E, 48, 48},
};

struct cxp_code {
  uint16_t cxp;
  uint32_t pfnc;
};

constexpr cxp_code cxp_table[] = {
    {0x101, 0x01080001}, {0x102, 0x01100003}, {0x103, 0x01100005}, {0x104, 0x01100025}, {0x105, 0x01100007},
    {0x311, 0x01080008}, {0x312, 0x0110000C}, {0x313, 0x01100010}, {0x314, 0x01100109}, {0x315, 0x0110002E},
    {0x321, 0x01080009}, {0x322, 0x0110000D}, {0x323, 0x01100011}, {0x324, 0x0110010A}, {0x325, 0x0110002F},
    {0x331, 0x0108000A}, {0x332, 0x0110000E}, {0x333, 0x01100012}, {0x334, 0x0110010B}, {0x335, 0x01100030},
    {0x341, 0x0108000B}, {0x342, 0x0110000F}, {0x343, 0x01100013}, {0x344, 0x0110010C}, {0x345, 0x01100031},
    {0x401, 0x02180014}, {0x402, 0x02300018}, {0x403, 0x0230001A}, {0x404, 0x0230005E}, {0x405, 0x02300033},
    {0x501, 0x02200016}, {0x502, 0x0240005F}, {0x503, 0x02400061}, {0x504, 0x02400063}, {0x505, 0x02400064},
    {0x621, 0x02100032}, {0x721, 0x0210003E}, {0x722, 0x0220008D}, {0x723, 0x0220008F}, {0x821, 0x02100041},
    {0x822, 0x02200095}, {0x823, 0x02200097},
};

}  // namespace

uint32_t ds_bits_per_pixel(uint64_t pfnc, bool standard_format) {
  for (const pfnc_range& r : bpp_table)
    if (pfnc >= r.first && pfnc <= r.last) return standard_format ? r.bits_standard : r.bits;
  return 0;
}

uint64_t cxp_to_pfnc(uint64_t code) {
  for (const cxp_code& c : cxp_table)
    if (code == c.cxp) return c.pfnc;
  return code;
}

bool check_standard_fmt(uint64_t pfnc) {
  return ds_bits_per_pixel(pfnc, false) != 0 || pfnc == 0x021000A5 || pfnc == 0x021000A6;
}

CGentlDataStream::CGentlDataStream() = default;

CGentlDataStream::~CGentlDataStream() {
  DSClose();
  m_notifier.shutdown();
}

bool CGentlDataStream::open(const char* id, backend_dev_t* context, stream_descriptor* descriptor, ds_device_ops* ops,
                            std::unique_ptr<ds_device_ops> owned) {
  if (!id || !context || !descriptor || !ops || !context->link.dev) return false;
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  try {
    m_id = id;
    m_buffers = new std::map<uint32_t, ds_buf_rec_t*>();
    m_vector = std::make_shared<CIoVector>();
    m_vector->open = true;
    if (!m_notifier.activate(&record_user_pointer)) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    delete m_buffers;
    m_buffers = nullptr;
    m_vector.reset();
    return false;
  }
  m_ctx = context;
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
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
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
  delete m_buffers;
  m_buffers = nullptr;
  if (m_ctx) {
    delete m_ctx->pending;
    m_ctx->pending = nullptr;
  }
  stream_descriptor* desc = m_desc;
  m_ctx = nullptr;
  m_desc = nullptr;
  if (desc && m_dev) m_dev->zero_handle_by_index(desc->index);
  return GC_ERR_SUCCESS;
}

bool CGentlDataStream::is_capturing() const { return m_thread.joinable(); }

bool CGentlDataStream::check_buf_handle(const void* handle) const {
  return handle && m_handles.count(handle) != 0;
}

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
  const int rc = capture_announce_buf(m_ctx, &fmt, rec->base, m_payloadSize, &index);
  if (rc != 0) return rc;
  std::lock_guard<std::recursive_mutex> b(m_buffer_mutex);
  rec->announced = 1;
  rec->index = index;
  return 0;
}

GC_ERROR CGentlDataStream::DSAnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  if (!pBuffer || iSize == 0 || !phBuffer) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!m_buffers) return GC_ERR_NOT_INITIALIZED;
  if (check_buffer(pBuffer)) return GC_ERR_RESOURCE_IN_USE;
  if (is_capturing()) return GC_ERR_BUSY;
  if (!m_captured || m_buffers->empty()) {  // a refused first announce takes the snapshot again
    DSStartSetParam();
    std::memcpy(m_snapshot, m_props, sizeof m_props);
    m_captured = 1;
  }
  // A payload of 0 would let the engine fill without knowing the frame size.
  if (m_payloadSize == 0) return GC_ERR_NOT_AVAILABLE;
  if (iSize < m_payloadSize) return GC_ERR_BUFFER_TOO_SMALL;
  auto* rec = new (std::nothrow) ds_buf_rec_t();
  if (!rec) return GC_ERR_BUSY;
  rec->base = pBuffer;
  const int rc = announce_record(rec);
  if (rc != 0) {
    ZT_LOG_ERROR("dma_announce p_buffer({:#X}) size({}) error({})", reinterpret_cast<uintptr_t>(pBuffer),
                 m_payloadSize, rc);
    delete rec;
    return GC_ERR_INVALID_BUFFER;
  }
  if (m_buffers->count(rec->index) != 0) {
    // The driver reused an index the table still holds: never let two records share it.
    capture_revoke_buf(m_ctx, rec->index);
    delete rec;
    return GC_ERR_INVALID_BUFFER;
  }
  rec->user = pPrivate;
  rec->size = iSize;
  rec->kind = 1;
  m_buffers->emplace(rec->index, rec);
  m_handles.insert(rec);
  *phBuffer = rec;
  ZT_LOG_DEBUG("DSAnnounceBuffer handle: {:#X}, {}", reinterpret_cast<uintptr_t>(rec), iSize);
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDataStream::DSAllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  if (iSize == 0) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!m_buffers) return GC_ERR_NOT_INITIALIZED;
  if (is_capturing()) return GC_ERR_BUSY;
  if (!phBuffer) return GC_ERR_INVALID_PARAMETER;
  const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
  const double page_size = static_cast<double>(sysconf(_SC_PAGESIZE));
  const auto limit = static_cast<uint64_t>(0.9 * pages * page_size);
  if (limit != 0 && static_cast<double>(limit) < static_cast<double>(iSize) * static_cast<double>(m_buffers->size() + 1))
    return GC_ERR_OUT_OF_MEMORY;
  if (!m_captured || m_buffers->empty()) {  // a refused first announce takes the snapshot again
    DSStartSetParam();
    std::memcpy(m_snapshot, m_props, sizeof m_props);
    m_captured = 1;
  }
  if (m_payloadSize == 0) return GC_ERR_NOT_AVAILABLE;
  if (iSize < m_payloadSize) return GC_ERR_BUFFER_TOO_SMALL;
  auto* rec = new (std::nothrow) ds_buf_rec_t();
  void* memory = rec ? std::malloc(iSize) : nullptr;
  if (!rec || !memory) {
    std::free(memory);
    delete rec;
    return GC_ERR_BUSY;
  }
  rec->base = memory;
  const int rc = announce_record(rec);
  if (rc != 0 || m_buffers->count(rec->index) != 0) {
    if (rc == 0) capture_revoke_buf(m_ctx, rec->index);
    ZT_LOG_ERROR("DSAllocAndAnnounceBuffer size({}) error({})", iSize, rc);
    std::free(memory);
    delete rec;
    return GC_ERR_INVALID_BUFFER;
  }
  std::memset(memory, 0x80, iSize);
  rec->size = iSize;
  rec->user = pPrivate;
  rec->kind = 0;
  m_buffers->emplace(rec->index, rec);
  m_handles.insert(rec);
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
  if (m_vector) {
    std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
    if (m_vector->in_input(rec) || m_vector->in_output(rec)) return GC_ERR_BUSY;
  }
  auto it = m_buffers->find(rec->index);
  if (it == m_buffers->end() || it->second != rec) return GC_ERR_INVALID_HANDLE;
  if (rec->announced && capture_revoke_buf(m_ctx, rec->index) == 0) rec->announced = 0;
  ZT_LOG_DEBUG("dma_revoke idx: {}", rec->index);
  if (ppPrivate) *ppPrivate = rec->user;
  if (rec->kind == 0) {
    std::free(rec->base);
    if (ppBuffer) *ppBuffer = nullptr;
  } else if (ppBuffer) {
    *ppBuffer = rec->base;
  }
  m_buffers->erase(it);
  m_handles.erase(rec);
  delete rec;
  ZT_LOG_DEBUG("_DSRevokeBuffer handle success");
  if (m_buffers->empty()) m_captured = 0;
  return GC_ERR_SUCCESS;
}

// Appends a buffer to the input list and, while acquiring, hands it to the
// engine; a refusal takes it out again and is reported.
GC_ERROR CGentlDataStream::queue_locked(ds_buf_rec_t* rec) {
  {
    std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
    // One buffer sits in one queue at a time.
    if (m_vector->in_input(rec) || m_vector->in_output(rec)) return GC_ERR_RESOURCE_IN_USE;
    m_vector->input.push_back(rec);
    m_vector->input_signal.Set();
  }
  if (!is_capturing()) return GC_ERR_SUCCESS;
  const int rc = capture_add_buf(m_ctx, rec->index, false);
  if (rc == 0) return GC_ERR_SUCCESS;
  {
    std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
    auto it = std::find(m_vector->input.begin(), m_vector->input.end(), static_cast<void*>(rec));
    if (it != m_vector->input.end()) m_vector->input.erase(it);
  }
  ZT_LOG_ERROR("hdl {:#X}: capture_add_buf index {} refused ({})", reinterpret_cast<uintptr_t>(rec), rec->index,
               rc);
  return rc == GC_ERR_BUSY ? GC_ERR_BUSY : GC_ERR_ERROR;
}

GC_ERROR CGentlDataStream::DSQueueBuffer(BUFFER_HANDLE hBuffer) {
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!check_buf_handle(hBuffer)) {
    ZT_LOG_ERROR("hdl {:#X}: QueueBuffer bad handle", reinterpret_cast<uintptr_t>(hBuffer));
    return GC_ERR_INVALID_HANDLE;
  }
  if (!m_vector || !m_ctx || !m_ctx->link.dev) return GC_ERR_NOT_INITIALIZED;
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
      {
        std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
        for (void* b : m_vector->input) {
          static_cast<ds_buf_rec_t*>(b)->filled.store(0);
          m_vector->output.push_back(b);
        }
        m_vector->input.clear();
        if (!m_vector->output.empty()) m_vector->output_signal.Set();
      }
      m_notifier.notify(m_vector, false);
      return GC_ERR_SUCCESS;
    }
    case ACQ_QUEUE_OUTPUT_DISCARD: {
      std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
      m_vector->output.clear();
      return GC_ERR_SUCCESS;
    }
    case ACQ_QUEUE_ALL_TO_INPUT:
    case ACQ_QUEUE_UNQUEUED_TO_INPUT: {
      if (iOperation == ACQ_QUEUE_ALL_TO_INPUT) {
        std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
        m_vector->output.clear();
      }
      GC_ERROR result = GC_ERR_SUCCESS;
      for (const auto& [index, rec] : *m_buffers) {
        bool queued = false;
        {
          std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
          queued = m_vector->in_input(rec) || m_vector->in_output(rec);
        }
        if (queued) continue;
        const GC_ERROR rc = queue_locked(rec);
        if (rc != GC_ERR_SUCCESS && result == GC_ERR_SUCCESS) result = rc;
      }
      return result;
    }
    case ACQ_QUEUE_ALL_DISCARD: {
      if (is_capturing()) return GC_ERR_BUSY;
      m_vector->flush();
      return GC_ERR_SUCCESS;
    }
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

void CGentlDataStream::release_buffers() {
  if (!m_buffers) return;
  for (auto& [index, rec] : *m_buffers) {
    if (rec->announced && m_ctx && capture_revoke_buf(m_ctx, rec->index) == 0) rec->announced = 0;
    if (rec->kind == 0) std::free(rec->base);
    delete rec;
  }
  m_buffers->clear();
  m_handles.clear();
  m_captured = 0;
}

// --- payload and stream parameters -------------------------------------------------

#ifdef ZT_CAMERALINK
// A Camera Link camera does not describe its image over the link: geometry and
// format come from the grabber's Camera Link configuration (stream features).
bool CGentlDataStream::calc_payloadsize() {
  if (!m_ctx || !m_ctx->link.dev || !m_desc || !m_dev) return false;
  ds_device_ops& dev = *m_dev;
  int64_t width = 0, height = 0, format = 0;
  if (dev.genapi_get_integer(4, "OutputWidth", &width) != 0 || dev.genapi_get_integer(4, "OutputHeight", &height) != 0 ||
      dev.genapi_get_integer(4, "OutputFormat", &format) != 0) {
    m_standard_format = 1;
    return false;
  }
  m_width = static_cast<uint64_t>(width);
  m_height = static_cast<uint64_t>(height);
  uint64_t pfnc = cxp_to_pfnc(static_cast<uint64_t>(format));
  if (!check_standard_fmt(pfnc)) {
    ZT_LOG_ERROR("Unsupport format: {:#08X}", pfnc);
    pfnc = 0;
  }
  ZT_LOG_INFO("Check PFNC: ");
  m_standard_format = 1;
  m_props[p_buffer_height] = static_cast<uint32_t>(m_height);
  m_props[p_width] = static_cast<uint32_t>(m_width);
  m_desc->width = static_cast<uint32_t>(m_width);
  m_desc->stream_buffer_height = m_props[p_buffer_height];
  const uint32_t e = ds_bits_per_pixel(pfnc, true);
  const uint64_t line_bits = static_cast<uint64_t>(e) * m_width;
  const uint64_t align_bits = static_cast<uint64_t>(m_align) * 8;
  uint64_t stride = ((line_bits + align_bits - 1) / align_bits) * align_bits / 8;
  int64_t bayer = 0;
  m_output_format = pfnc;
  if (dev.genapi_get_integer(2, "IspBayerEnable", &bayer) == 0 && bayer == 1) {
    if (e == 8)
      m_output_format = 0x02180015;
    else if (e >= 9 && e <= 16)
      m_output_format = 0x0230004B;
    stride *= 3;
  }
  if (stride > 0xFFFFFFFFu) stride = 0;
  m_stride = m_stride2 = static_cast<uint32_t>(stride);
  m_payloadSize = stride * m_height;
  ZT_LOG_INFO("start m_payloadSize={}, Isp BayerEnable={}, m_isp_mode={}, strideByte={}, m_output_height={}, m_height={}\n",
              m_payloadSize, bayer, m_isp_mode, m_stride, m_output_height, m_height);
  m_desc->output_pixel_format = static_cast<uint32_t>(m_output_format);
  m_props[p_format] = static_cast<uint32_t>(m_output_format);
  return m_payloadSize != 0;
}

GC_ERROR CGentlDataStream::DSStartSetParam() {
  if (!m_ctx || !m_desc || !m_dev) return GC_ERR_NOT_INITIALIZED;
  return calc_payloadsize() ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE;
}

void CGentlDataStream::start_by_version() {}

GC_ERROR CGentlDataStream::DSStartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!m_open) {
    ZT_LOG_ERROR("can't start scquisition stream: not initialized.");
    return GC_ERR_ERROR;
  }
  if (is_capturing()) return GC_ERR_BUSY;
  if (!m_buffers || m_buffers->empty()) return GC_ERR_BUFFER_TOO_SMALL;
  if (!m_ctx || !m_ctx->link.dev || !m_desc || !m_dev || !m_desc->owner) return GC_ERR_NOT_INITIALIZED;
  ZT_LOG_DEBUG("start flags={}, acq={}", iStartFlags, iNumToAcquire);
  calc_payloadsize();
  if (dma_lock_check() == GC_ERR_BUSY) return GC_ERR_BUSY;
  std::memcpy(m_snapshot, m_props, sizeof m_props);
  // The engine never starts without a payload, and never writes past a buffer.
  if (!calc_payloadsize() || m_payloadSize == 0) {
    ZT_LOG_ERROR("payload size is 0: check OutputWidth, OutputHeight and OutputFormat");
    return GC_ERR_NOT_AVAILABLE;
  }
  for (const auto& [index, rec] : *m_buffers) {
    if (rec->size < m_payloadSize) {
      ZT_LOG_ERROR("buffer {} holds {} bytes, payload is {}: reannounce buffers", index, rec->size, m_payloadSize);
      return GC_ERR_BUFFER_TOO_SMALL;
    }
  }
  pio_buf_fmt fmt{};
  GC_ERROR result = m_desc->owner->set_cl_ctrl(&fmt);
  if (result == 0) {
    if (!m_ctx->pending) m_ctx->pending = new pending_ring();
    m_ctx->pending->reset(static_cast<int32_t>(m_buffers->size()));
    ZT_LOG_INFO("dma_start num={}, size={}", m_buffers->size(), m_payloadSize);
    const int s = dma_start(m_ctx);
    if (s != 0) {
      ZT_LOG_ERROR("dma_start: {}", s);
      result = s;
    } else {
      ZT_LOG_INFO("dma_start OK");
      m_vector->rearm();
      m_delivered.store(0);
      pcie_clear_cancel_stream(m_ctx->link.dev, m_ctx->link.channel);
      m_thread = std::thread([this, payload = m_payloadSize, vector = m_vector] {
        set_thread_name("playOfCtiDS");
        play_threader(payload, vector);
      });
      std::vector<void*> queued;
      {
        std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
        queued = m_vector->input;
      }
      for (void* b : queued) {
        if (capture_add_buf(m_ctx, static_cast<ds_buf_rec_t*>(b)->index, false) != 0) {
          result = GC_ERR_NOT_INITIALIZED;
          break;
        }
      }
    }
  }
  ZT_LOG_INFO("Set Geometry_1X_1Y");
  return result;
}
#else
bool CGentlDataStream::calc_payloadsize() {
  if (!m_ctx || !m_desc || !m_dev) return false;
  ds_device_ops& dev = *m_dev;
  int64_t width = 0, height = 0, format = 0, value = 0;
  const GC_ERROR sw = dev.genapi_get_integer(3, "Width", &width);
  ZT_LOG_INFO("start Width is {}, status: {}", width, sw);
  const GC_ERROR sh = dev.genapi_get_integer(3, "Height", &height);
  ZT_LOG_INFO("start Height is {}, status: {}", height, sh);
  if (dev.genapi_get_integer(3, "OffsetX", &value) == 0) m_offset_x = static_cast<uint64_t>(value);
  if (dev.genapi_get_integer(3, "OffsetY", &value) == 0) m_offset_y = static_cast<uint64_t>(value);
  const GC_ERROR sf = dev.genapi_get_integer(3, "PixelFormat", &format);
  ZT_LOG_INFO("start PixelFormat is 0x{:X}, status: {}", format, sf);
  if (sw != 0 || sh != 0 || sf != 0 || width < 0 || height < 0 || width > 0xFFFFFFFF || height > 0xFFFFFFFF) {
    ZT_LOG_ERROR("clac Geometry error");
    return false;
  }
  int64_t isp_switch = 0;
  const bool isp_read = dev.genapi_get_integer(2, "IspSwitch", &isp_switch) == 0;
  const bool isp_on = isp_read && isp_switch == 2;
  std::string geometry;
  const GC_ERROR sg = dev.genapi_get_string(3, "DeviceTapGeometry", geometry);
  uint32_t tap = 0;
  if (sg != 0) {
    ZT_LOG_ERROR("read DeviceTapGeometry failed: {}", sg);
  } else if (geometry == "Geometry_1X_1Y2") {
    tap = 4;
  } else if (geometry == "Geometry_1X_2YE") {
    tap = 65;
  }
  if (tap != 0 && isp_on) return false;
  m_tap = tap;
  m_props[p_tap] = tap;
  m_isp_mode = isp_read ? static_cast<uint32_t>(isp_switch) : 0;
  if (m_isp_mode == 2) {
    int64_t w = 0, h = 0;
    if (dev.genapi_get_integer(2, "IspOutWidth", &w) == 0 && dev.genapi_get_integer(2, "IspOutHeight", &h) == 0) {
      m_isp_width = static_cast<uint32_t>(w);
      m_output_height = static_cast<uint32_t>(h);
    }
  }
  m_width = static_cast<uint64_t>(width);
  m_height = static_cast<uint64_t>(height);
  uint64_t pfnc = cxp_to_pfnc(static_cast<uint64_t>(format));
  if (!check_standard_fmt(pfnc)) {
    ZT_LOG_ERROR("Unsupport format: {:#08X}", pfnc);
    pfnc = 0;
  }
  ZT_LOG_INFO("Check PFNC: ");
  const bool set_ok = dev.set_card_pixel_format(pfnc);
  uint32_t flag = 0;
  uint64_t size4 = 4;
  if (local_port_read(m_ctx, 0x2012, &flag, &size4) != 0) return false;
  if (flag == 0 || flag == 1) m_standard_format = flag;
  if (!set_ok) return false;
  const uint32_t zero = 0;
  if (local_port_write(m_ctx, 0x2013, &zero, &size4) != 0) return false;
  start_by_version();
  m_desc->width = static_cast<uint32_t>(m_width);
  m_desc->stream_buffer_height = m_props[p_buffer_height];
  const uint32_t e = ds_bits_per_pixel(pfnc, m_standard_format == 1);
  const uint64_t pixels = m_isp_mode == 2 ? m_isp_width : m_width;
  const uint64_t line_bits = static_cast<uint64_t>(e) * pixels;
  const uint64_t align_bits = static_cast<uint64_t>(m_align) * 8;
  uint64_t stride = ((line_bits + align_bits - 1) / align_bits) * align_bits / 8;
  int64_t bayer = 0;
  m_output_format = pfnc;
  if (dev.genapi_get_integer(2, "IspBayerEnable", &bayer) == 0 && bayer == 1) {
    if (e == 8)
      m_output_format = 0x02180015;
    else if (e >= 9 && e <= 16)
      m_output_format = 0x0230004B;
    stride *= 3;
  }
  if (stride > 0xFFFFFFFFu) stride = 0;
  m_stride = m_stride2 = static_cast<uint32_t>(stride);
  const uint64_t lines =
      (m_props[p_mode] != 1 && m_isp_mode == 2) ? m_output_height : m_props[p_buffer_height];
  m_payloadSize = stride * lines;
  ZT_LOG_INFO("start m_payloadSize={}, IspBayerEnable={}, m_isp_mode={}, strideByte={}, m_output_height={}, m_height={}",
              m_payloadSize, bayer, m_isp_mode, m_stride, m_output_height, m_height);
  m_desc->output_pixel_format = static_cast<uint32_t>(m_output_format);
  m_props[p_format] = static_cast<uint32_t>(m_output_format);
  return m_payloadSize != 0;
}

void CGentlDataStream::start_by_version() {
  ds_device_ops& dev = *m_dev;
  const ds_device_settings s = dev.stream_settings();
  m_props[p_mode] = 0;
  m_props[p_width] = static_cast<uint32_t>(m_width);
  m_props[p_frame_height] = m_props[p_buffer_height] = static_cast<uint32_t>(m_height);
  m_props[p_mode] = static_cast<uint32_t>(s.line_scan_enable);
  if (m_props[p_mode] == 1) {
    m_props[p_buffer_height] = static_cast<uint32_t>(s.line_scan_buffer_lines);
    ZT_LOG_INFO("LineMode: height={}", m_props[p_buffer_height]);
  } else if (s.frames_per_buffer <= 1) {
    m_props[p_buffer_height] = static_cast<uint32_t>(m_height);
    ZT_LOG_INFO("AreaMode: height={}", m_props[p_buffer_height]);
  } else {
    int64_t h = static_cast<int64_t>(m_height);
    if (dev.genapi_get_integer(2, "AreaScanBufferHeight", &h) == 0 && h < static_cast<int64_t>(m_height)) {
      ZT_LOG_WARNING("AreaScanBufferHeight({}) is smaller than height({})", h, m_height);
      h = static_cast<int64_t>(m_height);
    }
    dev.set_buffer_height(static_cast<int32_t>(h));
    m_props[p_buffer_height] = static_cast<uint32_t>(h);
    ZT_LOG_INFO("MultiFrameMode: height={}", h);
  }
  uint64_t size4 = 4;
  local_port_write(m_ctx, 0x2016, &m_props[p_mode], &size4);
  m_props[p_frame_height] = m_props[p_mode] == 1 ? 1 : static_cast<uint32_t>(m_height);
  local_port_write(m_ctx, 0x2060, &m_props[p_buffer_height], &size4);
}

#endif  // ZT_CAMERALINK

void CGentlDataStream::get_buf_fmt(pio_buf_fmt* fmt) const {
  fmt->width = static_cast<uint32_t>(m_width);
  fmt->lines = m_stride ? static_cast<uint32_t>(m_payloadSize / m_stride) : 0;
  fmt->stride = m_stride;
  fmt->stride2 = m_stride;
  switch (m_tap) {
    case 0: fmt->tap_geometry = 0; break;
    case 4: fmt->tap_geometry = 9; break;
    case 65: fmt->tap_geometry = 10; break;
    default:
      ZT_LOG_ERROR("Unknown SFNC_DeviceTapGeometry({})", m_tap);
      fmt->tap_geometry = 0;
  }
}

GC_ERROR CGentlDataStream::dma_lock_check() {
  if (std::memcmp(m_props, m_snapshot, sizeof m_props) != 0) {
    ZT_LOG_ERROR("stream properties changed, need reannounce buffer");
    return GC_ERR_BUSY;
  }
  return GC_ERR_SUCCESS;
}

#ifndef ZT_CAMERALINK
void CGentlDataStream::read_stream_ids(uint32_t& id1, uint32_t& id2, bool for_start) {
  ds_device_ops& dev = *m_dev;
  int64_t v = 0;
  if (dev.genapi_get_integer(3, "Image1StreamID", &v) == 0) {
    id1 = static_cast<uint32_t>(v);
    if (for_start) ZT_LOG_INFO("Set Image1StreamID By GenApi: {:#X}", id1);
    else ZT_LOG_INFO("Set Image1StreamID By GenApi: 0x{:04X}", id1);
    if (m_tap != 0) {
      if (dev.genapi_get_integer(3, "Image2StreamID", &v) == 0) {
        id2 = static_cast<uint32_t>(v);
        if (for_start) ZT_LOG_INFO("Set Image2StreamID By GenApi: {:x}", id2);
        else ZT_LOG_INFO("Set Image2StreamID By GenApi: 0x{:04X}", id2);
      } else if (!for_start) {
        id2 = id1 + 1;
        ZT_LOG_INFO("Get Image2StreamID Failed, Set {}", id2);
      }
    }
  } else if (dev.genapi_get_integer(3, "Img1StreamId", &v) == 0) {
    id1 = static_cast<uint32_t>(v);
    if (for_start) ZT_LOG_INFO("Set Img1StreamId By GenApi: {:#X}", id1);
    else ZT_LOG_INFO("Set Img1StreamId By GenApi: 0x{:04X}", id1);
    if (m_tap != 0) {
      if (dev.genapi_get_integer(3, "Img2StreamId", &v) == 0) {
        id2 = static_cast<uint32_t>(v);
        if (for_start) ZT_LOG_INFO("Set Img2StreamId By GenApi: {:#X}", id2);
        else ZT_LOG_INFO("Set Img2StreamId By GenApi: 0x{:04X}", id2);
      } else if (!for_start) {
        id2 = id1 + 1;
        ZT_LOG_INFO("Get Img2StreamId Failed, Set {}", id2);
      }
    }
  } else {
    ZT_LOG_INFO("Get Image1StreamID Failed, Set 0");
    dev.discovery_stream_ids(&id1, &id2);
  }
}

GC_ERROR CGentlDataStream::DSStartSetParam() {
  if (!m_ctx || !m_desc || !m_dev) return GC_ERR_NOT_INITIALIZED;
  ds_device_ops& dev = *m_dev;
  const ds_device_settings s = dev.stream_settings();
  dev.apply_trigger_delay_mode(s.trigger_delay_mode);
  ZT_LOG_INFO("delay_unit: {} (0:standard, 1:2ns)", s.trigger_delay_mode);
  uint32_t id1 = 0, id2 = 1;
  read_stream_ids(id1, id2, false);
  ZT_LOG_INFO("Last stream1_id = {}, stream2_id = {}", id1, id2);
  if (!calc_payloadsize()) return GC_ERR_NOT_AVAILABLE;
  _cxp_ds_argv argv;
  argv.ds_stream0_id = id1;
  argv.ds_stream1_id = id2;
  argv.ds_line_scan_ysize = 0;
  argv.xsize = static_cast<uint32_t>(m_width);
  argv.ysize = m_props[p_frame_height];
  argv.ddr_line_size = 0;
  argv.dma_line_size = m_stride;
  argv.dma_stride_size = m_stride;
  argv.tap_format = m_tap;
  pio_buf_fmt fmt{};
  const int rc = config_cxp_data_stream(m_ctx, &argv, &fmt);
  if (rc != 0) {
    ZT_LOG_ERROR("dma_set_param: {}", rc);
    return rc;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDataStream::DSStartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!m_open) {
    ZT_LOG_ERROR("can't start scquisition stream: not initialized.");
    return GC_ERR_ERROR;
  }
  if (is_capturing()) return GC_ERR_BUSY;
  if (!m_buffers || m_buffers->empty()) return GC_ERR_BUFFER_TOO_SMALL;
  if (!m_ctx || !m_ctx->link.dev || !m_desc || !m_dev) return GC_ERR_NOT_INITIALIZED;
  ZT_LOG_DEBUG("start flags={}, acq={}", iStartFlags, iNumToAcquire);
  if (DSStartSetParam() == GC_ERR_SUCCESS) {
    if (dma_lock_check() == GC_ERR_BUSY) return GC_ERR_BUSY;
    std::memcpy(m_snapshot, m_props, sizeof m_props);
  }
  ds_device_ops& dev = *m_dev;
  dev.apply_trigger_delay_mode(dev.stream_settings().trigger_delay_mode);
  uint32_t id1 = 0, id2 = 255;
  read_stream_ids(id1, id2, true);
  if (!calc_payloadsize()) return GC_ERR_NOT_AVAILABLE;
  // The engine must never write past a buffer: every buffer holds the payload.
  for (const auto& [index, rec] : *m_buffers) {
    if (rec->size < m_payloadSize) {
      ZT_LOG_ERROR("buffer {} holds {} bytes, payload is {}: reannounce buffers", index, rec->size, m_payloadSize);
      return GC_ERR_BUFFER_TOO_SMALL;
    }
  }
  ZT_LOG_DEBUG("stream1_id = {}, stream2_id = {}", id1, id2);
  _cxp_ds_argv argv;
  argv.ds_stream0_id = id1;
  argv.ds_stream1_id = id2;
  argv.ds_line_scan_ysize = m_props[p_frame_height];
  argv.xsize = static_cast<uint32_t>(m_width);
  argv.ysize = static_cast<uint32_t>(m_payloadSize / m_stride);
  argv.ddr_line_size = 0;
  argv.dma_line_size = m_stride;
  argv.dma_stride_size = m_stride;
  argv.tap_format = m_tap;
  pio_buf_fmt fmt{};
  GC_ERROR result = config_cxp_data_stream(m_ctx, &argv, &fmt);
  if (result != 0) {
    ZT_LOG_ERROR("dma_set_param: {}", result);
  } else {
    // The ring is set before the delivery thread can look at it.
    if (!m_ctx->pending) m_ctx->pending = new pending_ring();
    m_ctx->pending->reset(static_cast<int32_t>(m_buffers->size()));
    ZT_LOG_INFO("dma_start num={}, size={}", m_buffers->size(), m_payloadSize);
    const int s = dma_start(m_ctx);
    if (s != 0) {
      ZT_LOG_ERROR("dma_start: {}", s);
      result = s;
    } else {
      ZT_LOG_INFO("dma_start OK");
      m_vector->rearm();
      m_delivered.store(0);
      pcie_clear_cancel_stream(m_ctx->link.dev, m_ctx->link.channel);
      m_thread = std::thread([this, payload = m_payloadSize, vector = m_vector] {
        set_thread_name("playOfCtiDS");
        play_threader(payload, vector);
      });
      std::vector<void*> queued;
      {
        std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
        queued = m_vector->input;
      }
      for (void* b : queued) {
        if (capture_add_buf(m_ctx, static_cast<ds_buf_rec_t*>(b)->index, false) != 0) {
          result = GC_ERR_NOT_INITIALIZED;
          break;
        }
      }
    }
  }
  if (m_tap == 4)
    ZT_LOG_INFO("set Geometry_1X_1Y2");
  else if (m_tap == 65)
    ZT_LOG_INFO("Set Geometry_1X_2YE");
  else
    ZT_LOG_INFO("Set Geometry_1X_1Y");
  return result;
}

#endif  // ZT_CAMERALINK

void CGentlDataStream::stop_thread() {
  dma_stop(m_ctx);
  if (m_thread.joinable()) {
    pcie_cancel_stream(m_ctx->link.dev, m_ctx->link.channel);
    // A thread waiting inside complete() for the input list is not reached
    // by the channel cancel.
    m_vector->release_waiters();
    m_thread.join();
  }
}

GC_ERROR CGentlDataStream::DSStopAcquisition(ACQ_STOP_FLAGS) {
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!is_capturing()) return GC_ERR_BUSY;
  if (!m_vector) return GC_ERR_NOT_IMPLEMENTED;
  stop_thread();
  {
    std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
    m_vector->input_signal.Set();
    m_vector->output_signal.Set();
  }
  if (m_desc && m_dev) m_dev->genapi_call_command(2, "DevicePulseClear");
  return GC_ERR_SUCCESS;
}

// --- delivery thread ----------------------------------------------------------------

void CGentlDataStream::play_threader(uint64_t payload, std::shared_ptr<CIoVector> vector) {
  uint64_t n = 0;
  uint32_t lost = 0;
  for (;;) {
    uint32_t index = 0xFFFFFFFFu;
    const int rc = capture_get_buf(m_ctx, &index, wait_round_ms);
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
    ds_buf_rec_t* rec = it->second;
    rec->timestamp_ns.store(monotonic_ns(), std::memory_order_relaxed);
#ifndef ZT_CAMERALINK
    uint32_t word = 0;
    uint64_t size4 = 4;
    if (local_port_read(m_ctx, 0x2020, &word, &size4) == 0) lost = word & 0xFFFFFF;
#endif
    ++n;
    rec->frame_id.store(lost + n, std::memory_order_relaxed);
    rec->filled.store(std::min<uint64_t>(payload, rec->size), std::memory_order_relaxed);
    if (vector->complete(rec, no_timeout) != GC_ERR_SUCCESS) {
      // Stopping: the buffer stays in the input list and goes to the engine
      // with the next start; handing it back now would queue it twice.
      if (!vector->released()) capture_add_buf(m_ctx, index, false);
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
    std::shared_ptr<CIoVector> vector;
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
    std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
    return which == 1 ? m_vector->input.size() : m_vector->output.size();
  };
  switch (cmd) {
    case STREAM_INFO_ID: {
      std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
      return put_text(m_id.c_str(), type, buffer, size);
    }
    case STREAM_INFO_NUM_DELIVERED:
      return put_value<uint64_t>(INFO_DATATYPE_UINT64, m_delivered.load(), type, buffer, size);
    case STREAM_INFO_NUM_UNDERRUN:
      return put_value<uint64_t>(INFO_DATATYPE_UINT64, 0, type, buffer, size);
    case STREAM_INFO_NUM_ANNOUNCED:
      return put_value<size_t>(INFO_DATATYPE_SIZET, count(0), type, buffer, size);
    case STREAM_INFO_NUM_QUEUED:
      return put_value<size_t>(INFO_DATATYPE_SIZET, count(1), type, buffer, size);
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
      return put_value<size_t>(INFO_DATATYPE_SIZET, count(2), type, buffer, size);
    case STREAM_INFO_PAYLOAD_SIZE: {
      if (!buffer) return put_value<size_t>(INFO_DATATYPE_SIZET, 0, type, buffer, size);
      std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
      calc_payloadsize();
      const GC_ERROR rc = put_value<size_t>(INFO_DATATYPE_SIZET, m_payloadSize, type, buffer, size);
      if (rc != GC_ERR_SUCCESS) return rc;
      return m_payloadSize == 0 ? GC_ERR_INVALID_VALUE : GC_ERR_SUCCESS;
    }
    case STREAM_INFO_IS_GRABBING: {
      std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
      return put_value<bool8_t>(INFO_DATATYPE_BOOL8, is_capturing() ? 1 : 0, type, buffer, size);
    }
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
      return put_value<bool8_t>(INFO_DATATYPE_BOOL8, 1, type, buffer, size);
    case STREAM_INFO_TLTYPE:
      return put_text("CXP", type, buffer, size);
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
      return put_value<size_t>(INFO_DATATYPE_SIZET, 2, type, buffer, size);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR CGentlDataStream::DSGetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type,
                                           void* buffer, size_t* size) {
  if (!hBuffer) return GC_ERR_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> l(m_stream_mutex);
  if (!check_buf_handle(hBuffer)) return GC_ERR_INVALID_HANDLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  const auto* rec = static_cast<const ds_buf_rec_t*>(hBuffer);
  auto sizet = [&](uint64_t v) { return put_value<size_t>(INFO_DATATYPE_SIZET, static_cast<size_t>(v), type, buffer, size); };
  auto u64 = [&](uint64_t v) { return put_value<uint64_t>(INFO_DATATYPE_UINT64, v, type, buffer, size); };
  auto b8 = [&](bool v) { return put_value<bool8_t>(INFO_DATATYPE_BOOL8, v ? 1 : 0, type, buffer, size); };
  auto ptr = [&](void* v) { return put_value<void*>(INFO_DATATYPE_PTR, v, type, buffer, size); };
  switch (cmd) {
    case BUFFER_INFO_BASE: return ptr(rec->base);
    case BUFFER_INFO_SIZE: return sizet(rec->size);
    case BUFFER_INFO_SIZE_FILLED:
    case BUFFER_INFO_DATA_SIZE: return sizet(rec->filled.load(std::memory_order_relaxed));
    case BUFFER_INFO_USER_PTR: return ptr(rec->user);
    // Microseconds: the device states a time stamp frequency of 1 MHz.
    case BUFFER_INFO_TIMESTAMP: return u64(rec->timestamp_ns.load(std::memory_order_relaxed) / 1000);
    case BUFFER_INFO_TIMESTAMP_NS: return u64(rec->timestamp_ns.load(std::memory_order_relaxed));
    case BUFFER_INFO_NEW_DATA: return b8(rec->filled.load(std::memory_order_relaxed) != 0);
    case BUFFER_INFO_IMAGEPRESENT: return b8(true);
    case BUFFER_INFO_IS_QUEUED: {
      bool queued = false;
      if (m_vector) {
        std::lock_guard<std::recursive_mutex> v(m_vector->mutex);
        queued = m_vector->in_input(const_cast<ds_buf_rec_t*>(rec));
      }
      return b8(queued);
    }
    case BUFFER_INFO_IS_ACQUIRING:
    case BUFFER_INFO_IS_INCOMPLETE:
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: return b8(false);
    case BUFFER_INFO_TLTYPE: return put_text("CXP", type, buffer, size);
    case BUFFER_INFO_WIDTH: return sizet(m_width);
    case BUFFER_INFO_HEIGHT: return sizet(m_props[p_buffer_height]);
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET: {
      int64_t v = 0;
      const bool x = cmd == BUFFER_INFO_XOFFSET;
      if (m_desc && m_dev && m_dev->genapi_get_integer(3, x ? "OffsetX" : "OffsetY", &v) == 0)
        (x ? m_offset_x : m_offset_y) = static_cast<uint64_t>(v);
      return sizet(x ? m_offset_x : m_offset_y);
    }
    case BUFFER_INFO_XPADDING:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET: return sizet(0);
    case BUFFER_INFO_FRAMEID: return u64(rec->frame_id.load(std::memory_order_relaxed));
    case BUFFER_INFO_PAYLOADTYPE: return sizet(1);
    case BUFFER_INFO_PIXELFORMAT: return u64(m_output_format);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE: return u64(4);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
      // The lines the engine wrote at the last delivery.
      return sizet(m_stride ? rec->filled.load(std::memory_order_relaxed) / m_stride : 0);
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
