/*
 * Parses H.264 and H.265 parameter sets and first slice headers into picture order counts, then
 * turns those counts into presentation places. Take files each parameter set under its id, then
 * computes the picture's count from the first slice and the state earlier pictures left, so units
 * must come in decoding order. The parsers share one bit reader that throws when the data does not
 * fit; each catches this itself and reports failure through its result. PresentationOrder keeps
 * its own state and needs only the count, the period flag and a depth for each picture, with
 * Finish called at the end.
 */
#include "picture_order.h"

#include <algorithm>

namespace mp4tool {

namespace {

// Thrown both when a read would pass the end and when a value exceeds its bound, so the parsers
// need only one failure path.
struct BitsRanOut {};

// Reads the bits of a NAL unit's payload (emulation prevention bytes already taken out); holds its
// own copy of the bytes.
class Bits {
 public:
  // p_ must be taken from the member rbsp_, not from the argument, which has been moved from by
  // then. This relies on rbsp_ being declared before p_ and n_.
  explicit Bits(std::string rbsp)
      : rbsp_(std::move(rbsp)), p_(reinterpret_cast<const uint8_t*>(rbsp_.data())), n_(rbsp_.size() * 8) {}
  // A copied p_ would still point into the other object's string.
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;
  uint32_t U(int bits) {
    // Checked before any bit is taken, so a refused read leaves the position where it was.
    if (bits < 0 || bits > 32 || pos_ + static_cast<size_t>(bits) > n_) throw BitsRanOut();
    uint32_t v = 0;
    // Most significant bit first: with the byte A0 (1010 0000), U(3) at position 0 gives binary
    // 101, which is 5.
    for (int i = 0; i < bits; ++i, ++pos_) v = v << 1 | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
    return v;
  }
  bool Flag() { return U(1) != 0; }
  void Skip(size_t bits) {
    if (pos_ + bits > n_) throw BitsRanOut();
    pos_ += bits;
  }
  // Exp-Golomb code: n zero bits, a one, then n more bits, worth 2^n - 1 plus those bits. For
  // 00101, n is 2 and the last two bits are 01, so the value is 3 + 1 = 4. With n at most 31 the
  // result fits 32 bits.
  uint32_t Ue() {
    int zeros = 0;
    while (!Flag())
      if (++zeros > 31) throw BitsRanOut();
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + U(zeros));
  }
  // Ue with an upper bound: a larger value means the bytes are not what they claim.
  uint32_t Ue(uint32_t max) {
    const uint32_t v = Ue();
    if (v > max) throw BitsRanOut();
    return v;
  }
  // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2; 0 stays 0.
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  std::string rbsp_;
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// The payload after a header of `header` bytes without its emulation prevention bytes (00 00 03),
// at most max bytes of it.
std::string Rbsp(const uint8_t* nal, size_t size, size_t header, size_t max) {
  std::string out;
  int zeros = 0;
  for (size_t i = header; i < size && out.size() < max; ++i) {
    // 00 00 03 01 becomes 00 00 01. The zero count restarts after a dropped 03, so two more zeros
    // are needed before another 03 is dropped.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out.push_back(static_cast<char>(nal[i]));
  }
  return out;
}

// Largest decoded picture buffer of an H.264 level, in macroblocks.
uint32_t MaxDpbMbs(int level, bool level_1b) {
  // Level 1b shares its level number with 1.1 in some profiles, so the caller tells the two apart.
  // An unlisted level up to 52 gives 0, which the caller takes as no known bound.
  if (level_1b) return 396;
  switch (level) {
    case 9:
    case 10: return 396;
    case 11: return 900;
    case 12:
    case 13:
    case 20: return 2376;
    case 21: return 4752;
    case 22:
    case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40:
    case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51:
    case 52: return 184320;
    default: return level > 52 ? 696320 : 0;
  }
}

// The values matter only for finding the list's end: once next becomes 0 no more deltas are coded,
// though the loop runs on. A first delta of -8 does this at once, since last starts at 8.
void SkipScalingList(Bits& b, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + b.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Nothing here is kept, but every field has to be consumed exactly, or the reorder depth further
// on in the VUI would be read from the wrong bits.
void SkipHrd(Bits& b) {
  const uint32_t count = b.Ue(31) + 1;
  b.U(4);
  b.U(4);
  for (uint32_t i = 0; i < count; ++i) {
    b.Ue();
    b.Ue();
    b.Flag();
  }
  b.U(20);
}

// Counted after the emulation prevention bytes are gone. A header needing more than this fails
// like one cut short.
constexpr size_t kHeaderBytes = 4096;

}  // namespace

// ---- parameter sets ----

bool VideoStream::ParseAvcSps(const std::string& rbsp, int& id, Sps& s) const {
  // On failure s may be half filled; ParameterSet stores it only when true is returned.
  try {
    Bits b(rbsp);
    const uint32_t profile = b.U(8);
    const uint32_t constraints = b.U(8);
    const uint32_t level = b.U(8);
    id = static_cast<int>(b.Ue(31));
    int chroma_format = 1;
    // Only these profiles code the chroma format and scaling matrices; for the others 4:2:0 is
    // implied and the next field follows directly.
    switch (profile) {
      case 100:
      case 110:
      case 122:
      case 244:
      case 44:
      case 83:
      case 86:
      case 118:
      case 128:
      case 138:
      case 139:
      case 134:
      case 135:
        chroma_format = static_cast<int>(b.Ue(3));
        if (chroma_format == 3) s.separate_colour_plane = b.Flag();
        b.Ue();
        b.Ue();
        b.Flag();
        if (b.Flag()) {
          // 4:4:4 has twelve lists instead of eight; the first six are 4x4 lists of 16 entries,
          // the rest 8x8 lists of 64.
          for (int i = 0; i < (chroma_format != 3 ? 8 : 12); ++i)
            if (b.Flag()) SkipScalingList(b, i < 6 ? 16 : 64);
        }
        break;
      default: break;
    }
    // Separately coded planes count as monochrome, which changes the cropping units below and
    // drops the chroma weights from slice headers.
    s.chroma_array_type = s.separate_colour_plane ? 0 : chroma_format;
    s.log2_max_frame_num = static_cast<int>(b.Ue(12)) + 4;
    s.poc_type = static_cast<int>(b.Ue(2));
    if (s.poc_type == 0) {
      s.log2_max_poc_lsb = static_cast<int>(b.Ue(12)) + 4;
    } else if (s.poc_type == 1) {
      s.delta_pic_order_always_zero = b.Flag();
      s.offset_for_non_ref_pic = b.Se();
      s.offset_for_top_to_bottom_field = b.Se();
      const uint32_t n = b.Ue(255);
      for (uint32_t i = 0; i < n; ++i) s.offset_for_ref_frame.push_back(b.Se());
    }
    b.Ue();  // max_num_ref_frames
    b.Flag();
    const uint32_t width_mbs = b.Ue(1 << 16) + 1;
    const uint32_t height_map_units = b.Ue(1 << 16) + 1;
    s.frame_mbs_only = b.Flag();
    if (!s.frame_mbs_only) b.Flag();
    b.Flag();
    // Where field coding is allowed the height is coded in units of a field's rows, half those of
    // the frame.
    const uint32_t frame_height_mbs = height_map_units * (s.frame_mbs_only ? 1 : 2);
    uint32_t crop_x = 0, crop_y = 0;
    if (b.Flag()) {
      const uint32_t l = b.Ue(), r = b.Ue(), t = b.Ue(), bottom = b.Ue();
      // Cropping is coded in chroma sample steps. For 4:2:0 frames of 68 macroblock rows, a bottom
      // crop of 4 removes 2 * 4 = 8 lines: 1088 - 8 = 1080.
      const uint32_t unit_x = s.chroma_array_type == 0 || s.chroma_array_type == 3 ? 1 : 2;
      const uint32_t unit_y = (s.chroma_array_type == 1 ? 2 : 1) * (s.frame_mbs_only ? 1 : 2);
      crop_x = unit_x * (l + r);
      crop_y = unit_y * (t + bottom);
    }
    // Cropping that takes the whole picture or more gives 0 instead of wrapping around.
    const uint32_t w = width_mbs * 16 > crop_x ? width_mbs * 16 - crop_x : 0;
    const uint32_t h = frame_height_mbs * 16 > crop_y ? frame_height_mbs * 16 - crop_y : 0;
    s.width = static_cast<uint16_t>(std::min<uint32_t>(w, 0xFFFF));
    s.height = static_cast<uint16_t>(std::min<uint32_t>(h, 0xFFFF));
    // The reorder depth from the VUI's bitstream restriction; a VUI that does not read leaves the
    // level's bound.
    try {
      if (b.Flag()) {
        // Aspect ratio code 255 means that an explicit width and height, 16 bits each, follow.
        if (b.Flag() && b.U(8) == 255) b.U(32);
        if (b.Flag()) b.Flag();
        if (b.Flag()) {
          b.U(4);
          if (b.Flag()) b.U(24);
        }
        if (b.Flag()) {
          b.Ue();
          b.Ue();
        }
        if (b.Flag()) {
          b.U(32);
          b.U(32);
          b.Flag();
        }
        const bool nal_hrd = b.Flag();
        if (nal_hrd) SkipHrd(b);
        const bool vcl_hrd = b.Flag();
        if (vcl_hrd) SkipHrd(b);
        // This flag is present once if either HRD is, not once for each.
        if (nal_hrd || vcl_hrd) b.Flag();
        b.Flag();
        if (b.Flag()) {
          b.Flag();
          b.Ue();
          b.Ue();
          b.Ue();
          b.Ue();
          // Until this read succeeds reorder stays -1, which is what selects the level's bound
          // below.
          s.reorder = static_cast<int>(b.Ue(16));
        }
      }
    } catch (const BitsRanOut&) {
    }
    // Order count type 2 makes output order equal decoding order, so nothing is held back.
    // Otherwise the depth is the number of frames that fit the level's buffer, at most 16: level
    // 4.0 with 120 x 68 = 8160 macroblocks gives 32768 / 8160 = 4.
    if (s.reorder < 0) {
      const uint32_t mbs = MaxDpbMbs(static_cast<int>(level), level == 11 && (constraints & 0x10));
      const uint32_t frame_mbs = width_mbs * frame_height_mbs;
      s.reorder = s.poc_type == 2 ? 0 : static_cast<int>(std::min<uint32_t>(mbs ? mbs / frame_mbs : 16, 16));
    }
    return true;
  } catch (const BitsRanOut&) {
    return false;
  }
}

bool VideoStream::ParseAvcPps(const std::string& rbsp, int& id, Pps& p) const {
  try {
    Bits b(rbsp);
    id = static_cast<int>(b.Ue(255));
    p.sps_id = static_cast<int>(b.Ue(31));
    b.Flag();
    p.bottom_field_pic_order_in_frame_present = b.Flag();
    // The slice group map is of no use here, but its length varies and the reference counts and
    // weighting flags behind it are needed to walk slice headers.
    const uint32_t groups = b.Ue(7) + 1;
    if (groups > 1) {
      const uint32_t type = b.Ue(6);
      if (type == 0) {
        for (uint32_t g = 0; g < groups; ++g) b.Ue();
      } else if (type == 2) {
        for (uint32_t g = 0; g + 1 < groups; ++g) {
          b.Ue();
          b.Ue();
        }
      } else if (type >= 3 && type <= 5) {
        b.Flag();
        b.Ue();
      } else if (type == 6) {
        const uint32_t units = b.Ue(1 << 22) + 1;
        // Each map unit holds a group number in just enough bits to tell the groups apart: 5
        // groups take 3 bits, so 100 units take 300.
        int bits = 0;
        while ((1u << bits) < groups) ++bits;
        b.Skip(size_t{units} * static_cast<size_t>(bits));
      }
    }
    p.num_ref_idx_l0_default = static_cast<int>(b.Ue(31)) + 1;
    p.num_ref_idx_l1_default = static_cast<int>(b.Ue(31)) + 1;
    p.weighted_pred = b.Flag();
    p.weighted_bipred_idc = static_cast<int>(b.U(2));
    b.Se();
    b.Se();
    b.Se();
    b.Flag();
    b.Flag();
    p.redundant_pic_cnt_present = b.Flag();
    return true;
  } catch (const BitsRanOut&) {
    return false;
  }
}

bool VideoStream::ParseHevcSps(const std::string& rbsp, int& id, Sps& s) const {
  try {
    Bits b(rbsp);
    s.vps_id = static_cast<int>(b.U(4));
    const uint32_t sub_layers = b.U(3);
    b.Flag();
    // The general profile fields, 88 bits, followed by the 8-bit level.
    b.Skip(88);
    b.U(8);
    // The flags for all sub-layers come before any of their data, hence two passes over them.
    std::vector<std::pair<bool, bool>> present(sub_layers);
    for (auto& [profile, level] : present) {
      profile = b.Flag();
      level = b.Flag();
    }
    // The flag pairs are padded to eight entries as soon as there is one: with 2 sub-layers, 2
    // pairs are followed by 6 of padding.
    if (sub_layers > 0)
      for (uint32_t i = sub_layers; i < 8; ++i) b.U(2);
    for (const auto& [profile, level] : present) {
      if (profile) b.Skip(88);
      if (level) b.Skip(8);
    }
    id = static_cast<int>(b.Ue(15));
    const uint32_t chroma_format = b.Ue(3);
    if (chroma_format == 3) s.separate_colour_plane = b.Flag();
    // Unlike H.264, the size is coded directly in luma samples.
    const uint32_t w = b.Ue(1 << 16), h = b.Ue(1 << 16);
    uint32_t crop_x = 0, crop_y = 0;
    if (b.Flag()) {
      const uint32_t l = b.Ue(), r = b.Ue(), t = b.Ue(), bottom = b.Ue();
      const bool sub = !s.separate_colour_plane;
      crop_x = (sub && (chroma_format == 1 || chroma_format == 2) ? 2 : 1) * (l + r);
      crop_y = (sub && chroma_format == 1 ? 2 : 1) * (t + bottom);
    }
    s.width = static_cast<uint16_t>(std::min<uint32_t>(w > crop_x ? w - crop_x : 0, 0xFFFF));
    s.height = static_cast<uint16_t>(std::min<uint32_t>(h > crop_y ? h - crop_y : 0, 0xFFFF));
    b.Ue();
    b.Ue();
    s.log2_max_poc_lsb = static_cast<int>(b.Ue(12)) + 4;
    const bool all = b.Flag();
    // Without the flag only the highest sub-layer's entry is coded, so the loop runs once. Either
    // way the last value read, that of the highest sub-layer, stays in reorder.
    for (uint32_t i = all ? 0 : sub_layers; i <= sub_layers; ++i) {
      b.Ue();
      s.reorder = static_cast<int>(b.Ue(16));
      b.Ue();
    }
    return true;
  } catch (const BitsRanOut&) {
    return false;
  }
}

// Reading stops after the fields that HevcPicture needs to find its way through a slice header.
bool VideoStream::ParseHevcPps(const std::string& rbsp, int& id, Pps& p) const {
  try {
    Bits b(rbsp);
    id = static_cast<int>(b.Ue(63));
    p.sps_id = static_cast<int>(b.Ue(15));
    p.dependent_slice_segments_enabled = b.Flag();
    p.output_flag_present = b.Flag();
    p.num_extra_slice_header_bits = static_cast<int>(b.U(3));
    return true;
  } catch (const BitsRanOut&) {
    return false;
  }
}

void VideoStream::ParameterSet(const uint8_t* nal, size_t size) {
  const size_t header = hevc_ ? 2 : 1;
  if (size <= header) return;
  const int type = hevc_ ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
  // The unit is kept as it arrived, with header and emulation prevention bytes; that is what
  // sps(), pps() and vps() hand out.
  const std::string raw(reinterpret_cast<const char*>(nal), size);
  const std::string rbsp = Rbsp(nal, size, header, kHeaderBytes);
  int id = 0;
  if (hevc_ && type == 32) {
    vps_[(rbsp.empty() ? 0 : static_cast<uint8_t>(rbsp[0]) >> 4)] = raw;
  } else if (type == (hevc_ ? 33 : 7)) {
    Sps s;
    s.raw = raw;
    // A set that does not parse is dropped, leaving an earlier one with the same id in force. One
    // that parses replaces it for the pictures that follow.
    if (hevc_ ? ParseHevcSps(rbsp, id, s) : ParseAvcSps(rbsp, id, s)) sps_[id] = std::move(s);
  } else if (type == (hevc_ ? 34 : 8)) {
    Pps p;
    p.raw = raw;
    if (hevc_ ? ParseHevcPps(rbsp, id, p) : ParseAvcPps(rbsp, id, p)) pps_[id] = std::move(p);
  }
}

// Called for each picture whose parameter sets are found. The first call fixes the sets and size
// reported for the track; later calls can only raise the reorder depth.
void VideoStream::Choose(const Sps& s, const Pps& p, const std::string& vps) {
  if (!complete_) {
    complete_ = true;
    chosen_sps_ = s.raw;
    chosen_pps_ = p.raw;
    chosen_vps_ = vps;
    width_ = s.width;
    height_ = s.height;
  }
  // Never smaller: presentation times already handed out stay in order.
  reorder_ = std::max(reorder_, s.reorder < 0 ? 0 : s.reorder);
}

// ---- pictures ----

VideoStream::Picture VideoStream::AvcPicture(const uint8_t* nal, size_t size) {
  // A picture whose sets are missing returns with known false; one cut short has known true but
  // header false. The order count state changes only after the last read, so a cut header leaves
  // it untouched.
  Picture pic;
  const int ref_idc = (nal[0] >> 5) & 3;
  const int type = nal[0] & 0x1F;
  const bool idr = type == 5;
  try {
    Bits b(Rbsp(nal, size, 1, kHeaderBytes));
    b.Ue();
    // Types 5 to 9 mean the same as 0 to 4 and add only that all slices of the picture share the
    // type. After the modulo: 0 P, 1 B, 2 I, 3 SP, 4 SI.
    const uint32_t slice_type = b.Ue(9) % 5;
    const auto pi = pps_.find(static_cast<int>(b.Ue(255)));
    if (pi == pps_.end()) return pic;
    const auto si = sps_.find(pi->second.sps_id);
    if (si == sps_.end()) return pic;
    const Sps& s = si->second;
    const Pps& p = pi->second;
    Choose(s, p, std::string());
    pic.known = true;
    if (s.separate_colour_plane) b.U(2);
    const int64_t frame_num = b.U(s.log2_max_frame_num);
    bool field = false, bottom = false;
    if (!s.frame_mbs_only) {
      field = b.Flag();
      if (field) bottom = b.Flag();
    }
    if (idr) b.Ue();
    int64_t lsb = 0, delta_bottom = 0, delta0 = 0, delta1 = 0;
    if (s.poc_type == 0) {
      lsb = b.U(s.log2_max_poc_lsb);
      if (p.bottom_field_pic_order_in_frame_present && !field) delta_bottom = b.Se();
    } else if (s.poc_type == 1 && !s.delta_pic_order_always_zero) {
      delta0 = b.Se();
      if (p.bottom_field_pic_order_in_frame_present && !field) delta1 = b.Se();
    }
    if (p.redundant_pic_cnt_present) b.Ue();
    // Down to the reference marking: a memory_management_control_operation 5 starts a new period.
    const bool is_b = slice_type == 1, is_p = slice_type == 0 || slice_type == 3;
    if (is_b) b.Flag();
    uint32_t l0 = static_cast<uint32_t>(p.num_ref_idx_l0_default), l1 = static_cast<uint32_t>(p.num_ref_idx_l1_default);
    // The slice may override the PPS's reference counts, which set the length of the weight tables
    // below.
    if ((is_p || is_b) && b.Flag()) {
      l0 = b.Ue(31) + 1;
      if (is_b) l1 = b.Ue(31) + 1;
    }
    // A list of operations, each with one operand, ended by 3.
    auto modification = [&] {
      if (!b.Flag()) return;
      for (uint32_t idc; (idc = b.Ue(5)) != 3;) b.Ue();
    };
    if (slice_type != 2 && slice_type != 4) modification();
    if (is_b) modification();
    // Weights are in the header only for explicit weighting; B slices with idc 2 derive theirs and
    // code no table.
    if ((p.weighted_pred && is_p) || (p.weighted_bipred_idc == 1 && is_b)) {
      b.Ue();
      if (s.chroma_array_type != 0) b.Ue();
      auto weights = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
          if (b.Flag()) {
            b.Se();
            b.Se();
          }
          if (s.chroma_array_type != 0 && b.Flag())
            for (int k = 0; k < 4; ++k) b.Se();
        }
      };
      weights(l0);
      if (is_b) weights(l1);
    }
    bool mmco5 = false;
    if (ref_idc != 0) {
      if (idr) {
        b.Flag();
        b.Flag();
      } else if (b.Flag()) {
        // The operations differ in operands: 3 has two, 5 has none, the other nonzero ones have
        // one. A miscount would turn an operand into an operation.
        for (uint32_t op; (op = b.Ue(6)) != 0;) {
          if (op == 1 || op == 3) b.Ue();
          if (op == 2) b.Ue();
          if (op == 3 || op == 6) b.Ue();
          if (op == 4) b.Ue();
          if (op == 5) mmco5 = true;
        }
      }
    }

    int64_t top = 0, bottom_cnt = 0;
    const int64_t max_frame_num = int64_t{1} << s.log2_max_frame_num;
    if (s.poc_type == 0) {
      if (idr) prev_msb_ = prev_lsb_ = 0;
      const int64_t max_lsb = int64_t{1} << s.log2_max_poc_lsb;
      int64_t msb = prev_msb_;
      // Only the low bits of the count are sent, so a jump of half the range or more is taken as a
      // wrap. With max_lsb 16 and msb 0, going from 14 to 2 gives 16 + 2 = 18; a following 14
      // measured against that 2 goes back to 14.
      if (lsb < prev_lsb_ && prev_lsb_ - lsb >= max_lsb / 2) msb = prev_msb_ + max_lsb;
      if (lsb > prev_lsb_ && lsb - prev_lsb_ > max_lsb / 2) msb = prev_msb_ - max_lsb;
      top = msb + lsb;
      bottom_cnt = field ? msb + lsb : top + delta_bottom;
      // Non-reference pictures must not move the base, since the next picture's low bits are
      // relative to the last reference picture.
      if (ref_idc != 0) {
        prev_msb_ = msb;
        prev_lsb_ = lsb;
      }
    } else {
      int64_t offset = 0;
      // A frame_num lower than the previous one means the counter wrapped, so a whole range is
      // added.
      if (!idr) offset = prev_frame_num_offset_ + (prev_frame_num_ > frame_num ? max_frame_num : 0);
      if (s.poc_type == 1) {
        const auto cycle = static_cast<int64_t>(s.offset_for_ref_frame.size());
        int64_t abs = cycle != 0 ? offset + frame_num : 0;
        if (ref_idc == 0 && abs > 0) --abs;
        int64_t expected = 0;
        // Whole cycles first, then the part of the current one. With offsets {2, 4} and abs 3, one
        // full cycle gives 6 and the first offset 2 more, so expected is 8.
        if (abs > 0) {
          int64_t per_cycle = 0;
          for (const int64_t o : s.offset_for_ref_frame) per_cycle += o;
          const int64_t in_cycle = (abs - 1) % cycle;
          expected = (abs - 1) / cycle * per_cycle;
          for (int64_t i = 0; i <= in_cycle; ++i) expected += s.offset_for_ref_frame[static_cast<size_t>(i)];
        }
        if (ref_idc == 0) expected += s.offset_for_non_ref_pic;
        top = expected + delta0;
        bottom_cnt = field ? expected + s.offset_for_top_to_bottom_field + delta0
                           : top + s.offset_for_top_to_bottom_field + delta1;
      } else {
        // Steps of two leave room for non-reference pictures just below: frame_num 3 with offset 0
        // gives 6 for a reference picture and 5 for another.
        top = bottom_cnt = idr ? 0 : 2 * (offset + frame_num) - (ref_idc == 0 ? 1 : 0);
      }
      prev_frame_num_offset_ = offset;
      prev_frame_num_ = frame_num;
    }
    // A frame is ordered by whichever of its two fields comes first.
    pic.poc = field ? (bottom ? bottom_cnt : top) : std::min(top, bottom_cnt);
    pic.field = field;
    fields_ = fields_ || field;
    pic.new_period = idr;
    if (mmco5) {
      // Its own order count becomes 0 and the pictures before it are all presented first.
      const int64_t temp = field ? pic.poc : std::min(top, bottom_cnt);
      // Overwrites the state stored above, so it has to come after it. The next picture counts
      // from this one as if its count were 0: a frame with top 8 and bottom 6 leaves prev_lsb_ at
      // 2.
      prev_msb_ = 0;
      prev_lsb_ = bottom ? 0 : top - temp;
      prev_frame_num_offset_ = prev_frame_num_ = 0;
      pic.poc = 0;
      pic.new_period = true;
    }
    pic.header = true;
  } catch (const BitsRanOut&) {
  }
  return pic;
}

// Needs the VPS as well as the SPS and PPS before a picture counts as known. As in AvcPicture, the
// count state moves only once all reads have succeeded.
VideoStream::Picture VideoStream::HevcPicture(const uint8_t* nal, size_t size) {
  Picture pic;
  const int type = (nal[0] >> 1) & 0x3F;
  const int temporal_id = (nal[1] & 7) - 1;
  try {
    Bits b(Rbsp(nal, size, 2, kHeaderBytes));
    if (!b.Flag()) return pic;  // the first slice segment of a picture says so
    const bool irap = type >= 16 && type <= 23;
    if (irap) b.Flag();
    const auto pi = pps_.find(static_cast<int>(b.Ue(63)));
    if (pi == pps_.end()) return pic;
    const auto si = sps_.find(pi->second.sps_id);
    if (si == sps_.end()) return pic;
    const auto vi = vps_.find(si->second.vps_id);
    if (vi == vps_.end()) return pic;
    const Sps& s = si->second;
    const Pps& p = pi->second;
    Choose(s, p, vi->second);
    pic.known = true;
    // These bits carry nothing used here, but the fields after them shift by their number.
    b.U(p.num_extra_slice_header_bits);
    b.Ue(9);
    if (p.output_flag_present) b.Flag();
    if (s.separate_colour_plane) b.U(2);
    const bool idr = type == 19 || type == 20;
    const int64_t lsb = idr ? 0 : b.U(s.log2_max_poc_lsb);
    // IDR and BLA pictures restart the count wherever they stand. A CRA picture (type 21) does so
    // only at the start or after an end of sequence; elsewhere it carries on from the previous
    // count.
    const bool no_rasl_output =
        idr || (type >= 16 && type <= 18) || (type == 21 && (first_picture_ || after_end_of_sequence_));
    int64_t msb = 0;
    if (!(irap && no_rasl_output)) {
      const int64_t max_lsb = int64_t{1} << s.log2_max_poc_lsb;
      // The previous count is split back into its parts: 30 with max_lsb 16 is 16 + 14. A new lsb
      // of 1 is then a wrap, giving 32 + 1 = 33.
      const int64_t prev_lsb = prev_tid0_poc_ & (max_lsb - 1), prev_msb = prev_tid0_poc_ - prev_lsb;
      msb = prev_msb;
      if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) msb = prev_msb + max_lsb;
      if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) msb = prev_msb - max_lsb;
    }
    pic.poc = msb + lsb;
    // RADL, RASL and sub-layer non-reference pictures do not carry the order count on.
    const bool sub_layer_non_ref = type <= 14 && type % 2 == 0;
    if (temporal_id == 0 && !(type >= 6 && type <= 9) && !sub_layer_non_ref) prev_tid0_poc_ = pic.poc;
    pic.new_period = irap && no_rasl_output;
    // A header cut short does not get here, so the next picture is still treated as the first.
    first_picture_ = false;
    after_end_of_sequence_ = false;
    pic.header = true;
  } catch (const BitsRanOut&) {
  }
  return pic;
}

// All parameter sets in the unit are stored before its slice is read, so a picture can use sets
// that arrive with it. A unit without a slice returns a default Picture and leaves last_poc_
// alone.
VideoStream::Picture VideoStream::Take(const AccessUnit& au) {
  const AccessUnit::Nal* first_slice = nullptr;
  for (const AccessUnit::Nal& n : au.nals) {
    const uint8_t* nal = au.data + n.offset;
    // Requires the whole NAL header and at least one payload byte, so the header bytes read below
    // are there.
    if (n.size < (hevc_ ? 3u : 2u)) continue;
    const int type = hevc_ ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    // The H.265 layer id spans the lowest bit of the first byte and the top five of the second.
    // Other layers would otherwise overwrite the base layer's parameter sets.
    const bool base_layer = !hevc_ || ((nal[0] & 1) == 0 && (nal[1] >> 3) == 0);
    if (!base_layer) continue;
    if (hevc_ ? type >= 32 && type <= 34 : type == 7 || type == 8) ParameterSet(nal, n.size);
    if (hevc_ && type == 36) after_end_of_sequence_ = true;
    const bool vcl = hevc_ ? type < 32 : type >= 1 && type <= 5;
    if (vcl && !first_slice) first_slice = &n;
  }
  if (!first_slice) return Picture();
  const uint8_t* nal = au.data + first_slice->offset;
  Picture pic = hevc_ ? HevcPicture(nal, first_slice->size) : AvcPicture(nal, first_slice->size);
  // A picture whose slice header does not read is presented after the ones before it.
  if (!pic.header) pic.poc = last_poc_ + 1;
  last_poc_ = pic.poc;
  return pic;
}

// ---- presentation order ----

void PresentationOrder::PresentFirst(std::vector<Placed>& placed) {
  // The set is sorted by count, then index, so equal counts are presented in decoding order. The
  // entry is erased last because first refers to it.
  const auto first = waiting_.begin();
  placed.push_back({first->second, next_place_++});
  last_presented_poc_ = first->first;
  presented_in_period_ = true;
  waiting_.erase(first);
}

// With depth 1 and counts 0, 4, 2 in decoding order, adding 4 presents 0 and adding 2 presents 2;
// the 4 waits for Finish. At depth 0 each picture is presented at once.
void PresentationOrder::Add(int64_t index, int64_t poc, bool new_period, int depth, std::vector<Placed>& placed) {
  if (new_period) {
    while (!waiting_.empty()) PresentFirst(placed);
    // Counts start over in a new period, so comparing with the last one presented would be
    // meaningless.
    presented_in_period_ = false;
  }
  // The picture is still placed, only later than its count asks. Equal counts are not reported,
  // and the flag stays set once raised.
  if (presented_in_period_ && poc < last_presented_poc_) out_of_order_ = true;
  waiting_.insert({poc, index});
  while (static_cast<int>(waiting_.size()) > depth) PresentFirst(placed);
}

// Needed after the last Add: up to depth pictures are still waiting and have no place until then.
void PresentationOrder::Finish(std::vector<Placed>& placed) {
  while (!waiting_.empty()) PresentFirst(placed);
}

}  // namespace mp4tool
