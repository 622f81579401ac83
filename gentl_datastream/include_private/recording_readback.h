// What a reader finds in a recording the recorder wrote, and cutting a recording that ends inside
// a frame back to its last whole frame. Used by the recorder's thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace zentrova {

// Sizes of the last packets handed to the muxer, by their number in the recording. A muxer holds
// back at most a few seconds of packets, so only the last ones are ever compared with the file.
class handed_packets {
 public:
  void add(int size);
  uint64_t count() const { return m_count; }
  // The size of packet `index`; none when it was not handed over or is too old to be kept.
  std::optional<int> size_of(uint64_t index) const;

 private:
  static constexpr std::size_t keep = 4096;
  std::deque<int> m_recent;  // packets m_count - m_recent.size() ... m_count - 1
  uint64_t m_count = 0;
};

// The video packets a reader finds in the first `limit` bytes of a file (the whole file when
// `limit` is negative), up to the first it cannot read.
struct read_back {
  uint64_t packets = 0;
  int last_size = -1;  // the last packet's size
  // Where the last two packets start in the file, as the reader tells it (-1: unknown).
  int64_t last_pos = -1;
  int64_t before_last_pos = -1;
};
read_back read_video_packets(const std::string& path, int64_t limit = -1);

// True on a thread while it reads a recording back: the end it reads may be damaged, so FFmpeg's
// complaints there are expected and stay out of the log.
bool reading_back();

// Whole frames in a recording that failed: a write the disk took only in part leaves the file
// ending inside a frame, which a reader would yield cut short (a damaged picture counted as
// recorded). Such a file is cut back to the end of its last whole frame, a length at which a
// reader finds exactly the frames before it, each whole; the answer is then the frames a reader
// finds. Not a regular file (a pipe, a device): `handed_before_failure`.
uint64_t keep_whole_frames(const std::string& path, const handed_packets& handed, uint64_t handed_before_failure);

}  // namespace zentrova
