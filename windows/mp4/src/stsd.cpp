/*
 * Writes an stsd box with a single sample entry for video, audio, captions or time code. A Set
 * method stores the entry type and its fields first; Write then picks the layout by kind_, not by
 * which setter ran, so the two have to agree. H.264 and H.265 parameter sets are handed to avcc_
 * and hvcc_, whose boxes WriteVideo nests in the entry. Those throw when a needed set is empty,
 * and Write lets the exception pass.
 */
#include "stsd.h"

#include <cstring>

#include "atom.h"
#include "log.h"

namespace zt_mp4 {

namespace {
// The position is the sampling index used in the ADTS header and the AudioSpecificConfig, so the
// order must stay.
constexpr uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

struct ProResKind {
  const char* type;
  const char* name;
};
// Indexed by the kind number; the limit of 6 in the two lookups must match the length.
constexpr ProResKind kProRes[] = {
    {"apco", "Apple ProRes 422 Proxy"}, {"apcs", "Apple ProRes 422 LT"}, {"apcn", "Apple ProRes 422"},
    {"apch", "Apple ProRes 422 HQ"},    {"ap4h", "Apple ProRes 4444"},   {"ap4x", "Apple ProRes 4444 XQ"},
};

// Descriptor length in the four-byte form.
void WriteDescriptorLength(IBaseIO& io, uint32_t n) {
  // Seven bits a byte, with the high bit set on all but the last: 34 becomes 80 80 80 22 in hex.
  io.W8(static_cast<uint8_t>((n >> 21) | 0x80));
  io.W8(static_cast<uint8_t>((n >> 14) | 0x80));
  io.W8(static_cast<uint8_t>((n >> 7) | 0x80));
  io.W8(static_cast<uint8_t>(n & 0x7F));
}
}  // namespace

void MakeAudioSpecificConfig(int object_type, uint32_t sample_rate, int channels, uint8_t out[2]) {
  // A rate not matched below keeps index 4, 44100 Hz. Type 2 at 48000 Hz with 2 channels has index
  // 3 and gives 0x11 0x90.
  int index = 4;
  for (int i = 0; i < 12; ++i)
    if (kAacRates[i] == sample_rate) index = i;
  out[0] = static_cast<uint8_t>(object_type << 3 | index >> 1);
  out[1] = static_cast<uint8_t>((index & 1) << 7 | channels << 3);
}

bool ParseAdtsHeader(const uint8_t* d, size_t size, AdtsHeader& out) {
  if (!d || size <= 7 || d[0] != 0xFF || d[1] < 0xF0) return false;
  const int index = (d[2] >> 2) & 0xF;
  // Index 13 to 15 has no rate and gives 0 without failing the call. Bytes 2 and 3 of 0x4C 0x80
  // mean 48000 Hz, object type 2 and 2 channels.
  out.sample_rate = index <= 12 ? kAacRates[index] : 0;
  out.object_type = (d[2] >> 6) + 1;
  out.channels = (d[2] & 1) << 2 | d[3] >> 6;
  // protection_absent 0: a 16-bit CRC follows the 7 fixed bytes.
  out.header_size = (d[1] & 1) ? 7 : 9;
  // At least one payload byte must follow the header; out is already filled even when this fails.
  return size > out.header_size;
}

const char* ProResEntryType(int kind) { return kind >= 0 && kind < 6 ? kProRes[kind].type : nullptr; }
const char* ProResName(int kind) { return kind >= 0 && kind < 6 ? kProRes[kind].name : nullptr; }

void CMp4StsdAtom::SetH264(const uint8_t* sps, size_t sps_size, const uint8_t* pps, size_t pps_size, uint16_t w,
                           uint16_t h) {
  type_ = "avc1";
  width_ = w;
  height_ = h;
  avcc_.Set(sps, sps_size, pps, pps_size);
}

bool CMp4StsdAtom::SetH265(const uint8_t* vps, size_t vps_size, const uint8_t* sps, size_t sps_size, const uint8_t* pps,
                           size_t pps_size, uint16_t w, uint16_t h) {
  type_ = "hvc1";
  width_ = w;
  height_ = h;
  return hvcc_.Set(vps, vps_size, sps, sps_size, pps, pps_size);
}

void CMp4StsdAtom::SetProRes(int kind, uint16_t w, uint16_t h) {
  width_ = w;
  height_ = h;
  prores_kind_ = kind;
  if (const char* t = ProResEntryType(kind)) {
    type_ = t;
  } else {
    MP4_LOG_ERROR("invalid prores format {}", kind);
    type_.clear();
  }
}

void CMp4StsdAtom::SetAac(int object_type, uint32_t sample_rate, int channels, uint32_t es_id, bool quicktime) {
  type_ = "mp4a";
  sample_rate_ = sample_rate;
  es_id_ = es_id;
  quicktime_ = quicktime;
  MakeAudioSpecificConfig(object_type, sample_rate, channels, asc_);
}

void CMp4StsdAtom::SetCaption(int codec) {
  if (codec == MP4_CAPTION_608) {
    type_ = "c608";
  } else if (codec == MP4_CAPTION_708) {
    type_ = "c708";
  } else {
    MP4_LOG_ERROR("unknown subtitle codec {}", codec);
    type_.clear();
  }
}

void CMp4StsdAtom::SetTimeCode(uint32_t flags, uint32_t time_scale, uint32_t frame_duration, uint8_t frames) {
  type_ = "tmcd";
  tc_flags_ = flags;
  tc_time_scale_ = time_scale;
  tc_frame_duration_ = frame_duration;
  tc_frames_ = frames;
}

void CMp4StsdAtom::Write(IBaseIO& io) const {
  const int64_t stsd = BeginBox(io, "stsd");
  io.W32(0);
  io.W32(1);
  switch (kind_) {
    case Kind::Video: WriteVideo(io); break;
    case Kind::Audio: WriteAudio(io); break;
    case Kind::Caption:
      io.W32(16);
      io.Put(type_.data(), 4);
      io.WZeros(6);
      io.W16(1);
      break;
    case Kind::TimeCode:
      io.W32(36);
      io.WType("tmcd");
      io.WZeros(6);
      io.W16(1);
      io.W32(0);
      io.W32(tc_flags_);
      io.W32(tc_time_scale_);
      io.W32(tc_frame_duration_);
      io.W8(tc_frames_);
      io.W8(0);
      io.W16(0);
      break;
  }
  EndBox(io, stsd);
}

void CMp4StsdAtom::WriteVideo(IBaseIO& io) const {
  const bool prores = prores_kind_ >= 0;
  char entry[4] = {0, 0, 0, 0};
  std::memcpy(entry, type_.data(), std::min<size_t>(4, type_.size()));
  const int64_t start = io.Tell();
  io.W32(8);
  io.Put(entry, 4);
  io.WZeros(6);
  io.W16(1);
  io.W16(0);
  io.W16(0);
  if (prores) {
    io.WType("appl");
  } else {
    io.W32(0);
  }
  io.W32(0);
  io.W32(0);
  io.W16(width_);
  io.W16(height_);
  io.W32(0x00480000);
  io.W32(0x00480000);
  io.W32(0);
  io.W16(1);
  uint8_t compressor[32] = {};
  // A length byte, then up to 31 characters, in a field of fixed 32 bytes. Without a ProRes kind
  // it stays zero.
  if (const char* name = prores ? ProResName(prores_kind_) : nullptr) {
    const size_t n = std::min<size_t>(31, std::strlen(name));
    compressor[0] = static_cast<uint8_t>(n);
    std::memcpy(compressor + 1, name, n);
  }
  io.Put(compressor, sizeof compressor);
  // The two 4444 kinds declare 32 bits, as they can carry alpha.
  io.W16(type_ == "ap4h" || type_ == "ap4x" ? 32 : 24);
  io.W16(0xFFFF);
  if (prores) {
    io.W32(10);
    io.WType("fiel");
    io.W8(1);
    io.W8(0);
    io.W32(16);
    io.WType("pasp");
    io.W32(1);
    io.W32(1);
  } else if (type_ == "avc1") {
    avcc_.Write(io);
  } else if (type_ == "hvc1") {
    hvcc_.Write(io);
  }
  EndBox(io, start);
}

void CMp4StsdAtom::WriteEsds(IBaseIO& io) const {
  const uint32_t n = sizeof asc_;
  // Sizes nest, so they change together: 12 header bytes, then 8, 18, 5 + n and 6 for the
  // descriptors make 49 + n. The outer lengths 32 + n and 18 + n include the descriptors inside
  // them.
  io.W32(49 + n);
  io.WType("esds");
  io.W32(0);
  io.W8(3);
  WriteDescriptorLength(io, 32 + n);
  io.W16(static_cast<uint16_t>(es_id_));
  io.W8(0);
  io.W8(4);
  WriteDescriptorLength(io, 18 + n);
  io.W8(0x40);
  io.W8(0x15);
  io.WZeros(3);
  io.W32(0);
  io.W32(0);
  io.W8(5);
  WriteDescriptorLength(io, n);
  io.Put(asc_, n);
  io.W8(6);
  WriteDescriptorLength(io, 1);
  io.W8(2);
}

void CMp4StsdAtom::WriteAudio(IBaseIO& io) const {
  const int64_t start = BeginBox(io, type_.empty() ? "mp4a" : type_.c_str());
  io.WZeros(6);
  io.W16(1);
  io.W16(quicktime_ ? 1 : 0);
  io.W16(0);
  io.W32(0);
  io.W16(2);
  io.W16(16);
  io.W16(quicktime_ ? 0xFFFE : 0);
  io.W16(0);
  // 16.16 fixed point has room for rates below 65536: 48000 becomes 0xBB800000, while 96000 is
  // written as 0 and has to be read from the esds.
  io.W32(sample_rate_ < 65536 ? sample_rate_ << 16 : 0);
  if (!quicktime_) {
    WriteEsds(io);
  } else {
    // The version 1 sound entry has four more 32-bit fields before its child boxes.
    io.WZeros(16);
    const int64_t wave = BeginBox(io, "wave");
    io.W32(12);
    io.WType("frma");
    io.WType("mp4a");
    io.W32(12);
    io.WType("mp4a");
    io.W32(0);
    WriteEsds(io);
    // An 8-byte box of type 0 ends the wave list.
    io.W32(8);
    io.W32(0);
    EndBox(io, wave);
  }
  EndBox(io, start);
}

}  // namespace zt_mp4
