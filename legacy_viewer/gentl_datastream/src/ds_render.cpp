/*
 * Draws camera frames with OpenGL inside the Qt Quick scene graph. The format name selects a table
 * row with texture kind, shader pair and configure function, and the result goes into the uniform
 * block that the material hands to its shader. setNewFrame takes over a retained frame, prepare
 * creates the texture when needed and uploads the frame, and the end of the window's frame gives
 * it back to the capture. A node serves one frame layout only, so callers check match before
 * setNewFrame and build a new node when it fails.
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

#include <cstddef>
#include <cstring>

#include "ds_frame_source.h"
#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"
#include "pixel_format.h"

#ifndef GL_R8
// The GL headers Qt includes may be those of OpenGL ES 2, which lack some of these names.
#define GL_R8 0x8229
#endif
#ifndef GL_R16
#define GL_R16 0x822A
#endif
#ifndef GL_RED
#define GL_RED 0x1903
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

// GL textures created and not yet dropped, counted over all nodes.
std::atomic<int> DSRenderNode::s_live_textures{0};

namespace {

// The shaders' one uniform block (std140): the scene graph gives a material a single block.
struct ds_uniforms {
  float matrix[16];
  float opacity;
  float width, height;
  float roi_x, roi_y, roi_w, roi_h;
  // Fills bytes 92 to 95, so the integer pair starts at 96, on the 8-byte boundary std140 asks of
  // a two-component vector.
  float pad0;
  int32_t source_w, source_h;
  float ratio, reserved;
};
// The struct is copied bytewise into the uniform buffer, so its layout and the shaders' block must
// change together. 112 is seven rows of 16 bytes.
static_assert(sizeof(ds_uniforms) == 112);
// Offset 68. The matrix and opacity before it come from the render state, everything from here on
// from the material.
constexpr size_t k_node_part = offsetof(ds_uniforms, width);

struct gl_format {
  int internal;
  unsigned format;
  unsigned type;
  // Bytes per texel, from which uploadTexture computes how much data the texture takes.
  uint32_t bytes;
};

gl_format glFormatOf(DSRenderNode::texture_kind k) {
  switch (k) {
    case DSRenderNode::texture_kind::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
    case DSRenderNode::texture_kind::R16: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2};
    case DSRenderNode::texture_kind::RGBA8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    // Only the source order differs from RGBA8: GL swaps red and blue during the upload, so both
    // kinds can share one fragment shader.
    case DSRenderNode::texture_kind::BGRA8: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
  }
  return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
}

// Scale factor for samples held in the low bits of a 16-bit word. A 10-bit maximum of 1023 times
// 64 is 65472, close to the full 65535; 12 bits give 4095 * 16 = 65520. Depths of 8 and 16 already
// fill their texel and keep 1.
float ratioOfDepth(int depth) {
  switch (depth) {
    case 10: return 64.0f;
    case 12: return 16.0f;
    case 14: return 4.0f;
    default: return 1.0f;
  }
}

// Sample depth of the mono and Bayer rows: 8, 10, 12, 14, 16 in the table's order.
int depthOf(DSFormat f) {
  static constexpr int k_depths[] = {8, 10, 12, 14, 16};
  // Depends on DSFormat being numbered in the order of the table below: BayerRG12 at index 17
  // gives (17 - 5) % 5 = 2, hence 12 bits.
  const int i = static_cast<int>(f);
  return k_depths[(i < 5 ? i : i - 5) % 5];
}

using F = DSFormat;
using T = DSRenderNode::texture_kind;
// The name string is made from the enumerator itself, so the two cannot drift apart.
#define ZT_MONO(f, t) \
  { F::f, #f, t, 1, ":/shaders/mono.vert.qsb", ":/shaders/mono.frag.qsb", &DSRenderNode::configMono }
// Bayer frames go through the mono shaders, so the raw mosaic appears as grey values without
// colour reconstruction.
#define ZT_BAYER(f, t) \
  { F::f, #f, t, 1, ":/shaders/mono.vert.qsb", ":/shaders/mono.frag.qsb", &DSRenderNode::configBayerAsMono }
#define ZT_BAYERS(p)                                                                                \
  ZT_BAYER(p##8, T::R8), ZT_BAYER(p##10, T::R16), ZT_BAYER(p##12, T::R16), ZT_BAYER(p##14, T::R16), \
      ZT_BAYER(p##16, T::R16)

const std::array<DSRenderNode::format_row, 29> k_formats{{
    ZT_MONO(Mono8, T::R8),
    ZT_MONO(Mono10, T::R16),
    ZT_MONO(Mono12, T::R16),
    ZT_MONO(Mono14, T::R16),
    ZT_MONO(Mono16, T::R16),
    ZT_BAYERS(BayerBG),
    ZT_BAYERS(BayerGB),
    ZT_BAYERS(BayerRG),
    ZT_BAYERS(BayerGR),
    {F::BGR8, "BGR8", T::R8, 3, ":/shaders/merge_fetch.vert.qsb", ":/shaders/merge_bgr8.frag.qsb",
     &DSRenderNode::configSimple},
    {F::RGB8, "RGB8", T::R8, 3, ":/shaders/merge_fetch.vert.qsb", ":/shaders/merge_rgb8.frag.qsb",
     &DSRenderNode::configSimple},
    {F::RGBa8, "RGBa8", T::RGBA8, 1, ":/shaders/mono.vert.qsb", ":/shaders/rgb.frag.qsb", &DSRenderNode::configSimple},
    {F::BGRa8, "BGRa8", T::BGRA8, 1, ":/shaders/mono.vert.qsb", ":/shaders/rgb.frag.qsb", &DSRenderNode::configSimple},
}};
#undef ZT_BAYERS
#undef ZT_BAYER
#undef ZT_MONO

}  // namespace

// One material type per fragment shader: the scene graph keeps one compiled pipeline per type.
class ds_render_material : public QSGMaterial {
 public:
  explicit ds_render_material(const DSRenderNode::format_row& row) : m_row(row) {
    // Texture coordinates come from the vertices in item coordinates: never merge batches.
    setFlag(RequiresFullMatrix);
  }
  QSGMaterialType* type() const override {
    // Only the addresses matter: they identify the type for as long as the program runs.
    static QSGMaterialType k_mono, k_rgb, k_bgr8, k_rgb8;
    if (m_row.id == DSFormat::BGR8) return &k_bgr8;
    if (m_row.id == DSFormat::RGB8) return &k_rgb8;
    if (m_row.id == DSFormat::RGBa8 || m_row.id == DSFormat::BGRa8) return &k_rgb;
    return &k_mono;
  }
  // Defined further down, because ds_render_shader needs this class complete and is itself needed
  // to create the shader.
  QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
  // Two different materials never compare equal, so no node is drawn with another node's texture
  // or uniforms. std::less gives a consistent order even for unrelated pointers.
  int compare(const QSGMaterial* o) const override {
    if (o == this) return 0;
    return std::less<const QSGMaterial*>()(this, o) ? -1 : 1;
  }

  // Refers to a row of the static table, so it outlives the material.
  const DSRenderNode::format_row& m_row;
  // Borrowed from the node: null until createTexture sets it, and cleared by dropTexture before
  // the wrapper is deleted.
  QSGTexture* m_texture = nullptr;
  ds_uniforms m_u{};
};

namespace {

class ds_render_shader : public QSGMaterialShader {
 public:
  explicit ds_render_shader(const DSRenderNode::format_row& row) {
    setShaderFileName(VertexStage, QString::fromLatin1(row.vertex_shader));
    setShaderFileName(FragmentStage, QString::fromLatin1(row.fragment_shader));
  }

  bool updateUniformData(RenderState& state, QSGMaterial* m, QSGMaterial*) override {
    QByteArray* buf = state.uniformData();
    // Guards the copies below, which write the full 112 bytes.
    if (buf->size() < static_cast<qsizetype>(sizeof(ds_uniforms))) return false;
    auto* mat = static_cast<ds_render_material*>(m);
    char* d = buf->data();
    const QMatrix4x4 mvp = state.combinedMatrix();
    std::memcpy(d, mvp.constData(), 64);
    const float opacity = state.opacity();
    std::memcpy(d + 64, &opacity, 4);
    // The same offset on both sides: 44 bytes from width to the end. The material's own matrix and
    // opacity are never used.
    std::memcpy(d + k_node_part, reinterpret_cast<const char*>(&mat->m_u) + k_node_part,
                sizeof(ds_uniforms) - k_node_part);
    return true;
  }

  void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* m,
                          QSGMaterial*) override {
    auto* mat = static_cast<ds_render_material*>(m);
    // Without a texture the slot is left as the scene graph passed it.
    if (binding != 1 || !mat->m_texture) return;
    mat->m_texture->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
    *texture = mat->m_texture;
  }
};

}  // namespace

QSGMaterialShader* ds_render_material::createShader(QSGRendererInterface::RenderMode) const {
  return new ds_render_shader(m_row);
}

// The constructor calls the configure functions with the id of the row that holds them, so the
// range check fails only if the table pairs a format with the wrong function.
DSRenderNode::config DSRenderNode::configMono(DSFormat f, uint32_t width, uint32_t height) {
  ZT_REQUIRE(f >= DSFormat::Mono8 && f <= DSFormat::Mono16);
  return {static_cast<int32_t>(width), static_cast<int32_t>(height), ratioOfDepth(depthOf(f))};
}

DSRenderNode::config DSRenderNode::configBayerAsMono(DSFormat f, uint32_t width, uint32_t height) {
  ZT_REQUIRE(f >= DSFormat::BayerBG8 && f <= DSFormat::BayerGR16);
  return {static_cast<int32_t>(width), static_cast<int32_t>(height), ratioOfDepth(depthOf(f))};
}

DSRenderNode::config DSRenderNode::configSimple(DSFormat f, uint32_t width, uint32_t height) {
  ZT_REQUIRE(f >= DSFormat::BGR8 && f <= DSFormat::BGRa8);
  // Width is in pixels, not texels: 640 for a BGR8 frame whose texture is 1920 wide. Eight-bit
  // channels need no scaling.
  return {static_cast<int32_t>(width), static_cast<int32_t>(height), 1.0f};
}

const DSRenderNode::format_row* DSRenderNode::rowOf(const std::string& format) {
  // Brings the format to the spelling the table uses before comparing.
  const std::string name = pixel_format_name(format);
  for (const format_row& r : k_formats)
    if (name == r.name) return &r;
  return nullptr;
}

DSRenderNode::DSRenderNode(QQuickWindow* window, const ds_buf* frame)
    : m_window(window), m_geometry(QSGGeometry::defaultAttributes_Point2D(), 0) {
  if (frame) {
    m_width = frame->width;
    m_height = frame->height;
    m_format = frame->format;
    m_reserved = frame->reserved;
    m_plsize = frame->plsize;
    m_valid = rowOf(m_format) != nullptr;
  }
  m_row = rowOf(m_format);
  if (!m_row) {
    LOG_ERROR(vlog(), "unkown datastream format {}", m_format);
    // Gives the material and configure something valid to work with. For a frame of unknown format
    // m_valid is false, so setNewFrame returns such frames undrawn.
    m_row = &k_formats[0];
  }
  m_shaders = QFile::exists(QString::fromLatin1(m_row->vertex_shader)) &&
              QFile::exists(QString::fromLatin1(m_row->fragment_shader));
  // Four corners make the triangles 0-1-2 and 1-2-3, so they must come in zigzag order, not around
  // the edge.
  m_geometry.setDrawingMode(QSGGeometry::DrawTriangleStrip);
  setGeometry(&m_geometry);
  m_material = new ds_render_material(*m_row);
  setMaterial(m_material);
  // The base class deletes the material. The geometry is a member of the node and must not get the
  // matching ownership flag.
  setFlag(OwnsMaterial);
  const config cfg = m_row->configure(m_row->id, m_width, m_height);
  m_material->m_u.source_w = cfg.width;
  m_material->m_u.source_h = cfg.height;
  m_material->m_u.ratio = cfg.ratio;
  m_material->m_u.roi_w = m_material->m_u.roi_h = 1.0f;
  // The connection has no receiver object, so the lambda runs directly on the emitting thread, and
  // Qt cannot cut it when the node dies. The destructor does that through the stored handle.
  m_frame_end = QObject::connect(window, &QQuickWindow::afterFrameEnd, [this] { releaseFrame(); });
}

DSRenderNode::~DSRenderNode() {
  QObject::disconnect(m_frame_end);
  // The material is still alive here, as the base destructor deletes it later, so dropTexture may
  // write to it.
  releaseResources();
}

bool DSRenderNode::match(const ds_buf* frame) const {
  ZT_REQUIRE(frame);
  // Everything that fixes the texture's layout has to agree. Timestamp and buffer address may
  // differ from frame to frame.
  if (frame->width == m_width && frame->height == m_height && frame->format == m_format &&
      frame->reserved == m_reserved && frame->plsize == m_plsize)
    return true;
  LOG_INFO(vlog(), "fmt changed: {} -> {}", m_format, frame->format);
  return false;
}

void DSRenderNode::setNewFrame(ds_frame_source* capture, ds_buf* frame) {
  ZT_REQUIRE(frame);
  ZT_REQUIRE(match(frame));
  // Between two deliveries the capture hands out the same newest frame again. After an upload with
  // timestamp 500, a frame at 500 goes straight back and one at 501 is taken.
  if (!m_valid || frame->timestamp <= m_last_timestamp) {
    capture->release(frame);
    return;
  }
  // An earlier frame may still be held if the window's frame has not ended. Its retain must be
  // given back before the pointer is overwritten.
  releaseFrame();
  m_capture = capture;
  m_frame = frame;
  m_pending = true;
  markDirty(DirtyMaterial);
}

void DSRenderNode::releaseFrame() {
  // A frame given back before its upload must not be uploaded later.
  m_pending = false;
  if (!m_capture || !m_frame) return;
  m_capture->release(m_frame);
  // Cleared so that a second call does nothing: several paths end here, and a retain may be given
  // back only once.
  m_capture = nullptr;
  m_frame = nullptr;
}

void DSRenderNode::setVertices(const QList<QVector2D>& vertices, float width, float height) {
  if (vertices == m_vertices && m_geometry.vertexCount() == vertices.size()) return;
  m_vertices = vertices;
  m_material->m_u.width = width;
  m_material->m_u.height = height;
  // Allocating discards the old points, so all of them are written again below.
  m_geometry.allocate(static_cast<int>(vertices.size()));
  QSGGeometry::Point2D* p = m_geometry.vertexDataAsPoint2D();
  for (const QVector2D& v : vertices) (p++)->set(v.x(), v.y());
  // The material is dirty too, because the item size in its uniforms has changed with the points.
  markDirty(DirtyGeometry | DirtyMaterial);
}

// The rectangle is in fractions of the image; the constructor's 1 x 1 means the whole of it.
void DSRenderNode::setRoi(const QRectF& roi) {
  ds_uniforms& u = m_material->m_u;
  u.roi_x = static_cast<float>(roi.x());
  u.roi_y = static_cast<float>(roi.y());
  u.roi_w = static_cast<float>(roi.width());
  u.roi_h = static_cast<float>(roi.height());
  markDirty(DirtyMaterial);
}

bool DSRenderNode::createTexture() {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx || !m_shaders) {
    LOG_ERROR(vlog(), "display: {}, nothing drawn",
              ctx ? "shader packs missing from the resources" : "no OpenGL context");
    return false;
  }
  QOpenGLFunctions* f = ctx->functions();
  GLint max_size = 0;
  f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // The limit applies to texels: a BGR8 frame 6000 pixels wide needs 18000 and fails on a driver
  // that allows 16384.
  const uint32_t tw = m_width * m_row->width_factor;
  if (tw > static_cast<uint32_t>(max_size) || m_height > static_cast<uint32_t>(max_size)) {
    LOG_ERROR(vlog(), "display: a {}x{} {} frame needs a {}x{} texture, the limit is {}", m_width, m_height, m_format,
              tw, m_height, max_size);
    // The size of this node cannot change, so setNewFrame turns its frames away from now on. The
    // failure above leaves m_valid alone, since a later try may find a context.
    m_valid = false;
    return false;
  }
  const gl_format g = glFormatOf(m_row->texture);
  // Raw GL calls must stand between this and endExternalCommands, so that Qt does not rely on
  // state they have changed.
  m_window->beginExternalCommands();
  GLint prev_tex = 0;
  f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex);
  GLuint id = 0;
  f->glGenTextures(1, &id);
  f->glBindTexture(GL_TEXTURE_2D, id);
  // The default filter expects mipmaps; with a single level the texture would be incomplete and
  // could not be sampled.
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Null data only reserves the storage and leaves its content undefined. prepare fills it before
  // it is drawn.
  f->glTexImage2D(GL_TEXTURE_2D, 0, g.internal, static_cast<GLsizei>(tw), static_cast<GLsizei>(m_height), 0, g.format,
                  g.type, nullptr);
  f->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev_tex));
  m_window->endExternalCommands();
  m_tex_id = id;
  m_tex_w = tw;
  // Remembered because the texture's number means something only in this context and those sharing
  // with it.
  m_gl_ctx = ctx;
  s_live_textures.fetch_add(1);
  m_texture = QNativeInterface::QSGOpenGLTexture::fromNative(id, m_window,
                                                             QSize(static_cast<int>(tw), static_cast<int>(m_height)));
  m_texture->setFiltering(QSGTexture::Linear);
  m_texture->setMipmapFiltering(QSGTexture::None);
  m_texture->setHorizontalWrapMode(QSGTexture::ClampToEdge);
  m_texture->setVerticalWrapMode(QSGTexture::ClampToEdge);
  m_material->m_texture = m_texture;
  markDirty(DirtyMaterial);
  return true;
}

void DSRenderNode::dropTexture() {
  m_material->m_texture = nullptr;
  delete m_texture;  // the wrapper does not own the GL object
  m_texture = nullptr;
  if (!m_tex_id) return;
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  // In an unrelated context the same number could belong to someone else's texture, so it is
  // deleted only where it is known to be ours.
  if (ctx && (ctx == m_gl_ctx || QOpenGLContext::areSharing(ctx, static_cast<QOpenGLContext*>(m_gl_ctx)))) {
    GLuint id = m_tex_id;
    ctx->functions()->glDeleteTextures(1, &id);
  }  // else the context went with the window and took the texture with it
  s_live_textures.fetch_sub(1);
  m_tex_id = 0;
}

// Never reads past `size` nor writes past the texture: a short payload is padded with zeros.
void DSRenderNode::uploadTexture(const void* data, uint64_t size) {
  const gl_format g = glFormatOf(m_row->texture);
  // Computed in 64 bits to avoid overflow. A 640 x 480 BGR8 frame takes 1920 * 480 * 1 = 921600
  // bytes.
  const uint64_t tex_bytes = uint64_t{m_tex_w} * m_height * g.bytes;
  const void* src = data;
  if (size < tex_bytes) {
    // Logged once per node, not for each frame. The deliberate black fill passes null data and is
    // not reported.
    if (data && !m_short_logged) {
      m_short_logged = true;
      LOG_WARNING(vlog(), "display: payload of {} bytes is short of the {} bytes of a {}x{} {} frame", size, tex_bytes,
                  m_width, m_height, m_format);
    }
    m_staging.assign(tex_bytes, 0);
    if (data && size) std::memcpy(m_staging.data(), data, size);
    src = m_staging.data();
  }
  QOpenGLFunctions* f = QOpenGLContext::currentContext()->functions();
  m_window->beginExternalCommands();
  GLint prev_tex = 0, prev_align = 4, prev_row = 0, prev_pbo = 0;
  f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex);
  f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &prev_align);
  f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &prev_row);
  f->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &prev_pbo);
  // With a pixel unpack buffer bound, GL would read src as an offset into that buffer instead of
  // an address.
  if (prev_pbo) f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  f->glBindTexture(GL_TEXTURE_2D, m_tex_id);
  // Lines are packed without gaps. With the default alignment of 4, a BGR8 line of 641 pixels,
  // 1923 bytes, would be read as 1924 and skew the picture.
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(m_tex_w), static_cast<GLsizei>(m_height), g.format,
                     g.type, src);
  // The changed state is put back, since other GL code in this context may depend on it.
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, prev_row);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, prev_align);
  f->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev_tex));
  if (prev_pbo) f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(prev_pbo));
  m_window->endExternalCommands();
  // The vector keeps its capacity, so further short frames need no new allocation.
  if (size < tex_bytes) m_staging.clear();
  markDirty(DirtyMaterial);
}

void DSRenderNode::prepare() {
  // After a failed creation frames are still handed in, and they must go back at once or the
  // capture would wait for them at the end of its run.
  if (m_failed) {
    releaseFrame();
    return;
  }
  if (!m_created) {
    if (!createTexture()) {
      m_failed = true;  // said once; tried again only after releaseResources
      releaseFrame();
      return;
    }
    m_created = true;
    if (!m_pending) uploadTexture(nullptr, 0);  // the picture starts black
  }
  if (!m_pending) return;
  // Cleared first, so another prepare before the frame is given back does not upload it twice.
  m_pending = false;
  ZT_REQUIRE(m_frame);
  ZT_REQUIRE(match(m_frame));
  // A frame without memory is passed with size 0 and comes out black.
  uploadTexture(m_frame->base, m_frame->base ? m_frame->plsize : 0);
  ++m_uploads;
  // Set only after an upload, and kept by releaseResources, so a rebuilt texture stays black until
  // a newer frame arrives.
  m_last_timestamp = m_frame->timestamp;
}

void DSRenderNode::releaseResources() {
  // The frame goes first, which also cancels a pending upload. Clearing both flags afterwards lets
  // the next prepare create the texture again, even after an earlier failure.
  releaseFrame();
  dropTexture();
  m_created = false;
  m_failed = false;
}

}  // namespace zentrova
