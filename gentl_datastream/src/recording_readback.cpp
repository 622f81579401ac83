#include "recording_readback.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "vv_log/viewer_log.hpp"

namespace zentrova {
namespace {

namespace fs = std::filesystem;

thread_local bool t_reading_back = false;

// The calling thread reads a recording back while this lives.
struct reading_back_scope {
  reading_back_scope() { t_reading_back = true; }
  ~reading_back_scope() { t_reading_back = false; }
};

// A file read as if it ended after `limit` bytes: how a cut would leave it, without cutting.
struct capped_file {
  std::FILE* file = nullptr;
  int64_t limit = 0;
  int64_t pos = 0;
};

int read_capped(void* opaque, uint8_t* buf, int size) {
  auto* c = static_cast<capped_file*>(opaque);
  const int64_t left = c->limit - c->pos;
  if (left <= 0) return AVERROR_EOF;
  const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(std::min<int64_t>(size, left)), c->file);
  if (n == 0) return AVERROR_EOF;
  c->pos += static_cast<int64_t>(n);
  return static_cast<int>(n);
}

int64_t seek_capped(void* opaque, int64_t offset, int whence) {
  auto* c = static_cast<capped_file*>(opaque);
  if (whence & AVSEEK_SIZE) return c->limit;
  whence &= ~AVSEEK_FORCE;
  const int64_t to = whence == SEEK_SET   ? offset
                     : whence == SEEK_CUR ? c->pos + offset
                     : whence == SEEK_END ? c->limit + offset
                                          : -1;
  if (to < 0 || to > c->limit || fseeko(c->file, to, SEEK_SET) != 0) return AVERROR(EINVAL);
  c->pos = to;
  return to;
}

void read_packets(AVFormatContext* ic, read_back& out) {
  if (avformat_find_stream_info(ic, nullptr) < 0) return;
  const int video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* p = av_packet_alloc();
  while (video >= 0 && p && av_read_frame(ic, p) >= 0) {
    if (p->stream_index == video) {
      ++out.packets;
      out.last_size = p->size;
      out.before_last_pos = out.last_pos;
      out.last_pos = p->pos;
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
}

// How a reader sees the file cut at `length` against packet `index` (the last one to keep):
// -1 the cut falls short of that packet (it is missing or cut), 0 it is the last one found and
// whole, 1 the cut goes past it (it holds more, or a packet follows), 2 it cannot be told.
int cut_at(const std::string& path, int64_t length, uint64_t index, const handed_packets& handed) {
  const read_back r = read_video_packets(path, length);
  const std::optional<int> was = handed.size_of(index);
  if (!was) return 2;
  if (r.packets != index + 1) return r.packets < index + 1 ? -1 : 1;
  return r.last_size < *was ? -1 : r.last_size > *was ? 1 : 0;
}

// The shortest length at which a reader finds packet `index` whole and nothing after it; -1 when
// there is none. Found by halving between a length short of the packet (where it starts) and one
// past it (the whole file), after trying where the next packet starts, the one place in a
// container of chunks; a program stream's packet may start inside a block that ends the one before.
int64_t whole_frames_length(const std::string& path, const read_back& all, uint64_t index,
                            const handed_packets& handed) {
  std::error_code ec;
  int64_t past = static_cast<int64_t>(fs::file_size(path, ec));
  int64_t short_of = std::max<int64_t>(all.before_last_pos, 0);
  if (ec || cut_at(path, short_of, index, handed) != -1) return -1;
  int64_t at = all.last_pos > short_of && all.last_pos < past ? all.last_pos : short_of + (past - short_of) / 2;
  while (at > short_of && at < past) {
    const int seen = cut_at(path, at, index, handed);
    if (seen == 0 && at == all.last_pos) return at;
    if (seen == 2) return -1;
    if (seen < 0)
      short_of = at;
    else
      past = at;
    at = short_of + (past - short_of) / 2;
  }
  return cut_at(path, past, index, handed) == 0 ? past : -1;
}

}  // namespace

void handed_packets::add(int size) {
  m_recent.push_back(size);
  if (m_recent.size() > keep) m_recent.pop_front();
  ++m_count;
}

std::optional<int> handed_packets::size_of(uint64_t index) const {
  const uint64_t first = m_count - m_recent.size();
  if (index < first || index >= m_count) return std::nullopt;
  return m_recent[static_cast<std::size_t>(index - first)];
}

bool reading_back() { return t_reading_back; }

read_back read_video_packets(const std::string& path, int64_t limit) {
  read_back out;
  const reading_back_scope scope;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  capped_file capped{f, limit, 0};
  if (limit < 0) {
    std::error_code ec;
    capped.limit = static_cast<int64_t>(fs::file_size(path, ec));
    if (ec) capped.limit = 0;
  }
  constexpr int io_size = 64 * 1024;
  auto* io_buf = static_cast<unsigned char*>(av_malloc(io_size));
  AVIOContext* io =
      io_buf ? avio_alloc_context(io_buf, io_size, 0, &capped, read_capped, nullptr, seek_capped) : nullptr;
  if (!io) av_free(io_buf);
  AVFormatContext* ic = io ? avformat_alloc_context() : nullptr;
  if (ic) {
    ic->pb = io;
    ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The name only helps to tell the container; the bytes come through `io`. A failed open
    // frees the context.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) >= 0) {
      read_packets(ic, out);
      avformat_close_input(&ic);
    }
  }
  if (io) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  std::fclose(f);
  return out;
}

uint64_t keep_whole_frames(const std::string& path, const handed_packets& handed, uint64_t handed_before_failure) {
  // Only a file can be read back: a pipe would wait for a writer for ever.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return handed_before_failure;
  const read_back all = read_video_packets(path);
  if (all.packets == 0) return 0;
  const uint64_t last = all.packets - 1;
  const std::optional<int> was = handed.size_of(last);
  if (!was || *was == all.last_size) return all.packets;
  // The last packet is cut short: keep the file up to the packet before it (or up to the first
  // packet's place when that one is the cut one).
  const int64_t length = last > 0 ? whole_frames_length(path, all, last - 1, handed)
                         : all.last_pos >= 0 && read_video_packets(path, all.last_pos).packets == 0 ? all.last_pos
                                                                                                    : -1;
  if (length >= 0) fs::resize_file(path, static_cast<std::uintmax_t>(length), ec);
  if (length < 0 || ec) {
    LOG_WARNING(app_logger(), "{}: its last frame is written in part and cannot be cut off{}", path,
                ec ? ": " + ec.message() : std::string());
    return all.packets;
  }
  LOG_INFO(app_logger(),
           "{}: its last frame was written in part, the file is cut back to its {} whole frames ({} bytes)", path, last,
           length);
  return last;
}

}  // namespace zentrova
