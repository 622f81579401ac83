/*
 * Replays the frames of a stopped ds_capture in a DsQuickItem, paced by their own timestamps. When
 * the capture stops, its playback info is read and the first frame shown; timer ticks then turn
 * elapsed time into a recorded time and fetch the frame for it. Each retained frame is either
 * posted to the viewer with release_kept or released here. A set m_info means there is something
 * to replay, and it is dropped when the capture runs again.
 */
#include "gentl_datastream/playback_player.h"

#include <chrono>

#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_quickitem.h"

namespace zentrova {

namespace {

// The context is the capture the frame came from, so the frame returns there even if the player
// has since been given another.
void release_kept(void* ctx, const ds_buf* buf) { static_cast<ds_capture*>(ctx)->playback_release(buf->seq); }

// Pace from a monotonic clock: a wall-clock step must not jump or freeze a replay.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PlaybackPlayer::PlaybackPlayer(QObject* parent) : QTimer(parent) {
  setInterval(16);
  setSingleShot(false);
  connect(this, &QTimer::timeout, this, &PlaybackPlayer::update);
}

QObject* PlaybackPlayer::capture() const { return m_capture.data(); }
QObject* PlaybackPlayer::viewer() const { return m_viewer.data(); }

void PlaybackPlayer::setCapture(QObject* c) {
  auto* cap = qobject_cast<ds_capture*>(c);
  if (cap == m_capture) return;
  if (m_capture) disconnect(m_capture, &async_executor::runningChnaged, this, &PlaybackPlayer::updatePlaybackInfo);
  // Must come before the pointer changes, so the viewer lets go of the old capture's frames first.
  dropInfo();
  m_capture = cap;
  if (cap) connect(cap, &async_executor::runningChnaged, this, &PlaybackPlayer::updatePlaybackInfo);
  emit captureChanged();
  if (m_capture) updatePlaybackInfo();
}

void PlaybackPlayer::setViewer(QObject* v) {
  m_viewer = qobject_cast<DsQuickItem*>(v);
  emit viewerChanged();
  if (m_viewer && m_info) showFrame(static_cast<int64_t>(m_currentSeq));
}

void PlaybackPlayer::setCurrentFrameSeq(int seq) {
  if (m_info) showFrame(seq);
}

// If the capture has no frame for the position, the current frame and its timestamp stay as they
// were.
void PlaybackPlayer::showFrame(int64_t position) {
  if (!m_capture || position < 0) return;
  const ds_buf* b = m_capture->playback_retain(static_cast<uint64_t>(position));
  if (!b) return;
  m_currentSeq = static_cast<uint64_t>(position);
  m_currentTs = b->ts;
  emit currentFrameChanged();
  if (m_viewer)
    m_viewer->post(b, &release_kept, m_capture.data());
  else
    m_capture->playback_release(b->seq);
}

// Handles both directions of the running signal: a stop with frames loads them, while a start or
// an empty result drops the info.
void PlaybackPlayer::updatePlaybackInfo() {
  if (!m_capture) return;
  if (!m_capture->running()) {
    const playback_info info = m_capture->playback_info();
    if (info.count != 0) {
      m_info = info;
      emit playbackInfoChanged();
      showFrame(0);
      return;
    }
  }
  dropInfo();
}

// Returns early when already stopped, so runningChanged is not emitted again.
void PlaybackPlayer::endPlayback() {
  if (!m_running && !isActive()) return;
  QTimer::stop();
  m_running = false;
  emit runningChanged();
}

void PlaybackPlayer::dropInfo() {
  if (!m_info) return;
  m_info.reset();
  emit playbackInfoChanged();
  // A playback going on when its frames go away ends here, not on a tick without them.
  endPlayback();
  // The kept frames go back now: a starting capture waits for all of them before it runs.
  if (m_viewer) m_viewer->clearFrame();
}

// Without a positive msec the timer keeps its present interval, 16 ms unless changed.
void PlaybackPlayer::start(int msec) {
  if (!m_info) return;
  if (msec > 0)
    QTimer::start(msec);
  else
    QTimer::start();
  m_startTime = now_ns();
  // Starting on the last frame rewinds. This has to precede the reading of m_currentTs below,
  // because showFrame changes it.
  if (m_currentSeq + 1 >= m_info->count) showFrame(0);
  m_running = true;
  m_startFrameTs = m_currentTs;
  emit runningChanged();
}

void PlaybackPlayer::stop() {
  if (!m_info) return;
  QTimer::stop();
  m_running = false;
  emit runningChanged();
}

void PlaybackPlayer::update() {
  if (!m_info) {
    endPlayback();
    return;
  }
  if (!m_capture || !m_viewer) return;
  if (m_currentSeq + 1 >= m_info->count) endPlayback();
  // The recorded time that corresponds to the wall time elapsed since the start.
  const uint64_t t = static_cast<uint64_t>(now_ns() - m_startTime) + m_startFrameTs;
  // If playback began at a frame stamped 5,000,000 and 40 ms have passed, t is 45,000,000.
  uint64_t position = m_currentSeq;
  const ds_buf* b = m_capture->playback_retain(t, position);
  if (!b) return;
  // Ticks can come faster than recorded frames; the repeated frame is given back instead of posted
  // again.
  if (b->ts == m_currentTs) {
    m_capture->playback_release(b->seq);
    return;
  }
  m_currentTs = b->ts;
  m_currentSeq = position;
  emit currentFrameChanged();
  m_viewer->post(b, &release_kept, m_capture.data());
}

}  // namespace zentrova
