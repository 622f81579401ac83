/*
 * Shows posted frames as a Qt Quick item, either through an OpenGL render node or through a
 * converted texture copy. A posted frame goes to m_pp; when that reports it done, onPpdone parks
 * the result in m_cached_buf and asks for a repaint, and updatePaintNode moves it to m_cbuf and
 * draws it. m_rendering, guarded by m_mtx, stays set until frameShown, and m_cbuf may be released
 * from outside a paint only after waiting for that.
 */
#include "gentl_datastream/ds_quickitem.h"

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include <opencv2/core.hpp>

#include <algorithm>

#include "ds_ebuf.h"
#include "ds_render.h"
#include "ds_render_pp.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {

namespace {

// The tolerance is relative, so only an exact 0.0 compares equal to 0.0.
bool fuzzy_equal(double a, double b) { return qFuzzyCompare(a, b); }

void release_ebuf(void* ctx, const ds_pp_buffer* b) { static_cast<DsRenderPP*>(ctx)->release(b); }

// Draws the visible part of a frame from a converted copy: the frame goes back as soon as it is
// copied. Pixels are sampled nearest when magnified, linearly when reduced.
class ds_image_node : public QSGSimpleTextureNode {
 public:
  ds_image_node() { setOwnsTexture(true); }

  void set_frame(QQuickWindow* win, const cv::Mat& m, const QRectF& rect, const QRectF& tex, double zoom) {
    const QImage::Format f = m.channels() == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888;
    QImage img(m.cols, m.rows, f);
    // Rows are copied one at a time because QImage pads its lines to 4 bytes: a grey row of 5
    // pixels has 5 bytes of data but takes 8 in the image.
    const size_t line = static_cast<size_t>(m.cols) * m.elemSize();
    for (int y = 0; y < m.rows; ++y) std::memcpy(img.scanLine(y), m.ptr(y), line);
    setTexture(win->createTextureFromImage(img));  // an owning node deletes the one before
    setFiltering(zoom >= 1.0 ? QSGTexture::Nearest : QSGTexture::Linear);
    setRect(rect);
    // tex is in fractions of the frame while the node wants texels: 0.25 of 800 columns starts at
    // 200.
    setSourceRect(QRectF(tex.x() * m.cols, tex.y() * m.rows, tex.width() * m.cols, tex.height() * m.rows));
  }
};

// Needs a current context, so it is called from the paint; 0 means the limit is unknown.
int gl_texture_limit() {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx) return 0;
  GLint v = 0;
  ctx->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
  return v > 0 ? v : 0;
}

}  // namespace

DsQuickItem::DsQuickItem(QQuickItem* parent)
    : QQuickItem(parent), m_pp(new DsRenderPP(nullptr, "renderPP")), m_cached_buf(new ds_ebuf), m_cbuf(new ds_ebuf) {
  // Without the first flag Qt would not call updatePaintNode; the second makes clipRect follow the
  // viewport, which the vertex clamping there depends on.
  setFlag(ItemHasContents);
  setFlag(ItemObservesViewport);
  connect(this, &QQuickItem::windowChanged, this, &DsQuickItem::onWindowChanged);
  connect(this, &DsQuickItem::shouldUpdate, this, &QQuickItem::update);
  connect(m_pp, &DsRenderPP::ppdone, this, &DsQuickItem::onPpdone);
  m_pp->start();
}

DsQuickItem::~DsQuickItem() {
  clearForDestruct();
  disconnect(m_pp, &DsRenderPP::ppdone, this, &DsQuickItem::onPpdone);
  // The base destructor leaves the window and announces it; this part is gone by then.
  disconnect(this, &QQuickItem::windowChanged, this, &DsQuickItem::onWindowChanged);
  if (QQuickWindow* w = window()) disconnect(w, nullptr, this, nullptr);
  // The buffers go before m_pp, since their release callback has m_pp as its context.
  delete m_cached_buf;
  delete m_cbuf;
  delete m_pp;
}

void DsQuickItem::setVertices(const QList<QVector2D>& v) {
  if (v == m_vertices) return;
  m_vertices = v;
  emit verticesChanged();
  emit shouldUpdate();
}

void DsQuickItem::setRoi(const QRectF& r) {
  m_roi = r;
  emit roiChanged();
  emit shouldUpdate();
}

void DsQuickItem::setZoom(double z) {
  if (fuzzy_equal(z, m_zoom)) return;
  m_zoom = z;
  emit zoomChanged();
  emit shouldUpdate();
}

void DsQuickItem::setAutoZoom(bool on) {
  if (on == m_autoZoom) return;
  m_autoZoom = on;
  if (on) fitZoom();
  emit autoZoomChanged();
  emit shouldUpdate();
}

void DsQuickItem::setContainerWidth(double w) {
  if (fuzzy_equal(w, m_containerWidth)) return;
  // Until a frame sets the implicit size, the container's width stands in for it, which gives
  // fitZoom something to divide by.
  if (implicitWidth() < 0.001) setImplicitWidth(w);
  m_containerWidth = w;
  if (m_autoZoom) fitZoom();
  emit containerWidthChanged();
  emit shouldUpdate();
}

void DsQuickItem::setContainerHeight(double h) {
  if (fuzzy_equal(h, m_containerHeight)) return;
  if (implicitHeight() < 0.001) setImplicitHeight(h);
  m_containerHeight = h;
  if (m_autoZoom) fitZoom();
  emit containerHeightChanged();
  emit shouldUpdate();
}

void DsQuickItem::setFillBackground(bool on) {
  if (on == m_fillBackground) return;
  m_fillBackground = on;
  emit fillBackgroundChanged();
  emit shouldUpdate();
}

void DsQuickItem::fitZoom() {
  const double iw = implicitWidth(), ih = implicitHeight();
  // An item without a size yet has nothing to fit.
  if (iw <= 0.0 || ih <= 0.0) return;
  // The smaller ratio lets both sides fit: a 1600x900 item in an 800x600 container gets min(0.5,
  // 0.667) = 0.5. The floor keeps the zoom above zero when the container has no size.
  setZoom(std::max(std::min(m_containerWidth / iw, m_containerHeight / ih), 0.001));
}

void DsQuickItem::post(const ds_buf* buf, release_fn release, void* ctx) { m_pp->post(buf, release, ctx); }

size_t DsQuickItem::heldBuffers() const { return m_pp->using_count(); }

// Buffers in use at m_pp must match the non-empty ones held here, and a frame in m_cached_buf must
// be staged for the next paint.
bool DsQuickItem::invariantHolds() const {
  const size_t held = (m_cached_buf->empty() ? 0 : 1) + (m_cbuf->empty() ? 0 : 1);
  return m_pp->using_count() == held && (m_staged_buf || m_cached_buf->empty());
}

void DsQuickItem::onWindowChanged() {
  // The limit is read on the render thread at the next paint of the new window.
  m_texLimit.store(0);
  // The visible part follows the window's size: repaint when it changes.
  if (QQuickWindow* w = window()) {
    // The unique flag keeps a return to the same window from adding a second connection.
    connect(w, &QWindow::widthChanged, this, &DsQuickItem::shouldUpdate, Qt::UniqueConnection);
    connect(w, &QWindow::heightChanged, this, &DsQuickItem::shouldUpdate, Qt::UniqueConnection);
  }
}

void DsQuickItem::onPpdone() {
  Q_ASSERT(invariantHolds());
  ds_pp_buffer* b = m_pp->take_ready();
  if (!b) return;
  // The implicit size is updated before fitZoom, which divides by it.
  if (b->width() != implicitWidth()) setImplicitWidth(b->width());
  if (b->height() != implicitHeight()) setImplicitHeight(b->height());
  if (m_autoZoom) fitZoom();
  // The pointer doubles as a flag: it is non-null from here until a paint has taken the buffer. A
  // newer frame arriving before that paint replaces the waiting one.
  m_staged_buf = m_cached_buf;
  m_cached_buf->reset(b, &release_ebuf, m_pp);
  emit shouldUpdate();
}

void DsQuickItem::frameShown(void* ctx, cv::Mat& mat) {
  // The matrix reference is dropped before m_rendering is cleared, so a woken waiter finds it
  // gone. Notifying under the lock keeps that waiter, possibly the destructor, from going on
  // before notify_all returns.
  mat.release();
  auto* self = static_cast<DsQuickItem*>(ctx);
  std::lock_guard lk(self->m_mtx);
  self->m_rendering = false;
  self->m_cv.notify_all();
}

// Qt calls this on the render thread while the GUI thread is blocked, so the staged buffer,
// vertices, roi and zoom are read without a lock. An old node that is not returned has to be
// deleted here.
QSGNode* DsQuickItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  // Zero means the graphics API has not been probed for this window; onWindowChanged sets it back
  // to zero.
  if (m_texLimit.load() == 0 && window()) {
    int limit = 0;
    const bool gl = window()->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
    if (gl) limit = gl_texture_limit();
    m_native.store(gl && limit > 0 && DSRenderNode::supported() && DSRenderNode::shaders_present());
    if (!m_native.load()) {
      static std::once_flag logged;
      std::call_once(logged, [] {
        LOG_WARNING(app_logger(), "display: no usable OpenGL scene graph, frames drawn from a converted copy");
      });
    }
    // Images from a copy have no hardware limit; keep uploads to a sane size.
    if (limit <= 0) limit = DsRenderPP::default_tex_limit;
    m_texLimit.store(limit);
    m_pp->set_tex_limit(limit);
  }
  if (m_staged_buf) {
    m_cbuf->take(*m_staged_buf);
    m_staged_buf = nullptr;
  }

  QSizeF size = this->size();
  // The size is a divisor below, so it is kept from being zero.
  if (size.width() < 1.0 || size.height() < 1.0) size = QSizeF(1.0, 1.0);
  const QRectF clip = clipRect();
  QList<QVector2D> verts = m_vertices;
  for (QVector2D& v : verts) {
    // Corners outside the visible part move to its edge. If all lie beyond the same edge, the
    // bounding box becomes empty and nothing is drawn.
    v.setX(std::clamp<float>(v.x(), clip.left(), clip.right()));
    v.setY(std::clamp<float>(v.y(), clip.top(), clip.bottom()));
  }
  QRectF roi = m_roi;
  const double zoom = m_zoom;

  // Without corners there is nowhere to draw.
  if (verts.isEmpty() || (m_cbuf->empty() && !m_fillBackground)) {
    delete old;
    return nullptr;
  }
  float x0 = verts[0].x(), y0 = verts[0].y(), x1 = x0, y1 = y0;
  for (const QVector2D& v : verts) {
    x0 = std::min(x0, v.x()), y0 = std::min(y0, v.y());
    x1 = std::max(x1, v.x()), y1 = std::max(y1, v.y());
  }
  const QRectF rect(x0, y0, x1 - x0, y1 - y0);

  cv::Mat frame;
  if (!m_cbuf->empty()) {
    const auto c01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
    // The box as fractions of the item: x from 100 to 300 in a width of 400 gives origin 0.25 and
    // width 0.5.
    const QRectF vroi(c01(x0 / size.width()), c01(y0 / size.height()), c01((x1 - x0) / size.width()),
                      c01((y1 - y0) / size.height()));
    frame = m_cbuf->mat(vroi, roi, zoom, m_texLimit.load());
  } else {
    // With no frame, the background is a single black pixel stretched over the same area.
    frame = cv::Mat(1, 1, CV_8UC1, cv::Scalar(0));
  }
  if (frame.empty() || rect.isEmpty()) {
    delete old;
    return nullptr;
  }
  // The part of the texture under the bounding box: vertex / size x roi size + roi origin.
  const QRectF tex(x0 / size.width() * roi.width() + roi.x(), y0 / size.height() * roi.height() + roi.y(),
                   rect.width() / size.width() * roi.width(), rect.height() / size.height() * roi.height());

  {
    std::lock_guard lk(m_mtx);
    // Set before the frame is handed over: set afterwards, it could overwrite the false from
    // frameShown and leave waitRenderDone blocked.
    m_rendering = true;
  }
  if (m_native.load()) {
    // A texel wider than a screen pixel is magnified: sample it nearest, else linearly.
    const double dpr = window()->effectiveDevicePixelRatio();
    // An item 1000 wide at pixel ratio 2 covers 2000 device pixels; half of a 1600-column frame is
    // 800 texels, so it is magnified.
    const bool magnified = size.width() * dpr >= roi.width() * frame.cols;
    auto* node = static_cast<DSRenderNode*>(old);
    if (!node) node = new DSRenderNode(window());
    const bool drawn = node->setNewData(verts, size, roi, frame, &DsQuickItem::frameShown, this, magnified);
    if (!drawn) {
      delete node;
      return nullptr;
    }
    ++m_frameCount;
    return node;
  }
  auto* node = static_cast<ds_image_node*>(old);
  if (!node) node = new ds_image_node;
  node->set_frame(window(), frame, rect, tex, zoom);
  // The pixels are already copied, so the wait ends here and not after the draw.
  frameShown(this, frame);
  ++m_frameCount;
  return node;
}

void DsQuickItem::waitRenderDone() {
  std::unique_lock lk(m_mtx);
  m_cv.wait(lk, [this] { return !m_rendering; });
}

void DsQuickItem::clearFrame(double, double) {
  setImplicitSize(m_containerWidth, m_containerHeight);
  setZoom(1.0);
  m_pp->stop();
  m_pp->start();
  // Staging the buffer that is emptied next makes a paint arriving before m_cbuf is released take
  // the empty one, not keep the old frame.
  m_staged_buf = m_cached_buf;
  m_cached_buf->release();
  waitRenderDone();
  m_cbuf->release();
  emit shouldUpdate();
}

void DsQuickItem::clearForDestruct() {
  // A null m_staged_buf means m_cached_buf is already empty, so nothing is left unreleased by
  // skipping it.
  if (m_staged_buf) m_staged_buf->release();
  m_pp->stop();
  waitRenderDone();
  m_cbuf->release();
}

}  // namespace zentrova
