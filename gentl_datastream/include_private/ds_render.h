// The scene-graph node that draws one frame of the display item on the OpenGL scene graph: the
// item's polygon as a triangle strip, textured from an 8-bit mono (R8) or RGBA (RGBA8) GL texture
// that is filled in place from the item's pixels while the item updates its node.
//
// Render thread only, with the scene graph's OpenGL context current. The upload has copied the
// pixels when glTexSubImage2D returns, so the frame goes back to the item inside setNewData.
#pragma once

#include <QList>
#include <QRectF>
#include <QSGGeometryNode>
#include <QSizeF>
#include <QVector2D>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <string>

class QQuickWindow;
class QSGTexture;

namespace zentrova {

class ds_material;

class DSRenderNode : public QSGGeometryNode {
 public:
  using release_fn = void (*)(void* ctx, cv::Mat& mat);

  // One row of the display formats the node can upload.
  struct fmt_row {
    const char* name;
    unsigned internal_format;  // GL internal format
    unsigned format;           // GL pixel format
    unsigned type;             // GL component type
    int bytes_per_pixel;
    bool rgb;  // rgb.frag rather than mono.frag
  };

  explicit DSRenderNode(QQuickWindow* window);
  ~DSRenderNode() override;

  // Uploads `mat` (CV_8UC1 or CV_8UC4) and takes the polygon, the item size and the texture
  // window. `release` is called with `mat` exactly once, before this returns. `magnified`
  // picks nearest sampling (a texel covers more than one pixel) over linear. False when
  // nothing can be drawn: unknown format, missing shader or a GL error in the upload.
  bool setNewData(const QList<QVector2D>& vertices, const QSizeF& size, const QRectF& roi, cv::Mat& mat,
                  release_fn release, void* ctx, bool magnified);

  static const fmt_row* dsfmt2rhifmt(const std::string& name);
  // True when the current OpenGL context takes single-channel textures and row lengths.
  static bool supported();
  // The node's shader packs are all present in the resources.
  static bool shaders_present();
  // GL textures alive in all nodes, and GL errors seen in uploads (for the tests and the soak).
  static int live_textures() { return s_live_textures.load(); }
  static int gl_errors() { return s_gl_errors.load(); }
  // Uploads done and the time spent in glTexSubImage2D, for the benchmark.
  static uint64_t uploads() { return s_uploads.load(); }
  static uint64_t upload_ns() { return s_upload_ns.load(); }

 private:
  bool upload(const cv::Mat& m, const fmt_row& row);
  void drop_texture();

  QQuickWindow* m_window;
  ds_material* m_material = nullptr;
  QSGGeometry m_geometry;
  QList<QVector2D> m_vertices;
  const fmt_row* m_row = nullptr;
  unsigned m_tex_id = 0;
  QSGTexture* m_texture = nullptr;
  int m_tex_w = 0, m_tex_h = 0;
  void* m_gl_ctx = nullptr;  // context the texture was made in

  static std::atomic<int> s_live_textures;
  static std::atomic<int> s_gl_errors;
  static std::atomic<uint64_t> s_uploads;
  static std::atomic<uint64_t> s_upload_ns;
};

}  // namespace zentrova
