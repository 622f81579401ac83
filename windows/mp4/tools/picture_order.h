// What mp4_mux reads of an H.264 or H.265 stream besides its access units: the parameter sets (to
// describe the track, with the picture size), each picture's order count from its first slice header,
// and how many pictures a decoder may hold back before presenting one (the stream's reorder depth).
// From these PresentationOrder gives every picture, in decoding order, its place in presentation
// order, as a decoder presents them: a stream with B-frames gets presentation times that differ from
// its decoding times.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "stream_input.h"

namespace mp4tool {

class VideoStream {
 public:
  explicit VideoStream(bool hevc) : hevc_(hevc) {}

  struct Picture {
    bool known = false;       // its parameter sets are known
    bool header = false;      // its first slice header reads whole (a unit cut short does not)
    bool new_period = false;  // an IDR or its like: every earlier picture is presented before it
    int64_t poc = 0;          // presentation order within the period
    bool field = false;
  };
  // Takes note of the unit's parameter sets; for a unit with a picture, reads its first slice header.
  Picture Take(const AccessUnit& au);

  // True once a picture has arrived whose parameter sets are all known; sps(), pps() and vps() are
  // then those it uses (the track is described with them).
  bool complete() const { return complete_; }
  const std::string& sps() const { return chosen_sps_; }
  const std::string& pps() const { return chosen_pps_; }
  const std::string& vps() const { return chosen_vps_; }
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  // Pictures a decoder may hold back before presenting the next (0: presented as decoded); a field
  // is half a frame, so twice as many of them.
  int reorder_depth() const { return fields_ ? 2 * reorder_ + 1 : reorder_; }

 private:
  struct Sps {
    std::string raw;
    int vps_id = 0;
    // H.264
    int chroma_array_type = 1;
    bool separate_colour_plane = false;
    int log2_max_frame_num = 4;
    int poc_type = 0;
    int log2_max_poc_lsb = 4;
    bool delta_pic_order_always_zero = false;
    int64_t offset_for_non_ref_pic = 0, offset_for_top_to_bottom_field = 0;
    std::vector<int64_t> offset_for_ref_frame;
    bool frame_mbs_only = true;
    int reorder = -1;  // from the VUI or the level's picture buffer
    uint16_t width = 0, height = 0;
  };
  struct Pps {
    std::string raw;
    int sps_id = 0;
    // H.264
    bool bottom_field_pic_order_in_frame_present = false;
    int num_ref_idx_l0_default = 1, num_ref_idx_l1_default = 1;
    bool weighted_pred = false;
    int weighted_bipred_idc = 0;
    bool redundant_pic_cnt_present = false;
    // H.265
    bool dependent_slice_segments_enabled = false, output_flag_present = false;
    int num_extra_slice_header_bits = 0;
  };
  void ParameterSet(const uint8_t* nal, size_t size);
  bool ParseAvcSps(const std::string& rbsp, int& id, Sps& s) const;
  bool ParseAvcPps(const std::string& rbsp, int& id, Pps& p) const;
  bool ParseHevcSps(const std::string& rbsp, int& id, Sps& s) const;
  bool ParseHevcPps(const std::string& rbsp, int& id, Pps& p) const;
  Picture AvcPicture(const uint8_t* nal, size_t size);
  Picture HevcPicture(const uint8_t* nal, size_t size);
  void Choose(const Sps& s, const Pps& p, const std::string& vps);

  bool hevc_;
  std::map<int, Sps> sps_;
  std::map<int, Pps> pps_;
  std::map<int, std::string> vps_;
  bool complete_ = false;
  std::string chosen_sps_, chosen_pps_, chosen_vps_;
  uint16_t width_ = 0, height_ = 0;
  int reorder_ = 0;
  bool fields_ = false;
  int64_t last_poc_ = 0;
  // H.264 picture order count state
  int64_t prev_msb_ = 0, prev_lsb_ = 0;
  int64_t prev_frame_num_offset_ = 0, prev_frame_num_ = 0;
  // H.265
  bool first_picture_ = true;
  bool after_end_of_sequence_ = false;
  int64_t prev_tid0_poc_ = 0;
};

// Places pictures (given in decoding order) in presentation order: a decoder holds back at most
// `depth` pictures and presents the earliest (by order count) when one more arrives, and all at a
// new period. Each picture's place becomes known when it is presented.
class PresentationOrder {
 public:
  struct Placed {
    int64_t index;  // decoding order
    int64_t place;  // presentation order
  };
  void Add(int64_t index, int64_t poc, bool new_period, int depth, std::vector<Placed>& placed);
  void Finish(std::vector<Placed>& placed);
  // A picture came after one presented later than it should be (a stream reordering deeper than it says).
  bool out_of_order() const { return out_of_order_; }

 private:
  void PresentFirst(std::vector<Placed>& placed);
  std::set<std::pair<int64_t, int64_t>> waiting_;  // (order count, index)
  int64_t next_place_ = 0;
  bool presented_in_period_ = false;
  int64_t last_presented_poc_ = 0;
  bool out_of_order_ = false;
};

}  // namespace mp4tool
