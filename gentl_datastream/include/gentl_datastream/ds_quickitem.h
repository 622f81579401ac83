// The Qt Quick item that shows a data stream's frames (QML DsQuickItem). Players post retained
// frames to it; its own worker converts them, the newest converted buffer waits for the next
// paint, and the paint hands the visible part (at a level fitting the texture limit) to its node.
//
// GUI thread: properties, post, clearFrame, clearForDestruct, destruction. Render thread:
// updatePaintNode (GUI thread blocked) and the node's frame release.
#pragma once

#include <QList>
#include <QQuickItem>
#include <QRectF>
#include <QVector2D>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "gentl_datastream/ds_buf.h"

namespace cv {
class Mat;
}

namespace zentrova {

class DsRenderPP;
class ds_ebuf;

class DsQuickItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QList<QVector2D> vertices READ vertices WRITE setVertices NOTIFY verticesChanged)
  Q_PROPERTY(QRectF roi READ roi WRITE setRoi NOTIFY roiChanged)
  Q_PROPERTY(qulonglong frameCount READ frameCount)
  Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
  Q_PROPERTY(bool autoZoom READ autoZoom WRITE setAutoZoom NOTIFY autoZoomChanged)
  Q_PROPERTY(double containerWidth READ containerWidth WRITE setContainerWidth NOTIFY containerWidthChanged)
  Q_PROPERTY(double containerHeight READ containerHeight WRITE setContainerHeight NOTIFY containerHeightChanged)
  Q_PROPERTY(bool fillBackground READ fillBackground WRITE setFillBackground NOTIFY fillBackgroundChanged)

 public:
  using release_fn = void (*)(void* ctx, const ds_buf* buf);

  explicit DsQuickItem(QQuickItem* parent = nullptr);
  ~DsQuickItem() override;

  QList<QVector2D> vertices() const { return m_vertices; }
  void setVertices(const QList<QVector2D>& v);
  QRectF roi() const { return m_roi; }
  void setRoi(const QRectF& r);
  qulonglong frameCount() const { return m_frameCount.load(); }
  double zoom() const { return m_zoom; }
  void setZoom(double z);
  bool autoZoom() const { return m_autoZoom; }
  void setAutoZoom(bool on);
  double containerWidth() const { return m_containerWidth; }
  void setContainerWidth(double w);
  double containerHeight() const { return m_containerHeight; }
  void setContainerHeight(double h);
  bool fillBackground() const { return m_fillBackground; }
  void setFillBackground(bool on);

  // Hands a retained frame to the converter; `release` gives it back exactly once.
  void post(const ds_buf* buf, release_fn release, void* ctx);
  // Converted buffers the item holds (waiting and shown): at most two.
  size_t heldBuffers() const;

  Q_INVOKABLE void clearFrame(double width = 0, double height = 0);
  Q_INVOKABLE void clearForDestruct();

 signals:
  void zoomChanged();
  void autoZoomChanged();
  void containerWidthChanged();
  void containerHeightChanged();
  void verticesChanged();
  void roiChanged();
  void fillBackgroundChanged();
  void shouldUpdate();

 protected:
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

 private slots:
  void onWindowChanged();
  void onPpdone();

 private:
  void fitZoom();
  bool invariantHolds() const;
  void waitRenderDone();
  // The node's release callback: the pixels are no longer needed (render thread).
  static void frameShown(void* ctx, cv::Mat& mat);

  bool m_fillBackground = false;
  bool m_autoZoom = true;
  double m_zoom = 1.0;
  double m_containerWidth = 1.0;
  double m_containerHeight = 1.0;
  std::atomic<int> m_texLimit{0};
  std::atomic<bool> m_native{false};  // frames drawn by the OpenGL render node
  QList<QVector2D> m_vertices;
  QRectF m_roi{0, 0, 1, 1};
  DsRenderPP* m_pp = nullptr;
  ds_ebuf* m_cached_buf = nullptr;
  ds_ebuf* m_staged_buf = nullptr;
  ds_ebuf* m_cbuf = nullptr;
  mutable std::mutex m_mtx;
  std::condition_variable m_cv;
  bool m_rendering = false;
  std::atomic<quint64> m_frameCount{0};
};

}  // namespace zentrova
