/*
 * Draws one camera frame as a textured triangle strip in the Qt Quick scene graph. setNewData
 * picks a format row from the matrix type, upload copies the pixels into a GL texture held by the
 * node, and a QSGTexture wrapper passes that texture to a material whose shaders read one uniform
 * block. The texture is kept while size, format and context stay the same; drop_texture lets it
 * go. Uploading and deleting need a current OpenGL context, so the node belongs to the thread that
 * renders the scene.
 */
#include "ds_render.h"

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGTexture>
#include <QtQuick/qsgtexture_platform.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "vv_log/viewer_log.hpp"

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_R16
#define GL_R16 0x822A
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER
#define GL_PIXEL_UNPACK_BUFFER 0x88EC
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER_BINDING
#define GL_PIXEL_UNPACK_BUFFER_BINDING 0x88EF
#endif

namespace zentrova {

// These counters are shared by all nodes of the process. s_live_textures rises when upload
// generates a texture and falls in both branches of drop_texture, so it returns to zero once the
// nodes have dropped theirs.
std::atomic<int> DSRenderNode::s_live_textures{0};
std::atomic<int> DSRenderNode::s_gl_errors{0};
std::atomic<uint64_t> DSRenderNode::s_uploads{0};
std::atomic<uint64_t> DSRenderNode::s_upload_ns{0};

namespace {

constexpr const char* k_vert = ":/shaders/mono.vert.qsb";
constexpr const char* k_mono_frag = ":/shaders/mono.frag.qsb";
constexpr const char* k_rgb_frag = ":/shaders/rgb.frag.qsb";

// The byte count must agree with the format and type beside it, because upload divides the row
// step by it. The last flag picks the colour shader. upload compares row addresses to decide on
// reuse, so rows must stay in this one static table.
constexpr std::array<DSRenderNode::fmt_row, 4> k_formats{{
    {"Mono8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false},
    {"Mono16", GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, false},
    {"RGBa8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, true},
    {"BGRa8", GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, true},
}};

// The one uniform block both stages read (std140).
struct ds_uniforms {
  // Byte offsets: matrix 0, opacity 64, width 68, roi_x 76, pad0 92, source_w 96, ratio 104. pad0
  // brings source_w to a 16 byte boundary; moving a field means changing the shaders too.
  float matrix[16];
  float opacity;
  float width, height;
  float roi_x, roi_y, roi_w, roi_h;
  float pad0;
  int32_t source_w, source_h;
  float ratio, reserved;
};
// std140 rounds a block up to a multiple of 16 bytes, here 7 * 16.
static_assert(sizeof(ds_uniforms) == 112);
// Offset 68: the fields before it come from the render state, those from it onwards from the node.
constexpr size_t k_node_part = offsetof(ds_uniforms, width);

// Each cause logged once per process: a display repainting sixty times a second must not flood.
void log_once(const std::string& cause, bool error) {
  static std::mutex mtx;
  static std::set<std::string> seen;
  {
    // The lock covers the set only, so a slow log sink does not hold up other threads.
    std::lock_guard lk(mtx);
    if (!seen.insert(cause).second) return;
  }
  if (error)
    LOG_ERROR(app_logger(), "{}", cause);
  else
    LOG_WARNING(app_logger(), "{}", cause);
}

}  // namespace

// Carries the uniform values and the texture pointer from setNewData to the shader. The texture is
// borrowed: drop_texture clears the pointer when it deletes the wrapper.
class ds_material : public QSGMaterial {
 public:
  explicit ds_material(bool rgb) : m_rgb(rgb) {
    // The texture coordinate comes from the vertex in item coordinates: never merge batches.
    setFlag(RequiresFullMatrix);
  }
  QSGMaterialType* type() const override {
    // Qt tells materials apart by the address of their type and shares a shader between those of
    // one type, so mono and colour each need their own static object.
    static QSGMaterialType mono, rgb;
    return m_rgb ? &rgb : &mono;
  }
  QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
  int compare(const QSGMaterial* o) const override {
    // Two different materials never compare equal, since each has its own texture and uniforms.
    // std::less gives unrelated pointers a consistent order.
    if (o == this) return 0;
    return std::less<const QSGMaterial*>()(this, o) ? -1 : 1;
  }

  bool m_rgb;
  QSGTexture* m_texture = nullptr;
  ds_uniforms m_u{};
};

class ds_material_shader : public QSGMaterialShader {
 public:
  explicit ds_material_shader(bool rgb) {
    setShaderFileName(VertexStage, QString::fromLatin1(k_vert));
    setShaderFileName(FragmentStage, QString::fromLatin1(rgb ? k_rgb_frag : k_mono_frag));
  }

  bool updateUniformData(RenderState& state, QSGMaterial* m, QSGMaterial*) override {
    QByteArray* buf = state.uniformData();
    // A buffer smaller than the struct is left untouched, because the copies below would run past
    // its end.
    if (buf->size() < static_cast<qsizetype>(sizeof(ds_uniforms))) return false;
    auto* mat = static_cast<ds_material*>(m);
    char* d = buf->data();
    const QMatrix4x4 mvp = state.combinedMatrix();
    // QMatrix4x4 stores 16 floats column by column, the order std140 uses for a mat4.
    std::memcpy(d, mvp.constData(), 64);
    const float opacity = state.opacity();
    std::memcpy(d + 64, &opacity, 4);
    // Copies the remaining 112 - 68 = 44 bytes, whether or not they changed since the last frame.
    std::memcpy(d + k_node_part, reinterpret_cast<const char*>(&mat->m_u) + k_node_part,
                sizeof(ds_uniforms) - k_node_part);
    return true;
  }

  void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* m,
                          QSGMaterial*) override {
    if (binding != 1) return;
    auto* mat = static_cast<ds_material*>(m);
    if (!mat->m_texture) return;
    // Qt leaves it to this function to commit the texture's pending work before it is sampled.
    mat->m_texture->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
    *texture = mat->m_texture;
  }
};

QSGMaterialShader* ds_material::createShader(QSGRendererInterface::RenderMode) const {
  return new ds_material_shader(m_rgb);
}

DSRenderNode::DSRenderNode(QQuickWindow* window)
    : m_window(window), m_geometry(QSGGeometry::defaultAttributes_Point2D(), 0) {
  // The geometry is a member and starts with no vertices, so nothing is drawn before the first
  // successful setNewData. Only the material is handed to the node to delete.
  m_geometry.setDrawingMode(QSGGeometry::DrawTriangleStrip);
  setGeometry(&m_geometry);
  setFlag(OwnsMaterial);
}

// Runs before the base class deletes the material, so drop_texture can still clear the material's
// pointer.
DSRenderNode::~DSRenderNode() { drop_texture(); }

const DSRenderNode::fmt_row* DSRenderNode::dsfmt2rhifmt(const std::string& name) {
  for (const fmt_row& r : k_formats)
    if (name == r.name) return &r;
  return nullptr;
}

bool DSRenderNode::supported() {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  // Without a current context the answer is no, so a call made too early looks like missing
  // support.
  if (!ctx) return false;
  const int major = ctx->format().majorVersion();
  if (ctx->isOpenGLES()) return major >= 3;
  return major >= 3 || ctx->hasExtension("GL_ARB_texture_rg");
}

bool DSRenderNode::shaders_present() {
  return QFile::exists(QString::fromLatin1(k_vert)) && QFile::exists(QString::fromLatin1(k_mono_frag)) &&
         QFile::exists(QString::fromLatin1(k_rgb_frag));
}

// May be called again at any time: once the id is zero only null pointers are left to handle.
void DSRenderNode::drop_texture() {
  delete m_texture;  // the wrapper never owns the GL object
  m_texture = nullptr;
  if (m_material) m_material->m_texture = nullptr;
  if (!m_tex_id) return;
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  // A texture name is valid only within its share group; in an unrelated context the same number
  // could be another texture.
  if (ctx && (ctx == m_gl_ctx || QOpenGLContext::areSharing(ctx, static_cast<QOpenGLContext*>(m_gl_ctx)))) {
    GLuint id = m_tex_id;
    ctx->functions()->glDeleteTextures(1, &id);
    s_live_textures.fetch_sub(1);
  } else {
    // The context is gone with the window: the driver freed the texture with it.
    log_once("display: texture left to its destroyed OpenGL context", false);
    s_live_textures.fetch_sub(1);
  }
  m_tex_id = 0;
  m_tex_w = m_tex_h = 0;
}

bool DSRenderNode::upload(const cv::Mat& m, const fmt_row& row) {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx) {
    log_once("display: no OpenGL context while updating the frame", true);
    return false;
  }
  QOpenGLFunctions* f = ctx->functions();
  // m_row is set by setNewData after a successful upload. A change from 640x480 to 640x481 is
  // enough to make a new texture.
  const bool reuse = m_tex_id && m_row == &row && m_tex_w == m.cols && m_tex_h == m.rows && m_gl_ctx == ctx;
  if (!reuse) drop_texture();

  m_window->beginExternalCommands();
  GLint prev_tex = 0, prev_align = 4, prev_row = 0, prev_pbo = 0;
  f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex);
  f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &prev_align);
  f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &prev_row);
  f->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &prev_pbo);
  // With an unpack buffer bound, GL would read the data pointers below as offsets into that
  // buffer.
  if (prev_pbo) f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // Errors left by others (or a query this context lacks) are not the upload's; a lost context
  // may keep reporting, so the drain is bounded.
  for (int i = 0; i < 16 && f->glGetError() != GL_NO_ERROR; ++i) {
  }

  if (!reuse) {
    GLuint id = 0;
    f->glGenTextures(1, &id);
    m_tex_id = id;
    m_gl_ctx = ctx;
    m_tex_w = m.cols, m_tex_h = m.rows;
    s_live_textures.fetch_add(1);
    f->glBindTexture(GL_TEXTURE_2D, id);
    // The default minifying filter reads mipmaps, and a texture with level 0 alone would then be
    // incomplete.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A null pointer only reserves storage; new and reused textures are both filled by the one
    // glTexSubImage2D below.
    f->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(row.internal_format), m.cols, m.rows, 0, row.format, row.type,
                    nullptr);
  } else {
    f->glBindTexture(GL_TEXTURE_2D, m_tex_id);
  }
  // The row step may be wider than the crop (a view into a larger level).
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL counts the row length in pixels: an RGBa8 view with a step of 16384 bytes gives 4096.
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(m.step[0] / static_cast<size_t>(row.bytes_per_pixel)));
  const auto t0 = std::chrono::steady_clock::now();
  f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m.cols, m.rows, row.format, row.type, m.data);
  const GLenum err = f->glGetError();
  s_upload_ns.fetch_add(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()));
  // Counted before the error is looked at, so failed uploads are in both the count and the time.
  s_uploads.fetch_add(1);

  // State is put back before the error branch, so both outcomes leave GL as it was found.
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, prev_row);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, prev_align);
  f->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev_tex));
  if (prev_pbo) f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(prev_pbo));
  m_window->endExternalCommands();

  if (err != GL_NO_ERROR) {
    s_gl_errors.fetch_add(1);
    log_once(fmt::format("display: OpenGL error 0x{:04x} uploading a {}x{} {} frame", err, m.cols, m.rows, row.name),
             true);
    drop_texture();
    return false;
  }
  if (!m_texture) {
    // Reached only after the texture was newly made; a reused texture keeps its wrapper.
    m_texture = QNativeInterface::QSGOpenGLTexture::fromNative(m_tex_id, m_window, QSize(m.cols, m.rows));
    m_texture->setHorizontalWrapMode(QSGTexture::ClampToEdge);
    m_texture->setVerticalWrapMode(QSGTexture::ClampToEdge);
    m_texture->setMipmapFiltering(QSGTexture::None);
  }
  return true;
}

bool DSRenderNode::setNewData(const QList<QVector2D>& vertices, const QSizeF& size, const QRectF& roi, cv::Mat& mat,
                              release_fn release, void* ctx, bool magnified) {
  // Read now because mat goes back to its owner through release, on success and on failure alike,
  // before these values are used.
  const int type = mat.type(), cols = mat.cols, rows = mat.rows;
  const std::string name = type == CV_8UC1 ? "Mono8" : type == CV_8UC4 ? "RGBa8" : fmt::format("cvtype{}", type);
  const fmt_row* row = dsfmt2rhifmt(name);
  bool ok = false;
  if (!row) {
    log_once(fmt::format("unkown datastream format {}", name), true);
  } else if (!shaders_present()) {
    log_once("display: shader packs missing from the resources, nothing drawn", true);
  } else if (!mat.empty()) {
    ok = upload(mat, *row);
  }
  // The pixels are in the texture now (or were never needed).
  if (release) release(ctx, mat);
  if (!ok) return false;

  if (!m_material || m_material->m_rgb != row->rgb) {
    // The shader pair is fixed per material, so going from grey to colour needs a new one.
    m_material = new ds_material(row->rgb);
    setMaterial(m_material);  // an owning node deletes the one before
  }
  m_row = row;
  // Magnified pixels stay sharp squares; a reduced image is smoothed.
  m_texture->setFiltering(magnified ? QSGTexture::Nearest : QSGTexture::Linear);
  m_material->m_texture = m_texture;
  ds_uniforms& u = m_material->m_u;
  u.width = static_cast<float>(size.width());
  u.height = static_cast<float>(size.height());
  u.roi_x = static_cast<float>(roi.x());
  u.roi_y = static_cast<float>(roi.y());
  u.roi_w = static_cast<float>(roi.width());
  u.roi_h = static_cast<float>(roi.height());
  u.source_w = cols;
  u.source_h = rows;
  u.ratio = 1.0f;
  u.reserved = 0.0f;

  // While the view does not move, a new frame leaves the vertices alone and dirties only the
  // material.
  if (vertices != m_vertices || m_geometry.vertexCount() != vertices.size()) {
    m_vertices = vertices;
    m_geometry.allocate(static_cast<int>(vertices.size()));
    QSGGeometry::Point2D* p = m_geometry.vertexDataAsPoint2D();
    for (const QVector2D& v : vertices) (p++)->set(v.x(), v.y());
    markDirty(DirtyGeometry);
  }
  // The texture may keep its pointer while its pixels change, so the renderer has to be told.
  markDirty(DirtyMaterial);
  return true;
}

}  // namespace zentrova
