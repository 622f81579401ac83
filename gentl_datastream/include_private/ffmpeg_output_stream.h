// One video file being written through FFmpeg: container from the file name, the container's
// default video encoder, frames scaled to the output size. Used by the recorder's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "gentl_datastream/ds_buf.h"
#include "recording_readback.h"

extern "C" {
struct AVDictionary;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVOutputFormat;
struct AVFormatContext;
struct AVCodec;
struct SwsContext;
}

namespace fileout {
class output;
}

namespace zentrova {

struct DsOutputStream {
  AVStream* st = nullptr;
  AVCodecContext* enc = nullptr;
  int64_t next_pts = 0;
  uint64_t first_ts = 0;
  bool has_first_ts = false;  // a device's stamps may start at 0
  AVFrame* frame = nullptr;
  AVFrame* tmp_frame = nullptr;
  SwsContext* sws_ctx = nullptr;
};

class DsRecorderContext {
 public:
  DsRecorderContext() = default;
  ~DsRecorderContext();
  DsRecorderContext(const DsRecorderContext&) = delete;
  DsRecorderContext& operator=(const DsRecorderContext&) = delete;

  // 0, or a negative FFmpeg error code. src_fmt is an AVPixelFormat. The frames' times are the
  // camera's: a frame is placed in the video at its stamp, on a grid of 1/fps.
  int init(const std::string& filename, const std::map<std::string, std::string>& options, int fps, int src_fmt,
           int width, int height, int out_width, int out_height);
  // True when the frame has the first frame's format and size and lies within its buffer: the
  // source picture was made for exactly that.
  bool accepts(const ds_buf* buf) const;
  // Encodes one frame and writes what is ready; next_ts receives the earliest stamp of the next
  // (the end of the frame's 1/fps of video).
  // 0, or the negative FFmpeg error code that ends the recording (error() says it in words).
  int feed(const ds_buf* buf, uint64_t& next_ts);
  // True when what was written has waited long enough for the disk (see keep_on_disk).
  bool sync_due() const;
  // Hands what the muxer and the file's buffer hold to the file and syncs the file: done after a
  // frame at least every half second of the clock, and by the recorder while no frame comes, so
  // a recording on the disk is at most about a second behind. 0, or the failure's code (error()).
  int keep_on_disk();
  // Drains the encoder, writes the trailer, closes the file and frees everything; safe to call
  // twice. 0 when the file is complete; else the first error of the recording or of its end.
  int close();
  // Frames in the file: packets the muxer took (one per frame; after a successful close, every
  // frame fed). After a failure, the whole frames a reader finds in the file, which is cut back
  // to its last whole frame when the disk took a frame in part (a pipe or a device cannot be
  // read back: then the packets handed over before the failure).
  uint64_t written() const { return m_written; }
  // The first failure, in words ("" while there was none).
  const std::string& error() const { return m_error; }

 private:
  int open_output(const std::string& filename);
  int add_video_stream(int src_fmt, int fps, int out_width, int out_height);
  void set_colour_range(int src_fmt);
  int open_video(int src_fmt, int width, int height);
  int open_stream(const std::string& filename);
  static int write_out(void* opaque, uint8_t* buf, int size);
  static int64_t seek_out(void* opaque, int64_t offset, int whence);
  AVFrame* get_video_frame(const ds_buf* buf, uint64_t& next_ts);
  int write_frame(AVFrame* picture);
  int schedule_program_stream(AVPacket* packet);
  // Logs the failure, keeps the first one in words and answers its code.
  int fail(int code, const std::string& text);

  AVDictionary* opt = nullptr;
  DsOutputStream ost;
  AVPacket* pkt = nullptr;
  const AVOutputFormat* fmt = nullptr;
  AVFormatContext* oc = nullptr;
  const AVCodec* codec = nullptr;

  std::string m_filename;
  int m_fd = -1;  // the file written (a copy of the descriptor of m_made when it made the file), owned
  std::unique_ptr<fileout::output> m_made;  // the file made here as a new recording
  // The regular file written (device, file number), to tell it is still under its name.
  std::uint64_t m_file_device = 0, m_file_number = 0;
  bool m_seekable = false;
  const std::atomic<bool>* m_cancel = nullptr;  // the recorder's stop: ends a wait for a pipe
  std::chrono::steady_clock::time_point m_flushed = std::chrono::steady_clock::now();
  bool m_unsynced = false;  // bytes handed to the file since its last sync
  bool m_pending = false;   // packets handed to the muxer since its last flush
  uint32_t m_pixel_fmt = 0;
  int m_src_fmt = -1;
  int m_width = 0, m_height = 0;
  bool m_header_written = false;
  bool m_file_open = false;
  int m_code = 0;  // the first failure
  std::string m_error;
  uint64_t m_written = 0;
  handed_packets m_handed;  // every packet given to the muxer, the failing one too
  // The pictures an MPEG program stream's muxer may still hold in part (schedule_program_stream):
  // each one's distance from the picture before it (stream time base) and its size.
  struct ps_picture {
    int64_t gap;
    int size;
  };
  std::deque<ps_picture> m_ps_held;
  int64_t m_ps_bytes = 0;  // the sizes of m_ps_held
  int64_t m_ps_last_dts = 0;
  int64_t m_ps_delay = -1;  // the muxer's own delay (us); -1: not a program stream
  friend DsRecorderContext* create_recorder(const std::string&, const std::map<std::string, std::string>&, int,
                                            uint32_t, int, int, int, int, std::string*, int, const std::atomic<bool>*);
};

// The FFmpeg pixel format of a PFNC value, or -1 when frames of it cannot be recorded.
int recorder_pixel_format(uint32_t pixel_fmt);
// A new open context, or null (logged; the reason in words in `why` when given). The file is
// `fd` when one is given (opened for writing; the context owns it and closes it, also when it
// fails), else `filename` made as a new file (never one that exists; a pipe or a device that is
// there is written into). `filename` tells the container and is read back after a failure. A
// pipe without a reader is waited for at most pipe_wait, and never once `cancel` is set; a pipe
// whose reader takes nothing keeps the recording only until `cancel`.
DsRecorderContext* create_recorder(const std::string& filename, const std::map<std::string, std::string>& options,
                                   int fps, uint32_t pixel_fmt, int width, int height, int out_width, int out_height,
                                   std::string* why = nullptr, int fd = -1, const std::atomic<bool>* cancel = nullptr);
inline constexpr std::chrono::seconds pipe_wait{10};

}  // namespace zentrova
