/*
 * Cuts Annex B frames into units and builds the avcC and hvcC boxes from parameter sets. Split
 * yields pointers into the caller's frame, so they live no longer than that buffer. For H.264, Set
 * copies the SPS and PPS and Write emits them. For HEVC, AddUnit strips emulation prevention
 * bytes, reads the unit through BitReader and merges its fields into config_, which Write later
 * turns into the record. BitError ends in AddUnit as a false result, whereas Write throws
 * runtime_error when a required set is empty.
 */
#include "nal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "log.h"

namespace zt_mp4 {

// ---- splitting ----

bool CVideoFrameParser::Split(const uint8_t* frame, size_t n) {
  units_.clear();
  if (!frame || n <= 3) return false;
  const uint8_t* open = nullptr;
  // A start code counts only when at least one byte follows it.
  size_t k = 2;
  // k is where the search for the 01 byte of a start code resumes; from 2 on, frame[k - 2] stays
  // in range. In 00 00 00 01 67 AA 00 00 00 01 68 BB the hits are at 3 and 9, giving the units 67
  // AA and 68 BB.
  while (k + 1 < n) {
    const void* hit = std::memchr(frame + k, 1, n - 1 - k);
    if (!hit) break;
    k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - frame);
    if (frame[k - 1] == 0 && frame[k - 2] == 0) {
      const size_t sc = k - 2;
      if (open) {
        size_t end = sc;
        // A zero right before the start code belongs to its four-byte form, not to the unit. The
        // test against open keeps end from falling before the unit; two start codes in a row give
        // a unit of size 0, for which NalType returns -1.
        if (sc > 0 && frame + sc - 1 >= open && frame[sc - 1] == 0) --end;
        units_.push_back({static_cast<int32_t>(frame + end - open), open});
      }
      open = frame + k + 1;
      k += 3;
    } else {
      ++k;
    }
  }
  if (open) units_.push_back({static_cast<int32_t>(frame + n - open), open});
  return !units_.empty();
}

// ---- avcC ----

bool CMp4AvccAtom::Valid(const uint8_t* sps, size_t sps_size, const uint8_t* pps, size_t pps_size) {
  // Write reads sps[1] to sps[3] and stores both lengths in 16 bits, hence the size limits.
  return sps && pps && sps_size > 3 && sps_size <= 0xFFFF && pps_size > 0 && pps_size <= 0xFFFF &&
         (sps[0] & 0x1F) == 7 && (pps[0] & 0x1F) == 8;
}

void CMp4AvccAtom::Set(const uint8_t* sps, size_t sps_size, const uint8_t* pps, size_t pps_size) {
  sps_.assign(sps, sps + sps_size);
  pps_.assign(pps, pps + pps_size);
}

void CMp4AvccAtom::Write(IBaseIO& io) const {
  if (sps_.size() <= 3 || pps_.empty()) {
    Log().error("LibMp4 : Error - Invalid sps({}) or pps({}) size !", static_cast<int>(sps_.size()),
                static_cast<int>(pps_.size()));
    throw std::runtime_error("invalid avcC");
  }
  // 19 is the 8-byte box header, 6 fixed bytes, two 2-byte lengths and the PPS count byte: a
  // 25-byte SPS and a 4-byte PPS make 48.
  io.W32(static_cast<uint32_t>(19 + sps_.size() + pps_.size()));
  io.WType("avcC");
  io.W8(1);
  io.W8(sps_[1]);
  io.W8(sps_[2]);
  io.W8(sps_[3]);
  io.W8(0xFF);
  io.W8(0xE1);
  io.W16(static_cast<uint16_t>(sps_.size()));
  io.Put(sps_.data(), sps_.size());
  io.W8(1);
  io.W16(static_cast<uint16_t>(pps_.size()));
  io.Put(pps_.data(), pps_.size());
}

// ---- HEVC parameter sets ----

namespace {

struct BitError : std::exception {};

// Reads bits from the high end of each byte and throws BitError before passing the end, so a short
// unit ends in an exception, not an overrun. It borrows the buffer, which must outlive it.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t size) : p_(p), bits_(size * 8) {}
  uint64_t Read(int n) {
    if (n >= 64 || pos_ + static_cast<size_t>(n) > bits_) throw BitError();
    uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
    return v;
  }
  uint32_t Bit() { return static_cast<uint32_t>(Read(1)); }
  void Skip(size_t n) {
    if (pos_ + n > bits_) throw BitError();
    pos_ += n;
  }
  // Exp-Golomb: count the zeros before the first 1, then read as many bits. 00101 gives two zeros,
  // then 01, so 3 + 1 = 4. The cap of 63 zeros keeps the shift and Read below 64 bits.
  uint64_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros >= 64) throw BitError();
    }
    return ((uint64_t{1} << zeros) - 1) + Read(zeros);
  }
  int64_t Se() {
    const uint64_t k = Ue();
    return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
  }
  void SkipUe(int count = 1) {
    for (int i = 0; i < count; ++i) Ue();
  }
  size_t Left() const { return bits_ - pos_; }

 private:
  const uint8_t* p_;
  size_t bits_;
  size_t pos_ = 0;
};

// Runs for the VPS and again for the SPS on the same config, so it merges: highest profile and
// tier, and just the compatibility and constraint bits that both set. The all-ones defaults make
// the first AND keep the first unit's bits.
void ProfileTierLevel(BitReader& br, HevcConfig& c, unsigned max_sub_layers_minus1) {
  const auto space = static_cast<uint8_t>(br.Read(2));
  const auto tier = static_cast<uint8_t>(br.Read(1));
  const auto idc = static_cast<uint8_t>(br.Read(5));
  const auto compat = static_cast<uint32_t>(br.Read(32));
  const uint64_t constraint = br.Read(48);
  const auto level = static_cast<uint8_t>(br.Read(8));
  c.profile_space = space;
  // Levels compare only within one tier, so a higher tier brings its own level along. This has to
  // run before c.tier is raised below.
  if (tier > c.tier) {
    c.level = level;
  } else {
    c.level = std::max(c.level, level);
  }
  c.tier = std::max(c.tier, tier);
  c.profile_idc = std::max(c.profile_idc, idc);
  c.compat_flags &= compat;
  c.constraint_flags &= constraint;

  bool profile_present[8] = {}, level_present[8] = {};
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = br.Bit();
    level_present[i] = br.Bit();
  }
  // With sub-layers present the flag pairs are padded to eight: for 2 sub-layers, two pairs are
  // read and six skipped, 16 bits in total.
  if (max_sub_layers_minus1 > 0)
    for (unsigned i = max_sub_layers_minus1; i < 8; ++i) br.Skip(2);
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) br.Skip(88);
    if (level_present[i]) br.Skip(8);
  }
}

void SubLayerHrd(BitReader& br, uint64_t cpb_cnt_minus1, bool sub_pic) {
  for (uint64_t i = 0; i <= cpb_cnt_minus1; ++i) {
    br.SkipUe(2);
    if (sub_pic) br.SkipUe(2);
    br.Skip(1);
  }
}

void Hrd(BitReader& br, unsigned max_sub_layers_minus1) {
  const bool nal = br.Bit();
  const bool vcl = br.Bit();
  bool sub_pic = false;
  if (nal || vcl) {
    sub_pic = br.Bit();
    if (sub_pic) br.Skip(19);
    br.Skip(8);
    if (sub_pic) br.Skip(4);
    br.Skip(15);
  }
  for (unsigned i = 0; i <= max_sub_layers_minus1; ++i) {
    const bool fixed_general = br.Bit();
    bool fixed_cvs = true;
    if (!fixed_general) fixed_cvs = br.Bit();
    bool low_delay = false;
    if (fixed_cvs) {
      br.SkipUe();
    } else {
      low_delay = br.Bit();
    }
    uint64_t cpb_cnt_minus1 = 0;
    if (!low_delay) {
      cpb_cnt_minus1 = br.Ue();
      if (cpb_cnt_minus1 > 31) throw BitError();
    }
    if (nal) SubLayerHrd(br, cpb_cnt_minus1, sub_pic);
    if (vcl) SubLayerHrd(br, cpb_cnt_minus1, sub_pic);
  }
}

void Vui(BitReader& br, HevcConfig& c, unsigned max_sub_layers_minus1) {
  if (br.Bit()) {
    if (br.Read(8) == 255) br.Skip(32);
  }
  if (br.Bit()) br.Skip(1);
  if (br.Bit()) {
    br.Skip(4);
    if (br.Bit()) br.Skip(24);
  }
  if (br.Bit()) br.SkipUe(2);
  br.Skip(3);
  if (br.Bit()) br.SkipUe(4);
  if (br.Bit()) {
    br.Skip(64);
    if (br.Bit()) br.SkipUe();
    if (br.Bit()) Hrd(br, max_sub_layers_minus1);
  }
  if (br.Bit()) {
    br.Skip(3);
    // The default 4097 lies above the values Write accepts, so it stands for no value given.
    c.min_spatial_segmentation = static_cast<uint32_t>(std::min<uint64_t>(c.min_spatial_segmentation, br.Ue()));
    br.SkipUe(4);
  }
}

void ScalingListData(BitReader& br) {
  for (int size = 0; size < 4; ++size) {
    for (int matrix = 0; matrix < 6; matrix += (size == 3) ? 3 : 1) {
      if (!br.Bit()) {
        br.SkipUe();
      } else {
        const int coefs = std::min(64, 1 << (4 + (size << 1)));
        if (size > 1) br.Se();
        for (int i = 0; i < coefs; ++i) br.Se();
      }
    }
  }
}

// Just the picture count is kept, because the next set may need it: a predicted set carries one
// entry for each picture of the set before it, plus one. Sets must therefore be parsed in order
// from 0.
void ShortTermRefPicSet(BitReader& br, unsigned idx, unsigned count, unsigned* num_delta_pocs) {
  if (idx != 0 && br.Bit()) {
    if (idx >= count) throw BitError();
    br.Skip(1);
    br.SkipUe();
    num_delta_pocs[idx] = 0;
    for (unsigned i = 0; i <= num_delta_pocs[idx - 1]; ++i) {
      const bool used = br.Bit();
      bool use_delta = true;
      if (!used) use_delta = br.Bit();
      if (used || use_delta) ++num_delta_pocs[idx];
    }
    return;
  }
  const uint64_t negative = br.Ue();
  const uint64_t positive = br.Ue();
  // Each picture takes at least two bits, so a count above the bits left is broken; this stops it
  // before it is stored or looped over.
  if (negative + positive > br.Left()) throw BitError();
  num_delta_pocs[idx] = static_cast<unsigned>(negative + positive);
  for (uint64_t i = 0; i < negative + positive; ++i) {
    br.SkipUe();
    br.Skip(1);
  }
}

void ParseVps(BitReader& br, HevcConfig& c) {
  br.Skip(12);
  const auto m = static_cast<unsigned>(br.Read(3));
  c.temporal_layers = std::max<uint8_t>(c.temporal_layers, static_cast<uint8_t>(m + 1));
  br.Skip(17);
  ProfileTierLevel(br, c, m);
}

// Few SPS fields end up in the config, but many between them have variable length and must be
// stepped over in exact order, or the values after them are read from the wrong bits.
void ParseSps(BitReader& br, HevcConfig& c) {
  br.Skip(4);
  const auto m = static_cast<unsigned>(br.Read(3));
  c.temporal_layers = std::max<uint8_t>(c.temporal_layers, static_cast<uint8_t>(m + 1));
  c.temporal_id_nested = static_cast<uint8_t>(br.Bit());
  ProfileTierLevel(br, c, m);
  br.SkipUe();
  c.chroma_format = static_cast<uint8_t>(br.Ue() & 0xFF);
  if (c.chroma_format == 3) br.Skip(1);
  br.SkipUe(2);
  if (br.Bit()) br.SkipUe(4);
  c.luma_bit_depth_minus8 = static_cast<uint8_t>(br.Ue() & 0xFF);
  c.chroma_bit_depth_minus8 = static_cast<uint8_t>(br.Ue() & 0xFF);
  const uint64_t log2_max_poc_lsb = br.Ue() + 4;
  const bool ordering_all = br.Bit();
  for (unsigned i = ordering_all ? 0 : m; i <= m; ++i) br.SkipUe(3);
  br.SkipUe(6);
  if (br.Bit() && br.Bit()) ScalingListData(br);
  br.Skip(2);
  if (br.Bit()) {
    br.Skip(8);
    br.SkipUe(2);
    br.Skip(1);
  }
  const uint64_t sets = br.Ue();
  if (sets > 64) throw BitError();
  unsigned num_delta_pocs[65] = {};
  for (unsigned i = 0; i < sets; ++i) ShortTermRefPicSet(br, i, static_cast<unsigned>(sets), num_delta_pocs);
  if (br.Bit()) {
    const uint64_t lt = br.Ue();
    if (lt > 31) throw BitError();
    for (uint64_t i = 0; i < lt; ++i) br.Skip(std::min<uint64_t>(log2_max_poc_lsb, 16) + 1);
  }
  br.Skip(2);
  if (br.Bit()) Vui(br, c, m);
}

void ParsePps(BitReader& br, HevcConfig& c) {
  br.SkipUe(2);
  br.Skip(7);
  br.SkipUe(2);
  br.Se();
  br.Skip(2);
  if (br.Bit()) br.SkipUe();
  br.Se();
  br.Se();
  br.Skip(4);
  const bool tiles = br.Bit();
  const bool sync = br.Bit();
  // Tiles and wavefront sync together give 0 for mixed, sync alone 3, tiles alone 2, neither 1.
  c.parallelism = (tiles && sync) ? 0 : sync ? 3 : tiles ? 2 : 1;
}

}  // namespace

bool CMp4HvccAtom::AddUnit(const uint8_t* data, size_t size, int expected_type) {
  if (!data || size <= 1 || size > 0xFFFF) return false;
  // Parse a copy without emulation prevention bytes; store the unit as given.
  std::vector<uint8_t> rbsp;
  rbsp.reserve(size);
  rbsp.push_back(data[0]);
  rbsp.push_back(data[1]);
  size_t i = 2;
  while (i + 2 < size) {
    // 00 00 03 becomes 00 00, so 00 00 03 01 is read as 00 00 01. Left in, the 03 would shift the
    // bits that follow.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
      rbsp.push_back(0);
      rbsp.push_back(0);
      i += 3;
    } else {
      rbsp.push_back(data[i++]);
    }
  }
  while (i < size) rbsp.push_back(data[i++]);
  try {
    BitReader br(rbsp.data(), rbsp.size());
    br.Skip(1);
    const auto type = static_cast<int>(br.Read(6));
    if (type > 40 || type != expected_type) return false;
    br.Skip(9);
    auto arr = std::find_if(config_.arrays.begin(), config_.arrays.end(),
                            [&](const HevcConfig::Array& a) { return a.type == type; });
    if (arr == config_.arrays.end()) {
      config_.arrays.push_back({static_cast<uint8_t>(type >= 32 && type <= 34), static_cast<uint8_t>(type), {}});
      arr = config_.arrays.end() - 1;
    }
    // The unit is stored before it is parsed, so a parse failure leaves it in the arrays along
    // with the fields merged so far. Set then empties its own copy of that unit, which makes Write
    // refuse.
    arr->units.emplace_back(data, data + size);
    if (type == 32) ParseVps(br, config_);
    if (type == 33) ParseSps(br, config_);
    if (type == 34) ParsePps(br, config_);
  } catch (const BitError&) {
    return false;
  }
  return true;
}

bool CMp4HvccAtom::Set(const uint8_t* vps, size_t vps_size, const uint8_t* sps, size_t sps_size, const uint8_t* pps,
                       size_t pps_size) {
  // The parsers merge into config_, so values of an earlier stream would carry over without this
  // reset.
  config_ = HevcConfig{};
  vps_.assign(vps, vps + vps_size);
  sps_.assign(sps, sps + sps_size);
  pps_.assign(pps, pps + pps_size);
  bool ok = true;
  if (!AddUnit(vps, vps_size, 32)) {
    Log().error("LibMp4 : Error - Parse hevc vps fail !");
    vps_.clear();
    ok = false;
  }
  if (!AddUnit(sps, sps_size, 33)) {
    Log().error("LibMp4 : Error - Parse hevc sps fail !");
    sps_.clear();
    ok = false;
  }
  if (!AddUnit(pps, pps_size, 34)) {
    Log().error("LibMp4 : Error - Parse hevc pps fail !");
    pps_.clear();
    ok = false;
  }
  return ok;
}

bool CMp4HvccAtom::Valid(const uint8_t* vps, size_t vps_size, const uint8_t* sps, size_t sps_size, const uint8_t* pps,
                         size_t pps_size) {
  CMp4HvccAtom probe;
  return probe.AddUnit(vps, vps_size, 32) && probe.AddUnit(sps, sps_size, 33) && probe.AddUnit(pps, pps_size, 34);
}

void CMp4HvccAtom::Write(IBaseIO& io) const {
  if (vps_.empty() || sps_.empty() || pps_.empty()) {
    Log().error("LibMp4 : Error - NULL hevc head !");
    throw std::runtime_error("invalid hvcC");
  }
  const HevcConfig& c = config_;
  uint32_t segmentation = c.min_spatial_segmentation > 4096 ? 0 : c.min_spatial_segmentation;
  // Without a segmentation value the parallelism type is written as 0 as well.
  const uint8_t parallelism = segmentation == 0 ? 0 : c.parallelism;
  // 31 is the 8-byte header plus 23 fixed bytes; an array adds 3 and a unit 2 plus its length.
  // Three arrays holding units of 24, 42 and 7 bytes give 31 + 15 + 73 = 119.
  uint32_t size = 31;
  for (const auto& a : c.arrays) {
    size += 3;
    for (const auto& u : a.units) size += 2 + static_cast<uint32_t>(u.size());
  }
  io.W32(size);
  io.WType("hvcC");
  io.W8(c.version);
  io.W8(static_cast<uint8_t>(c.profile_space << 6 | c.tier << 5 | c.profile_idc));
  io.W32(c.compat_flags);
  io.W16(static_cast<uint16_t>(c.constraint_flags >> 32));
  io.W32(static_cast<uint32_t>(c.constraint_flags));
  io.W8(c.level);
  io.W16(static_cast<uint16_t>(0xF000 | segmentation));
  io.W8(0xFC | parallelism);
  io.W8(0xFC | c.chroma_format);
  io.W8(0xF8 | c.luma_bit_depth_minus8);
  io.W8(0xF8 | c.chroma_bit_depth_minus8);
  io.W16(c.avg_frame_rate);
  io.W8(static_cast<uint8_t>(c.constant_frame_rate << 6 | c.temporal_layers << 3 | c.temporal_id_nested << 2 |
                             c.length_size_minus1));
  io.W8(static_cast<uint8_t>(c.arrays.size()));
  for (const auto& a : c.arrays) {
    io.W8(static_cast<uint8_t>(a.complete << 7 | (a.type & 0x3F)));
    io.W16(static_cast<uint16_t>(a.units.size()));
    for (const auto& u : a.units) {
      io.W16(static_cast<uint16_t>(u.size()));
      io.Put(u.data(), u.size());
    }
  }
}

}  // namespace zt_mp4
