// Replays the frames a stopped capture kept on a display item (QML PlaybackPlayer): one chosen
// frame, or all of them at their recorded pace. GUI thread only; the frames' release callbacks
// run on any thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <optional>

#include "gentl_datastream/ds_playback_mgr.h"

namespace zentrova {

// Forward declarations are enough for the QPointer members, but turning either class into a
// QObject* needs its full definition, so capture() and viewer() are not defined inline here.
class ds_capture;
class DsQuickItem;

class PlaybackPlayer : public QTimer {
  Q_OBJECT
  Q_PROPERTY(QObject* capture READ capture WRITE setCapture NOTIFY captureChanged)
  Q_PROPERTY(QObject* viewer READ viewer WRITE setViewer NOTIFY viewerChanged)
  Q_PROPERTY(int frameCount READ frameCount NOTIFY playbackInfoChanged)
  Q_PROPERTY(qulonglong duration READ duration NOTIFY playbackInfoChanged)
  Q_PROPERTY(qulonglong fps READ fps NOTIFY playbackInfoChanged)
  Q_PROPERTY(qulonglong currentFrameTime READ currentFrameTime NOTIFY currentFrameChanged)
  Q_PROPERTY(int currentFrameSeq READ currentFrameSeq WRITE setCurrentFrameSeq NOTIFY currentFrameChanged)
  Q_PROPERTY(bool canPlayback READ canPlayback NOTIFY playbackInfoChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  explicit PlaybackPlayer(QObject* parent = nullptr);

  QObject* capture() const;
  void setCapture(QObject* c);
  QObject* viewer() const;
  void setViewer(QObject* v);
  // Narrowed from 64 bits to int; without info it reads 0, the same as for an empty set.
  int frameCount() const { return m_info ? static_cast<int>(m_info->count) : 0; }
  qulonglong duration() const { return m_info ? m_info->duration : 0; }
  qulonglong fps() const { return m_info ? m_info->fps : 0; }
  // Offset from the first kept frame: with first_ts 1000 and m_currentTs 1400 it gives 400. The
  // subtraction is unsigned, so while m_info is set m_currentTs must not be below first_ts, or the
  // result wraps to a huge number.
  qulonglong currentFrameTime() const { return m_info ? m_currentTs - m_info->first_ts : 0; }
  int currentFrameSeq() const { return static_cast<int>(m_currentSeq); }
  void setCurrentFrameSeq(int seq);
  bool canPlayback() const { return m_info && m_info->count != 0; }
  bool running() const { return m_running; }

  // Hides the non-virtual QTimer::start, so a call through a QTimer pointer bypasses this one; the
  // same holds for stop().
  Q_INVOKABLE void start(int msec = 0);
  Q_INVOKABLE void stop();

 signals:
  void captureChanged();
  void viewerChanged();
  void playbackInfoChanged();
  void currentFrameChanged();
  void runningChanged();

 private slots:
  void update();
  void updatePlaybackInfo();

 private:
  void showFrame(int64_t position);
  void endPlayback();
  void dropInfo();

  // QPointer turns null when its object is destroyed, so test both before each use.
  QPointer<ds_capture> m_capture;
  QPointer<DsQuickItem> m_viewer;
  // Separate from QTimer::isActive(); running() reports this flag, not the timer's state.
  bool m_running = false;
  // While empty, the getters that read it return 0 and canPlayback() is false.
  std::optional<playback_info> m_info;
  int64_t m_startTime = 0;
  uint64_t m_startFrameTs = 0;
  uint64_t m_currentSeq = 0;
  uint64_t m_currentTs = 0;
};

}  // namespace zentrova
