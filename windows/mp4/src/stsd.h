// Sample entries (stsd) and their codec configuration: avc1/hvc1/ProRes, mp4a with esds or wave,
// c608/c708 captions and tmcd time code.
#pragma once
#include <cstdint>
#include <string>

#include "nal.h"

namespace zt_mp4 {

// AudioSpecificConfig of AAC: object type, frequency index, channel count.
void MakeAudioSpecificConfig(int object_type, uint32_t sample_rate, int channels, uint8_t out[2]);

struct AdtsHeader {
  uint32_t sample_rate;
  int object_type;
  int channels;
  uint32_t header_size;  // 7, or 9 with a CRC
};
// True when the frame starts with an ADTS header (size > 7, 0xFFF sync).
bool ParseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader& out);

const char* ProResEntryType(int kind);
const char* ProResName(int kind);

class CMp4StsdAtom {
 public:
  enum class Kind {
    Video,
    Audio,
    Caption,
    TimeCode
  };
  explicit CMp4StsdAtom(Kind kind) : kind_(kind) {}
  void Write(IBaseIO& io) const;
  bool Ready() const { return !type_.empty(); }

  // Video.
  void SetH264(const uint8_t* sps, size_t sps_size, const uint8_t* pps, size_t pps_size, uint16_t w, uint16_t h);
  bool SetH265(const uint8_t* vps, size_t vps_size, const uint8_t* sps, size_t sps_size, const uint8_t* pps,
               size_t pps_size, uint16_t w, uint16_t h);
  void SetProRes(int kind, uint16_t w, uint16_t h);
  // Audio.
  void SetAac(int object_type, uint32_t sample_rate, int channels, uint32_t es_id, bool quicktime);
  // Captions: codec 1 c608, 2 c708.
  void SetCaption(int codec);
  // Time code.
  void SetTimeCode(uint32_t flags, uint32_t time_scale, uint32_t frame_duration, uint8_t frames);

  const std::string& type() const { return type_; }
  const CMp4AvccAtom& avcc() const { return avcc_; }
  const CMp4HvccAtom& hvcc() const { return hvcc_; }
  int prores_kind() const { return prores_kind_; }

 private:
  void WriteVideo(IBaseIO& io) const;
  void WriteAudio(IBaseIO& io) const;
  void WriteEsds(IBaseIO& io) const;

  Kind kind_;
  std::string type_;
  uint16_t width_ = 0, height_ = 0;
  CMp4AvccAtom avcc_;
  CMp4HvccAtom hvcc_;
  int prores_kind_ = -1;
  uint8_t asc_[2] = {};
  uint32_t sample_rate_ = 0;
  uint32_t es_id_ = 0;
  bool quicktime_ = false;
  uint32_t tc_flags_ = 0, tc_time_scale_ = 0, tc_frame_duration_ = 0;
  uint8_t tc_frames_ = 0;
};

}  // namespace zt_mp4
