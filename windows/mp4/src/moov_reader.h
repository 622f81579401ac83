// Reads back where a moov box places its samples, so the repair can tell what a recording's own moov
// already covers before it replaces it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zt_mp4 {

struct SamplePlace {
  uint64_t offset;
  uint32_t size;
  bool operator==(const SamplePlace&) const = default;
};

struct TrackPlaces {
  uint32_t id = 0;
  std::string handler;  // the hdlr box's handler type: "vide", "soun", ...
  std::vector<SamplePlace> samples;
};

// The sample places of every trak of a moov box given from its header on. False when the bytes are
// not a moov box, a trak lacks its tkhd, hdlr or sample tables, the tables disagree, or the samples do not
// lie inside a file of file_length bytes (nor add up to more than it).
bool ReadMoovSamples(const uint8_t* box, size_t size, uint64_t file_length, std::vector<TrackPlaces>& out);

}  // namespace zt_mp4
