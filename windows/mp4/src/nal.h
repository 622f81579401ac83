// Annex B frame splitting, per-codec NAL unit rules, and the avcC / hvcC configuration boxes.
#pragma once
#include <cstdint>
#include <vector>

#include "BaseIO.h"

namespace zt_mp4 {

struct NalUnit {
  int32_t size;
  const uint8_t* data;  // into the caller's frame, no copy
};

// Splits an Annex B frame at its 00 00 01 / 00 00 00 01 start codes.
class CVideoFrameParser {
 public:
  bool Split(const uint8_t* frame, size_t size);
  const std::vector<NalUnit>& units() const { return units_; }

 private:
  std::vector<NalUnit> units_;
};

class IVideoNalParser {
 public:
  virtual ~IVideoNalParser() = default;
  virtual int NalType(const NalUnit& u) const = 0;
  virtual bool IsKeyFrame(const NalUnit& u) const = 0;
};

class CH264Nal : public IVideoNalParser {
 public:
  int NalType(const NalUnit& u) const override { return u.size > 0 ? u.data[0] & 0x1F : -1; }
  bool IsKeyFrame(const NalUnit& u) const override { return NalType(u) == 5; }
};

class CHevcNal : public IVideoNalParser {
 public:
  int NalType(const NalUnit& u) const override { return u.size > 0 ? (u.data[0] >> 1) & 0x3F : -1; }
  bool IsKeyFrame(const NalUnit& u) const override {
    const int t = NalType(u);
    return t == 19 || t == 20;
  }
};

// avcC: one SPS and one PPS.
class CMp4AvccAtom {
 public:
  // A usable pair: an SPS unit (type 7) long enough to carry profile and level, a PPS unit (type 8).
  static bool Valid(const uint8_t* sps, size_t sps_size, const uint8_t* pps, size_t pps_size);
  void Set(const uint8_t* sps, size_t sps_size, const uint8_t* pps, size_t pps_size);
  void Write(IBaseIO& io) const;
  const std::vector<uint8_t>& sps() const { return sps_; }
  const std::vector<uint8_t>& pps() const { return pps_; }

 private:
  std::vector<uint8_t> sps_, pps_;
};

// HEVC decoder configuration record built from the VPS, SPS and PPS.
struct HevcConfig {
  uint8_t version = 1;
  uint8_t profile_space = 0, tier = 0, profile_idc = 0;
  uint32_t compat_flags = 0xFFFFFFFF;
  uint64_t constraint_flags = 0xFFFFFFFFFFFFull;
  uint8_t level = 0;
  uint32_t min_spatial_segmentation = 4097;
  uint8_t parallelism = 0, chroma_format = 0, luma_bit_depth_minus8 = 0, chroma_bit_depth_minus8 = 0;
  uint16_t avg_frame_rate = 0;
  uint8_t constant_frame_rate = 0, temporal_layers = 0, temporal_id_nested = 0, length_size_minus1 = 3;
  struct Array {
    uint8_t complete;
    uint8_t type;
    std::vector<std::vector<uint8_t>> units;
  };
  std::vector<Array> arrays;
};

class CMp4HvccAtom {
 public:
  // Rebuilds the record from the three parameter sets; false when any of them did not parse.
  bool Set(const uint8_t* vps, size_t vps_size, const uint8_t* sps, size_t sps_size, const uint8_t* pps,
           size_t pps_size);
  // Checks that the three units parse as a VPS, SPS and PPS, without keeping anything.
  static bool Valid(const uint8_t* vps, size_t vps_size, const uint8_t* sps, size_t sps_size, const uint8_t* pps,
                    size_t pps_size);
  void Write(IBaseIO& io) const;
  const HevcConfig& config() const { return config_; }
  const std::vector<uint8_t>& vps() const { return vps_; }
  const std::vector<uint8_t>& sps() const { return sps_; }
  const std::vector<uint8_t>& pps() const { return pps_; }

 private:
  bool AddUnit(const uint8_t* data, size_t size, int expected_type);
  HevcConfig config_;
  std::vector<uint8_t> vps_, sps_, pps_;
};

}  // namespace zt_mp4
