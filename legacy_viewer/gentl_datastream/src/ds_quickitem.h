// DsQuickItem (QML GenTLDataStream 1.0): shows the live frames of one capture. At every scene-graph
// update it retains the newest frame, keeps or replaces its render node by the frame's format and
// hands the node the frame, the corners to draw and the part of the image to show.
//
// GUI thread: the properties. Render thread: updatePaintNode, with the GUI thread blocked.
#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QVector2D>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

class ds_frame_source;

class DsQuickItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* capture READ capture WRITE setCapture NOTIFY captureChanged)
  Q_PROPERTY(QList<QVector2D> vertices READ vertices WRITE setVertices NOTIFY verticesChanged)
  Q_PROPERTY(QRectF roi READ roi WRITE setRoi NOTIFY roiChanged)
  Q_PROPERTY(qulonglong frameCount READ frameCount)

 public:
  explicit DsQuickItem(QQuickItem* parent = nullptr);

  QObject* capture() const;
  void setCapture(QObject* o);
  QList<QVector2D> vertices() const { return m_vertices; }
  void setVertices(const QList<QVector2D>& v);
  QRectF roi() const { return m_roi; }
  void setRoi(const QRectF& r);
  qulonglong frameCount() const { return m_frameCount.load(std::memory_order_relaxed); }

 signals:
  void verticesChanged();
  void captureChanged();
  void roiChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
  // The window frees the graphics resources: the node frees its texture at the next paint.
  void releaseResources() override;

 private:
  QList<QVector2D> m_vertices;
  QPointer<ds_frame_source> m_capture;
  QRectF m_roi{0, 0, 1, 1};
  std::atomic<uint64_t> m_frameCount{0};
  bool m_release = false;
};

}  // namespace zentrova
