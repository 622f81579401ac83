// zentrova::DSRenderNode: draws one capture frame on the OpenGL scene graph. A geometry node (the
// item's corners as a triangle strip) with a material of its own over a GL texture that takes the
// producer's buffer byte for byte; the shaders turn samples into colour. One node serves one
// combination of width, height, pixel format, `reserved` and payload size: the display item makes
// a new node when the combination changes.
//
// Render thread only (the item's updatePaintNode, the window's afterFrameEnd), with the scene
// graph's OpenGL context current. The node holds at most one retained frame and gives it back at
// the end of the scene-graph frame in which it was handed over.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QRectF>
#include <QSGGeometryNode>
#include <QVector2D>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ds_buf.h"

class QQuickWindow;
class QSGTexture;

namespace zentrova {

class ds_frame_source;
class ds_render_material;

// The pixel formats the display knows, in the order of its format table.
enum class DSFormat : int {
  Mono8,
  Mono10,
  Mono12,
  Mono14,
  Mono16,
  BayerBG8,
  BayerBG10,
  BayerBG12,
  BayerBG14,
  BayerBG16,
  BayerGB8,
  BayerGB10,
  BayerGB12,
  BayerGB14,
  BayerGB16,
  BayerRG8,
  BayerRG10,
  BayerRG12,
  BayerRG14,
  BayerRG16,
  BayerGR8,
  BayerGR10,
  BayerGR12,
  BayerGR14,
  BayerGR16,
  BGR8,
  RGB8,
  RGBa8,
  BGRa8,
};

class DSRenderNode : public QSGGeometryNode {
 public:
  // The contents of the shaders' `cfg` part: source size and the sample stretch.
  struct config {
    int32_t width;
    int32_t height;
    float ratio;
  };
  using config_fn = config (*)(DSFormat, uint32_t width, uint32_t height);
  enum class texture_kind {
    R8,
    R16,
    RGBA8,
    BGRA8
  };

  struct format_row {
    DSFormat id;
    const char* name;
    texture_kind texture;
    uint32_t width_factor;  // texels per pixel along a row (3 for packed 24-bit colour)
    const char* vertex_shader;
    const char* fragment_shader;
    config_fn configure;
  };

  static config configMono(DSFormat f, uint32_t width, uint32_t height);
  static config configBayerAsMono(DSFormat f, uint32_t width, uint32_t height);
  static config configSimple(DSFormat f, uint32_t width, uint32_t height);
  // The row of a format (its name or PFNC number), or null.
  static const format_row* rowOf(const std::string& format);

  // `frame` may be null: the node then shows black and matches no delivered frame.
  DSRenderNode(QQuickWindow* window, const ds_buf* frame);
  ~DSRenderNode() override;
  DSRenderNode(const DSRenderNode&) = delete;
  DSRenderNode& operator=(const DSRenderNode&) = delete;

  bool match(const ds_buf* frame) const;
  // Takes over a retained frame of `capture`; it is given back at the end of this scene-graph
  // frame, or at once when the node cannot show it or already showed it or a newer one.
  void setNewFrame(ds_frame_source* capture, ds_buf* frame);
  void setVertices(const QList<QVector2D>& vertices, float width, float height);
  void setRoi(const QRectF& roi);
  // Creates the texture when it is missing and uploads a pending frame (render thread, GL
  // context current).
  void prepare();
  // Gives back the held frame and frees the texture; the next prepare makes it again.
  void releaseResources();

  uint64_t uploads() const { return m_uploads; }
  bool pending() const { return m_pending; }

  // GL textures alive in all nodes, for the tests.
  static int liveTextures() { return s_live_textures.load(); }

 private:
  void releaseFrame();
  bool createTexture();
  void dropTexture();
  void uploadTexture(const void* data, uint64_t size);

  QQuickWindow* m_window;
  QMetaObject::Connection m_frame_end;
  bool m_valid = false;
  uint32_t m_width = 1, m_height = 1;
  std::string m_format = "Mono8";
  uint32_t m_reserved = 1;
  uint64_t m_plsize = 1;
  const format_row* m_row = nullptr;
  bool m_shaders = false;  // both shader packs of the row are in the resources
  bool m_created = false;
  bool m_failed = false;  // the texture could not be made
  ds_render_material* m_material = nullptr;
  QSGGeometry m_geometry;
  QList<QVector2D> m_vertices;
  unsigned m_tex_id = 0;
  uint32_t m_tex_w = 0;  // texels per row
  void* m_gl_ctx = nullptr;
  QSGTexture* m_texture = nullptr;
  std::vector<uint8_t> m_staging;  // zeros, and a short payload padded with them
  bool m_short_logged = false;
  bool m_pending = false;
  ds_frame_source* m_capture = nullptr;
  ds_buf* m_frame = nullptr;
  uint64_t m_uploads = 0;
  uint64_t m_last_timestamp = 0;

  static std::atomic<int> s_live_textures;
};

}  // namespace zentrova
