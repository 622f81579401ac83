#include "ds_capture.h"

#include <algorithm>

#include "ds_buf.h"
#include "ds_buf_mgr.h"
#include "ds_info.h"
#include "legacy_log/viewer_logger.h"
#include "zt_cti_loader.h"

namespace zentrova {

namespace {
// A producer need not remember a kill that comes before the wait starts (between the loop's
// check and EventGetData), so no wait is endless: a cancel is seen within this time at worst.
constexpr uint64_t k_wait_ms = 200;

// A failure told cause first: "<cause> (<what>: <step>, <where>)". The producer's words name the
// place first ("device0 of card A: another program is acquiring ..."): what follows the last ": "
// is the cause; without words the call's code is.
QString cause_first(GC_ERROR rc, const QString& what, const QString& step) {
  const QString text = QString::fromStdString(zt_cti::last_error_text());
  if (text.isEmpty()) return QStringLiteral("error %1 (%2: %3)").arg(rc).arg(what, step);
  const qsizetype at = text.lastIndexOf(QStringLiteral(": "));
  if (at <= 0) return QStringLiteral("%1 (%2: %3)").arg(text, what, step);
  return QStringLiteral("%1 (%2: %3, %4)").arg(text.mid(at + 2), what, step, text.left(at));
}
}  // namespace

ds_capture::ds_capture(void* device, void* camera, void* stream, QObject* parent)
    : ds_frame_source(parent),
      m_device(device),
      m_camera(camera),
      m_stream(stream),
      m_mgr(std::make_unique<buf_mgr<ds_buf>>()) {
  connect(this, &ds_capture::privateCapturingChanged, this, &ds_capture::capturingChanged);
  // The worker sets `failure`: bindings hear of it on this object's thread only.
  connect(this, &ds_capture::privateFailureChanged, this, &ds_capture::failureChanged);
}

ds_capture::~ds_capture() {
  // Consumers among the children (the saver) first: they use the buffer
  // manager, which goes with this object before QObject deletes them.
  for (auto* child : findChildren<async_executor*>(Qt::FindDirectChildrenOnly)) child->stop();
  // Our own _cancel must wake the body while this part of the object exists.
  stop();
}

bool ds_capture::prepare(uint32_t nbuf) {
  if (running()) return false;
  std::lock_guard lock(m_mutex);
  m_nbuf = nbuf;
  return true;
}

QString ds_capture::format() {
  std::lock_guard lock(m_mutex);
  return QString::fromUtf8(m_format.data(), static_cast<qsizetype>(m_format.size()));
}

uint32_t ds_capture::nbuf() {
  std::lock_guard lock(m_mutex);
  return m_nbuf;
}

QString ds_capture::failure() const {
  std::lock_guard lock(m_failureMutex);
  return m_failure;
}

void ds_capture::setFailure(const QString& text) {
  {
    std::lock_guard lock(m_failureMutex);
    if (m_failure == text) return;
    m_failure = text;
  }
  emit privateFailureChanged();
}

void ds_capture::failStep(int32_t rc, const QString& step) {
  const QString told = cause_first(rc, QStringLiteral("cannot start the capture"), step);
  LOG_ERROR(vlog(), "start capture datastream failed: {}", told.toStdString());
  setFailure(told);
}

void ds_capture::setAllocMemory(bool on) {
  m_allocMemory.store(on);
  emit memoryConfigChanged();
}

void ds_capture::setKeepMemory(bool on) {
  m_keepMemory.store(on);
  emit memoryConfigChanged();
}

ds_buf* ds_capture::retain(ds_buf* prev, const checker_t& checker) { return m_mgr->retain(prev, checker); }

ds_buf* ds_capture::retainLatest(uint64_t bound) {
  ds_buf* p = m_mgr->retainLatest();
  if (p && bound && p->seq <= bound) {
    m_mgr->release(p);
    return nullptr;
  }
  return p;
}

void ds_capture::release(ds_buf* p) { m_mgr->release(p); }
void ds_capture::wakeWaiters() { m_mgr->wakeWaiters(); }
uint32_t ds_capture::retainedFrames() { return m_mgr->nusing(); }

void ds_capture::stop_acquisition(ds_capture* c, const dtors_t& dtors) {
  for (auto it = dtors.rbegin(); it != dtors.rend(); ++it) (*it)(c);
}

bool ds_capture::_cancel() {
  std::lock_guard lock(m_mutex);
  m_cancelled.store(true);
  if (!m_evt) return false;
  if (const GC_ERROR rc = zt_cti::EventKill(m_evt); rc < 0) {
    LOG_ERROR(vlog(), "cancel capture failed {}", rc);
    return false;
  }
  return true;
}

void ds_capture::_clean() { m_cancelled.store(false); }

bool ds_capture::load_cfg_ds(uint32_t nbuf) { return load_cfg_from(nbuf, true); }
bool ds_capture::load_cfg(uint32_t nbuf) { return load_cfg_from(nbuf, false); }

bool ds_capture::load_cfg_from(uint32_t requested, bool from_stream) {
  std::lock_guard lock(m_mutex);
  int32_t w = 0, h = 0;
  const bool sized = from_stream ? get_width_ds(m_stream, &w, &h) : get_width(m_device, m_camera, &w, &h);
  m_width.store(w);
  m_height.store(h);
  m_cfgFailure = QStringLiteral("the image size cannot be read");
  if (!sized) return false;
  m_stride.store(0);
  std::string fmt;
  m_cfgFailure = QStringLiteral("the pixel format cannot be read");
  if (!(from_stream ? get_output_format(m_stream, &fmt) : get_pixel_format(m_device, m_camera, &fmt))) return false;
  m_format = fmt;
  uint32_t pl = 0;
  m_cfgFailure = QStringLiteral("the payload size cannot be read");
  if (!get_payload_size(m_stream, &pl)) return false;
  m_plsize.store(pl);
  m_nbuf = buffer_count(requested, pl);
  // The buffer manager needs three buffers: 2 is refused here as well, with its own line.
  // The count asked for, had memory no limit (the payload times 1024 holds the largest count).
  const uint32_t asked = buffer_count(requested, pl, 32, uint64_t{pl} * 1024);
  m_cfgFailure =
      asked < 3 ? QStringLiteral("%1 buffers asked for; the capture needs 3").arg(asked)
                : QStringLiteral("free memory holds %1 buffers of %2 bytes; the capture needs 3").arg(m_nbuf).arg(pl);
  if (!buffer_count_usable(m_nbuf)) return false;
  m_cfgFailure.clear();
  LOG_INFO(vlog(), "start ds capture w({}), h({}), fmt({}), plsize({}), nbuf({})", w, h, m_format, pl, m_nbuf);
  return true;
}

bool ds_capture::init_ds_buf(ds_buf* p, void* hdl, uint32_t index) {
  ZT_REQUIRE(p->hdl == hdl);
  INFO_DATATYPE type = 0;
  size_t size = 0;
  // The memory of an announced buffer does not move: its address is asked at the buffer's first
  // delivery after the announce (which cleared it), not again for every frame.
  if (!p->base) {
    void* base = nullptr;
    size = sizeof base;
    if (zt_cti::DSGetBufferInfo(m_stream, hdl, BUFFER_INFO_BASE, &type, &base, &size) < 0 || size != 8) return false;
    p->base = base;
  }
  uint64_t ts = 0;
  size = sizeof ts;
  if (zt_cti::DSGetBufferInfo(m_stream, hdl, BUFFER_INFO_TIMESTAMP, &type, &ts, &size) < 0 || size != 8) return false;
  p->timestamp = ts;
  p->seq = index;
  // A frame the camera ended early holds only its delivered lines. A producer that cannot tell
  // (the calls not implemented) delivers whole frames.
  bool8_t incomplete = 0;
  size = sizeof incomplete;
  p->incomplete =
      zt_cti::DSGetBufferInfo(m_stream, hdl, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size) == 0 && incomplete;
  size_t lines = p->height;
  size = sizeof lines;
  if (p->incomplete &&
      zt_cti::DSGetBufferInfo(m_stream, hdl, BUFFER_INFO_DELIVERED_IMAGEHEIGHT, &type, &lines, &size) != 0)
    lines = p->height;
  p->lines = static_cast<uint32_t>(std::min<size_t>(lines, p->height));
  if (p->incomplete) {
    if (m_incompleteFrames.fetch_add(1) == 0)
      LOG_WARNING(vlog(), "incomplete frames: frame {} holds {} of {} lines (the camera ended it early)", index,
                  p->lines, p->height);
    m_deliveredLines.store(p->lines);
  }
  return true;
}

void ds_capture::undo_unregister(ds_capture* c) {
  std::lock_guard lock(c->m_mutex);
  zt_cti::GCUnregisterEvent(c->m_stream, EVENT_NEW_BUFFER);
  c->m_evt = nullptr;
}

void ds_capture::undo_revoke(ds_capture* c) {
  for (uint32_t i = 0; i < c->m_nbuf; ++i) {
    ds_buf& r = c->m_mgr->at(i);
    zt_cti::DSRevokeBuffer(c->m_stream, r.hdl, nullptr, nullptr);
    r.hdl = nullptr;
  }
  if (c->m_allocMemory.load() && !c->m_keepMemory.load()) c->m_memory = {};
}

void ds_capture::undo_flush(ds_capture* c) { zt_cti::DSFlushQueue(c->m_stream, ACQ_QUEUE_ALL_DISCARD); }
void ds_capture::undo_stop_acquisition(ds_capture* c) {
  zt_cti::DSStopAcquisition(c->m_stream, ACQ_STOP_FLAGS_DEFAULT);
}
void ds_capture::undo_unlock_params(ds_capture* c) { zt_cti::zt_genapi_set_integer(c->m_camera, "TLParamsLocked", 0); }
void ds_capture::undo_acquisition_stop(ds_capture* c) {
  zt_cti::zt_genapi_call_command(c->m_camera, "AcquisitionStop");
}
void ds_capture::undo_mgr_stop(ds_capture* c) { c->m_mgr->stop(); }

bool ds_capture::start_acquisition(dtors_t& dtors) {
  ZT_REQUIRE(dtors.empty());
  m_mgr->prepare(m_nbuf);
  {
    std::lock_guard lock(m_mutex);
    if (const GC_ERROR rc = zt_cti::GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_evt); rc < 0) {
      ZT_REQUIRE(!m_evt);
      failStep(rc, QStringLiteral("registering the new-buffer event"));
      return false;
    }
  }
  dtors.push_back(&undo_unregister);
  dtors.push_back(&undo_revoke);
  const bool own = m_allocMemory.load();
  if (own) m_memory.resize(m_nbuf);
  const uint32_t pl = m_plsize.load();
  const std::string fmt = m_format;
  for (uint32_t i = 0; i < m_nbuf; ++i) {
    ds_buf& r = m_mgr->at(i);
    r.base = nullptr;  // asked again at the buffer's first delivery
    GC_ERROR rc;
    if (own) {
      m_memory[i].resize(pl);
      rc = zt_cti::DSAnnounceBuffer(m_stream, m_memory[i].data(), pl, &r, &r.hdl);
    } else {
      rc = zt_cti::DSAllocAndAnnounceBuffer(m_stream, pl, &r, &r.hdl);
    }
    if (rc < 0) {
      r.hdl = nullptr;
      failStep(rc, QStringLiteral("announcing buffer %1 of %2").arg(i + 1).arg(m_nbuf));
      std::lock_guard lock(m_mutex);
      m_nbuf = i;  // revoke exactly the buffers announced so far
      return false;
    }
    r.format = fmt;
    r.width = static_cast<uint32_t>(m_width.load());
    r.height = static_cast<uint32_t>(m_height.load());
    r.plsize = pl;
    r.reserved = 0;
  }
  dtors.push_back(&undo_flush);
  for (uint32_t i = 0; i < m_nbuf; ++i) {
    if (const GC_ERROR rc = zt_cti::DSQueueBuffer(m_stream, m_mgr->at(i).hdl); rc < 0) {
      failStep(rc, QStringLiteral("queueing buffer %1 of %2").arg(i + 1).arg(m_nbuf));
      return false;
    }
  }
  if (const GC_ERROR rc = zt_cti::DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE); rc < 0) {
    failStep(rc, QStringLiteral("starting the acquisition"));
    return false;
  }
  dtors.push_back(&undo_stop_acquisition);
  if (const GC_ERROR rc = zt_cti::zt_genapi_set_integer(m_camera, "TLParamsLocked", 1); rc < 0)
    LOG_WARNING(vlog(), "set TLParamsLocked of camera failed: {}", rc);
  else
    dtors.push_back(&undo_unlock_params);
  zt_cti::zt_genapi_call_command(m_camera, "AcquisitionStart");
  dtors.push_back(&undo_acquisition_stop);
  m_mgr->start();
  dtors.push_back(&undo_mgr_stop);
  return true;
}

void ds_capture::reset_config() {
  std::lock_guard lock(m_mutex);
  m_width.store(0);
  m_height.store(0);
  m_stride.store(0);
  m_plsize.store(0);
  m_nbuf = 0;
  m_format.clear();
}

void ds_capture::_run() {
  setFailure({});
  uint32_t requested = nbuf();
  if (!load_cfg_ds(requested) && !load_cfg(requested)) {
    LOG_ERROR(vlog(), "ds capture load cfg failed");
    // The camera's features were the last source tried: their reason is the one told.
    setFailure(QStringLiteral("%1 (cannot start the capture: reading the stream's settings)").arg(m_cfgFailure));
    return;
  }
  // A cancel that came before anything was started: start nothing.
  if (cancelled()) {
    reset_config();
    return;
  }
  dtors_t dtors;
  if (start_acquisition(dtors)) {
    m_frameCount.store(0);
    m_incompleteFrames.store(0);
    m_deliveredLines.store(0);
    m_capturing.store(true);
    emit privateCapturingChanged();
    void* evt = m_evt;  // set before the loop, cleared only by the undo steps
    while (!cancelled()) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t size = sizeof data;
      const GC_ERROR rc = zt_cti::EventGetData(evt, &data, &size, k_wait_ms);
      if (rc == GC_ERR_TIMEOUT) continue;
      if (rc < 0) {
        if (rc != GC_ERR_ABORT) {
          LOG_ERROR(vlog(), "wait datastream failed {}", rc);
          setFailure(cause_first(rc, QStringLiteral("the capture stopped"), QStringLiteral("waiting for a frame")));
        }
        break;
      }
      auto* p = static_cast<ds_buf*>(data.pUserPointer);
      if (init_ds_buf(p, data.BufferHandle, static_cast<uint32_t>(m_frameCount.load()))) {
        ZT_REQUIRE(p->hdl == data.BufferHandle);
        m_mgr->deliver(p);
      } else if (const GC_ERROR qrc = zt_cti::DSQueueBuffer(m_stream, data.BufferHandle); qrc < 0) {
        // Never delivered: straight back to the producer, or unreadable frames empty the pool.
        LOG_ERROR(vlog(), "ds queue buffer failed {}", qrc);
      }
      m_frameCount.fetch_add(1);
      m_mgr->recycle(
          [](ds_buf& r, ds_capture* c) {
            if (const GC_ERROR rc = zt_cti::DSQueueBuffer(c->m_stream, r.hdl); rc < 0)
              LOG_ERROR(vlog(), "ds queue buffer failed {}", rc);
          },
          this);
    }
    m_capturing.store(false);
    emit privateCapturingChanged();
  }
  stop_acquisition(this, dtors);
  reset_config();
}

}  // namespace zentrova
