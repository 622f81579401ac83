// The moov box object: every track, the metadata boxes, track IDs and chunking state.
#pragma once
#include <cstdint>
#include <string>

#include "ilst.h"
#include "trak.h"

namespace zt_mp4 {

class CMp4MoovAtom {
 public:
  CMp4MoovAtom();

  CMp4TrakAtom video{TrackKind::Video};
  CMp4TrakAtom audio{TrackKind::Audio};
  CMp4TrakAtom time_code{TrackKind::TimeCode};
  CMp4TrakAtom caption{TrackKind::Caption};
  CMp4UdtaAtom udta;
  CMp4MetaAtom meta;

  // Track set-up, shared by the muxer and the repair. Each takes the next track ID.
  void SetUpVideo(int codec, uint32_t time_scale, int64_t frame_duration, uint16_t w, uint16_t h,
                  const std::string& vps, const std::string& sps, const std::string& pps, int prores_kind);
  void SetUpAudio(uint32_t time_scale, int64_t frame_duration, int object_type, uint32_t sample_rate, int channels);
  void SetUpCaption(uint32_t time_scale, int codec);
  void SetUpTimeCode(uint32_t time_scale, int64_t frame_duration, uint8_t frames, uint32_t flags);
  // iTunes items go to udta, any other key to the keys meta. Text types stop at the first NUL.
  void AddMetadata(const std::string& key, const uint8_t* value, size_t length, uint32_t data_type,
                   const std::string& key_space);
  // Records a sample of the track at the offset; a new chunk starts when another track wrote last.
  void AddSample(CMp4TrakAtom& t, uint64_t offset, uint32_t size, int64_t pts, int64_t dts, bool key) {
    t.AddSample(offset, size, pts, dts, key, NewChunk(t));
  }

  // Hands out the next track ID (1, 2, 3 ... in set-up order).
  uint32_t NextTrackId();
  // True when a sample of this track starts a new chunk; remembers the track as the last one.
  bool NewChunk(const CMp4TrakAtom& track);

  void SetVersion1(bool v);
  // 64-bit chunk offsets for the video, audio and time-code tracks.
  void SetLargeOffsets(bool v);
  void SetQuickTime(bool v);
  bool quicktime() const { return quicktime_; }

  // Writes the whole box at the stream's position. update_order writes captions before time code,
  // as the safe-mode update does.
  void Write(IBaseIO& io, bool update_order = false);
  uint32_t GetSize();
  int64_t DurationMs() const;

 private:
  void WriteBody(IBaseIO& io, bool update_order, bool counting);
  uint64_t MovieDurationMs() const;

  uint32_t track_counter_ = 0;
  uint32_t highest_id_ = 1;
  uint32_t last_track_ = 0;
  bool version1_ = false;
  bool quicktime_ = false;
};

}  // namespace zt_mp4
