/*
 * Connects a capture to a render node inside a Qt Quick item. The setters run on the GUI thread,
 * store values and ask for a repaint; updatePaintNode then retains the newest frame, picks or
 * rebuilds the node and hands everything over. While the capture runs, one paint requests the
 * next, so no timer is needed.
 */
#include "ds_quickitem.h"

#include <QQuickWindow>

#include <algorithm>

#include "ds_frame_source.h"
#include "ds_render.h"

namespace zentrova {

DsQuickItem::DsQuickItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  // Makes clipRect() return the part visible in the viewport, to which updatePaintNode clamps the
  // corners.
  setFlag(ItemObservesViewport);
  connect(this, &DsQuickItem::verticesChanged, this, &QQuickItem::update);
  connect(this, &DsQuickItem::captureChanged, this, &QQuickItem::update);
  connect(this, &DsQuickItem::roiChanged, this, &QQuickItem::update);
}

QObject* DsQuickItem::capture() const { return m_capture.data(); }

void DsQuickItem::setCapture(QObject* o) {
  if (!o) {
    if (!m_capture) return;
    m_capture = nullptr;
    emit captureChanged();
    return;
  }
  auto* c = qobject_cast<ds_frame_source*>(o);
  // An object of another type is ignored and the present capture stays.
  if (!c) return;
  m_capture = c;
  // A start has to trigger the first repaint, since updatePaintNode keeps itself going only while
  // the capture runs.
  connect(c, &async_executor::runningChnaged, this, &QQuickItem::update);
  emit captureChanged();
}

void DsQuickItem::setVertices(const QList<QVector2D>& v) {
  // Compared component by component, so a NaN never counts as equal.
  const bool same = v.size() == m_vertices.size() &&
                    std::equal(v.begin(), v.end(), m_vertices.begin(),
                               [](const QVector2D& a, const QVector2D& b) { return a.x() == b.x() && a.y() == b.y(); });
  if (same) return;
  m_vertices = v;
  emit verticesChanged();
}

void DsQuickItem::setRoi(const QRectF& r) {
  m_roi = r;
  emit roiChanged();
}

void DsQuickItem::releaseResources() {
  // Only a flag is set, because the texture must be freed on the render thread.
  m_release = true;
  update();
}

QSGNode* DsQuickItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
  auto* node = static_cast<DSRenderNode*>(oldNode);
  if (node && m_release) node->releaseResources();
  m_release = false;

  ds_frame_source* capture = m_capture.data();
  const bool running = capture && capture->running();
  ds_buf* frame = running ? capture->retainLatest(0) : nullptr;
  if (!running) {
    // Removes the last picture after a stop. A node that never uploaded is already blank and is
    // kept, which avoids a rebuild at each paint.
    if (node && node->uploads() > 0) {
      delete node;
      node = nullptr;
    }
  } else if (frame && node && !node->match(frame)) {
    // The texture's size and shaders are fixed per node, and setNewFrame requires a matching
    // frame.
    delete node;
    node = nullptr;
  }
  if (!node) node = new DSRenderNode(window(), frame);

  const QRectF clip = clipRect();
  QList<QVector2D> corners = m_vertices;
  for (QVector2D& v : corners) {
    v.setX(std::clamp(v.x(), float(clip.left()), float(clip.left() + clip.width())));
    v.setY(std::clamp(v.y(), float(clip.top()), float(clip.top() + clip.height())));
  }
  node->setVertices(corners, float(width()), float(height()));
  node->setRoi(m_roi);
  // Passes the retain on to the node, which releases the frame now or later.
  if (frame) node->setNewFrame(capture, frame);
  node->prepare();
  // Asked for even when no frame was ready, or the display would stop at the first gap.
  if (running) update();
  m_frameCount.store(node->uploads(), std::memory_order_relaxed);
  return node;
}

}  // namespace zentrova
