#include "gentl_datastream/ds_capture.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "async_model/async_timer.h"
#include "ds_buf_mgr.h"
#include "ds_clock.h"
#include "gentl_datastream/ds_info.h"
#include "gentl_datastream/pf_info.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {

namespace {

constexpr uint64_t k_error_register = 0x103F;
constexpr uint32_t k_max_buffers = 0x10000;
// A producer need not remember a kill that comes before the wait starts (between the loop's
// check and EventGetData), so no wait is endless: a cancel is seen within this time at worst.
constexpr uint64_t k_wait_ms = 200;

// Causes of a frame that is never published; each is logged once per run.
struct frame_format {
  uint32_t pixel_fmt, width, height, stride;
  uint64_t plsize;
  bool operator==(const frame_format&) const = default;
};

enum bad_frame : int {
  bad_info = 0,
  bad_format = 1,
  bad_size = 2
};

}  // namespace

ds_capture::ds_capture(const async_model::cti_ptr& cti, void* ds_handle, node_map_providers providers, QObject* parent)
    : async_executor(parent, "dscapture"),
      m_cti(cti),
      m_hds(ds_handle),
      m_providers(std::move(providers)),
      m_buf_mgr(std::make_unique<buf_mgr<ds_buf>>()) {
  connect(this, &ds_capture::privateCapturingChanged, this, &ds_capture::capturingChanged);
  connect(this, &ds_capture::privateTakenBufferCountChanged, this, &ds_capture::takenBufferCountChanged);
  connect(this, &ds_capture::privateIncompleteChanged, this, &ds_capture::incompleteChanged);
  connect(this, &ds_capture::privateFormatChanged, this, &ds_capture::onFormatChanged);
  m_buf_mgr->on_starving = [](uint64_t nready, size_t total) {
    // Consumers slower than the camera (a recorder on a busy machine) hold the ready buffers: the
    // camera's next frames are lost and counted, which the program itself did nothing wrong for.
    LOG_WARNING(app_logger(), "consumers hold {} of {} buffers: the camera's frames are lost until they let one go",
                nready, total);
  };
  m_buf_mgr->on_stop_waiting = [](int32_t held) {
    LOG_WARNING(app_logger(), "ds capture stop waits for {} frames held by consumers", held);
  };
}

ds_capture::~ds_capture() {
  stop();
  m_playback.clear();
}

void ds_capture::stop() {
  if (!running()) return;
  emit aboutToStop();
  async_executor::stop();
}

void ds_capture::setAllocMemory(bool on) {
  if (running()) return;
  m_alloc_memory = on;
  emit memoryConfigChanged();
}

void ds_capture::setKeepMemory(bool on) {
  if (running()) return;
  m_keep_memory = on;
  emit memoryConfigChanged();
}

void ds_capture::setKeepBufferCount(int n) {
  if (running() || n == m_keep_buffer_cnt) return;
  if (n != 0) {
    m_alloc_memory = true;
    m_keep_memory = true;
  }
  m_keep_buffer_cnt = n;
  emit memoryConfigChanged();
}

void ds_capture::setAnnounceBufferCount(int n) {
  if (running() || n == m_announce_buffer_cnt) return;
  m_announce_buffer_cnt = n;
  emit memoryConfigChanged();
}

bool ds_capture::prepare() {
  if (running()) return false;
  if (!m_providers.dev || !m_providers.ds || !m_providers.rdev) {
    LOG_ERROR(app_logger(), "ds capture prepare: a node map provider is missing");
    return false;
  }
  try {
    m_dev_map = m_providers.dev();
    m_rdev_map = m_providers.rdev();
    m_ds_map = m_providers.ds();
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "ds capture prepare: node map provider failed: {}", e.what());
    return false;
  }
  return true;
}

const ds_buf* ds_capture::retainLatest(uint64_t shown_seq) {
  const ds_buf* b = m_buf_mgr->retain_latest();
  if (b && shown_seq != 0 && b->seq <= shown_seq) {
    m_buf_mgr->release(b);
    return nullptr;
  }
  return b;
}

void ds_capture::release(const ds_buf* buf) { m_buf_mgr->release(buf); }

const ds_buf* ds_capture::retain(const ds_buf* previous, const checker_t& checker) {
  return m_buf_mgr->retain(previous, checker);
}

void ds_capture::wakeWaiters() { m_buf_mgr->wake_all(); }

void ds_capture::hold(const void* who, const std::atomic<uint64_t>* from) { m_buf_mgr->hold(who, from); }

void ds_capture::letGo(const void* who) { m_buf_mgr->let_go(who); }

const ds_buf* ds_capture::playback_retain(uint64_t seq) {
  const ds_buf* b = m_playback.retain(seq);
  if (!b) LOG_ERROR(app_logger(), "playback_retain by seq: seq({}) out of range", seq);
  return b;
}

const ds_buf* ds_capture::playback_retain(uint64_t time, uint64_t& seq) {
  const ds_buf* b = m_playback.retain(time, seq);
  if (!b) LOG_ERROR(app_logger(), "playback_retain by time: seq({}) out of range", seq);
  return b;
}

void ds_capture::playback_release(uint64_t seq) { m_playback.release(seq); }

playback_info ds_capture::playback_info() const { return m_playback.info(); }

size_t ds_capture::poolSize() const { return m_buf_mgr->size(); }

int32_t ds_capture::heldBuffers() const { return m_buf_mgr->using_count(); }

void ds_capture::onFormatChanged(qulonglong width, qulonglong height, QString fmt, qulonglong stride,
                                 qulonglong plsize) {
  m_width = width;
  m_height = height;
  m_format = fmt;
  m_stride = stride;
  m_plsize = plsize;
  emit formatChanged();
}

bool ds_capture::_cancel() {
  std::lock_guard lock(m_evt_mutex);
  if (!m_evt) return false;
  const GC_ERROR rc = m_cti->EventKill(m_evt);
  if (rc != GC_ERR_SUCCESS) {
    LOG_ERROR(app_logger(), "cancel capture failed {}", rc);
    return false;
  }
  return true;
}

void ds_capture::_clean() {
  m_width = m_height = m_stride = m_plsize = 0;
  m_format.clear();
  emit formatChanged();
}

bool ds_capture::load_ds_cfg(uint64_t& payload, uint32_t& n, std::string& why) {
  uint32_t w = 0, h = 0;
  std::string fmt;
  bool ok = false;
  if (m_rdev_map._IsInitialized()) {
    ok = load_width_height(m_dev_map, m_ds_map, m_rdev_map, w, h) && load_pixel_format(m_ds_map, m_rdev_map, fmt) &&
         load_pl_size(m_cti, m_hds, m_rdev_map, payload);
  } else {
    // A camera without a description (a Camera Link camera without GenCP, or one whose
    // description is still being read): nothing is copied into the stream module, the stream
    // says what one buffer holds and every frame says its own size and format.
    ok = load_stream_info(m_cti, m_hds, m_dev_map, m_ds_map, w, h, fmt, payload);
  }
  if (!ok) why = "the stream's size, pixel format or payload could not be read (see the log)";
  if (ok && payload == 0) {
    LOG_ERROR(app_logger(), "plsize is 0");
    why = "the stream gives a payload of 0 bytes";
    ok = false;
  }
  if (ok) {
    const int request = m_announce_buffer_cnt.load();
    n = buffer_count(request > 0 ? static_cast<uint32_t>(request) : 0, payload, k_max_buffers);
    if (n < min_buffer_count) {
      LOG_ERROR(app_logger(), "no enough physical memory");
      why = fmt::format("not enough memory for {} buffers of {} bytes", min_buffer_count, payload);
      ok = false;
    } else if (request > 0 && n < static_cast<uint32_t>(request)) {
      LOG_WARNING(app_logger(), "{} buffers asked, {} of {} bytes fit in the memory this process may map", request, n,
                  payload);
    }
  }
  if (!ok) {
    LOG_ERROR(app_logger(), "ds capture load cfg failed");
    return false;
  }
  LOG_INFO(app_logger(), "start ds capture w({}), h({}), fmt({}), plsize({}), nbuf({})", w, h, fmt, payload, n);
  return true;
}

bool ds_capture::start_acquisition(std::vector<undo_fn>& undo, uint64_t payload, uint32_t& n, std::string& why) {
  ds_require(undo.empty(), "dtors.empty()");
  // Reserved before anything is done, so that recording an undo step cannot fail after its step.
  undo.reserve(5);
  m_buf_mgr->prepare(n);
  // The producer's words for a call that failed.
  auto refused = [&](const char* call) {
    why = fmt::format("{} failed: {}", call, m_cti->GCGetLastError());
    LOG_ERROR(app_logger(), "{}", why);
    return false;
  };
  {
    std::lock_guard lock(m_evt_mutex);
    if (m_cti->GCRegisterEvent(m_hds, EVENT_NEW_BUFFER, &m_evt) != GC_ERR_SUCCESS) {
      m_evt = nullptr;
      return refused("registering the new-buffer event");
    }
  }
  undo.push_back([](ds_capture& c) {
    std::lock_guard lock(c.m_evt_mutex);
    c.m_cti->GCUnregisterEvent(c.m_hds, EVENT_NEW_BUFFER);
    c.m_evt = nullptr;
  });

  // Kept frames live in our own memory and stay valid after the stream stops.
  if (m_keep_buffer_cnt != 0 && !(m_keep_memory && m_alloc_memory)) {
    LOG_WARNING(app_logger(), "keeping {} frames needs own kept memory: turned on", m_keep_buffer_cnt.load());
    m_keep_memory = true;
    m_alloc_memory = true;
  }
  undo.push_back([](ds_capture& c) {
    for (size_t i = 0; i < c.m_buf_mgr->size(); ++i) {
      ds_buf& b = c.m_buf_mgr->at(i);
      if (!b.hdl) continue;
      const GC_ERROR rc = c.m_cti->DSRevokeBuffer(c.m_hds, b.hdl, nullptr, nullptr);
      if (rc != GC_ERR_SUCCESS) LOG_ERROR(app_logger(), "revoke buffer failed {}", rc);
      b.hdl = nullptr;
    }
  });
  const bool own = m_alloc_memory;
  if (own) m_memory.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    ds_buf& b = m_buf_mgr->at(i);
    b.base = nullptr;  // asked again at the buffer's first frame
    GC_ERROR rc;
    if (own) {
      m_memory[i].resize(payload);
      rc = m_cti->DSAnnounceBuffer(m_hds, m_memory[i].data(), static_cast<size_t>(payload), &b, &b.hdl);
    } else {
      rc = m_cti->DSAllocAndAnnounceBuffer(m_hds, static_cast<size_t>(payload), &b, &b.hdl);
    }
    if (rc != GC_ERR_SUCCESS) {
      b.hdl = nullptr;
      n = i;
      return refused(own ? "announcing a buffer" : "allocating and announcing a buffer");
    }
    b.plsize = payload;
  }
  undo.push_back([](ds_capture& c) { c.m_cti->DSFlushQueue(c.m_hds, ACQ_QUEUE_ALL_DISCARD); });
  for (uint32_t i = 0; i < n; ++i)
    if (m_cti->DSQueueBuffer(m_hds, m_buf_mgr->at(i).hdl) != GC_ERR_SUCCESS) return refused("queueing a buffer");
  if (m_cti->DSStartAcquisition(m_hds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
    return refused("starting the acquisition");
  undo.push_back([](ds_capture& c) { c.m_cti->DSStopAcquisition(c.m_hds, ACQ_STOP_FLAGS_KILL); });
  if (!m_rdev_map._IsInitialized())
    LOG_INFO(app_logger(), "the camera has no description: no AcquisitionStart sent to it");
  else if (exe_node(m_rdev_map, "AcquisitionStart"))
    undo.push_back([](ds_capture& c) { exe_node(c.m_rdev_map, "AcquisitionStop"); });
  else
    LOG_ERROR(app_logger(), "remote device AcquisitionStart failed");
  m_buf_mgr->start();
  undo.push_back([](ds_capture& c) { c.m_buf_mgr->stop(); });
  return true;
}

void ds_capture::stop_acquisition(std::vector<undo_fn>& undo) noexcept {
  while (!undo.empty()) {
    undo_fn f = undo.back();
    undo.pop_back();
    try {
      f(*this);
    } catch (const std::exception& e) {
      LOG_ERROR(app_logger(), "ds capture stop: a step failed: {}", e.what());
    }
  }
}

void ds_capture::read_error_register(uint32_t& value) {
  size_t size = sizeof(value);
  m_cti->GCReadPort(m_hds, k_error_register, &value, &size);
}

bool ds_capture::init_ds_buf(ds_buf& b, void* hbuffer, uint64_t seq, const pf_info*& cached) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  auto info = [&](BUFFER_INFO_CMD cmd, uint64_t& out) {
    size_t size = sizeof(out);
    out = 0;
    const GC_ERROR rc = m_cti->DSGetBufferInfo(m_hds, hbuffer, cmd, &type, &out, &size);
    return std::pair{rc, size};
  };
  // A frame whose information cannot be read is dropped; the producer's error text is asked
  // for only when the drop is logged (once per cause and run), not for every bad frame.
  auto unreadable = [&](const char* cmd) {
    if (first_drop(bad_info)) LOG_ERROR(app_logger(), "get {} failed: {}", cmd, m_cti->GCGetLastError());
    return false;
  };
  b.host_ts = now_ns();
  uint64_t v = 0;
  GC_ERROR rc = GC_ERR_SUCCESS;
  size_t size = 0;
  // The memory of an announced buffer does not move: its address is asked at the buffer's first
  // frame after the announce (which cleared it), not again for every frame.
  if (!b.base) {
    std::tie(rc, size) = info(BUFFER_INFO_BASE, v);
    if (rc < 0 || size != sizeof(void*)) return unreadable("BUFFER_INFO_BASE");
    b.base = reinterpret_cast<const uint8_t*>(v);
  }
  std::tie(rc, size) = info(BUFFER_INFO_TIMESTAMP_NS, v);
  if (rc == GC_ERR_SUCCESS && size == 8) {
    b.ts = v;
  } else {
    if (rc != GC_ERR_NOT_IMPLEMENTED)
      LOG_ERROR(app_logger(), "get BUFFER_INFO_TIMESTAMP_NS failed: {}", m_cti->GCGetLastError());
    b.ts = now_ns();
  }
  uint64_t ns = 0, fmt = 0;
  if (info(BUFFER_INFO_PIXELFORMAT_NAMESPACE, ns).first != GC_ERR_SUCCESS)
    return unreadable("BUFFER_INFO_PIXELFORMAT_NAMESPACE");
  if (info(BUFFER_INFO_PIXELFORMAT, fmt).first != GC_ERR_SUCCESS) return unreadable("BUFFER_INFO_PIXELFORMAT");
  if (ns != PIXELFORMAT_NAMESPACE_PFNC_32BIT) {
    if (first_drop(bad_info)) LOG_ERROR(app_logger(), "unsupported pixel format namespace: {}", ns);
    return false;
  }
  b.pixel_fmt = static_cast<uint32_t>(fmt);
  uint64_t w = 0, h = 0, pad = 0;
  if (info(BUFFER_INFO_WIDTH, w).first != GC_ERR_SUCCESS) return unreadable("BUFFER_INFO_WIDTH");
  if (info(BUFFER_INFO_HEIGHT, h).first != GC_ERR_SUCCESS) return unreadable("BUFFER_INFO_HEIGHT");
  rc = info(BUFFER_INFO_XPADDING, pad).first;
  if (rc == GC_ERR_NO_DATA) {  // the producer has no padding to tell: none
    pad = 0;
  } else if (rc != GC_ERR_SUCCESS) {
    return unreadable("BUFFER_INFO_XPADDING");
  }
  b.width = static_cast<uint32_t>(w);
  b.height = static_cast<uint32_t>(h);
  b.seq = seq;
  // A frame the camera ended early holds only its delivered lines; a producer that cannot tell
  // delivers whole frames.
  uint64_t incomplete = 0, lines = h;
  b.incomplete = info(BUFFER_INFO_IS_INCOMPLETE, incomplete).first == GC_ERR_SUCCESS && (incomplete & 0xff) != 0;
  if (b.incomplete && info(BUFFER_INFO_DELIVERED_IMAGEHEIGHT, lines).first != GC_ERR_SUCCESS) lines = h;
  b.lines = static_cast<uint32_t>(std::min<uint64_t>(lines, h));
  cached = find_pf_info(b.pixel_fmt, cached);
  if (!cached) {
    if (first_drop(bad_format))
      LOG_ERROR(app_logger(), "frame dropped: pixel format {} has no line pitch", pf_name_of(b.pixel_fmt));
    return false;
  }
  b.stride = static_cast<uint32_t>(cached->bytes_per_pixel * b.width + pad);
  if (static_cast<uint64_t>(b.stride) * b.height > b.plsize) {
    if (first_drop(bad_size))
      LOG_ERROR(app_logger(), "frame dropped: {}x{} with line pitch {} exceeds its buffer of {} bytes", b.width,
                b.height, b.stride, b.plsize);
    return false;
  }
  return true;
}

bool ds_capture::first_drop(int cause) {
  const uint32_t bit = 1u << cause;
  if (m_logged_causes & bit) return false;
  m_logged_causes |= bit;
  return true;
}

bool ds_capture::owns(const ds_buf* b, void* hbuffer) const {
  return hbuffer && m_buf_mgr->contains(b) && b->hdl == hbuffer;
}

void ds_capture::queue_buffer(ds_buf& b, void* self) {
  auto* c = static_cast<ds_capture*>(self);
  if (c->m_cti->DSQueueBuffer(c->m_hds, b.hdl) != GC_ERR_SUCCESS)
    LOG_ERROR(app_logger(), "ds queue buffer failed {}", c->m_cti->GCGetLastError());
}

QString ds_capture::error() const {
  std::lock_guard lock(m_error_mutex);
  return m_error;
}

void ds_capture::set_error(const std::string& text) {
  {
    std::lock_guard lock(m_error_mutex);
    const QString e = QString::fromStdString(text);
    if (e == m_error) return;
    m_error = e;
  }
  emit errorChanged();
}

int ds_capture::announceLimit() const {
  uint64_t payload = m_plsize;
  if (payload == 0) {
    // Asked quietly: a stream that cannot tell it now is no error of the panel's.
    size_t size = sizeof(size_t);
    size_t pl = 0;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    if (m_cti && m_cti->DSGetInfo(m_hds, STREAM_INFO_PAYLOAD_SIZE, &type, &pl, &size) == GC_ERR_SUCCESS) payload = pl;
  }
  if (payload == 0) return -1;
  // The frames kept from the last run give their memory back at the next start.
  const uint64_t room = std::min(available_memory(), mappable_bytes()) + heldMemory();
  return static_cast<int>(buffer_count(k_max_buffers, payload, k_max_buffers, room));
}

void ds_capture::set_taken(int n) {
  if (m_taken_buffer_cnt.exchange(n) != n) emit privateTakenBufferCountChanged();
}

void ds_capture::note_incomplete(const ds_buf& b) {
  const bool first = m_incomplete_count.fetch_add(1) == 0;
  const bool changed = m_delivered_lines.exchange(b.lines) != b.lines || m_full_lines.exchange(b.height) != b.height;
  if (first)
    LOG_WARNING(app_logger(), "incomplete frames: frame {} holds {} of {} lines (the camera ended it early)", b.seq,
                b.lines, b.height);
  if (first || changed) emit privateIncompleteChanged();
}

void ds_capture::free_unkept_memory() {
  uint64_t held = 0;
  for (size_t i = 0; i < m_memory.size(); ++i) {
    const uint8_t* base = m_memory[i].data();
    const bool kept =
        m_keep_memory && base && std::find(m_kept_bases.begin(), m_kept_bases.end(), base) != m_kept_bases.end();
    if (kept)
      held += m_memory[i].size();
    else
      std::vector<uint8_t>().swap(m_memory[i]);
  }
  if (held == 0) std::vector<std::vector<uint8_t>>().swap(m_memory);
  m_held_bytes = held;
}

namespace {

// Why a thread the capture needs could not be made, in words: the system's reason, and the
// address-space limit where that is what runs out (threads need room for their stacks).
std::string thread_refused(const char* what, const std::system_error& e) {
  std::string words = fmt::format("no thread could be started for {}: {}", what, e.code().message());
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    words += fmt::format(" (the address space this process may use, {} MiB by ulimit -v, is taken)",
                         static_cast<uint64_t>(as.rlim_cur) >> 20);
  return words;
}

}  // namespace

void ds_capture::_run() {
  LOG_INFO(app_logger(), "ds capture clear playback");
  set_error({});
  m_playback.clear();
  // The frames the last run kept go with the playback store: their memory is this run's to take.
  m_kept_bases.clear();
  std::vector<std::vector<uint8_t>>().swap(m_memory);
  m_held_bytes = 0;
  m_logged_causes = 0;
  m_incomplete_count = 0;
  if (m_delivered_lines.exchange(0) != 0 || m_full_lines.exchange(0) != 0) emit privateIncompleteChanged();
  uint64_t payload = 0;
  uint32_t n = 0;
  std::string why;
  if (!load_ds_cfg(payload, n, why)) {
    set_error(why);
    return;
  }
  // The count this run takes is told while its buffers are announced (many take long).
  set_taken(static_cast<int>(n));
  std::vector<undo_fn> undo;
  bool started = false;
  // Whatever ends a start early, a refusal or an exception, everything it did is undone, so that
  // the next start finds the stream as this one did.
  try {
    started = start_acquisition(undo, payload, n, why);
  } catch (const std::bad_alloc&) {
    why = fmt::format("not enough memory for {} buffers of {} bytes", n, payload);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!started) {
    LOG_ERROR(app_logger(), "start capture datastream failed: {}", why);
    stop_acquisition(undo);
    // Nothing of a failed start is kept for playback: its memory goes now, not at the next start.
    free_unkept_memory();
    set_taken(0);
    set_error(why);
    return;
  }
  // Whatever ends the run, a cancel, a failed wait or an exception, ends it the same way: the
  // stream stopped, every buffer revoked, the memory given back but for the frames kept.
  std::string ended;
  try {
    acquire(n);
  } catch (const std::bad_alloc&) {
    ended = "the capture ended: memory ran out while it acquired";
  } catch (const std::system_error& e) {
    // The statistics thread, made once the buffers are there: where the memory left holds no
    // thread, that is the run's end.
    ended = "the capture ended: " + thread_refused("the capture's statistics", e);
  } catch (const std::exception& e) {
    ended = std::string("the capture ended: ") + e.what();
  }
  if (!ended.empty()) LOG_ERROR(app_logger(), "{}", ended);
  if (m_capturing.exchange(false)) emit privateCapturingChanged();
  stop_acquisition(undo);
  free_unkept_memory();
  set_taken(0);
  if (!ended.empty()) set_error(ended);
}

void ds_capture::acquire(uint32_t n) {
  m_frame_count = 0;
  m_fps = 0;
  uint32_t discard = 0;
  read_error_register(discard);  // the register counts since its last read
  m_error_count = 0;
  uint64_t last_count = 0;
  async_timer timer("asyncTimer4DS", std::chrono::milliseconds(1000), false, [&] {
    const uint64_t count = m_frame_count.load();
    m_fps = count - last_count;
    last_count = count;
    uint32_t errors = 0;
    read_error_register(errors);
    m_error_count += errors;
  });
  timer.start();
  m_capturing = true;
  emit privateCapturingChanged();

  const uint32_t keep_request = static_cast<uint32_t>(m_keep_buffer_cnt.load());
  const uint32_t keep = keep_request + 2 < n ? keep_request : n - 2;
  EVENT_NEW_BUFFER_DATA data{};
  std::optional<frame_format> previous;
  const pf_info* cached = nullptr;
  while (!m_cancel) {
    size_t size = sizeof(data);
    const GC_ERROR rc = m_cti->EventGetData(m_evt, &data, &size, k_wait_ms);
    if (rc == GC_ERR_TIMEOUT) {
      // A consumer that held every buffer back may have let go of some since the last frame.
      m_buf_mgr->recycle(keep, &ds_capture::queue_buffer, this);
      continue;
    }
    if (rc < 0) {
      if (rc != GC_ERR_ABORT) {
        // The run ends here: said with the producer's words where the user looks, not only logged.
        const std::string words = m_cti->GCGetLastError();
        LOG_ERROR(app_logger(), "wait datastream failed {}", words);
        set_error(fmt::format("the capture ended: waiting for a frame failed: {}",
                              words.empty() ? fmt::format("error {}", static_cast<int>(rc)) : words));
      }
      break;
    }
    auto* b = static_cast<ds_buf*>(data.pUserPointer);
    if (!owns(b, data.BufferHandle)) {
      // Not one of ours: nothing to publish or hand back.
      if (first_drop(bad_info))
        LOG_ERROR(app_logger(), "new buffer event for an unknown buffer {}", fmt::ptr(data.BufferHandle));
      ++m_error_count;
      continue;
    }
    if (init_ds_buf(*b, data.BufferHandle, m_frame_count.load(), cached)) {
      if (b->incomplete) note_incomplete(*b);
      m_buf_mgr->publish(*b);
      // The format is kept by value: the previous frame's record may be this very buffer, refilled.
      const frame_format now{b->pixel_fmt, b->width, b->height, b->stride, b->plsize};
      if (!previous || *previous != now)
        emit privateFormatChanged(b->width, b->height, QString::fromLatin1(pf_name_of(b->pixel_fmt)), b->stride,
                                  b->plsize);
      previous = now;
    } else {
      // Never published: straight back to the producer so bad frames cannot starve the pool.
      ++m_error_count;
      queue_buffer(*b, this);
    }
    ++m_frame_count;
    m_buf_mgr->recycle(keep, &ds_capture::queue_buffer, this);
  }
  m_capturing = false;
  emit privateCapturingChanged();
  if (m_keep_buffer_cnt != 0) {
    auto ready = m_buf_mgr->ready_list();
    // The newest `keep` frames, consecutive: a frame a consumer still held at the last hand-back
    // stayed ready beside them, and a walking consumer keeps up to half the pool ready.
    if (ready.size() > keep) ready.erase(ready.begin(), ready.end() - static_cast<std::ptrdiff_t>(keep));
    for (const ds_buf* b : ready) m_kept_bases.push_back(b->base);
    m_playback.load(std::vector<const ds_buf*>(ready.begin(), ready.end()));
  }
  timer.stop();
}

}  // namespace zentrova
