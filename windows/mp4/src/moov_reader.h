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
  // A trak cut short: no places, only the sample count its stsz announces (the most a reader finds).
  bool cut = false;
  uint64_t announced = 0;
};

// The sample places of every trak of a moov box given from its header on. False when the bytes are
// not a moov box, a trak lacks its tkhd, hdlr or sample tables, the tables disagree, or the samples do not
// lie inside a file of file_length bytes (nor add up to more than it).
bool ReadMoovSamples(const uint8_t* box, size_t size, uint64_t file_length, std::vector<TrackPlaces>& out);

// The same for a moov box whose file ends inside it (only available of its bytes are there): a trak
// that lies whole in them reads as above; a trak cut short, or one whose tables do not read, gives its
// ID, handler and the sample count its stsz announces, marked cut, when those are there, and is left
// out otherwise (a reader cannot find samples of a track it cannot name). Never fails.
void ReadCutMoovSamples(const uint8_t* box, size_t available, uint64_t file_length, std::vector<TrackPlaces>& out);

}  // namespace zt_mp4
