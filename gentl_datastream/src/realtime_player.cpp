#include "gentl_datastream/realtime_player.h"

#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_quickitem.h"

namespace zentrova {

namespace {

void release_live(void* ctx, const ds_buf* buf) { static_cast<ds_capture*>(ctx)->release(buf); }

}  // namespace

RealtimePlayer::RealtimePlayer(QObject* parent) : QTimer(parent) {
  setInterval(16);
  setSingleShot(false);
  connect(this, &QTimer::timeout, this, &RealtimePlayer::update);
}

QObject* RealtimePlayer::capture() const { return m_capture.data(); }
QObject* RealtimePlayer::viewer() const { return m_viewer.data(); }

void RealtimePlayer::setCapture(QObject* c) {
  auto* cap = qobject_cast<ds_capture*>(c);
  if (cap == m_capture) return;
  if (m_capture) {
    disconnect(m_capture, &ds_capture::aboutToStop, this, &RealtimePlayer::onAboutToStop);
    disconnect(m_capture, &ds_capture::capturingChanged, this, &RealtimePlayer::forgetShown);
    // The frames shown came from the capture being left; its stop waits for them, and a
    // capture destroyed right after being unbound (a producer unloaded) would wait for ever.
    onAboutToStop();
  }
  m_capture = cap;
  // Direct: the stop waits for its worker right after the signal, so the frames go back first.
  if (cap) connect(cap, &ds_capture::aboutToStop, this, &RealtimePlayer::onAboutToStop, Qt::DirectConnection);
  // A new run counts its frames from 0 again: what was shown of the last run says nothing.
  if (cap) connect(cap, &ds_capture::capturingChanged, this, &RealtimePlayer::forgetShown);
  forgetShown();
  emit captureChanged();
}

void RealtimePlayer::setViewer(QObject* v) {
  auto* item = qobject_cast<DsQuickItem*>(v);
  if (item == m_viewer) return;
  m_viewer = item;
  forgetShown();  // a new display has not shown anything yet
  emit viewerChanged();
}

void RealtimePlayer::start(int msec) {
  m_frameCount = 0;
  forgetShown();
  QTimer::start(msec);
}

void RealtimePlayer::start() {
  m_frameCount = 0;
  forgetShown();
  QTimer::start();
}

void RealtimePlayer::stop() {
  QTimer::stop();
  m_frameCount = 0;
  forgetShown();
}

void RealtimePlayer::forgetShown() {
  m_shown = false;
  m_shownSeq = 0;
}

void RealtimePlayer::onAboutToStop() {
  stop();
  if (m_viewer) m_viewer->clearFrame();
}

void RealtimePlayer::update() {
  if (!m_capture || !m_viewer) return;
  // Only a frame newer than the one shown: posting the shown one again would convert and draw
  // it again for nothing, at the tick rate rather than the stream's. The capture's bound 0
  // means "no bound", so the run's first frame (sequence 0) is caught here.
  const ds_buf* b = m_capture->retainLatest(m_shownSeq);
  if (!b) return;
  if (m_shown && b->seq == m_shownSeq) {
    m_capture->release(b);
    return;
  }
  m_shown = true;
  m_shownSeq = b->seq;
  m_viewer->post(b, &release_live, m_capture.data());
  ++m_frameCount;
}

}  // namespace zentrova
