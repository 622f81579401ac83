#include "ffmpeg_output_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include <fileout/fileout.hpp>
#include <fmt/format.h>

#include "gentl_datastream/pf_info.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {
namespace {

std::string av_error(int code) {
  char text[64] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct pf_row {
  uint32_t pfnc;
  AVPixelFormat av;
};

// Sorted by PFNC value; values not listed cannot be recorded. YUV8_UYV has no packed FFmpeg
// format of its byte order, so it is not recordable.
constexpr pf_row k_pf_rows[] = {
    {0x01010037, AV_PIX_FMT_MONOBLACK},       // Mono1p
    {0x01080001, AV_PIX_FMT_GRAY8},           // Mono8
    {0x01080008, AV_PIX_FMT_BAYER_GRBG8},     // BayerGR8
    {0x01080009, AV_PIX_FMT_BAYER_RGGB8},     // BayerRG8
    {0x0108000A, AV_PIX_FMT_BAYER_GBRG8},     // BayerGB8
    {0x0108000B, AV_PIX_FMT_BAYER_BGGR8},     // BayerBG8
    {0x01100003, AV_PIX_FMT_GRAY10LE},        // Mono10
    {0x01100005, AV_PIX_FMT_GRAY12LE},        // Mono12
    {0x01100007, AV_PIX_FMT_GRAY16LE},        // Mono16
    {0x01100025, AV_PIX_FMT_GRAY14LE},        // Mono14
    {0x0110002E, AV_PIX_FMT_BAYER_GRBG16LE},  // BayerGR16
    {0x0110002F, AV_PIX_FMT_BAYER_RGGB16LE},  // BayerRG16
    {0x01100030, AV_PIX_FMT_BAYER_GBRG16LE},  // BayerGB16
    {0x01100031, AV_PIX_FMT_BAYER_BGGR16LE},  // BayerBG16
    {0x020C001E, AV_PIX_FMT_UYYVYY411},       // YUV411_8_UYYVYY
    {0x0210001F, AV_PIX_FMT_UYVY422},         // YUV422_8_UYVY
    {0x02100032, AV_PIX_FMT_YUYV422},         // YUV422_8
    {0x02100035, AV_PIX_FMT_RGB565LE},        // RGB565p
    {0x02100036, AV_PIX_FMT_BGR565LE},        // BGR565p
    {0x02180014, AV_PIX_FMT_RGB24},           // RGB8
    {0x02180015, AV_PIX_FMT_BGR24},           // BGR8
    {0x02200016, AV_PIX_FMT_RGBA},            // RGBa8
    {0x02200017, AV_PIX_FMT_BGRA},            // BGRa8
    {0x02300033, AV_PIX_FMT_RGB48LE},         // RGB16
    {0x0230004B, AV_PIX_FMT_BGR48LE},         // BGR16
    {0x02400051, AV_PIX_FMT_BGRA64LE},        // BGRa16
    {0x02400064, AV_PIX_FMT_RGBA64LE},        // RGBa16
};

// FFmpeg's own messages go to the application log, a line at a time, at their own level.
ztlog::level log_level_of(int av_level) {
  if (av_level <= AV_LOG_ERROR) return ztlog::level::error;
  if (av_level <= AV_LOG_WARNING) return ztlog::level::warning;
  return ztlog::level::info;
}

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_callback([](void* avcl, int level, const char* f, va_list vl) {
      if (level > AV_LOG_INFO || reading_back()) return;
      thread_local std::string text;
      thread_local int print_prefix = 1;
      char piece[1024];
      av_log_format_line2(avcl, level, f, vl, piece, sizeof piece, &print_prefix);
      text += piece;
      // One message may hold several lines: each is a record of its own.
      for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
        if (end > 0) LOG_DYNAMIC(app_logger(), log_level_of(level), "ffmpeg: {}", text.substr(0, end));
    });
  });
}

AVFrame* alloc_frame(AVPixelFormat pix_fmt, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = pix_fmt;
  frame->width = width;
  frame->height = height;
  const int rc = av_frame_get_buffer(frame, 0);
  if (rc < 0) {
    LOG_ERROR(app_logger(), "Could not allocate frame data: {}", av_error(rc));
    av_frame_free(&frame);
    return nullptr;
  }
  return frame;
}

bool is_grey(int fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(fmt));
  return d && d->nb_components < 3 && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

// The scaler's filters leave the chroma of a grey picture a step off neutral (130 for 128: a
// faint tint); a grey source has no colour, so its chroma is written neutral.
void neutral_chroma(AVFrame* f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!d || d->nb_components < 3 ||
      (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
    return;
  const int w = AV_CEIL_RSHIFT(f->width, d->log2_chroma_w), h = AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
  for (int c = 1; c <= 2; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    const unsigned neutral = 1u << (comp.depth - 1);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = f->data[comp.plane] + static_cast<ptrdiff_t>(y) * f->linesize[comp.plane] + comp.offset;
      for (int x = 0; x < w; ++x) {
        uint8_t* at = row + static_cast<ptrdiff_t>(x) * comp.step;
        if (comp.depth <= 8) {
          *at = static_cast<uint8_t>(neutral << comp.shift);
        } else {
          const auto v = static_cast<uint16_t>(neutral << comp.shift);
          if (d->flags & AV_PIX_FMT_FLAG_BE)
            at[0] = static_cast<uint8_t>(v >> 8), at[1] = static_cast<uint8_t>(v);
          else
            at[0] = static_cast<uint8_t>(v), at[1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
  }
}

// The MPEG program stream muxers, which schedule their packs by a decoder buffer model.
bool is_program_stream(const AVOutputFormat* f) {
  for (const char* name : {"mpeg", "vob", "dvd", "svcd", "vcd"})
    if (std::strcmp(f->name, name) == 0) return true;
  return false;
}

}  // namespace

int recorder_pixel_format(uint32_t pixel_fmt) {
  auto it = std::lower_bound(std::begin(k_pf_rows), std::end(k_pf_rows), pixel_fmt,
                             [](const pf_row& r, uint32_t v) { return r.pfnc < v; });
  return it != std::end(k_pf_rows) && it->pfnc == pixel_fmt ? it->av : -1;
}

DsRecorderContext* create_recorder(const std::string& filename, const std::map<std::string, std::string>& options,
                                   int fps, uint32_t pixel_fmt, int width, int height, int out_width, int out_height,
                                   std::string* why, int fd, const std::atomic<bool>* cancel) {
  const int av = recorder_pixel_format(pixel_fmt);
  if (av < 0) {
    LOG_ERROR(app_logger(), "Unsupported pixel format: {}", pf_name_of(pixel_fmt));
    if (why) *why = std::string("frames in ") + pf_name_of(pixel_fmt) + " cannot be recorded";
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  route_ffmpeg_log();
  auto* ctx = new DsRecorderContext;
  ctx->m_pixel_fmt = pixel_fmt;
  ctx->m_fd = fd;
  ctx->m_cancel = cancel;
  if (ctx->init(filename, options, fps, av, width, height, out_width, out_height) == 0) return ctx;
  if (why) *why = ctx->error();
  delete ctx;  // closes
  return nullptr;
}

DsRecorderContext::~DsRecorderContext() { close(); }

int DsRecorderContext::fail(int code, const std::string& text) {
  LOG_ERROR(app_logger(), "{}", text);
  if (m_code == 0) {
    m_code = code < 0 ? code : AVERROR_UNKNOWN;
    m_error = text;
  }
  return m_code;
}

int DsRecorderContext::init(const std::string& filename, const std::map<std::string, std::string>& options, int fps,
                            int src_fmt, int width, int height, int out_width, int out_height) {
  for (const auto& [k, v] : options) av_dict_set(&opt, k.c_str(), v.c_str(), 0);
  m_filename = filename;
  m_src_fmt = src_fmt;
  m_width = width;
  m_height = height;
  avformat_alloc_output_context2(&oc, nullptr, nullptr, filename.c_str());
  if (!oc) {
    LOG_WARNING(app_logger(), "Could not deduce output format from file extension: using MPEG.");
    avformat_alloc_output_context2(&oc, nullptr, "mpeg", filename.c_str());
  }
  if (!oc) return fail(AVERROR(ENOMEM), "Could not allocate the output context");
  fmt = oc->oformat;
  // Each packet goes to the file as it is written (25 small writes a second): a frame waits in
  // no buffer of ours, and a file that refuses bytes is known at that frame.
  oc->flush_packets = 1;
  if (fmt->video_codec == AV_CODEC_ID_NONE || (fmt->flags & AVFMT_NOFILE))
    return fail(AVERROR(EINVAL), fmt::format("output format {} writes no video file", fmt->name));
  // An MP4/QuickTime file keeps its index (moov) for the end: a kill or a full disk would leave no
  // readable frame. Fragmented, with a fragment per frame, every frame on disk can be read.
  const AVClass* muxer_class = fmt->priv_class;
  if (muxer_class && av_opt_find2(&muxer_class, "movflags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) != nullptr)
    av_dict_set(&opt, "movflags", "frag_every_frame+empty_moov+default_base_moof", AV_DICT_DONT_OVERWRITE);
  // An MPEG program stream goes to the file a whole pack at a time: a still scene's small
  // pictures filled a 2 KiB pack only every few seconds of a slow camera, all lost to a kill.
  // 512-byte packs cost about 5 % more and reach the file four times as often.
  if (std::strcmp(fmt->name, "mpeg") == 0 && !av_dict_get(opt, "packetsize", nullptr, 0)) oc->packet_size = 512;
  // The muxer paces its packs by a rate it derives from the encoder's (800 kbit/s): with the small
  // packs' headers, and a camera whose pictures come with gaps (camera time), a large picture then
  // misses its decode time and the muxer reports a buffer underflow. A program stream pads nothing
  // at a higher rate, so it costs no bytes.
  if (std::strcmp(fmt->name, "mpeg") == 0) av_dict_set(&opt, "muxrate", "10000000", AV_DICT_DONT_OVERWRITE);
  if (int rc = add_video_stream(src_fmt, fps, out_width, out_height); rc < 0) return rc;
  if (int rc = open_video(src_fmt, width, height); rc < 0) return rc;
  av_dump_format(oc, 0, filename.c_str(), 1);
  if (int rc = open_output(filename); rc < 0) return rc;
  m_file_open = true;
  if (int rc = avformat_write_header(oc, &opt); rc < 0)
    return fail(rc, fmt::format("Error occurred when opening output file: {}", av_error(rc)));
  m_header_written = true;
  if (is_program_stream(fmt)) m_ps_delay = oc->max_delay;  // the muxer's default once the header is out
  return 0;
}

// The recording goes to a descriptor the recorder made itself (exclusively), not to a name
// FFmpeg would open: its own file protocol truncates what is there.
int DsRecorderContext::write_out(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<DsRecorderContext*>(opaque);
  int done = 0;
  auto moved = std::chrono::steady_clock::now();
  while (done < size) {
    const ssize_t n = ::write(self->m_fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A pipe whose reader is behind: waited for while it reads, but one that takes nothing
      // for a second keeps the recording no longer once it is stopped.
      if (self->m_cancel && self->m_cancel->load() &&
          std::chrono::steady_clock::now() - moved > std::chrono::seconds(1))
        return self->fail(AVERROR_EXIT, fmt::format("the recording into {} was stopped while its reader took nothing",
                                                    self->m_filename));
      pollfd p{self->m_fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return n == 0 ? AVERROR(EIO) : AVERROR(errno);
    done += static_cast<int>(n);
    moved = std::chrono::steady_clock::now();
  }
  self->m_unsynced = true;
  return done;
}

int64_t DsRecorderContext::seek_out(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<DsRecorderContext*>(opaque)->m_fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// A pipe or a device that is there is written into. A FIFO that nobody reads yet cannot be
// opened without waiting: its reader is waited for a bounded time, and not past a stop.
int DsRecorderContext::open_stream(const std::string& filename) {
  const auto until = std::chrono::steady_clock::now() + pipe_wait;
  for (;;) {
    m_fd = ::open(filename.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd >= 0) return 0;
    const int e = errno;
    if (e == EINTR) continue;
    if (e != ENXIO) return fail(AVERROR(e), fmt::format("{} cannot be written: {}", filename, fileout::cause(e)));
    if (m_cancel && m_cancel->load())
      return fail(AVERROR_EXIT,
                  fmt::format("nothing was recorded into {}: stopped while no program read it", filename));
    if (std::chrono::steady_clock::now() >= until)
      return fail(AVERROR(ENXIO),
                  fmt::format("nothing was recorded into {}: no program opened it for reading within {} s", filename,
                              pipe_wait.count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The file is never truncated or replaced: a descriptor handed over (made exclusively by the
// recorder) is written, or the name is made here as a new file.
int DsRecorderContext::open_output(const std::string& filename) {
  if (m_fd < 0) {
    struct stat st {};
    if (::stat(filename.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
      if (const int rc = open_stream(filename); rc < 0) return rc;
    } else {
      // Made as a new recording by the file-output library, which keeps it under its name.
      m_made = std::make_unique<fileout::output>();
      fileout::options o;
      o.noun = "recording";
      fileout::failure failed;
      if (!m_made->open(filename, fileout::mode::create_new, failed, o)) {
        m_made.reset();
        return fail(AVERROR(failed.error ? failed.error : EEXIST), failed.words);
      }
      m_fd = ::fcntl(m_made->descriptor(), F_DUPFD_CLOEXEC, 0);
      if (m_fd < 0)
        return fail(AVERROR(errno), fmt::format("{} cannot be written: {}", filename, fileout::cause(errno)));
    }
  }
  struct stat st {};
  m_seekable = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
  if (m_seekable) {
    m_file_device = static_cast<std::uint64_t>(st.st_dev);
    m_file_number = static_cast<std::uint64_t>(st.st_ino);
  }
  constexpr int io_size = 32 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(io_size));
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, io_size, 1, this, nullptr, write_out, m_seekable ? seek_out : nullptr)
             : nullptr;
  if (!pb) {
    av_free(buffer);
    return fail(AVERROR(ENOMEM), fmt::format("Could not open '{}': {}", filename, av_error(AVERROR(ENOMEM))));
  }
  pb->seekable = m_seekable ? AVIO_SEEKABLE_NORMAL : 0;
  oc->pb = pb;
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  return 0;
}

int DsRecorderContext::add_video_stream(int src_fmt, int fps, int out_width, int out_height) {
  codec = avcodec_find_encoder(fmt->video_codec);
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
    return fail(AVERROR_ENCODER_NOT_FOUND,
                fmt::format("Could not find encoder: {}", avcodec_get_name(fmt->video_codec)));
  pkt = av_packet_alloc();
  if (!pkt) return fail(AVERROR(ENOMEM), "Could not allocate AVPacket");
  ost.st = avformat_new_stream(oc, nullptr);
  if (!ost.st) return fail(AVERROR(ENOMEM), "Could not allocate stream");
  ost.st->id = static_cast<int>(oc->nb_streams) - 1;
  ost.enc = avcodec_alloc_context3(codec);
  if (!ost.enc) return fail(AVERROR(ENOMEM), "Could not alloc an encoding context");
  AVCodecContext* c = ost.enc;
  c->codec_id = fmt->video_codec;
  c->bit_rate = 400000;
  c->width = out_width;
  c->height = out_height;
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  ost.st->time_base = c->time_base;
  c->gop_size = 12;
  // The frame's own format when the encoder takes it; an encoder without a list takes any.
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  if (!codec->pix_fmts) {
    c->pix_fmt = static_cast<AVPixelFormat>(src_fmt);
  } else {
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == src_fmt) c->pix_fmt = *p;
  }
  // What a kill can cost is what the encoder holds: no B-frames, no look-ahead, one thread (a
  // 320x240 picture is little work; frame threads hold pictures, slice threads split them into
  // several units, whose sizes a container rewrites), so every picture comes out as it goes in,
  // at any frame rate.
  c->max_b_frames = 0;
  c->thread_count = 1;
  if (c->priv_data && av_opt_find(c->priv_data, "tune", nullptr, 0, 0) &&
      (std::strcmp(codec->name, "libx264") == 0 || std::strcmp(codec->name, "libx265") == 0))
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  if (c->codec_id == AV_CODEC_ID_MPEG1VIDEO) c->mb_decision = 2;
  if (c->codec_id == AV_CODEC_ID_MPEG1VIDEO || c->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
    // A decoder buffer the MPEG muxers can schedule by, with room for the peaks of detailed
    // pictures: without it they assume 230 KB at the average rate and report every large
    // picture as a buffer underflow.
    c->rc_max_rate = 2 * c->bit_rate;
    c->rc_buffer_size = 40 * 1024 * 8;
  }
  if (fmt->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return 0;
}

// A grey camera's levels are full range (0 is black, 255 white). A picture in a grey format
// keeps them, and a decoder that is not told takes them for the limited range and stretches
// them (36 became 23). The stream says the range of what the encoder gets: the scaler's output
// range, or the source's when nothing converts it.
void DsRecorderContext::set_colour_range(int src_fmt) {
  AVCodecContext* c = ost.enc;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c->pix_fmt);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM))) return;
  if (ost.sws_ctx) {
    int *inv_table = nullptr, *table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(ost.sws_ctx, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                                 &saturation) >= 0)
      c->color_range = dst_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  } else if (is_grey(src_fmt)) {
    c->color_range = AVCOL_RANGE_JPEG;
  }
}

int DsRecorderContext::open_video(int src_fmt, int width, int height) {
  AVCodecContext* c = ost.enc;
  // The scaler first: the range of what it gives goes into the stream when the encoder opens.
  if (src_fmt != c->pix_fmt || width != c->width || height != c->height) {
    ost.tmp_frame = alloc_frame(static_cast<AVPixelFormat>(src_fmt), width, height);
    if (!ost.tmp_frame) return fail(AVERROR(ENOMEM), "Could not allocate temporary video frame");
    ost.sws_ctx = sws_getContext(width, height, static_cast<AVPixelFormat>(src_fmt), c->width, c->height, c->pix_fmt,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!ost.sws_ctx) return fail(AVERROR(EINVAL), "Could not create scaler context");
  }
  set_colour_range(src_fmt);
  AVDictionary* copy = nullptr;
  av_dict_copy(&copy, opt, 0);
  int rc = avcodec_open2(c, codec, &copy);
  av_dict_free(&copy);
  if (rc < 0) return fail(rc, fmt::format("Could not open video codec: {}", av_error(rc)));
  ost.frame = alloc_frame(c->pix_fmt, c->width, c->height);
  if (!ost.frame) return fail(AVERROR(ENOMEM), "Could not allocate video frame");
  rc = avcodec_parameters_from_context(ost.st->codecpar, c);
  if (rc < 0) return fail(rc, "Could not copy the stream parameters");
  // The encoder's buffer model (and such) reaches the muxer through the stream.
  for (int i = 0; i < c->nb_coded_side_data; ++i) {
    const AVPacketSideData& sd = c->coded_side_data[i];
    uint8_t* copy = av_stream_new_side_data(ost.st, sd.type, sd.size);
    if (!copy) return fail(AVERROR(ENOMEM), "Could not copy the stream parameters");
    std::memcpy(copy, sd.data, sd.size);
  }
  return 0;
}

bool DsRecorderContext::accepts(const ds_buf* buf) const {
  if (buf->pixel_fmt != m_pixel_fmt || static_cast<int>(buf->width) != m_width ||
      static_cast<int>(buf->height) != m_height || !buf->base)
    return false;
  const int row = av_image_get_linesize(static_cast<AVPixelFormat>(m_src_fmt), m_width, 0);
  if (row <= 0 || buf->height == 0) return false;
  const uint64_t copied = std::min<uint64_t>(static_cast<uint64_t>(row), buf->stride);
  return static_cast<uint64_t>(buf->stride) * (buf->height - 1) + copied <= buf->plsize;
}

AVFrame* DsRecorderContext::get_video_frame(const ds_buf* buf, uint64_t& next_ts) {
  int rc = av_frame_make_writable(ost.frame);
  if (rc >= 0 && ost.tmp_frame) rc = av_frame_make_writable(ost.tmp_frame);
  if (rc < 0) {
    fail(rc, fmt::format("Error while making frame writable: {}", av_error(rc)));
    return nullptr;
  }
  AVFrame* src = ost.tmp_frame ? ost.tmp_frame : ost.frame;
  if (src->width != static_cast<int>(buf->width) || src->height != static_cast<int>(buf->height)) {
    fail(AVERROR(EINVAL), fmt::format("frame {}x{} does not fit the recording's {}x{}", buf->width, buf->height,
                                      src->width, src->height));
    return nullptr;
  }
  const int row = av_image_get_linesize(static_cast<AVPixelFormat>(src->format), src->width, 0);
  const size_t n =
      std::min({static_cast<size_t>(row), static_cast<size_t>(buf->stride), static_cast<size_t>(src->linesize[0])});
  for (uint32_t y = 0; y < buf->height; ++y)
    std::memcpy(src->data[0] + static_cast<size_t>(y) * src->linesize[0],
                buf->base + static_cast<size_t>(y) * buf->stride, n);
  if (ost.sws_ctx) {
    sws_scale(ost.sws_ctx, ost.tmp_frame->data, ost.tmp_frame->linesize, 0, ost.tmp_frame->height, ost.frame->data,
              ost.frame->linesize);
    if (is_grey(m_src_fmt)) neutral_chroma(ost.frame);
  }
  if (!ost.has_first_ts) {
    ost.first_ts = buf->ts;
    ost.has_first_ts = true;
  }
  const AVRational tb = ost.enc->time_base;
  // The frame's place in the video is its stamp's: a second of a slow camera is a second of
  // video, not the next 1/fps. Two frames within one 1/fps keep their order, one unit apart.
  const int64_t since = static_cast<int64_t>(buf->ts >= ost.first_ts ? buf->ts - ost.first_ts : 0);
  ost.frame->pts = std::max(ost.next_pts, av_rescale_q(since, AVRational{1, 1'000'000'000}, tb));
  ost.next_pts = ost.frame->pts + 1;
  next_ts = ost.first_ts + static_cast<uint64_t>(tb.num) * static_cast<uint64_t>(ost.next_pts) * 1'000'000'000ull /
                               static_cast<uint64_t>(tb.den);
  return ost.frame;
}

int DsRecorderContext::write_frame(AVFrame* picture) {
  int rc = avcodec_send_frame(ost.enc, picture);
  if (rc < 0) return fail(rc, fmt::format("Error sending a frame to the encoder: {}", av_error(rc)));
  for (;;) {
    rc = avcodec_receive_packet(ost.enc, pkt);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return fail(rc, fmt::format("Error encoding a frame: {}", av_error(rc)));
    // Every packet is one picture of one time-base unit. Without a duration a container that
    // stores durations (an MP4 edit list) ends at the last picture's start and loses it.
    if (pkt->duration <= 0) pkt->duration = 1;
    av_packet_rescale_ts(pkt, ost.enc->time_base, ost.st->time_base);
    pkt->stream_index = ost.st->index;
    if (m_ps_delay >= 0)
      if (rc = schedule_program_stream(pkt); rc < 0) {
        av_packet_unref(pkt);
        return fail(rc, fmt::format("Error while writing output packet: {}", av_error(rc)));
      }
    m_handed.add(pkt->size);  // the muxer takes the packet over
    // One stream: nothing to interleave, and the muxer may then be flushed between packets.
    rc = av_write_frame(oc, pkt);
    av_packet_unref(pkt);
    m_pending = true;
    // Some muxers (MP4, Matroska) answer success while the file refuses their bytes.
    if (rc >= 0 && oc->pb->error < 0) rc = oc->pb->error;
    if (rc < 0) return fail(rc, fmt::format("Error while writing output packet: {}", av_error(rc)));
    ++m_written;
    if (sync_due())
      if (const int synced = keep_on_disk(); synced < 0) return synced;
  }
}

// The program stream muxer hands a picture's bytes out no earlier than its delay (0.7 s) before the
// picture's decode time, and when it must wait it moves its clock only to just past the decode
// time of the oldest picture it holds. After a longer gap in camera time (a camera of 1 fps,
// frames lost while the machine was busy) the oldest picture left is the one after the gap, its
// bytes not yet out: the clock passes its decode time first, and the muxer logs a buffer underflow
// for every pack of it. The delay is therefore as wide as the longest gap before a picture the
// muxer may still hold (its bytes come out in the pause before it), and the muxer's own elsewhere.
// The muxer keeps less than one pack between packets, so a picture with a pack's worth of bytes
// after it is out. The muxer keeps its delay in an int of microseconds: a pause of more than
// 35 minutes is still reported.
//
// A pack's time stamp belongs to the first picture that begins in it; the pictures after it in the
// same pack are placed 1/fps apart by a reader. A still scene's small pictures shared packs, and
// those after a gap lost their camera time (a 1 fps camera's 6 frames played in 1.04 s). A picture
// is therefore at least a pack long, zero bytes before the next start code (the video's own
// stuffing), so each begins in a pack of its own: a still scene costs at most a pack a picture.
int DsRecorderContext::schedule_program_stream(AVPacket* packet) {
  const int64_t pack = oc->packet_size > 0 ? oc->packet_size : 2048;  // the muxer's default
  if (packet->size < pack) {
    const int size = packet->size;
    if (const int rc = av_grow_packet(packet, static_cast<int>(pack) - size); rc < 0) return rc;
    std::memset(packet->data + size, 0, static_cast<size_t>(packet->size - size));
  }
  const int64_t gap = m_ps_held.empty() ? 0 : std::max<int64_t>(0, packet->dts - m_ps_last_dts);
  m_ps_last_dts = packet->dts;
  m_ps_held.push_back({gap, packet->size});
  m_ps_bytes += packet->size;
  while (m_ps_held.size() > 1 && m_ps_bytes - m_ps_held.front().size - m_ps_held.back().size >= pack) {
    m_ps_bytes -= m_ps_held.front().size;
    m_ps_held.pop_front();
  }
  int64_t widest = 0;
  for (const ps_picture& p : m_ps_held) widest = std::max(widest, p.gap);
  const int64_t need = av_rescale_q_rnd(widest, ost.st->time_base, AV_TIME_BASE_Q, AV_ROUND_UP);
  oc->max_delay = static_cast<int>(std::min<int64_t>(INT_MAX, std::max(m_ps_delay, need)));
  return 0;
}

bool DsRecorderContext::sync_due() const {
  return m_header_written && m_code == 0 && (m_pending || m_unsynced) &&
         std::chrono::steady_clock::now() - m_flushed >= std::chrono::milliseconds(500);
}

// A muxer that gathers packets (Matroska keeps a cluster in memory, several seconds of a slow
// camera) hands them over, the file's buffer goes to the file, and the file to the disk: a kill
// or a disk that fails then loses at most the last second, and a failure is known when it comes,
// not when the recording closes.
int DsRecorderContext::keep_on_disk() {
  if (m_code < 0 || !m_header_written) return m_code;
  m_flushed = std::chrono::steady_clock::now();
  if (m_pending && (fmt->flags & AVFMT_ALLOW_FLUSH)) {
    if (const int rc = av_write_frame(oc, nullptr); rc < 0)
      return fail(rc, fmt::format("Error while writing output packet: {}", av_error(rc)));
  }
  m_pending = false;
  avio_flush(oc->pb);
  if (oc->pb->error < 0)
    return fail(oc->pb->error, fmt::format("Error while writing the file: {}", av_error(oc->pb->error)));
  if (m_seekable && m_unsynced) {
    if (::fdatasync(m_fd) != 0) {
      const int e = errno;
      return fail(AVERROR(e), fmt::format("Error while writing the file to the disk: {}", fileout::cause(e)));
    }
  }
  m_unsynced = false;
  // A file whose folder was removed (or that was moved away) takes frames no reader will find:
  // told now, at the clock's pace, not when the recording ends.
  if (m_seekable && m_file_number != 0) {
    fileout::failure gone;
    if (!fileout::still_there(m_filename, {m_file_device, m_file_number}, gone, "recording"))
      return fail(AVERROR(gone.error), gone.words);
  }
  return 0;
}

int DsRecorderContext::feed(const ds_buf* buf, uint64_t& next_ts) {
  if (m_code < 0) return m_code;
  AVFrame* picture = get_video_frame(buf, next_ts);
  if (!picture) return m_code;
  return write_frame(picture);
}

int DsRecorderContext::close() {
  if (m_header_written) {
    // The encoder may still hold pictures (B-frames, look-ahead): drain them before the trailer.
    // After a failure only the trailer is tried: it makes what was written readable when it can.
    if (m_code == 0) write_frame(nullptr);
    const int rc = av_write_trailer(oc);
    if (rc < 0 && m_code == 0) fail(rc, fmt::format("Error writing the trailer: {}", av_error(rc)));
    m_header_written = false;
  }
  avcodec_free_context(&ost.enc);
  av_frame_free(&ost.frame);
  av_frame_free(&ost.tmp_frame);
  sws_freeContext(ost.sws_ctx);
  ost.sws_ctx = nullptr;
  av_packet_free(&pkt);
  if (oc && oc->pb) {
    // Closing reports no error of the last bytes it flushes: they are checked here.
    avio_flush(oc->pb);
    if (oc->pb->error < 0 && m_code == 0)
      fail(oc->pb->error, fmt::format("Error while writing the file: {}", av_error(oc->pb->error)));
    av_freep(&oc->pb->buffer);
    avio_context_free(&oc->pb);
  }
  if (m_fd >= 0) {
    // A file is on the disk when the recording ends, not some time later.
    if (m_seekable && m_file_open && ::fsync(m_fd) != 0 && m_code == 0)
      fail(AVERROR(errno), fmt::format("Error while writing the file: {}", av_error(AVERROR(errno))));
    if (::close(m_fd) != 0 && m_code == 0)
      fail(AVERROR(errno), fmt::format("Error closing the file: {}", av_error(AVERROR(errno))));
    m_fd = -1;
  }
  if (m_made) {
    // Kept whatever it holds once the header is in (a reader finds the frames before a failure);
    // a file the recording never began is removed.
    fileout::failure failed;
    if (!m_file_open)
      m_made->abandon();
    else if (!m_made->finish(failed) && m_code == 0)
      fail(AVERROR(failed.error ? failed.error : EIO), failed.words);
    m_made.reset();
  }
  avformat_free_context(oc);
  oc = nullptr;
  av_dict_free(&opt);
  if (m_file_open && m_code < 0 && m_handed.count() > 0) m_written = keep_whole_frames(m_filename, m_handed, m_written);
  m_file_open = false;
  return m_code;
}

}  // namespace zentrova
