// One track: its sample tables (kept in final big-endian form while samples arrive), durations,
// bitrate, and the trak box with everything inside it.
#pragma once
#include <cstdint>
#include <vector>

#include "stsd.h"

namespace zt_mp4 {

enum class TrackKind {
  Video,
  Audio,
  TimeCode,
  Caption
};

// stts run builder.
class CMp4SttsAtom {
 public:
  void Add(int64_t t);
  void Write(IBaseIO& io) const;
  uint32_t default_interval = 0;
  size_t entries() const { return buf_.size() / 8; }

 private:
  std::vector<uint8_t> buf_;
  uint32_t run_count_ = 0;
  uint32_t run_interval_ = 0;
  int64_t previous_ = 0;
  bool no_sample_yet_ = true;
};

// ctts run builder: the composition offset (presentation minus decoding time) of every sample. The
// box is written only when some offset is not zero (frames stored out of presentation order).
class CMp4CttsAtom {
 public:
  void Add(int64_t offset);
  bool needed() const { return nonzero_; }
  void Write(IBaseIO& io) const;

 private:
  std::vector<uint8_t> buf_;
  uint32_t run_count_ = 0;
  int32_t run_offset_ = 0;
  bool nonzero_ = false;
  bool negative_ = false;  // version 1 (signed offsets) then
};

class CMp4TrakAtom {
 public:
  explicit CMp4TrakAtom(TrackKind kind);

  TrackKind kind() const { return kind_; }
  uint32_t id() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }
  bool set_up() const { return id_ != 0; }

  void SetTimeScale(uint32_t ts) { time_scale_ = ts ? ts : 1000; }
  uint32_t time_scale() const { return time_scale_; }
  void SetFrameDuration(uint32_t d);
  void SetSize(uint16_t w, uint16_t h) { width_ = w, height_ = h; }
  void SetVersion1(bool v) { version1_ = v; }
  void SetLargeOffsets(bool v) { co64_ = v; }
  void SetTimeCodeReference(uint32_t id) { tmcd_ref_ = id; }
  void SetQuickTime(bool v) { quicktime_ = v; }
  CMp4StsdAtom& stsd() { return stsd_; }
  const CMp4StsdAtom& stsd() const { return stsd_; }

  void AddSample(uint64_t offset, uint32_t size, int64_t pts, int64_t dts, bool key, bool new_chunk);
  void AddTimeCodeSample(uint64_t offset, bool new_chunk);

  int64_t sample_count() const { return count_; }
  // Decoding time of the last sample (0 before any).
  int64_t last_decoding_time() const { return last_ts_; }
  int64_t total_bytes() const { return total_; }
  // Span in the media time scale; milliseconds of it.
  int64_t Span() const;
  int64_t SpanMs() const;
  double Bitrate() const;
  // Stretches a time-code track over the given video span (called just before moov is written).
  void CoverVideo(int64_t video_span, uint32_t video_time_scale);

  void Write(IBaseIO& io, bool counting) const;

 private:
  void AddToChunk(uint64_t offset, bool new_chunk);
  void WriteTkhd(IBaseIO& io) const;
  void WriteMdia(IBaseIO& io) const;
  void WriteStbl(IBaseIO& io) const;
  void WriteStsz(IBaseIO& io) const;
  void WriteStsc(IBaseIO& io) const;
  void WriteChunkOffsets(IBaseIO& io) const;
  uint64_t MovieDuration() const;

  TrackKind kind_;
  uint32_t id_ = 0;
  uint32_t time_scale_ = 1000;
  uint16_t width_ = 0, height_ = 0;
  bool version1_ = false;
  bool co64_ = false;
  bool quicktime_ = false;
  uint32_t tmcd_ref_ = 0;
  CMp4StsdAtom stsd_;

  int64_t count_ = 0;
  int64_t first_ts_ = 0, last_ts_ = 0;
  uint32_t last_duration_ = 0;
  uint32_t latest_interval_ = 0;

  CMp4SttsAtom stts_;
  CMp4CttsAtom ctts_;
  int64_t first_pts_ = 0;  // earliest presentation time: where the edit list starts the media
  int64_t last_pts_ = 0;   // latest presentation time: a cut reordered stream may show it after its last stored frame
  std::vector<uint8_t> stsz_;
  int64_t total_ = 0;
  uint32_t first_size_ = 0;
  bool sizes_equal_ = true;
  std::vector<int32_t> chunks_;
  std::vector<uint8_t> stco_, co64_buf_;
  std::vector<uint8_t> stss_;
};

void PutBE32(std::vector<uint8_t>& v, uint32_t x);
// value * mul / div without overflow for any journal's numbers (saturates, rounds toward zero).
int64_t MulDiv(int64_t value, int64_t mul, int64_t div);
// a - b in wrapping arithmetic: time stamps come from callers and journals unchecked.
inline int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
void PutBE64(std::vector<uint8_t>& v, uint64_t x);

}  // namespace zt_mp4
