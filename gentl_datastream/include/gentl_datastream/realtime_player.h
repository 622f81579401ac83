// Shows the newest acquired frame of a capture on a display item (QML RealtimePlayer): each tick
// posts it when it is newer than the frame posted last, so a frame is posted once at most.
// GUI thread only; the frames' release callbacks run on any thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace zentrova {

class ds_capture;
class DsQuickItem;

class RealtimePlayer : public QTimer {
  Q_OBJECT
  Q_PROPERTY(QObject* capture READ capture WRITE setCapture NOTIFY captureChanged)
  Q_PROPERTY(QObject* viewer READ viewer WRITE setViewer NOTIFY viewerChanged)
  Q_PROPERTY(qulonglong frameCount READ frameCount)

 public:
  explicit RealtimePlayer(QObject* parent = nullptr);

  QObject* capture() const;
  void setCapture(QObject* c);
  QObject* viewer() const;
  void setViewer(QObject* v);
  qulonglong frameCount() const { return isActive() ? m_frameCount : 0; }

 public slots:
  void start(int msec);
  void start();
  void stop();

 signals:
  void captureChanged();
  void viewerChanged();

 private slots:
  void update();
  void onAboutToStop();
  void forgetShown();

 private:
  // Guarded: a capture or item destroyed before the player leaves no dangling pointer.
  QPointer<ds_capture> m_capture;
  QPointer<DsQuickItem> m_viewer;
  quint64 m_frameCount = 0;  // frames posted since the last start
  bool m_shown = false;      // a frame of the capture's current run was posted
  quint64 m_shownSeq = 0;    // its sequence number
};

}  // namespace zentrova
