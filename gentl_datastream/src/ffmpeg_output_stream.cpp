#include "ffmpeg_output_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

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
    {0x01010037, AV_PIX_FMT_MONOBLACK},         // Mono1p
    {0x01080001, AV_PIX_FMT_GRAY8},             // Mono8
    {0x01080008, AV_PIX_FMT_BAYER_GRBG8},       // BayerGR8
    {0x01080009, AV_PIX_FMT_BAYER_RGGB8},       // BayerRG8
    {0x0108000A, AV_PIX_FMT_BAYER_GBRG8},       // BayerGB8
    {0x0108000B, AV_PIX_FMT_BAYER_BGGR8},       // BayerBG8
    {0x01100003, AV_PIX_FMT_GRAY10LE},          // Mono10
    {0x01100005, AV_PIX_FMT_GRAY12LE},          // Mono12
    {0x01100007, AV_PIX_FMT_GRAY16LE},          // Mono16
    {0x01100025, AV_PIX_FMT_GRAY14LE},          // Mono14
    {0x0110002E, AV_PIX_FMT_BAYER_GRBG16LE},    // BayerGR16
    {0x0110002F, AV_PIX_FMT_BAYER_RGGB16LE},    // BayerRG16
    {0x01100030, AV_PIX_FMT_BAYER_GBRG16LE},    // BayerGB16
    {0x01100031, AV_PIX_FMT_BAYER_BGGR16LE},    // BayerBG16
    {0x020C001E, AV_PIX_FMT_UYYVYY411},         // YUV411_8_UYYVYY
    {0x0210001F, AV_PIX_FMT_UYVY422},           // YUV422_8_UYVY
    {0x02100032, AV_PIX_FMT_YUYV422},           // YUV422_8
    {0x02100035, AV_PIX_FMT_RGB565LE},          // RGB565p
    {0x02100036, AV_PIX_FMT_BGR565LE},          // BGR565p
    {0x02180014, AV_PIX_FMT_RGB24},             // RGB8
    {0x02180015, AV_PIX_FMT_BGR24},             // BGR8
    {0x02200016, AV_PIX_FMT_RGBA},              // RGBa8
    {0x02200017, AV_PIX_FMT_BGRA},              // BGRa8
    {0x02300033, AV_PIX_FMT_RGB48LE},           // RGB16
    {0x0230004B, AV_PIX_FMT_BGR48LE},           // BGR16
    {0x02400051, AV_PIX_FMT_BGRA64LE},          // BGRa16
    {0x02400064, AV_PIX_FMT_RGBA64LE},          // RGBa16
};

// FFmpeg's own messages go to the application log, a line at a time.
void route_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback([](void* avcl, int level, const char* f, va_list vl) {
            if (level > AV_LOG_INFO) return;
            thread_local std::string line;
            thread_local int print_prefix = 1;
            char piece[1024];
            av_log_format_line2(avcl, level, f, vl, piece, sizeof piece, &print_prefix);
            line += piece;
            if (line.empty() || line.back() != '\n') return;
            line.pop_back();
            if (level <= AV_LOG_ERROR)
                LOG_ERROR(app_logger(), "ffmpeg: {}", line);
            else if (level <= AV_LOG_WARNING)
                LOG_WARNING(app_logger(), "ffmpeg: {}", line);
            else
                LOG_INFO(app_logger(), "ffmpeg: {}", line);
            line.clear();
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

}  // namespace

int recorder_pixel_format(uint32_t pixel_fmt) {
    auto it = std::lower_bound(std::begin(k_pf_rows), std::end(k_pf_rows), pixel_fmt,
                               [](const pf_row& r, uint32_t v) { return r.pfnc < v; });
    return it != std::end(k_pf_rows) && it->pfnc == pixel_fmt ? it->av : -1;
}

DsRecorderContext* create_recorder(const std::string& filename, const std::map<std::string, std::string>& options,
                                   int fps, uint32_t pixel_fmt, int width, int height, int out_width, int out_height) {
    const int av = recorder_pixel_format(pixel_fmt);
    if (av < 0) {
        LOG_ERROR(app_logger(), "Unsupported pixel format: {}", pf_name_of(pixel_fmt));
        return nullptr;
    }
    route_ffmpeg_log();
    auto* ctx = new DsRecorderContext;
    ctx->m_pixel_fmt = pixel_fmt;
    if (ctx->init(filename, options, fps, av, width, height, out_width, out_height) == 0) return ctx;
    delete ctx;  // closes
    return nullptr;
}

int DsRecorderContext::init(const std::string& filename, const std::map<std::string, std::string>& options, int fps,
                            int src_fmt, int width, int height, int out_width, int out_height) {
    for (const auto& [k, v] : options) av_dict_set(&opt, k.c_str(), v.c_str(), 0);
    m_src_fmt = src_fmt;
    m_width = width;
    m_height = height;
    avformat_alloc_output_context2(&oc, nullptr, nullptr, filename.c_str());
    if (!oc) {
        LOG_WARNING(app_logger(), "Could not deduce output format from file extension: using MPEG.");
        avformat_alloc_output_context2(&oc, nullptr, "mpeg", filename.c_str());
    }
    if (!oc) return AVERROR(ENOMEM);
    fmt = oc->oformat;
    if (fmt->video_codec == AV_CODEC_ID_NONE || (fmt->flags & AVFMT_NOFILE)) {
        LOG_ERROR(app_logger(), "output format {} writes no video file", fmt->name);
        return AVERROR(EINVAL);
    }
    if (int rc = add_video_stream(src_fmt, fps, out_width, out_height); rc < 0) return rc;
    if (int rc = open_video(src_fmt, width, height); rc < 0) return rc;
    av_dump_format(oc, 0, filename.c_str(), 1);
    if (int rc = avio_open(&oc->pb, filename.c_str(), AVIO_FLAG_WRITE); rc < 0) {
        LOG_ERROR(app_logger(), "Could not open '{}': {}", filename, av_error(rc));
        return rc;
    }
    m_file_open = true;
    if (int rc = avformat_write_header(oc, &opt); rc < 0) {
        LOG_ERROR(app_logger(), "Error occurred when opening output file: {}", av_error(rc));
        return rc;
    }
    m_header_written = true;
    return 0;
}

int DsRecorderContext::add_video_stream(int src_fmt, int fps, int out_width, int out_height) {
    codec = avcodec_find_encoder(fmt->video_codec);
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
        LOG_ERROR(app_logger(), "Could not find encoder: {}", avcodec_get_name(fmt->video_codec));
        return AVERROR_ENCODER_NOT_FOUND;
    }
    pkt = av_packet_alloc();
    if (!pkt) {
        LOG_ERROR(app_logger(), "Could not allocate AVPacket");
        return AVERROR(ENOMEM);
    }
    ost.st = avformat_new_stream(oc, nullptr);
    if (!ost.st) {
        LOG_ERROR(app_logger(), "Could not allocate stream");
        return AVERROR(ENOMEM);
    }
    ost.st->id = static_cast<int>(oc->nb_streams) - 1;
    ost.enc = avcodec_alloc_context3(codec);
    if (!ost.enc) {
        LOG_ERROR(app_logger(), "Could not alloc an encoding context");
        return AVERROR(ENOMEM);
    }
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
    if (c->codec_id == AV_CODEC_ID_MPEG2VIDEO) c->max_b_frames = 2;
    if (c->codec_id == AV_CODEC_ID_MPEG1VIDEO) c->mb_decision = 2;
    if (fmt->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return 0;
}

int DsRecorderContext::open_video(int src_fmt, int width, int height) {
    AVCodecContext* c = ost.enc;
    AVDictionary* copy = nullptr;
    av_dict_copy(&copy, opt, 0);
    int rc = avcodec_open2(c, codec, &copy);
    av_dict_free(&copy);
    if (rc < 0) {
        LOG_ERROR(app_logger(), "Could not open video codec: {}", av_error(rc));
        return rc;
    }
    ost.frame = alloc_frame(c->pix_fmt, c->width, c->height);
    if (!ost.frame) {
        LOG_ERROR(app_logger(), "Could not allocate video frame");
        return AVERROR(ENOMEM);
    }
    if (src_fmt != c->pix_fmt || width != c->width || height != c->height) {
        ost.tmp_frame = alloc_frame(static_cast<AVPixelFormat>(src_fmt), width, height);
        if (!ost.tmp_frame) {
            LOG_ERROR(app_logger(), "Could not allocate temporary video frame");
            return AVERROR(ENOMEM);
        }
        ost.sws_ctx = sws_getContext(width, height, static_cast<AVPixelFormat>(src_fmt), c->width, c->height,
                                     c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!ost.sws_ctx) {
            LOG_ERROR(app_logger(), "Could not create scaler context");
            return AVERROR(EINVAL);
        }
    }
    rc = avcodec_parameters_from_context(ost.st->codecpar, c);
    if (rc < 0) {
        LOG_ERROR(app_logger(), "Could not copy the stream parameters");
        return rc;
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
        LOG_ERROR(app_logger(), "Error while making frame writable: {}", av_error(rc));
        return nullptr;
    }
    AVFrame* src = ost.tmp_frame ? ost.tmp_frame : ost.frame;
    if (src->width != static_cast<int>(buf->width) || src->height != static_cast<int>(buf->height)) return nullptr;
    const int row = av_image_get_linesize(static_cast<AVPixelFormat>(src->format), src->width, 0);
    const size_t n = std::min({static_cast<size_t>(row), static_cast<size_t>(buf->stride),
                               static_cast<size_t>(src->linesize[0])});
    for (uint32_t y = 0; y < buf->height; ++y)
        std::memcpy(src->data[0] + static_cast<size_t>(y) * src->linesize[0],
                    buf->base + static_cast<size_t>(y) * buf->stride, n);
    if (ost.sws_ctx)
        sws_scale(ost.sws_ctx, ost.tmp_frame->data, ost.tmp_frame->linesize, 0, ost.tmp_frame->height,
                  ost.frame->data, ost.frame->linesize);
    if (ost.first_ts == 0) ost.first_ts = buf->ts;
    const AVRational tb = ost.enc->time_base;
    ost.frame->pts = ost.next_pts++;
    next_ts = ost.first_ts + static_cast<uint64_t>(tb.num) * static_cast<uint64_t>(ost.next_pts) * 1'000'000'000ull /
                                 static_cast<uint64_t>(tb.den);
    return ost.frame;
}

int DsRecorderContext::write_frame(AVFrame* picture) {
    int rc = avcodec_send_frame(ost.enc, picture);
    if (rc < 0) {
        LOG_ERROR(app_logger(), "Error sending a frame to the encoder: {}", av_error(rc));
        return rc;
    }
    for (;;) {
        rc = avcodec_receive_packet(ost.enc, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) {
            LOG_ERROR(app_logger(), "Error encoding a frame: {}", av_error(rc));
            return rc;
        }
        av_packet_rescale_ts(pkt, ost.enc->time_base, ost.st->time_base);
        pkt->stream_index = ost.st->index;
        rc = av_interleaved_write_frame(oc, pkt);
        if (rc < 0) {
            LOG_ERROR(app_logger(), "Error while writing output packet: {}", av_error(rc));
            return rc;
        }
        ++m_packets;
    }
}

int DsRecorderContext::feed(const ds_buf* buf, uint64_t& next_ts) {
    AVFrame* picture = get_video_frame(buf, next_ts);
    if (!picture) return AVERROR(EINVAL);
    return write_frame(picture);
}

void DsRecorderContext::close() {
    if (m_header_written) {
        // The encoder may still hold pictures (B-frames, look-ahead): drain them before the trailer.
        write_frame(nullptr);
        av_write_trailer(oc);
        m_header_written = false;
    }
    avcodec_free_context(&ost.enc);
    av_frame_free(&ost.frame);
    av_frame_free(&ost.tmp_frame);
    sws_freeContext(ost.sws_ctx);
    ost.sws_ctx = nullptr;
    av_packet_free(&pkt);
    if (oc && m_file_open) avio_closep(&oc->pb);
    m_file_open = false;
    avformat_free_context(oc);
    oc = nullptr;
    av_dict_free(&opt);
}

}  // namespace zentrova
